#pragma once

// "The other client" of a one-to-one call, built on the browser engine's own WebRTC stack in
// a web page with fake camera and microphone. It makes the offer, takes the answer and
// trades ICE candidates; getStats tells what it received. Signalling is the test's business.

#include "features/calls/webrtc_engine.hpp"

#include <QJsonObject>
#include <QList>
#include <QString>
#include <QVariant>
#include <memory>

class QWebEnginePage;
class QWebEngineProfile;

namespace tav::test {

class ChromiumCallPeer {
public:
    // Loads the page; throws std::runtime_error when it does not load.
    ChromiumCallPeer();
    ~ChromiumCallPeer();
    ChromiumCallPeer(const ChromiumCallPeer&) = delete;
    ChromiumCallPeer& operator=(const ChromiumCallPeer&) = delete;

    // Captures the fake microphone (and camera), adds the tracks and gives the offer's SDP;
    // `h264Only` offers the picture in H.264 alone.
    QString makeOffer(bool video, bool h264Only = false);
    void acceptAnswer(const QString& sdp);
    void addCandidate(const IceCandidate& candidate);
    // Candidates gathered since the last call, in gathering order.
    QList<IceCandidate> takeCandidates();
    // RTCPeerConnection.connectionState: "new", "connecting", "connected", "closed", ...
    QString connectionState();
    // The stream id our side sees in its remote tracks' streams.
    QString localStreamId();
    // Totals of the inbound RTP reports of this kind ("audio" or "video"): packetsReceived,
    // totalAudioEnergy, totalSamplesReceived, framesDecoded (absent ones are 0).
    QJsonObject inbound(const QString& kind);
    // Closes the connection and stops the capture.
    void hangUp();

    // Runs a script that yields a value or a promise; gives its JSON-able result, or throws
    // std::runtime_error with the page's error text.
    QVariant run(const QString& script);

private:
    QVariant evaluate(const QString& script);

    QWebEngineProfile* _profile;
    QWebEnginePage* _page;
    int _nextCall = 0;
};

} // namespace tav::test
