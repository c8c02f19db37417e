#pragma once

// One-to-one voice and video calls. Every call step travels as a media signal through the
// node, sealed end to end with the direct-chat envelope. Calls this client places run over a
// call room and its conference page; calls another client places with an SDP offer are
// answered over a peer connection of this client's own.

#include "core/async.hpp"
#include "core/change_notifier.hpp"
#include "core/timer_source.hpp"
#include "data/models.hpp"
#include "data/wallet_identity.hpp"
#include "features/calls/jitsi_media.hpp"
#include "features/calls/webrtc_engine.hpp"

#include <QCoroTask>
#include <QDateTime>
#include <QHash>
#include <QList>
#include <QPointer>
#include <QSet>
#include <QString>
#include <QStringList>
#include <exception>
#include <functional>
#include <memory>
#include <optional>

class QTimer;

namespace tav {

class MediaSignal;
class SystemNotificationService;
class VornApiClient;

enum class LiveCallStatus { outgoing, incoming, connecting, connected, ended, failed };

// `ended` and `failed` finish a call.
inline bool isFinishedCallStatus(LiveCallStatus status) {
    return status == LiveCallStatus::ended || status == LiveCallStatus::failed;
}

// The text a screen shows for a failure of a call operation: errors the call controller
// raises itself read "Bad state: " and their message; other errors their own text.
QString liveCallErrorText(std::exception_ptr error);

// Poll period of the media signals.
inline constexpr int kLiveCallPollMs = 1500;
// How long a call rings before it ends unanswered.
inline constexpr qint64 kLiveCallRingMs = 40000;
// How long an accepted call may take to connect.
inline constexpr qint64 kLiveCallConnectMs = 60000;
// How long the microphone (and camera) capture may take before a call goes on without it.
inline constexpr qint64 kLiveCallCaptureMs = 10000;
// How long a connected room call goes on after the conference page stopped seeing the peer
// (it locked, crashed or lost the network) before it ends with "对方已离开通话". The page counts
// a peer gone 10 s after its last report; the grace on top lets a short network drop pass.
inline constexpr qint64 kLiveCallPeerGoneMs = 20000;
// Signal ids remembered as taken in; above this the set starts over.
inline constexpr qsizetype kLiveCallSeenSignalLimit = 1000;
// The hang-up reason a caller sends to the callee's devices that did not answer.
inline constexpr const char* kAnsweredElsewhereReason = "已在其他设备接听";
// Remote candidates kept for a call that does not exist yet: this many for one media session
// (later ones are dropped), for at most this many sessions (a new one pushes out the oldest).
inline constexpr qsizetype kLiveCallEarlyCandidatesPerSession = 32;
inline constexpr qsizetype kLiveCallEarlyCandidateSessions = 8;
// Seconds a sent signal stays on the node.
inline constexpr int kLiveCallSignalTtlSeconds = 120;

// One call, as the call dialog shows and drives it. Listeners are told of every change.
class LiveCallSession : public ChangeNotifier {
    Q_OBJECT
public:
    LiveCallSession(QString mediaSessionId, bool incoming, QString peerAccountId,
                    QStringList deviceIds, QString peerName, bool video,
                    std::optional<CallRoomReservation> jitsiReservation = std::nullopt,
                    std::optional<SessionDescription> offer = std::nullopt,
                    const Clock& clock = Clock::system());
    ~LiveCallSession() override;

    // Sets the status and replaces the message (none clears it); the first `connected` stamps
    // `connectedAt`. Then notifies.
    void update(LiveCallStatus status, std::optional<QString> message = std::nullopt);
    // Cancels the call timer and releases the listeners.
    void dispose();

    bool isFinished() const { return isFinishedCallStatus(status); }

    const QString mediaSessionId;
    const QString peerAccountId;
    const QString peerName;
    const bool incoming;
    const bool video;
    QStringList deviceIds;
    std::optional<SessionDescription> offer;
    std::optional<CallRoomReservation> jitsiReservation;
    JitsiMediaController mediaController;
    QList<IceCandidate> pendingRemoteCandidates;
    QList<IceCandidate> pendingLocalCandidates;
    LiveCallStatus status;
    std::optional<QString> message;
    bool muted = false;
    bool speakerOn = true;
    // The output chosen for this call; empty: the system's default.
    QString audioOutputId;
    // A room call's output asked of its page and not confirmed yet.
    QString requestedAudioOutputId;
    // The last choice of output could not be played on; the dialog says so once and clears it.
    bool audioOutputRefused = false;
    bool cameraOn = true;
    bool frontCamera = true;
    bool microphoneUnavailable = false;
    // A video call without a picture of ours: no camera could be captured. The call goes on
    // with sound, and the other side's picture is still shown.
    bool cameraUnavailable = false;
    std::shared_ptr<MediaStream> localStream;
    std::shared_ptr<MediaStream> remoteStream;
    std::optional<QDateTime> connectedAt;
    bool answerSent = false;
    // One flush of the local candidates at a time, so that they reach the peer in the order
    // they were gathered.
    bool sendingLocalCandidates = false;
    bool inviteSent = false;
    // A device of the callee answered this outgoing call; `deviceIds` holds only that one.
    bool answered = false;
    bool answering = false;
    bool remoteDescriptionSet = false;
    // The ring timer or the connection timer.
    std::unique_ptr<ScheduledTimer> callTimer;

private:
    const Clock& _clock;
};

// Places and receives one-to-one calls; at most one call at a time. Notifies when its current
// call is replaced or cleared. Every operation that takes a call does nothing unless that call
// is the current one.
class LiveCallController : public ChangeNotifier {
    Q_OBJECT
public:
    using Session = std::shared_ptr<LiveCallSession>;

