#pragma once

// The WebRTC peer-connection library as the one-to-one call controller uses it: peer
// connections that answer a remote offer, media devices and capture, tracks and streams.
// The desktop implementation runs on GStreamer's webrtcbin; tests may put a fake engine in
// its place. Every callback and every resumption happens on the GUI thread.

#include <QCoro/QCoroTask>
#include <QImage>
#include <QList>
#include <QString>
#include <QStringList>
#include <functional>
#include <memory>
#include <optional>

namespace tav {

struct IceCandidate {
    QString candidate;
    std::optional<QString> sdpMid;
    std::optional<int> sdpMLineIndex;

    bool operator==(const IceCandidate&) const = default;
};

// "offer" or "answer" with its SDP text.
struct SessionDescription {
    QString type;
    QString sdp;

    bool operator==(const SessionDescription&) const = default;
};

enum class PeerConnectionState { newState, connecting, connected, disconnected, failed, closed };

enum class TransceiverDirection { sendRecv, sendOnly, recvOnly, inactive };

// {"iceServers": [...], "sdpSemantics": "unified-plan"}; calls use no STUN or TURN server.
struct PeerConnectionConfiguration {
    QStringList iceServers;
    QString sdpSemantics = QStringLiteral("unified-plan");
};

// One entry of the media device list: kind "audioinput", "audiooutput" or "videoinput".
struct MediaDeviceInfo {
    QString kind;
    QString label;
    QString deviceId;
};

// {"audio": false or {"deviceId": id}, "video": false or {"facingMode": "user"}}.
struct CaptureConstraints {
    std::optional<QString> audioDeviceId;   // none: no audio
    std::optional<QString> videoFacingMode; // none: no video
};

class MediaTrack {
public:
    virtual ~MediaTrack() = default;
    virtual QString kind() const = 0; // "audio" or "video"
    virtual bool enabled() const = 0;
    virtual void setEnabled(bool enabled) = 0;
    virtual void stop() = 0;
    // Video tracks of a capture: switch to the other camera. Throws when there is none.
    virtual QCoro::Task<void> switchCamera() = 0;
};

class MediaStream {
public:
    virtual ~MediaStream() = default;
    virtual QString id() const = 0;
    virtual QList<std::shared_ptr<MediaTrack>> audioTracks() const = 0;
    virtual QList<std::shared_ptr<MediaTrack>> videoTracks() const = 0;
    // Frames of the stream's first video track, for display; an empty function stops them.
    virtual void setVideoSink(std::function<void(const QImage& frame)> sink) = 0;
    // Releases what the stream holds (devices, pipelines). Stopping the tracks comes first.
    virtual void release() = 0;
};

class RtpSender {
public:
    virtual ~RtpSender() = default;
    virtual QCoro::Task<void> replaceTrack(std::shared_ptr<MediaTrack> track) = 0;
};

class PeerConnection {
public:
    virtual ~PeerConnection() = default;

    virtual std::shared_ptr<RtpSender> addTransceiver(const QString& kind,
                                                      TransceiverDirection direction) = 0;
    virtual QCoro::Task<void> setRemoteDescription(SessionDescription description) = 0;
    virtual QCoro::Task<SessionDescription> createAnswer() = 0;
    virtual QCoro::Task<void> setLocalDescription(SessionDescription description) = 0;
    // Throws when the connection refuses the candidate.
    virtual QCoro::Task<void> addIceCandidate(IceCandidate candidate) = 0;
    // Closes the connection and releases it; later calls do nothing.
    virtual void close() = 0;

    // A gathered local candidate; a null candidate text ends gathering.
    std::function<void(std::optional<IceCandidate> candidate)> onIceCandidate;
    std::function<void(PeerConnectionState state)> onConnectionState;
    std::function<void(std::shared_ptr<MediaTrack> track,
                       QList<std::shared_ptr<MediaStream>> streams)>
        onTrack;
};

class WebRtcEngine {
public:
    virtual ~WebRtcEngine() = default;

    virtual QCoro::Task<std::unique_ptr<PeerConnection>>
    createPeerConnection(PeerConnectionConfiguration configuration) = 0;
    virtual QCoro::Task<QList<MediaDeviceInfo>> enumerateDevices() = 0;
    // Throws when nothing can be captured.
    virtual QCoro::Task<std::shared_ptr<MediaStream>>
    getUserMedia(CaptureConstraints constraints) = 0;
    // Loudspeaker (true) or the default output; false when the routing cannot change.
    virtual bool setSpeakerphoneOn(bool on) = 0;
    // The computer's sound outputs (kind "audiooutput") a call can play on.
    virtual QList<MediaDeviceInfo> audioOutputs() { return {}; }
    // Plays the sound of calls on this output from now on, a running call's too; false when
    // it cannot.
    virtual bool setAudioOutput(const QString& deviceId) {
        (void)deviceId;
        return false;
    }
};

} // namespace tav
