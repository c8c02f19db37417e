/*
 * Plays the WebRTC library for the call tests without opening a device or a network connection.
 * The engine hands out connections and streams while keeping shared pointers to what they record,
 * so a test can look at them after the controller has let go. Switches on the engine make the next
 * requests fail, give no picture or wait at a gate, and they must be set before the controller
 * makes the request. Nothing happens by itself on a connection: tests call its callbacks to report
 * states, tracks and candidates.
 */
#pragma once

// A WebRTC library that records what the call controller asks of it. Captures may be held
// open (a permission prompt nobody answers) and released later; connections report states
// and candidates when the test says so.

#include "features/calls/webrtc_engine.hpp"

#include <QColor>
#include <QImage>
#include <QList>
#include <QString>
#include <QStringList>
#include <coroutine>
#include <memory>

namespace tav::test {

// Muting and stopping are kept apart: setEnabled can be undone, while stopped has no way back and
// shows that the capture was ended.
class FakeTrack : public MediaTrack {
public:
    explicit FakeTrack(QString kind) : _kind(std::move(kind)) {}
    QString kind() const override { return _kind; }
    bool enabled() const override { return _enabled; }
    void setEnabled(bool enabled) override { _enabled = enabled; }
    void stop() override { stopped = true; }
    QCoro::Task<void> switchCamera() override {
        ++switches;
        co_return;
    }

    bool stopped = false;
    // Counts the calls to switchCamera, since the fake has no camera whose change could be seen.
    int switches = 0;

private:
    QString _kind;
    bool _enabled = true;
};

class FakeStream : public MediaStream {
public:
    // Holds at most one track of each kind. With audio true and video false the video list stays
    // empty, which is how a capture without a picture looks to the controller.
    FakeStream(QString id, bool audio, bool video) : _id(std::move(id)) {
        if (audio) {
            audio_.append(std::make_shared<FakeTrack>(QStringLiteral("audio")));
        }
        if (video) {
            video_.append(std::make_shared<FakeTrack>(QStringLiteral("video")));
        }
    }
    QString id() const override { return _id; }
    QList<std::shared_ptr<MediaTrack>> audioTracks() const override { return audio_; }
    QList<std::shared_ptr<MediaTrack>> videoTracks() const override { return video_; }
    // Keeps one sink, so a new one replaces the last, and an empty function detaches it.
    void setVideoSink(std::function<void(const QImage&)> next) override { sink = std::move(next); }
    void release() override { released = true; }
    // Sends one frame of a single colour to whoever shows the stream.
    void showFrame(const QColor& color) {
        QImage frame(320, 240, QImage::Format_RGB32);
        frame.fill(color);
        // A frame sent while nobody shows the stream is dropped, because calling an empty
        // std::function would throw.
        if (sink) {
            sink(frame);
        }
    }
    std::function<void(const QImage&)> sink;

    // True for a stream without tracks, so a test that relies on it should also know that
    // something was captured.
    bool allStopped() const {
        for (const auto& track : audio_ + video_) {
            // The cast is unchecked and holds because the constructor fills both lists with
            // FakeTrack objects only.
            if (!static_cast<FakeTrack&>(*track).stopped) {
                return false;
            }
        }
        return true;
    }

    bool released = false;
    QList<std::shared_ptr<MediaTrack>> audio_;
    QList<std::shared_ptr<MediaTrack>> video_;

private:
    QString _id;
};

// Stands for the sending half of a transceiver. An empty track means that nothing is sent, and it
// is the state a sender starts in, so tests can tell whether a capture was ever attached.
class FakeSender : public RtpSender {
public:
    QCoro::Task<void> replaceTrack(std::shared_ptr<MediaTrack> next) override {
        track = std::move(next);
        co_return;
    }
    std::shared_ptr<MediaTrack> track;
};

// What one connection saw; it outlives the connection so that tests read it after release.
struct FakeConnectionLog {
    // One entry for each addTransceiver call in call order, matching senders index by index.
    QStringList transceivers; // "audio sendrecv", ...
    std::optional<SessionDescription> remote;
    std::optional<SessionDescription> local;
    QList<IceCandidate> added;
    // Makes addIceCandidate throw even after a remote description has been set.
    bool refuseCandidates = false;
    bool closed = false;
    QList<std::shared_ptr<FakeSender>> senders;
};

class FakeConnection : public PeerConnection {
public:
    explicit FakeConnection(std::shared_ptr<FakeConnectionLog> log) : _log(std::move(log)) {}
    // Dropping the connection counts as closing it, so closed becomes true whether the controller
    // calls close() or just releases its pointer.
    ~FakeConnection() override { close(); }

