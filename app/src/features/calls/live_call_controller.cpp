/*
 * Runs one-to-one voice and video calls over encrypted signals. After start() supplies an
 * identity, a timer drives poll(), which hands new signals to _handleSignal; replies leave through
 * _sendSignal. One session is current at a time and moves from ringing through connecting to
 * connected, ended or failed, with its callTimer serving each stage in turn. A session with a room
 * reservation plays in a conference page that reports through onJitsiMediaEvent, while a call that
 * brought an SDP offer is answered over _peerConnection. The coroutines may outlive both the call
 * and the controller, so after a wait they check that the controller exists and the session is
 * still current before touching shared state.
 */
#include "features/calls/live_call_controller.hpp"

#include "core/errors.hpp"
#include "core/json_reader.hpp"
#include "crypto/random.hpp"
#include "data/call_invite_text.hpp"
#include "data/direct_chat_crypto.hpp"
#include "data/vorn_api.hpp"
#include "services/system_notifications.hpp"

#include <QTimer>
#include <algorithm>
#include <limits>
#include <nlohmann/json.hpp>

namespace tav {

using Json = nlohmann::ordered_json;

namespace {

const QString kAudio = QStringLiteral("audio");
const QString kVideo = QStringLiteral("video");

QString kindOf(bool video) {
    return video ? kVideo : kAudio;
}

QString base36(quint64 value) {
    return QString::number(value, 36);
}

// The text of a JSON value that is a string, else nothing.
std::optional<QString> textOf(const Json& object, const char* key) {
    const auto it = object.find(key);
    if (it == object.end() || !it->is_string()) {
        return std::nullopt;
    }
    return json::fromStd(it->get<std::string>());
}

// A number made an integer (its fraction dropped); nothing when the integer would not fit.
std::optional<int> integerPart(double value) {
    // Both bounds lie one step outside the int range, and a double holds them exactly. The
    // fraction is dropped after the test, so 2147483647.9 passes and becomes 2147483647, while
    // 2147483648.0 gives nothing.
    constexpr double kBelow = double(std::numeric_limits<int>::min()) - 1;
    constexpr double kAbove = double(std::numeric_limits<int>::max()) + 1;
    // Written as a negated "inside" test so that NaN, which fails both comparisons, is refused
    // too; casting it to int would be undefined behaviour.
    if (!(value > kBelow && value < kAbove)) {
        return std::nullopt;
    }
    return static_cast<int>(value);
}

// Makes a missing key, a value of another type and an empty string look the same, so callers need
// a single isEmpty() test.
QString nonEmptyText(const Json& object, const char* key) {
    return textOf(object, key).value_or(QString());
}

// Turns a reason worded from the sender's side into one worded for this user: "已拒绝" becomes
// "对方已拒绝". Without a reason the peer counts as having hung up, and a text not matched here is
// shown as it came.
QString mappedHangupReason(const Json& payload) {
    const auto reason = textOf(payload, "reason");
    if (!reason) {
        return QStringLiteral("对方已挂断");
    }
    if (*reason == QStringLiteral("已挂断")) {
        return QStringLiteral("对方已挂断");
    }
    if (*reason == QStringLiteral("已拒绝")) {
        return QStringLiteral("对方已拒绝");
    }
    if (*reason == QStringLiteral("无人接听")) {
        return QStringLiteral("对方无人接听");
    }
    // A peer whose call failed may say why beside the reason (other clients read the reason
    // alone and show it as it is).
    if (*reason == QStringLiteral("通话连接失败")) {
        const QString detail = textOf(payload, "detail").value_or(QString()).trimmed();
        // Capped at 120 UTF-16 units because the text comes from the peer and goes straight into
        // the call's message. A blank detail falls through to the plain reason.
        if (!detail.isEmpty()) {
            return QStringLiteral("对方通话连接失败：") + detail.left(120);
        }
    }
    return *reason;
}

// Accepts null, and swallows exceptions so that callers in the middle of tearing down a call can
// carry on with their remaining steps.
void stopAndRelease(const std::shared_ptr<MediaStream>& stream) {
    if (!stream) {
        return;
    }
    try {
        for (const auto& track : stream->audioTracks()) {
            track->stop();
        }
        for (const auto& track : stream->videoTracks()) {
            track->stop();
        }
        stream->release();
    } catch (...) {
    }
}

// Matches parts of the lowercased label, so "BlackHole 2ch" is excluded. A device without a label
// matches nothing and stays eligible.
bool excludedMicrophone(const MediaDeviceInfo& device) {
    const QString label = device.label.toLower();
    return label.contains(QStringLiteral("virtual")) || label.contains(QStringLiteral("oray")) ||
           label.contains(QStringLiteral("blackhole"));
}

// The account and device a signal came from.
QString signalSender(const MediaSignal& signal) {
    // The account part is lowercased because account ids are compared without regard to case
    // elsewhere here; the device id is kept exactly. Account "0xAB" with device "d1" gives "0xab",
    // a newline, then "d1".
    return signal.senderAccountId().toLower() + u'\n' + signal.senderDeviceId();
}

QByteArray compact(const Json& value) {
    return json::dump(value);
}

// The race between a capture request and its time limit. Whichever ends first resumes the
// waiting capture; a stream that arrives after the limit is stopped and released.
struct CaptureRace {
    // Set by whichever side finishes first. The time limit checks it before acting, and the
    // awaiter checks it to skip suspension.
    bool done = false;
    // Set by the time limit alone. It tells runCapture that nobody waits for the stream any more,
    // so runCapture has to release it itself.
    bool abandoned = false;
    std::shared_ptr<MediaStream> stream;
    std::exception_ptr error;
    std::coroutine_handle<> waiter;

