/*
 * Builds the conversation parts of the signed-in account around one shared HomeState, and turns
 * finished one-to-one calls into lines of the local history. The parts get the state by reference
 * and report through its two callbacks, which end as this object's change notification and its
 * noticeRaised signal. A call is picked up from the controller's change signal, followed through
 * its own changes, and once finished handed over the event loop to addCallRecord, which shows the
 * line before saving it. dispose winds down drafts, timers, the call and the listeners in that
 * order.
 */
#include "features/home/home_view_model.hpp"

#include "core/off_thread.hpp"
#include "data/vorn_api.hpp"
#include "features/calls/call_record.hpp"
#include "features/calls/live_call_controller.hpp"
#include "features/home/conversation_records.hpp"
#include "features/home/mailbox_reader.hpp"
#include "platform/secure_store.hpp"

#include <QPointer>
#include <QTimer>
#include <QUrl>

namespace tav {

// The order of construction matters: each part takes references to parts built before it, so
// moving one up would dereference an empty pointer. AttachmentFiles can be built in the
// initialiser list because _state and _api are declared ahead of it.
HomeViewModel::HomeViewModel(VornApiClient& api, SecureStore& secureStore, Clock& clock,
                             const QString& supportDirectory, QObject* parent)
    : ChangeNotifier(parent), _api(api), _secureStore(secureStore), _clock(clock),
      _attachmentFiles(std::make_unique<AttachmentFiles>(_state, api)) {
    _state.events.changed = [this] {
        notifyListeners();
    };
    _state.events.notice = [this](const QString& text) {
        emit noticeRaised(text);
    };
    _callController = std::make_unique<LiveCallController>(api, clock);
    // A contact with a blank name counts as unknown, and the answer is then nothing rather than an
    // empty string.
    _callController->peerNameResolver = [this](const QString& accountId) -> std::optional<QString> {
        for (const ContactSummary& contact : _state.contacts) {
            if (contact.accountId() == accountId && !contact.displayName().trimmed().isEmpty()) {
                return contact.displayName().trimmed();
            }
        }
        return std::nullopt;
    };
    connect(_callController.get(), &ChangeNotifier::changed, this,
            &HomeViewModel::_followCurrentCall);
    // The greeting comes first in the assistant conversation; connectWallet waits for the
    // stored retention period the records read now before it loads any history.
    _records =
        std::make_unique<ConversationRecords>(_state, secureStore, clock, supportDirectory, this);
    _marks = std::make_unique<ConversationMarks>(_state, *_records, this);
    // Set after construction because the two need each other: the marks are built with the
    // records, and the records call back into the marks. The bound pointer is not owning, so the
    // hook must not run once _marks is gone.
    _records->rewriteRecord =
        std::bind(&ConversationMarks::rewriteRecord, _marks.get(), std::placeholders::_1);
    _unread = std::make_unique<UnreadNotices>(_state, *_records, this);
    _contacts = std::make_unique<ContactsDirectory>(_state, api, *_records, *_unread, this);
    _groupsDirectory = std::make_unique<GroupsDirectory>(_state, api, clock, *_records, this);
    _webVisitors =
        std::make_unique<WebVisitors>(_state, api, *_records, *_attachmentFiles, *_unread, this);
    _mailbox = std::make_unique<MailboxReader>(
        _state, api, clock, *_records, *_unread, *_groupsDirectory, *_contacts,
        MailboxReader::Hooks{
            .registerAccount =
                [this](WalletIdentity identity, QString token, qint64 position) {
                    return connectWallet(std::move(identity), CaptchaAnswer{token, position});
                }},
        this);
    _sender = std::make_unique<MessageSender>(
        _state, api, clock, *_records, *_attachmentFiles, *_groupsDirectory, *_webVisitors,
        *_mailbox,
        MessageSender::Hooks{
            .connect =
                [this](WalletIdentity identity) { return connectWallet(std::move(identity)); },
            .refreshSupportMessages =
                [this](bool notify) {
                    return refreshSupportMessages(notify);
                }},
        this);
    // A file series waits for the changes of the whole state (a channel's busy flag).
    connect(this, &ChangeNotifier::changed, _sender.get(), &ChangeNotifier::notifyListeners);
}

HomeViewModel::~HomeViewModel() {
    // Downloads still running end here and report to whoever still waits for them.
    _attachmentFiles->closeDownloads();
}

QCoro::Task<void> HomeViewModel::refreshDirectMessages(bool notify) {
    return _mailbox->refresh(notify);
}

// The disposed flag goes up first, so that whatever the following steps set off already finds it.
void HomeViewModel::dispose() {
    _state.disposed = true;
    _marks->flushDraftSave();
    _stopBackgroundPolling();
    _records->stopLocalRetentionScheduler();
    // After the own timers, before the listeners go: screens still hear the call end.
    _callController->dispose();
    // Cuts every receiver of this object's changed signal, including the forwarding to the sender
    // made in the constructor.
    disconnect(this, &ChangeNotifier::changed, nullptr, nullptr);
}

void HomeViewModel::setNotificationService(SystemNotificationService* service) {
    _unread->setNotificationService(service);
    _callController->setNotificationService(service);
}

// A non-null pointer stands for a running timer, so code that stops one must also clear its
// pointer.
bool HomeViewModel::isPolling() const {
    return _visitorPollTimer || _messagePollTimer || _contactPollTimer;
}

// Runs on every change of the controller, so a session already followed returns early and is not
// connected twice. An earlier session stays connected, but its signals only make
// _followedCallChanged look at the newer one again.
void HomeViewModel::_followCurrentCall() {
    const std::shared_ptr<LiveCallSession>& current = _callController->session();
    if (!current || current == _followedCall.lock()) {
        return;
    }
    _followedCall = current;
    _followedSince = _clock.now().toUTC();
    _followedConnecting = false;
    _followedRecorded = false;
    connect(current.get(), &ChangeNotifier::changed, this, &HomeViewModel::_followedCallChanged);
    // Takes in the status the call had reached before the connection was made.
    _followedCallChanged();
}

void HomeViewModel::_followedCallChanged() {
    const std::shared_ptr<LiveCallSession> call = _followedCall.lock();
    if (!call || _followedRecorded || call != _callController->session()) {
        return;
    }
    // Remembered here because the final status no longer tells whether the call ever got as far as
    // connecting.
    if (call->status == LiveCallStatus::connecting) {
        _followedConnecting = true;
    }
    if (!call->isFinished()) {
        return;
    }
    // Set before the checks below, so that further signals of a finished call cannot add a second
    // line.
    _followedRecorded = true;
    // A call that ends because the account is being signed out or locked leaves nothing.
    if (!_callController->identity()) {
        return;
    }
    if (const auto record = callRecordOf(*call, _followedConnecting, _clock.now())) {
        // After the event that ended the call: it may end while a screen that listens here is
        // being taken down.
        QMetaObject::invokeMethod(
            this,
            [this, peer = call->peerAccountId, line = *record, at = _followedSince] {
                // Works on copies of the peer, line and start time, since the session may be gone
                // when the queued call runs.
                detach(addCallRecord(peer, line, at));
            },
            Qt::QueuedConnection);
    }
}

QCoro::Task<void> HomeViewModel::addCallRecord(QString accountId, CallRecord record, QDateTime at) {
    // The account may have been locked between queueing and running; no line is added then.
    if (!_state.identity || accountId.isEmpty()) {
        co_return;
    }
    // The id is the start time in milliseconds written in base 36: 1000 ms is 27 × 36 + 28, which
    // gives "local-call-rs". Two lines at the same millisecond would share an id. The index
    // operator also starts a conversation for a contact that had none.
    QPointer<HomeViewModel> self(this);
    // Marked as the local account's own: a received message can never pose as a call line.
    _state.directMessages[accountId].append(ChatEntry(
        {.messageId =
             QStringLiteral("local-call-%1").arg(QString::number(at.toMSecsSinceEpoch(), 36)),
         .text = record.encode(),
         .fromMe = true,
         .sentAt = at.toUTC()}));
    // A new line brings a hidden conversation back into view.
    _state.hiddenDirectChats.remove(accountId);
    notifyListeners();
    auto save = _records->saveDirectMessages();
    co_await std::move(save);
    // The view model may be destroyed during the wait; code added after it may touch members only
    // below this check.
    if (!self) {
        co_return;
    }
}

QCoro::Task<std::optional<ChatGroup>> HomeViewModel::updateGroupSettings(QString groupId,
                                                                         GroupUpdate update) {
    return _groupsDirectory->updateGroupSettings(std::move(groupId), std::move(update));
}

QUrl HomeViewModel::externalChatUrl(const QString& accountHandle) const {
    return _webVisitors->externalChatUrl(accountHandle);
}

QUrl HomeViewModel::callMediaPageUrl(const CallRoomReservation& reservation) const {
    return _groupsDirectory->callMediaPageUrl(reservation);
}

// The user's answer to this puzzle returns through connectWallet as a CaptchaAnswer.
QCoro::Task<RegistrationCaptcha> HomeViewModel::registrationCaptcha() {
    return _api.registrationCaptcha();
}

} // namespace tav