    std::shared_ptr<RtpSender> addTransceiver(const QString& kind,
                                              TransceiverDirection direction) override {
        // Directions other than sendRecv are all logged as "other", so a test can see that one was
        // used but not which.
        _log->transceivers.append(
            kind + (direction == TransceiverDirection::sendRecv ? " sendrecv" : " other"));
        auto sender = std::make_shared<FakeSender>();
        _log->senders.append(sender);
        return sender;
    }
    QCoro::Task<void> setRemoteDescription(SessionDescription description) override {
        _log->remote = description;
        co_return;
    }
    // The answer is a fixed text that does not depend on the offer, so tests can compare it
    // literally with what the peer receives.
    QCoro::Task<SessionDescription> createAnswer() override {
        co_return SessionDescription{QStringLiteral("answer"), QStringLiteral("v=0 answer")};
    }
    QCoro::Task<void> setLocalDescription(SessionDescription description) override {
        _log->local = description;
        co_return;
    }
    QCoro::Task<void> addIceCandidate(IceCandidate candidate) override {
        // A candidate needs a remote description first, as in WebRTC itself. A controller that
        // adds candidates too early therefore gets an exception when it awaits this task, and the
        // candidate never reaches the added list.
        if (_log->refuseCandidates || !_log->remote) {
            throw std::runtime_error("candidate refused");
        }
        _log->added.append(candidate);
        co_return;
    }
    void close() override { _log->closed = true; }

private:
    std::shared_ptr<FakeConnectionLog> _log;
};

// An open door that a capture waits behind until the test releases it.
struct CaptureGate {
    bool open = false;
    // Room for one suspended capture. The engine makes a new gate for each held request, so two
    // captures do not compete for it.
    std::coroutine_handle<> waiter;
    // Opens the gate for good and runs the waiting capture on the caller's stack, so what the
    // capture does next, up to its next suspension, is done when this returns.
    void release() {
        open = true;
        // The handle is cleared before it is resumed, so a second release() finds no waiter and
        // does not resume the coroutine twice.
        if (auto handle = std::exchange(waiter, {})) {
            handle.resume();
        }
    }
};

class FakeWebRtcEngine : public WebRtcEngine {
public:
    QCoro::Task<std::unique_ptr<PeerConnection>>
    createPeerConnection(PeerConnectionConfiguration configuration) override {
        configurations.append(configuration);
        auto log = std::make_shared<FakeConnectionLog>();
        // The list and the connection share the log, which keeps it readable after the controller
        // destroys the connection.
        connections.append(log);
        co_return std::make_unique<FakeConnection>(log);
    }
    QCoro::Task<QList<MediaDeviceInfo>> enumerateDevices() override {
        co_return QList<MediaDeviceInfo>(devices); // a copy: co_return moves from members
    }
    QCoro::Task<std::shared_ptr<MediaStream>>
    getUserMedia(CaptureConstraints constraints) override {
        // Recorded before anything can fail or wait, so refused and held requests count too. A
        // busy camera followed by a retry with sound only leaves two entries.
        requests.append(constraints);
        // Only a request that names a camera facing mode fails; one for sound alone still succeeds
        // with the camera busy.
        if (constraints.videoFacingMode && cameraBusy) {
            throw std::runtime_error("camera in use");
        }
        if (holdCaptures) {
            auto gate = std::make_shared<CaptureGate>();
            gates.append(gate);
            // The gate pointer stays valid while suspended, because both this coroutine's frame
            // and the gates list own the gate.
            co_await GateAwaiter{gate.get()};
        }
        // A picture needs both a request for it and cameraWorks. With cameraWorks false the
        // capture succeeds but has no video track. Ids count from local-0, since the size is read
        // before the append.
        auto stream = std::make_shared<FakeStream>(
            QStringLiteral("local-%1").arg(streams.size()), constraints.audioDeviceId.has_value(),
            constraints.videoFacingMode.has_value() && cameraWorks);
        streams.append(stream);
        co_return stream;
    }
    // The request is recorded even when speakerRoutes makes it fail.
    bool setSpeakerphoneOn(bool on) override {
        speakerRequests.append(on);
        return speakerRoutes;
    }

    QList<MediaDeviceInfo> audioOutputs() override { return outputs; }
    bool setAudioOutput(const QString& deviceId) override {
        outputRequests.append(deviceId);
        return outputRoutes;
    }

    // Connections are numbered in the order they were created, and the index must exist.
    FakeConnectionLog& connection(int index = 0) { return *connections.at(index); }

    // The virtual input comes first on purpose: code that simply took the first microphone would
    // pick v1 instead of mic-1. The camera is last, so removeLast() takes it away.
    QList<MediaDeviceInfo> devices{
        {QStringLiteral("audioinput"), QStringLiteral("Virtual Loopback"), QStringLiteral("v1")},
        {QStringLiteral("audioinput"), QStringLiteral("Built-in Microphone"),
         QStringLiteral("mic-1")},
        {QStringLiteral("videoinput"), QStringLiteral("Camera"), QStringLiteral("cam-1")}};
    bool holdCaptures = false;
    bool cameraWorks = true;
    // A capture that asks for the camera fails, as when another program holds it.
    bool cameraBusy = false;
    bool speakerRoutes = true;
    QList<PeerConnectionConfiguration> configurations;
    QList<std::shared_ptr<FakeConnectionLog>> connections;
    QList<CaptureConstraints> requests;
    QList<std::shared_ptr<FakeStream>> streams;
    QList<std::shared_ptr<CaptureGate>> gates;
    QList<bool> speakerRequests;
    QList<MediaDeviceInfo> outputs{{QStringLiteral("audiooutput"),
                                    QStringLiteral("Built-in Speakers"), QStringLiteral("spk")}};
    bool outputRoutes = true;
    QStringList outputRequests;

private:
    // Suspends a capture on its gate. If the gate is already open, await_ready lets the coroutine
    // run on without suspending.
    struct GateAwaiter {
        CaptureGate* gate;
        bool await_ready() const noexcept { return gate->open; }
        void await_suspend(std::coroutine_handle<> handle) noexcept { gate->waiter = handle; }
        void await_resume() const noexcept {}
    };
};

} // namespace tav::test