    void finish() {
        done = true;
        // The handle is taken out before it is resumed, so a second finish() finds nothing to
        // resume. Resuming one suspension twice would be undefined behaviour.
        if (auto handle = std::exchange(waiter, {})) {
            handle.resume();
        }
    }
};

// Suspends the capture until finish() is called. The raw pointer holds because the awaiting
// coroutine keeps a shared_ptr to the race in its own frame.
struct CaptureAwaiter {
    CaptureRace* race;
    // Covers a capture that completed before the wait began: finish() then had no waiter to
    // resume, and suspending now would leave nobody to wake the coroutine.
    bool await_ready() const noexcept { return race->done; }
    void await_suspend(std::coroutine_handle<> handle) noexcept { race->waiter = handle; }
    void await_resume() const noexcept {}
};

// Takes its arguments by value so that the coroutine frame keeps the engine and the race alive
// even after the waiting side has given up. Errors are stored for the waiter instead of thrown,
// since the task runs detached.
QCoro::Task<void> runCapture(std::shared_ptr<WebRtcEngine> engine, CaptureConstraints constraints,
                             std::shared_ptr<CaptureRace> race) {
    std::shared_ptr<MediaStream> stream;
    std::exception_ptr error;
    try {
        auto request = engine->getUserMedia(constraints);
        stream = co_await std::move(request);
    } catch (...) {
        error = std::current_exception();
    }
    if (race->abandoned) {
        stopAndRelease(stream);
        co_return;
    }
    race->stream = std::move(stream);
    race->error = error;
    // Resumes the waiter inside this call, so the stream and the error have to be stored first.
    race->finish();
}

} // namespace

// Rethrows the stored exception to find its type. StateError("账号已断开") becomes "Bad state: 账号已断开";
// other errors, and a null pointer, get their text from errorText.
QString liveCallErrorText(std::exception_ptr error) {
    try {
        if (error) {
            std::rethrow_exception(error);
        }
    } catch (const StateError& state) {
        return QStringLiteral("Bad state: ") + state.message();
    } catch (...) {
    }
    return errorText(error);
}

// ---- LiveCallSession ----

LiveCallSession::LiveCallSession(QString mediaSessionId_, bool incoming_, QString peerAccountId_,
                                 QStringList deviceIds_, QString peerName_, bool video_,
                                 std::optional<CallRoomReservation> jitsiReservation_,
                                 std::optional<SessionDescription> offer_, const Clock& clock)
    : mediaSessionId(std::move(mediaSessionId_)), peerAccountId(std::move(peerAccountId_)),
      peerName(std::move(peerName_)), incoming(incoming_), video(video_),
      deviceIds(std::move(deviceIds_)), offer(std::move(offer_)),
      jitsiReservation(std::move(jitsiReservation_)),
      status(incoming_ ? LiveCallStatus::incoming : LiveCallStatus::outgoing), _clock(clock) {}

LiveCallSession::~LiveCallSession() = default;

// Replaces the message along with the status, so passing no text clears the old one. connectedAt
// is taken at the first connection only, which keeps the call's start time when the status is set
// to connected again.
void LiveCallSession::update(LiveCallStatus next, std::optional<QString> text) {
    status = next;
    message = std::move(text);
    if (next == LiveCallStatus::connected && !connectedAt) {
        connectedAt = _clock.now();
    }
    notifyListeners();
}

// Drops the running timer and cuts every connection to the changed signal, so listeners hear
// nothing from this session afterwards.
void LiveCallSession::dispose() {
    callTimer.reset();
    disconnect(this, &ChangeNotifier::changed, nullptr, nullptr);
}

// ---- LiveCallController ----

LiveCallController::LiveCallController(VornApiClient& api, const Clock& clock, QObject* parent)
    : ChangeNotifier(parent), _api(api), _clock(clock), _timers(&TimerSource::system()) {}

LiveCallController::~LiveCallController() {
    if (!_disposed) {
        dispose();
    }
}

// Joins the prefix, the clock's microseconds and 30 random bits, the last two in base 36. Random
// bytes 00 00 01 00 make 256, so such an id ends in "-74".
QString LiveCallController::_newId(const QString& prefix) const {
    const QByteArray bytes = crypto::randomBytes(4);
    quint32 random = 0;
    for (char byte : bytes) {
        // The cast to quint8 matters where char is signed: a byte such as 0xFF would otherwise
        // widen to -1 and overwrite the bits gathered before it.
        random = (random << 8) | static_cast<quint8>(byte);
    }
    // Keeps the low 30 bits, so the random part has at most six base-36 digits: the largest value,
    // 1073741823, is "hra0hr".
    random &= (1u << 30) - 1;
    return prefix + u'-' + base36(static_cast<quint64>(_clock.epochMicroseconds())) + u'-' +
           base36(random);
}

// Up to 18 characters are shown whole. A longer id keeps its first 8 and last 5 around an
// ellipsis, so 42 characters become 14.
QString LiveCallController::_peerName(const QString& accountId) {
    if (accountId.size() <= 18) {
        return accountId;
    }
    return accountId.left(8) + QStringLiteral("…") + accountId.right(5);
}

// Can be called again to change the identity; the existing timer is kept, so there are not two
// polling loops. The first poll starts at once instead of one interval later.
void LiveCallController::start(WalletIdentity identity) {
    _identity = std::move(identity);
    if (!_pollTimer) {
        _pollTimer = new QTimer(this);
        _pollTimer->setInterval(kLiveCallPollMs);
        connect(_pollTimer, &QTimer::timeout, this, [this] { detach(poll()); });
        _pollTimer->start();
    }
    detach(poll());
}

// Ends polling and the current call locally, without sending the peer a hang-up signal. Clearing
// the identity makes a poll that is still running skip the handling of its remaining signals.
void LiveCallController::stop() {
    if (_pollTimer) {
        _pollTimer->stop();
        _pollTimer->deleteLater();
        _pollTimer = nullptr;
    }
    _identity.reset();
    _seenSignalIds.clear();
    _earlyCandidates.clear();
    _earlyCandidateSessions.clear();
    _earlyCandidateSenders.clear();
    // Kept so that the conference page can still be told to leave after the current session has
    // been cleared.
    const Session old = _session;
    if (old) {
        old->callTimer.reset();
        if (!old->isFinished()) {
            old->update(LiveCallStatus::ended);
        }
    }
    // Media first, while the call is still current, so that its streams are cleared too.
    _closeMedia();
    _session.reset();
    _peerIdentity.reset();
    if (old) {
        old->mediaController.leave();
    }
    if (!_disposed) {
        notifyListeners();
    }
}

// The flag is set first: it keeps stop() from notifying the controller's listeners and makes
// poll() refuse to start. The session's own listeners still hear it end, because its connections
// are cut after stop().
void LiveCallController::dispose() {
    _disposed = true;
    const Session last = _session;
    stop();
    if (last) {
        last->dispose();
    }
    disconnect(this, &ChangeNotifier::changed, nullptr, nullptr);
}

void LiveCallController::_makeCurrent(Session session) {
    _session = std::move(session);
    // The cached identity belongs to the previous call's peer. If it stayed, signals of the new
    // call would be encrypted for the wrong account.
    _peerIdentity.reset();
    notifyListeners();
}

// Limits how long a call rings, in both directions. When time is up the call is hung up as "无人接听",
// which the other side shows as "对方无人接听".
void LiveCallController::_startRingTimer(const Session& session) {
    QPointer<LiveCallController> self(this);
    // The callback holds weak references because the session owns the timer: a shared pointer in
    // the callback would close a cycle and keep the session alive.
    std::weak_ptr<LiveCallSession> weak = session;
    session->callTimer = _timers->schedule(kLiveCallRingMs, [self, weak] {
        const Session call = weak.lock();
        if (self && self->_isCurrentActive(call)) {
            detach(self->hangUp(call, QStringLiteral("无人接听")));
        }
    });
}

// Takes over callTimer from the ringing stage, so the ring limit no longer applies. The status is
// checked again when it fires, since the call may have connected or ended by then.
void LiveCallController::_startConnectionTimeout(const Session& session) {
    QPointer<LiveCallController> self(this);
    std::weak_ptr<LiveCallSession> weak = session;
    session->callTimer = _timers->schedule(kLiveCallConnectMs, [self, weak] {
        const Session call = weak.lock();
        if (self && self->_isCurrent(call) && call->status == LiveCallStatus::connecting) {
            detach(self->_fail(call, QStringLiteral("通话连接超时，请重试")));
        }
    });
}

// ---- Polling and signals ----

QCoro::Task<void> LiveCallController::poll() {
    // The timer may fire while an earlier poll is still waiting on the network. Without the
    // _polling test, two loops would handle signals side by side and out of order.
    if (!_identity || _polling || _disposed) {
        co_return;
    }
    QPointer<LiveCallController> self(this);
    _polling = true;
    QList<MediaSignal> received;
    try {
        auto fetch = _api.mediaSignals();
        received = co_await std::move(fetch);
    } catch (...) {
        // The flag is lowered on failure too, or no later poll would run. The members may be
        // touched only if the controller still exists.
        if (self) {
            _polling = false;
        }
        co_return;
    }
    if (!self) {
        co_return;
    }
    for (const MediaSignal& signal : received) {
        if (!_seenSignalIds.contains(signal.signalId())) {
            // Marked before handling, so a signal that fails is not tried again when the server
            // delivers it once more. A repeated signal skips the handling but is still
            // acknowledged below.
            _seenSignalIds.insert(signal.signalId());
            try {
                // Handled one at a time, in the order received, so an invite makes its call
                // current before the candidates behind it are looked at.
                auto handling = _handleSignal(signal);
                co_await std::move(handling);
            } catch (...) {
                // A payload that cannot be opened is dropped; it is still acknowledged.
            }
            if (!self) {
                co_return;
            }
        }
        try {
            auto ack = _api.ackMediaSignal(signal.signalId());
            co_await std::move(ack);
        } catch (...) {
        }
        if (!self) {
            co_return;
        }
    }
    // Checked after the whole batch, so ids are not forgotten while the batch that contains them
    // is being worked through.
    if (_seenSignalIds.size() > kLiveCallSeenSignalLimit) {
        _seenSignalIds.clear();
    }
    _polling = false;
}

// Decrypts one signal and acts on its type. Invites and candidates come first because they may
// belong to a call that is not current yet; everything after them needs a current call with the
// same id, kind, peer and device. The signal is taken by value so that it lives in the coroutine
// frame across waits. A decryption error passes up to poll(), which drops the signal.
QCoro::Task<void> LiveCallController::_handleSignal(MediaSignal signal) {
    if (!_identity) {
        co_return;
    }
    const QString kind = signal.kind();
    const QString type = signal.signalType();
    if (kind != kAudio && kind != kVideo) {
        co_return;
    }
    const QString text =
        DirectChatCrypto::decrypt(signal.senderAccountId(), signal.encryptedPayload(),
                                  _identity->vornId(), _identity->privateKey());
    Json payload;
    try {
        payload = json::parse(text.toUtf8());
    } catch (...) {
        co_return;
    }
    if (!payload.is_object()) {
        co_return;
    }

    if (type == QStringLiteral("invite")) {
        // While a call is unfinished, a new invite is ignored and its caller gets no reply. A
        // finished call that is still on show gives way to the new one.
        if (_session && !_session->isFinished()) {
            co_return;
        }
        const QString inviteType = nonEmptyText(payload, "type");
        const QString sdp = nonEmptyText(payload, "sdp");
        std::optional<CallRoomReservation> reservation;
        // Invites come in three forms: "jitsi-ring" needs a valid room that has not expired,
        // "ring" may come without an offer, and any other type must bring an SDP.
        if (inviteType == QStringLiteral("jitsi-ring")) {
            const QString room = nonEmptyText(payload, "room");
            const auto expiresAt = json::parseIsoTime(nonEmptyText(payload, "expires_at"));
            // A room that expires at this very moment already counts as expired.
            if (!isCallRoomName(room) || !expiresAt || *expiresAt <= _clock.now()) {
                co_return;
            }
            reservation = CallRoomReservation(
                {room, QStringLiteral("direct"), kind == kVideo, expiresAt->toUTC()});
        } else if (inviteType != QStringLiteral("ring") && sdp.isEmpty()) {
            co_return;
        }
        std::optional<SessionDescription> offer;
        if (!sdp.isEmpty()) {
            offer = SessionDescription{QStringLiteral("offer"), sdp};
        }
        const QString sender = signal.senderAccountId();
        std::optional<QString> resolved =
            peerNameResolver ? peerNameResolver(sender) : std::nullopt;
        const QString name = resolved ? *resolved : _peerName(sender);
        // The call starts with the one device that sent the invite, so replies go there and
        // signals from the caller's other devices are not accepted.
        auto call = std::make_shared<LiveCallSession>(signal.mediaSessionId(), true, sender,
                                                      QStringList{signal.senderDeviceId()}, name,
                                                      kind == kVideo, reservation, offer, _clock);
        // Early candidates join the call only when the caller's own device sent them.
        const QList<IceCandidate> early = _earlyCandidates.take(signal.mediaSessionId());
        const QStringList senders = _earlyCandidateSenders.take(signal.mediaSessionId());
        // The two lists run in parallel: entry i of the senders names the source of candidate i.
        // The double bound guards the index if their lengths differ.
        for (qsizetype i = 0; i < early.size() && i < senders.size(); ++i) {
            if (senders.at(i) == signalSender(signal)) {
                call->pendingRemoteCandidates.append(early.at(i));
            }
        }
        _earlyCandidateSessions.removeOne(signal.mediaSessionId());
        _makeCurrent(call);

        SystemNotificationService* service =
            _notificationService ? _notificationService : SystemNotificationService::instance();
        if (service) {
            detach(service->showIncomingMessage(name + QStringLiteral(" 正在呼叫你"),
                                                call->video ? QStringLiteral("视频来电")
                                                            : QStringLiteral("语音来电")));
        }
        _startRingTimer(call);
        co_return;
    }

    // Sits ahead of the general checks because candidates can overtake the invite they belong to.
    if (type == QStringLiteral("ice")) {
        const QString candidateText = nonEmptyText(payload, "candidate");
        if (candidateText.isEmpty()) {
            co_return;
        }
        IceCandidate candidate{candidateText, textOf(payload, "sdpMid"), std::nullopt};
        // Accepts any JSON number, so 1.0 becomes index 1. A missing, non-numeric or too large
        // value leaves the index unset.
        if (const auto it = payload.find("sdpMLineIndex"); it != payload.end() && it->is_number()) {
            candidate.sdpMLineIndex = integerPart(it->get<double>());
        }
        if (_session && _session->mediaSessionId == signal.mediaSessionId()) {
            const Session call = _session;
            if (call->isFinished() || !_fromCallDevice(*call, signal)) {
                co_return;
            }
            // Queued first and then flushed: until the remote description is set the flush does
            // nothing, and the candidate waits for the one that follows it.
            call->pendingRemoteCandidates.append(candidate);
            auto flush = _flushRemoteIce(call);
            co_await std::move(flush);
        } else {
            // Bounded: a peer (or anyone) may send candidates for calls that never come.
            const QString sessionId = signal.mediaSessionId();
            if (!_earlyCandidates.contains(sessionId)) {
                // The session seen first is evicted from all three stores together; leaving one
                // behind would let the lists drift apart.
                if (_earlyCandidateSessions.size() >= kLiveCallEarlyCandidateSessions) {
                    const QString oldest = _earlyCandidateSessions.takeFirst();
                    _earlyCandidates.remove(oldest);
                    _earlyCandidateSenders.remove(oldest);
                }
                _earlyCandidateSessions.append(sessionId);
            }
            QList<IceCandidate>& early = _earlyCandidates[sessionId];
            // Beyond the limit new candidates are dropped and the earlier ones kept. The sender is
            // recorded in the same branch, which keeps both lists the same length.
            if (early.size() < kLiveCallEarlyCandidatesPerSession) {
                early.append(candidate);
                _earlyCandidateSenders[sessionId].append(signalSender(signal));
            }
        }
        co_return;
    }

    const Session call = _session;
    if (!call || call->mediaSessionId != signal.mediaSessionId() || kind != kindOf(call->video)) {
        co_return;
    }
    // Only the call's peer speaks in it; anyone else who learnt the session id is ignored.
    if (signal.senderAccountId().compare(call->peerAccountId, Qt::CaseInsensitive) != 0) {
        co_return;
    }
    // Stays empty for other signal types, so a hang-up whose payload happens to carry a "type" is
    // not taken for an accept.
    const QString sessionType =
        type == QStringLiteral("session") ? nonEmptyText(payload, "type") : QString();
    // Once a device has answered, the list holds just that device, so the peer's remaining devices
    // end up here.
    if (!call->deviceIds.contains(signal.senderDeviceId())) {
        // Another device of the peer, after one of them answered: it is told once more that
        // the call went on elsewhere when it tries to answer too; its other signals are noise.
        if (!call->incoming && call->answered && !call->isFinished() &&
            sessionType == QStringLiteral("accept")) {
            detach(_tellAnsweredElsewhere(call, {signal.senderDeviceId()}));
        }
        co_return;
    }

    if (type == QStringLiteral("hangup")) {
        // A finished call is not revived; only the reason of a call that failed on this side
        // gives way to the one the peer gave.
        if (call->status == LiveCallStatus::ended) {
            co_return;
        }
        // Read before update(), which makes the call finished and would turn this into false every
        // time.
        const bool wasActive = !call->isFinished();
        call->callTimer.reset();
        call->update(LiveCallStatus::ended, mappedHangupReason(payload));
        _closeMedia();
        call->mediaController.leave();
        // One device declining ends an unanswered call for the whole account. With devices A, B
        // and C and a refusal from B, A and C are sent "已挂断".
        if (wasActive && !call->incoming && !call->answered) {
            // The callee's other devices still ring: they stop with the caller's hang-up.
            QStringList others = call->deviceIds;
            others.removeAll(signal.senderDeviceId());
            if (!others.isEmpty()) {
                detach(_tellDevices(call, others, QStringLiteral("已挂断")));
            }
        }
        co_return;
    }
    if (type != QStringLiteral("session") || call->isFinished()) {
        co_return;
    }
    const QString sdp = nonEmptyText(payload, "sdp");
    if (sessionType == QStringLiteral("accept") && !call->incoming) {
        // The first device to answer takes the call; a second "accept" changes nothing.
        if (call->answered) {
            co_return;
        }
        // Pinned before the status changes, so listeners told of "connecting" already find a
        // single device on the call.
        _pinAnsweringDevice(call, signal.senderDeviceId());
        call->update(LiveCallStatus::connecting);
        // Replaces the ring timer; otherwise the ring limit would end a call that has been
        // answered.
        _startConnectionTimeout(call);
    } else if (sessionType == QStringLiteral("offer") && call->incoming) {
        if (sdp.isEmpty()) {
            co_return;
        }
        // The offer may come after the ring. Before the user accepts it is just stored, and
        // accept() uses it; after that, preparing the answer starts here.
        call->offer = SessionDescription{QStringLiteral("offer"), sdp};
        if (call->status == LiveCallStatus::connecting && !_peerConnection) {
            detach(_prepareAnswer(call));
        }
    } else if (sessionType == QStringLiteral("answer") && !call->incoming) {
        const std::shared_ptr<PeerConnection> connection = _peerConnection;
        if (sdp.isEmpty() || !connection) {
            co_return;
        }
        if (!call->answered) {
            _pinAnsweringDevice(call, signal.senderDeviceId());
        }
        call->update(LiveCallStatus::connecting);
        QPointer<LiveCallController> self(this);
        auto apply = connection->setRemoteDescription({QStringLiteral("answer"), sdp});
        co_await std::move(apply);
        if (!self || !_isCurrentActive(call)) {
            co_return;
        }
        call->remoteDescriptionSet = true;
        auto flush = _flushRemoteIce(call);
        co_await std::move(flush);
    }
}

// Account ids are compared without regard to case, device ids exactly. Both must match, since a
// device id alone says nothing about whose device it is.
bool LiveCallController::_fromCallDevice(const LiveCallSession& call,
                                         const MediaSignal& signal) const {
    return signal.senderAccountId().compare(call.peerAccountId, Qt::CaseInsensitive) == 0 &&
           call.deviceIds.contains(signal.senderDeviceId());
}

// Narrows the call to the device that answered and tells the rest. With A, B and C ringing and B
// answering, deviceIds becomes {B} while A and C get the hang-up. The others are copied out first
// because the list is overwritten.
void LiveCallController::_pinAnsweringDevice(const Session& call, const QString& device) {
    QStringList others = call->deviceIds;
    others.removeAll(device);
    call->answered = true;
    call->deviceIds = {device};
    if (!others.isEmpty()) {
        detach(_tellAnsweredElsewhere(call, others));
    }
}

// Not a coroutine itself: it hands back the task of _tellDevices, which holds the arguments in its
// own frame.
QCoro::Task<void> LiveCallController::_tellAnsweredElsewhere(Session call, QStringList devices) {
    return _tellDevices(std::move(call), std::move(devices),
                        QString::fromUtf8(kAnsweredElsewhereReason));
}

QCoro::Task<void> LiveCallController::_tellDevices(Session call, QStringList devices,
                                                   QString reason) {
    try {
        Json hangup = Json::object();
        hangup["reason"] = json::toStd(reason);
        // The devices are named explicitly, since the call's own list may already have been
        // narrowed to the one that answered.
        auto send = _sendSignal(call, QStringLiteral("hangup"), compact(hangup), devices);
        co_await std::move(send);
    } catch (...) {
        // The devices stop ringing by themselves when their ring time is over.
    }
}

// Encrypts the payload once for the peer and sends it to each device in turn under a fresh signal
// id. The peer's identity comes from the cache or is fetched. Throws when the account is
// disconnected, when there is no device to send to, or when a request fails; in the last case the
// devices later in the list get nothing.
QCoro::Task<void> LiveCallController::_sendSignal(Session session, QString signalType,
                                                  QByteArray payload,
                                                  std::optional<QStringList> to) {
    if (!_identity) {
        throw StateError(QStringLiteral("账号已断开"));
    }
    QPointer<LiveCallController> self(this);
    // Copied because stop() may clear _identity while the contact lookup is under way, and the
    // encryption below still needs the keys.
    const WalletIdentity identity = *_identity;
    // The cache describes the current call's peer, so a signal for an older session has to look
    // its own peer up.
    std::optional<ContactIdentity> peer = _isCurrent(session) ? _peerIdentity : std::nullopt;
    if (!peer) {
        auto fetch = _api.contactIdentity(session->peerAccountId);
        peer = co_await std::move(fetch);
        // Checked again after the wait: another call may have become current, and its cache must
        // not receive this peer's identity.
        if (self && _isCurrent(session)) {
            _peerIdentity = peer;
        }
    }
    const QByteArray sealed =
        DirectChatCrypto::encrypt(session->peerAccountId, peer->rootPublicKey(), identity.vornId(),
                                  identity.privateKey(), QString::fromUtf8(payload));
    // Without a list the signal goes to all devices of the call. The copy also lets the loop below
    // run on undisturbed if an answer narrows the session's list between two sends.
    const QStringList devices = to ? *to : session->deviceIds;
    if (devices.isEmpty()) {
        throw StateError(QStringLiteral("好友没有可接听的设备"));
    }
    for (const QString& device : devices) {
        // _api is a reference held by the controller, so nothing more may be sent once the
        // controller is gone.
        if (!self) {
            co_return;
        }
        auto send = _api.sendMediaSignal(sealed, kindOf(session->video), session->mediaSessionId,
                                         _newId(QStringLiteral("sig")), signalType,
                                         session->peerAccountId, device);
        co_await std::move(send);
    }
}

// ---- Outgoing calls ----

LiveCallController::Session LiveCallController::startOutgoing(QString peerAccountId,
                                                              QString peerName, bool video) {
    // Refuses by throwing when no account is connected or a call is unfinished. Otherwise it
    // returns the new session at once, and the lookup, the room and the invite follow in a
    // detached task that reports through the session's message and status.
    if (!_identity) {
        throw StateError(QStringLiteral("请先连接账号"));
    }
    if (_session && !_session->isFinished()) {
        throw StateError(QStringLiteral("已有通话正在进行"));
    }
    // The device list starts empty because the peer's devices are not known until the contact
    // lookup in _prepareOutgoing.
    auto call = std::make_shared<LiveCallSession>(
        _newId(QStringLiteral("call")), false, std::move(peerAccountId), QStringList{},
        std::move(peerName), video, std::nullopt, std::nullopt, _clock);
    _makeCurrent(call);
    // Started before the preparation, so the time spent on the lookup and the room reservation
    // counts towards the ring limit.
    _startRingTimer(call);
    detach(_prepareOutgoing(call));
    return call;
}

// Looks up the peer's devices, reserves a room and sends the invite, in that order, since the
// invite needs both results. If the call ends during the lookup or the reservation, the rest is
// skipped; an error ends the call through _fail.
QCoro::Task<void> LiveCallController::_prepareOutgoing(Session session) {
    QPointer<LiveCallController> self(this);
    session->message = QStringLiteral("正在查找好友设备…");
    session->notifyListeners();
    // Carries the exception out of the try block, because co_await is not allowed inside a catch
    // handler and _fail has to be awaited.
    std::exception_ptr failure;
    try {
        auto fetch = _api.contactIdentity(session->peerAccountId);
        const ContactIdentity peer = co_await std::move(fetch);
        if (!self || !_isCurrentActive(session)) {
            co_return;
        }
        // Cached here so that _sendSignal can encrypt the invite without a second lookup.
        _peerIdentity = peer;
        if (peer.rootPublicKey().size() != 65 || peer.deviceIds().isEmpty()) {
            throw StateError(QStringLiteral("好友没有可接听的设备"));
        }
        session->deviceIds.append(peer.deviceIds());
        auto reserve = _api.createCallRoom(session->peerAccountId, session->video);
        const CallRoomReservation reservation = co_await std::move(reserve);
        if (!self || !_isCurrentActive(session)) {
            co_return;
        }
        session->jitsiReservation = reservation;
        // Holds the fields that the invite branch of _handleSignal reads. Whether it is a video
        // call is not repeated here, as the signal's kind already says so.
        Json invite = Json::object();
        invite["type"] = "jitsi-ring";
        invite["room"] = json::toStd(reservation.room());
        invite["expires_at"] = json::toStd(json::toIsoUtc(reservation.expiresAt()));
        auto send = _sendSignal(session, QStringLiteral("invite"), compact(invite));
        co_await std::move(send);
        if (!self) {
            co_return;
        }
        // Set once every device has been sent the invite. _fail reads it to decide whether there
        // is anyone to inform.
        session->inviteSent = true;
        if (_isCurrentActive(session)) {
            session->message = QStringLiteral("已发送邀请，等待对方接听…");
            session->notifyListeners();
        }
    } catch (...) {
        failure = std::current_exception();
    }
    if (failure && self) {
        auto fail = _fail(session, liveCallErrorText(failure));
        co_await std::move(fail);
    }
}

// ---- Answering, ending ----

QCoro::Task<void> LiveCallController::accept(Session session) {
    // Moving to "connecting" before the first wait makes a second accept stop at this test, so the
    // accept signal is not sent twice.
    if (!_isCurrent(session) || session->status != LiveCallStatus::incoming) {
        co_return;
    }
    QPointer<LiveCallController> self(this);
    session->update(LiveCallStatus::connecting);
    std::exception_ptr failure;
    try {
        Json accept = Json::object();
        accept["type"] = "accept";
        auto send = _sendSignal(session, QStringLiteral("session"), compact(accept));
        co_await std::move(send);
    } catch (...) {
        failure = std::current_exception();
    }
    if (!self) {
        co_return;
    }
    // The caller would keep waiting without the accept signal, so failing to send it fails the
    // call on this side as well.
    if (failure) {
        auto fail = _fail(session, liveCallErrorText(failure));
        co_await std::move(fail);
        co_return;
    }
    if (!_isCurrentActive(session)) {
        co_return;
    }
    _startConnectionTimeout(session);
    // A room call connects in its page and needs no answer from here. If neither a room nor an
    // offer is there yet, the answer starts when _handleSignal receives the offer.
    if (!session->jitsiReservation && session->offer) {
        detach(_prepareAnswer(session));
    }
}

// Differs from a hang-up in its reason only: "已拒绝" reaches the caller, who sees "对方已拒绝".
QCoro::Task<void> LiveCallController::decline(Session session) {
    return hangUp(std::move(session), QStringLiteral("已拒绝"));
}

// Ends the call on this side first and tells the peer afterwards, so the user does not wait for
// the network. Does nothing for a call that is finished or no longer current. Failing to reach the
// peer is ignored, for example when no device is known yet.
QCoro::Task<void> LiveCallController::hangUp(Session session, QString reason) {
    if (!_isCurrentActive(session)) {
        co_return;
    }
    QPointer<LiveCallController> self(this);
    session->callTimer.reset();
    // From here on the call counts as finished, so coroutines still working on it stop at their
    // next check, and a second hangUp returns at once.
    session->update(LiveCallStatus::ended, reason);
    // The media goes now, while this call still owns it: a call that arrives while the
    // hang-up travels must keep its own.
    _closeMedia();
    bool canSend = true;
    // With no cached identity the peer is looked up first; if that fails there is no key to
    // encrypt for, and the signal is skipped.
    if (!_peerIdentity) {
        try {
            auto fetch = _api.contactIdentity(session->peerAccountId);
            const ContactIdentity peer = co_await std::move(fetch);
            if (!self) {
                co_return;
            }
            if (_isCurrent(session)) {
                _peerIdentity = peer;
            }
        } catch (...) {
            canSend = false;
        }
        if (!self) {
            co_return;
        }
    }
    if (canSend) {
        try {
            Json hangup = Json::object();
            hangup["reason"] = json::toStd(reason);
            auto send = _sendSignal(session, QStringLiteral("hangup"), compact(hangup));
            co_await std::move(send);
        } catch (...) {
        }
    }
    session->mediaController.leave();
}

// The counterpart of hangUp for errors: the same local order, but the status is "failed" and the
// signal carries the cause. As just an active call passes the first test, the first failure
// reported is the one that stays.
QCoro::Task<void> LiveCallController::_fail(Session session, QString text) {
    if (!_isCurrentActive(session)) {
        co_return;
    }
    session->callTimer.reset();
    session->update(LiveCallStatus::failed, text);
    _closeMedia();
    // An outgoing call that failed before its invite was fully sent sends no hang-up. An incoming
    // call has a caller waiting, so that side is told.
    if (session->incoming || session->inviteSent) {
        try {
            Json hangup = Json::object();
            hangup["reason"] = "通话连接失败";
            // Why, for the peer to show; the reason stays what every client knows.
            hangup["detail"] = text.toStdString();
            auto send = _sendSignal(session, QStringLiteral("hangup"), compact(hangup));
            co_await std::move(send);
        } catch (...) {
        }
    }
    session->mediaController.leave();
}

// Removes a call from the controller, hanging it up first if it is unfinished. A session that is
// not current is left alone.
QCoro::Task<void> LiveCallController::dismiss(Session session) {
    if (!_isCurrent(session)) {
        co_return;
    }
    QPointer<LiveCallController> self(this);
    if (!session->isFinished()) {
        auto hangup = hangUp(session);
        co_await std::move(hangup);
        // The hang-up waits on the network, and a new call may have taken over meanwhile; clearing
        // _session then would drop that call.
        if (!self || !_isCurrent(session) || !session->isFinished()) {
            co_return;
        }
    }
    // The controller's listeners are told that the call is gone before the session's own
    // connections are cut.
    _session.reset();
    _peerIdentity.reset();
    notifyListeners();
    session->dispose();
}

// ---- Media controls and conference page events ----

void LiveCallController::setMuted(const Session& session, bool muted) {
    if (!_isCurrent(session)) {
        return;
    }
    // Without a room the switch acts on the local audio tracks; with one the request goes to the
    // page, which holds the media.
    session->muted = muted;
    if (!session->jitsiReservation) {
        if (session->localStream) {
            for (const auto& track : session->localStream->audioTracks()) {
                track->setEnabled(!muted);
            }
        }
    } else {
        session->mediaController.setMuted(muted);
    }
    session->notifyListeners();
}

// Ignored for voice calls and once the camera has been marked unavailable, so cameraOn cannot
// become true with no camera behind it.
void LiveCallController::setCameraOn(const Session& session, bool on) {
    if (!_isCurrent(session) || !session->video || session->cameraUnavailable) {
        return;
    }
    session->cameraOn = on;
    if (!session->jitsiReservation) {
        if (session->localStream) {
            for (const auto& track : session->localStream->videoTracks()) {
                track->setEnabled(on);
            }
        }
    } else {
        session->mediaController.setCameraEnabled(on);
    }
    session->notifyListeners();
}

// Over a peer connection frontCamera flips after the track has switched, and a failed switch
// leaves it as it was. A room call flips it when the page's event arrives.
QCoro::Task<void> LiveCallController::switchCamera(Session session) {
    if (!_isCurrent(session) || !session->video) {
        co_return;
    }
    if (session->jitsiReservation) {
        // The page reports "camera-switched" once it has switched.
        session->mediaController.switchCamera();
        co_return;
    }
    const std::shared_ptr<MediaStream> stream = session->localStream;
    if (!stream || stream->videoTracks().isEmpty()) {
        co_return;
    }
    try {
        auto switching = stream->videoTracks().first()->switchCamera();
        co_await std::move(switching);
    } catch (...) {
        co_return;
    }
    session->frontCamera = !session->frontCamera;
    session->notifyListeners();
}

void LiveCallController::setSpeakerOn(const Session& session, bool on) {
    if (!_isCurrent(session) || !_engine) {
        return;
    }
    bool routed = false;
    try {
        routed = _engine->setSpeakerphoneOn(on);
    } catch (...) {
    }
    // The session records what the engine confirmed, so a refused or failing request leaves the
    // shown state unchanged.
    if (routed) {
        session->speakerOn = on;
        session->notifyListeners();
    }
}

// Gives an empty list without an engine or when the query throws, so callers need no error path of
// their own.
QList<MediaDeviceInfo> LiveCallController::audioOutputs() const {
    if (!_engine) {
        return {};
    }
    try {
        return _engine->audioOutputs();
    } catch (...) {
        return {};
    }
}

void LiveCallController::setAudioOutput(const Session& session, const QString& deviceId) {
    if (!_isCurrentActive(session) || session->audioOutputId == deviceId) {
        return;
    }
    if (session->jitsiReservation) {
        // A room call plays in its page, which knows outputs by the names the system shows;
        // the choice holds once the page says it plays there.
        for (const MediaDeviceInfo& output : audioOutputs()) {
            if (output.deviceId == deviceId) {
                // Held apart from audioOutputId until the page answers with "audio-output", as
                // that event says whether it worked but not for which device.
                session->requestedAudioOutputId = deviceId;
                session->mediaController.setAudioOutput(output.label);
                return;
            }
        }
        // The id is not among the present outputs, for instance because the device was unplugged
        // after the list was shown.
        session->audioOutputRefused = true;
        session->notifyListeners();
        return;
    }
    if (!_engine) {
        return;
    }
    bool routed = false;
    try {
        routed = _engine->setAudioOutput(deviceId);
    } catch (...) {
    }
    if (routed) {
        session->audioOutputId = deviceId;
        session->notifyListeners();
    }
}

// Translates what the conference page reports into the session's state. Events for a finished or
// replaced call are dropped, so a page that is slow to close cannot change the next call.
void LiveCallController::onJitsiMediaEvent(const Session& session, const JitsiMediaEvent& event) {
    if (!_isCurrentActive(session)) {
        return;
    }
    if (event.type == QStringLiteral("participants")) {
        // A count of 2 means the peer is there; 1, or no count at all, means it is not.
        const bool peerPresent = event.count.value_or(0) > 1;
        if (peerPresent && session->status == LiveCallStatus::connecting) {
            // Drops the connection timeout. It also leaves callTimer empty, which the grace period
            // below relies on to tell whether it is already running.
            session->callTimer.reset();
            session->update(LiveCallStatus::connected);
        } else if (session->status == LiveCallStatus::connected) {
            // The peer's page went away: the call ends unless it comes back within the grace.
            if (peerPresent) {
                session->callTimer.reset();
            } else if (!session->callTimer) {
                QPointer<LiveCallController> self(this);
                std::weak_ptr<LiveCallSession> weak = session;
                session->callTimer = _timers->schedule(kLiveCallPeerGoneMs, [self, weak] {
                    const Session call = weak.lock();
                    if (self && self->_isCurrent(call) &&
                        call->status == LiveCallStatus::connected) {
                        detach(self->hangUp(call, QStringLiteral("对方已离开通话")));
                    }
                });
            }
        }
    } else if (event.type == QLatin1String(kMicrophoneUnavailableEvent)) {
        // The page joined to listen only; the call goes on.
        session->microphoneUnavailable = true;
        session->notifyListeners();
    } else if (event.type == QStringLiteral("failed") ||
               event.type == QStringLiteral("disconnected") ||
               event.type == QStringLiteral("media-error")) {
        detach(_fail(session, event.message.value_or(QStringLiteral("Jitsi 通话连接失败"))));
    } else if (event.type == QStringLiteral("camera-unavailable")) {
        _markCameraUnavailable(*session);
        session->notifyListeners();
    } else if (event.type == QStringLiteral("camera-switched")) {
        session->frontCamera = !session->frontCamera;
        session->notifyListeners();
    } else if (event.type == QStringLiteral("audio-output")) {
        // A missing value counts as a refusal, and audioOutputId then keeps the output chosen
        // before.
        if (event.value.value_or(false)) {
            session->audioOutputId = session->requestedAudioOutputId;
        } else {
            session->audioOutputRefused = true;
        }
        // Cleared in both cases, so a later event cannot be credited to this request.
        session->requestedAudioOutputId.clear();
        session->notifyListeners();
    }
}

// ---- Peer-connection media ----

QCoro::Task<void> LiveCallController::_prepareAnswer(Session session) {
    // Both accept() and a late offer can lead here; the flag keeps the second from opening another
    // connection while the first is at work.
    if (session->answering || !session->offer) {
        co_return;
    }
    // The steps below depend on their order: open the media, set the remote offer, create the
    // answer and set it locally, send it, then release the local candidates. Activity is checked
    // between them because the user or the peer may end the call during any wait.
    QPointer<LiveCallController> self(this);
    session->answering = true;
    std::exception_ptr failure;
    try {
        auto fetch = _api.contactIdentity(session->peerAccountId);
        const ContactIdentity peer = co_await std::move(fetch);
        if (self && _isCurrentActive(session)) {
            _peerIdentity = peer;
            auto open = _openMedia(session);
            co_await std::move(open);
        }
        // The local shared_ptr keeps the connection object alive through the remaining steps, even
        // if _closeMedia clears the member meanwhile.
        const std::shared_ptr<PeerConnection> connection =
            self && _isCurrentActive(session) ? _peerConnection : nullptr;
        if (connection) {
            auto remote = connection->setRemoteDescription(*session->offer);
            co_await std::move(remote);
            if (self && _isCurrentActive(session)) {
                // Opens the gate in _flushRemoteIce, and the flush right after applies the
                // candidates that arrived before the offer was in place.
                session->remoteDescriptionSet = true;
                auto flushRemote = _flushRemoteIce(session);
                co_await std::move(flushRemote);
            }
            if (self && _isCurrentActive(session)) {
                auto create = connection->createAnswer();
                const SessionDescription answer = co_await std::move(create);
                if (self && _isCurrentActive(session)) {
                    auto local = connection->setLocalDescription(answer);
                    co_await std::move(local);
                }
                if (self && _isCurrentActive(session)) {
                    Json message = Json::object();
                    message["type"] = "answer";
                    message["sdp"] = json::toStd(answer.sdp);
                    auto send = _sendSignal(session, QStringLiteral("session"), compact(message));
                    co_await std::move(send);
                }
                if (self && _isCurrentActive(session)) {
                    // Local candidates found so far have been held back, so the peer is sent the
                    // answer before them. From now on onIceCandidate sends new ones as they come.
                    session->answerSent = true;
                    auto flushLocal = _flushLocalIce(session);
                    co_await std::move(flushLocal);
                }
            }
        }
    } catch (...) {
        failure = std::current_exception();
    }
    if (failure && self) {
        auto fail = _fail(session, liveCallErrorText(failure));
        co_await std::move(fail);
    }
    // Lowered on failure as well. The early returns at the top happen before the flag is raised,
    // so they do not touch it.
    session->answering = false;
}

// Creates the peer connection, wires its callbacks and starts the capture. It throws when there is
// no engine. If the call ends while the connection is being created, that connection is closed and
// not stored.
QCoro::Task<void> LiveCallController::_openMedia(Session session) {
    QPointer<LiveCallController> self(this);
    session->message = QStringLiteral("正在初始化语音连接…");
    session->notifyListeners();
    const std::shared_ptr<WebRtcEngine> engine = _engine;
    if (!engine) {
        throw StateError(QStringLiteral("本机没有可用的音视频引擎"));
    }
    PeerConnectionConfiguration configuration;
    auto create = engine->createPeerConnection(configuration);
    std::shared_ptr<PeerConnection> connection = co_await std::move(create);
    if (!self || !_isCurrentActive(session)) {
        connection->close();
        co_return;
    }
    if (_peerConnection) {
        // A connection left behind by an earlier call of this session never carries on.
        _peerConnection->close();
    }
    _peerConnection = connection;
    std::weak_ptr<LiveCallSession> weak = session;
    // An empty candidate marks the end of gathering and is not passed on. The others are queued,
    // and sending starts once the answer has gone out.
    connection->onIceCandidate = [self, weak](std::optional<IceCandidate> candidate) {
        const Session call = weak.lock();
        if (!candidate || !self || !self->_isCurrent(call)) {
            return;
        }
        call->pendingLocalCandidates.append(*candidate);
        // Before the answer is sent the candidate just waits in the queue; _prepareAnswer flushes
        // it later.
        if (call->answerSent) {
            detach(self->_flushLocalIce(call));
        }
    };
    connection->onConnectionState = [self, weak](PeerConnectionState state) {
        const Session call = weak.lock();
        if (!self || !self->_isCurrentActive(call)) {
            return;
        }
        if (state == PeerConnectionState::connected) {
            // Stops the connection timeout, which would otherwise fire later.
            call->callTimer.reset();
            call->update(LiveCallStatus::connected);
        } else if (state == PeerConnectionState::failed) {
            detach(
                self->_fail(call, (call->video ? QStringLiteral("视频") : QStringLiteral("语音")) +
                                      QStringLiteral("连接失败，请检查网络")));
        }
    };
    connection->onTrack = [self, weak](std::shared_ptr<MediaTrack> track,
                                       QList<std::shared_ptr<MediaStream>> streams) {
        const Session call = weak.lock();
        if (track) {
            track->setEnabled(true);
        }
        // The remote stream is kept for video calls alone, where it is needed for the picture; an
        // audio track just needs to be enabled.
        if (!self || !call || !call->video || !track || track->kind() != kVideo ||
            streams.isEmpty()) {
            return;
        }
        call->remoteStream = streams.first();
        call->notifyListeners();
    };
    // Added before any track exists, so the answer can offer both directions even if the
    // microphone is slow. The captured track is put in later with replaceTrack, which needs no new
    // negotiation.
    const std::shared_ptr<RtpSender> audioSender =
        connection->addTransceiver(kAudio, TransceiverDirection::sendRecv);
    std::shared_ptr<RtpSender> videoSender;
    if (session->video) {
        videoSender = connection->addTransceiver(kVideo, TransceiverDirection::sendRecv);
        // A video call waits for the capture before it answers, so opening the devices delays the
        // answer. The voice branch below runs it alongside.
        auto capture = _captureMicrophone(session, audioSender, videoSender);
        co_await std::move(capture);
    } else {
        // The answer does not wait for the microphone.
        detach(_captureMicrophone(session, audioSender, nullptr));
    }
}

// Starts the limit and the capture together and suspends until one of them finishes the race.
// Throws a TimeoutError when the limit wins, the capture's own error when that fails, and a
// StateError when it ends with no stream.
QCoro::Task<std::shared_ptr<MediaStream>>
LiveCallController::_captureWithinLimit(CaptureConstraints constraints) {
    auto race = std::make_shared<CaptureRace>();
    std::unique_ptr<ScheduledTimer> limit = _timers->schedule(kLiveCallCaptureMs, [race] {
        // The capture won just before the limit fired; its result must not be overwritten.
        if (race->done) {
            return;
        }
        // Marked before finish() resumes the waiter, so a stream that arrives later is released by
        // runCapture.
        race->abandoned = true;
        race->error = std::make_exception_ptr(TimeoutError(QStringLiteral("打开麦克风超时")));
        race->finish();
    });
    detach(runCapture(_engine, constraints, race));
    co_await CaptureAwaiter{race.get()};
    limit.reset();
    if (race->error) {
        std::rethrow_exception(race->error);
    }
    if (!race->stream) {
        throw StateError(QStringLiteral("麦克风不可用"));
    }
    co_return std::shared_ptr<MediaStream>(race->stream);
}

// Picks the devices, captures from them and puts the tracks into the senders. Missing hardware or
// a failed capture does not end the call: the unavailable flags are set and the call goes on with
// what is left. Errors are handled inside because the voice path runs this detached.
QCoro::Task<void> LiveCallController::_captureMicrophone(Session session,
                                                         std::shared_ptr<RtpSender> audioSender,
                                                         std::shared_ptr<RtpSender> videoSender) {
    QPointer<LiveCallController> self(this);
    std::exception_ptr failure;
    try {
        const std::shared_ptr<WebRtcEngine> engine = _engine;
        if (!engine) {
            throw StateError(QStringLiteral("本机没有可用的音视频引擎"));
        }
        auto enumerate = engine->enumerateDevices();
        const QList<MediaDeviceInfo> devices = co_await std::move(enumerate);
        if (!self || !_isCurrentActive(session)) {
            co_return;
        }
        std::optional<MediaDeviceInfo> microphone;
        // The first microphone that is not excluded wins. If all are excluded, the call is treated
        // as having none.
        for (const MediaDeviceInfo& device : devices) {
            if (device.kind == QStringLiteral("audioinput") && !excludedMicrophone(device)) {
                microphone = device;
                break;
            }
        }
        const bool hasCamera =
            std::any_of(devices.begin(), devices.end(), [](const MediaDeviceInfo& device) {
                return device.kind == QStringLiteral("videoinput");
            });
        CaptureConstraints constraints;
        if (microphone) {
            constraints.audioDeviceId = microphone->deviceId;
        } else {
            session->microphoneUnavailable = true;
        }
        // For a video call with a microphone but no camera, the request names the microphone alone
        // and the camera is marked unavailable straight away.
        if (session->video && hasCamera) {
            constraints.videoFacingMode = QStringLiteral("user");
        } else if (session->video) {
            _markCameraUnavailable(*session);
        }
        if (!constraints.audioDeviceId && !constraints.videoFacingMode) {
            // The call goes on receive-only.
            session->notifyListeners();
            co_return;
        }
        std::shared_ptr<MediaStream> stream;
        // A flag instead of a retry on the spot, because the second attempt uses co_await, which
        // is not allowed inside a catch handler.
        bool retryWithoutCamera = false;
        try {
            auto capture = _captureWithinLimit(constraints);
            stream = co_await std::move(capture);
        } catch (const TimeoutError&) {
            throw;
        } catch (...) {
            // The camera may be what failed (taken by another program, gone): the microphone
            // alone is worth a second try. A stalled request is not tried again.
            if (!constraints.audioDeviceId || !constraints.videoFacingMode) {
                throw;
            }
            retryWithoutCamera = true;
        }
        // The call ended while the devices were opening. _closeMedia has already run without
        // knowing this stream, so it has to be released here or the microphone would stay on.
        if (!self || !_isCurrentActive(session)) {
            stopAndRelease(stream);
            co_return;
        }
        if (retryWithoutCamera) {
            _markCameraUnavailable(*session);
            // Dropping the camera from the request leaves the microphone as the one device asked
            // for. If this attempt fails too, the outer handler marks both unavailable.
            constraints.videoFacingMode.reset();
            auto capture = _captureWithinLimit(constraints);
            stream = co_await std::move(capture);
            if (!self || !_isCurrentActive(session)) {
                stopAndRelease(stream);
                co_return;
            }
        }
        // The controller's copy is the one _closeMedia stops; the session's copy serves the mute
        // and camera switches. Once both are set, later early returns need no release of their
        // own.
        _localStream = stream;
        session->localStream = stream;
        const auto audio = stream->audioTracks();
        if (!audio.isEmpty() && audioSender) {
            auto replace = audioSender->replaceTrack(audio.first());
            co_await std::move(replace);
            if (!self || !_isCurrentActive(session)) {
                co_return;
            }
        }
        if (session->video) {
            const auto video = stream->videoTracks();
            if (video.isEmpty()) {
                _markCameraUnavailable(*session);
            } else if (videoSender) {
                auto replace = videoSender->replaceTrack(video.first());
                co_await std::move(replace);
                if (!self || !_isCurrentActive(session)) {
                    co_return;
                }
            }
        }
        // Overwrites the earlier guess with what the stream really contains: one with video but no
        // audio track still counts as having no microphone.
        session->microphoneUnavailable = audio.isEmpty();
        session->notifyListeners();
    } catch (...) {
        failure = std::current_exception();
    }
    if (!failure || !self || !_isCurrentActive(session)) {
        co_return;
    }
    // Nothing could be captured: the call still connects, and the user hears the other side.
    session->microphoneUnavailable = true;
    if (session->video) {
        _markCameraUnavailable(*session);
    }
    session->notifyListeners();
}

// Sets both flags together so that they cannot contradict each other. It does not notify; callers
// do so once their other changes are made.
void LiveCallController::_markCameraUnavailable(LiveCallSession& call) {
    call.cameraUnavailable = true;
    call.cameraOn = false;
}

// Sends the queued candidates one by one in the order found. A candidate leaves the queue after
// its send succeeded: with c1, c2, c3 and a failure at c2, c1 is gone while c2 and c3 wait.
QCoro::Task<void> LiveCallController::_flushLocalIce(Session session) {
    if (!session->answerSent || session->sendingLocalCandidates) {
        // A running flush takes what was gathered meanwhile.
        co_return;
    }
    QPointer<LiveCallController> self(this);
    session->sendingLocalCandidates = true;
    // Reads the queue afresh each round, because onIceCandidate may append while a send is
    // waiting, and stops if the controller is gone.
    while (self && !session->pendingLocalCandidates.isEmpty()) {
        const IceCandidate candidate = session->pendingLocalCandidates.first();
        try {
            Json message = Json::object();
            message["candidate"] = json::toStd(candidate.candidate);
            // Absent fields are written as JSON null, which the reading side in _handleSignal
            // treats like missing ones.
            message["sdpMid"] = candidate.sdpMid ? Json(json::toStd(*candidate.sdpMid)) : Json();
            message["sdpMLineIndex"] =
                candidate.sdpMLineIndex ? Json(*candidate.sdpMLineIndex) : Json();
            auto send = _sendSignal(session, QStringLiteral("ice"), compact(message));
            co_await std::move(send);
        } catch (...) {
            // It and those after it wait, in order, for the next candidate's flush.
            break;
        }
        // New candidates are added at the end, so the first entry is still the one just sent.
        session->pendingLocalCandidates.removeFirst();
    }
    session->sendingLocalCandidates = false;
}

// Hands the peer's queued candidates to the connection once the remote description is set. Those
// it refuses go back to the queue for the next flush: with r1, r2, r3 and r2 refused, r2 is left,
// behind any that arrived meanwhile.
QCoro::Task<void> LiveCallController::_flushRemoteIce(Session session) {
    const std::shared_ptr<PeerConnection> connection = _peerConnection;
    if (!session->remoteDescriptionSet || !connection) {
        co_return;
    }
    // The queue is emptied before the first wait, so a second flush starting meanwhile cannot add
    // the same candidates again.
    const QList<IceCandidate> batch = std::exchange(session->pendingRemoteCandidates, {});
    QList<IceCandidate> refused;
    for (const IceCandidate& candidate : batch) {
        try {
            auto add = connection->addIceCandidate(candidate);
            co_await std::move(add);
        } catch (...) {
            refused.append(candidate);
        }
    }
    session->pendingRemoteCandidates.append(refused);
}

// Takes down the peer connection and the local stream; calling it with nothing open does no harm.
// It clears the streams of whichever session is current, so it has to run before _session is
// replaced or reset.
void LiveCallController::_closeMedia() {
    // The members are emptied first, so listeners that call back into the controller during the
    // notification below no longer find the old media.
    const std::shared_ptr<PeerConnection> connection = std::exchange(_peerConnection, nullptr);
    const std::shared_ptr<MediaStream> stream = std::exchange(_localStream, nullptr);
    if (_session && (_session->localStream || _session->remoteStream)) {
        _session->localStream.reset();
        _session->remoteStream.reset();
        // Listeners hear that the streams are gone before the tracks are stopped, so a view can
        // let go of them first.
        _session->notifyListeners();
    }
    stopAndRelease(stream);
    if (connection) {
        try {
            // The callbacks are removed before close(), so state changes caused by closing do not
            // come back as a failed call.
            connection->onIceCandidate = nullptr;
            connection->onConnectionState = nullptr;
            connection->onTrack = nullptr;
            connection->close();
        } catch (...) {
        }
    }
}

} // namespace tav
