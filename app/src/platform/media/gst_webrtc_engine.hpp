#pragma once

// The WebRTC library of one-to-one calls on GStreamer's webrtcbin. A connection answers a
// remote offer: the offer's payload numbers are reused for what we send (Opus, VP8), captured
// media reaches the connection through the senders, and every callback arrives on the GUI
// thread. A picture offered in H.264 only is received and shown when an H.264 decoder is
// installed (gstreamer1.0-libav); tracks the offer names no stream for share one stream.

#include "features/calls/webrtc_engine.hpp"

#include <QString>
#include <QStringList>
#include <functional>
#include <memory>

namespace tav {

class MediaDevices;

struct GstWebRtcEngineOptions {
    // Where devices are listed and opened; none: the GStreamer device monitor.
    std::shared_ptr<MediaDevices> devices;
    // The element that plays remote audio.
    QString audioOutput = QStringLiteral("autoaudiosink");
    // Gather ICE candidates on these addresses only; empty: on every interface.
    QStringList localAddresses;
    // The outputs a call may play on; none: Qt Multimedia's list of audio outputs.
    std::function<QList<MediaDeviceInfo>()> audioOutputs;
};

std::unique_ptr<WebRtcEngine> createGstWebRtcEngine(GstWebRtcEngineOptions options = {});

// What a connection of this engine has received and decoded so far.
struct MediaFlow {
    qint64 audioSamplesDecoded = 0;
    // Decoded samples louder than a faint hiss: proof that the peer's sound came through.
    qint64 audibleSamplesDecoded = 0;
    qint64 videoFramesDecoded = 0;
    // Captured buffers handed to the connection's encoders.
    qint64 audioBuffersSent = 0;
    qint64 videoFramesSent = 0;
};

// Zeros for a connection of another engine.
MediaFlow mediaFlowOf(const PeerConnection& connection);

// GStreamer pipelines of this engine that are open now, across the process: one per
// connection and one per captured track.
int openMediaPipelines();

} // namespace tav