    explicit LiveCallController(VornApiClient& api, const Clock& clock = Clock::system(),
                                QObject* parent = nullptr);
    ~LiveCallController() override;

    // The WebRTC library that answers peer-connection calls. Without one such calls fail when
    // they are answered.
    void setMediaEngine(std::shared_ptr<WebRtcEngine> engine) { _engine = std::move(engine); }
    const std::shared_ptr<WebRtcEngine>& mediaEngine() const { return _engine; }
    // Source of the ring, connection and capture timers.
    void setTimerSource(TimerSource& timers) { _timers = &timers; }
    // The service that announces incoming calls; null means the process-wide one (if any).
    void setNotificationService(SystemNotificationService* service) {
        _notificationService = service;
    }

    // Display name of a contact by account id, when one is known.
    std::function<std::optional<QString>(const QString& accountId)> peerNameResolver;

    void start(WalletIdentity identity);
    void stop();
    QCoro::Task<void> poll();

    // Throws StateError "请先连接账号" without an account and "已有通话正在进行" while a call
    // is active; otherwise the call is returned at once and prepared in the background.
    Session startOutgoing(QString peerAccountId, QString peerName, bool video);
    QCoro::Task<void> accept(Session session);
    QCoro::Task<void> decline(Session session);
    QCoro::Task<void> hangUp(Session session, QString reason = QStringLiteral("已挂断"));
    QCoro::Task<void> dismiss(Session session);

    void setMuted(const Session& session, bool muted);
    void setCameraOn(const Session& session, bool on);
    QCoro::Task<void> switchCamera(Session session);
    void setSpeakerOn(const Session& session, bool on);
    // The sound outputs a call over a peer connection can play on (empty without an engine).
    QList<MediaDeviceInfo> audioOutputs() const;
    // Plays the call on that output; the call's `audioOutputId` says which one once it does.
    void setAudioOutput(const Session& session, const QString& deviceId);
    void onJitsiMediaEvent(const Session& session, const JitsiMediaEvent& event);

    void dispose();

    // ---- State ----
    const Session& session() const { return _session; }
    const std::optional<WalletIdentity>& identity() const { return _identity; }
    bool isPolling() const { return _polling; }
    bool isStarted() const { return _pollTimer != nullptr; }
    bool isDisposed() const { return _disposed; }
    const std::shared_ptr<PeerConnection>& peerConnection() const { return _peerConnection; }
    const std::shared_ptr<MediaStream>& localStream() const { return _localStream; }
    const std::optional<ContactIdentity>& peerIdentity() const { return _peerIdentity; }
    qsizetype seenSignalCount() const { return _seenSignalIds.size(); }
    const QHash<QString, QList<IceCandidate>>& earlyCandidates() const { return _earlyCandidates; }

    // "<prefix>-<microseconds since the epoch, base 36>-<random below 2^30, base 36>".
    QString _newId(const QString& prefix) const;
    // Short form of an account id for calls from someone without a contact name.
    static QString _peerName(const QString& accountId);

private:
    bool _isCurrent(const Session& session) const { return session && _session == session; }
    bool _isCurrentActive(const Session& session) const {
        return _isCurrent(session) && !session->isFinished();
    }
    void _makeCurrent(Session session);
    void _startRingTimer(const Session& session);
    void _startConnectionTimeout(const Session& session);

    QCoro::Task<void> _handleSignal(MediaSignal signal);
    // To the call's devices, or to `to` when given.
    QCoro::Task<void> _sendSignal(Session session, QString signalType, QByteArray payload,
                                  std::optional<QStringList> to = std::nullopt);
    // The peer's account on one of the devices the call is with.
    bool _fromCallDevice(const LiveCallSession& call, const MediaSignal& signal) const;
    // The device that answered an outgoing call takes it; the others are told.
    void _pinAnsweringDevice(const Session& call, const QString& device);
    QCoro::Task<void> _tellAnsweredElsewhere(Session call, QStringList devices);
    // A hang-up with `reason` to `devices` only; a failure is ignored.
    QCoro::Task<void> _tellDevices(Session call, QStringList devices, QString reason);
    QCoro::Task<void> _prepareOutgoing(Session session);
    QCoro::Task<void> _fail(Session session, QString text);

    // Peer-connection media (answering calls that come with an SDP offer).
    QCoro::Task<void> _prepareAnswer(Session session);
    QCoro::Task<void> _openMedia(Session session);
    QCoro::Task<void> _captureMicrophone(Session session, std::shared_ptr<RtpSender> audioSender,
                                         std::shared_ptr<RtpSender> videoSender);
    QCoro::Task<std::shared_ptr<MediaStream>> _captureWithinLimit(CaptureConstraints constraints);
    static void _markCameraUnavailable(LiveCallSession& call);
    QCoro::Task<void> _flushLocalIce(Session session);
    QCoro::Task<void> _flushRemoteIce(Session session);
    void _closeMedia();

    VornApiClient& _api;
    const Clock& _clock;
    TimerSource* _timers;
    std::shared_ptr<WebRtcEngine> _engine;
    SystemNotificationService* _notificationService = nullptr;

    std::optional<WalletIdentity> _identity;
    QTimer* _pollTimer = nullptr;
    bool _polling = false;
    bool _disposed = false;
    std::shared_ptr<PeerConnection> _peerConnection;
    std::shared_ptr<MediaStream> _localStream;
    std::optional<ContactIdentity> _peerIdentity;
    QSet<QString> _seenSignalIds;
    QHash<QString, QList<IceCandidate>> _earlyCandidates;
    // The media sessions of `_earlyCandidates`, oldest first.
    QStringList _earlyCandidateSessions;
    // Who sent each early candidate (account and device), beside `_earlyCandidates`.
    QHash<QString, QStringList> _earlyCandidateSenders;
    Session _session;
};

} // namespace tav
