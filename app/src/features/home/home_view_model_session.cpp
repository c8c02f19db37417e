// The account lifecycle (connect, suspend, disconnect), the node description and the
// background polling.

#include "features/home/home_view_model.hpp"

#include "core/errors.hpp"
#include "data/vorn_api.hpp"
#include "features/calls/live_call_controller.hpp"
#include "features/home/conversation_records.hpp"
#include "features/home/mailbox_reader.hpp"

#include <QCoroFuture>
#include <QCoroTimer>
#include <QPointer>
#include <QTimer>
#include <chrono>
#include <functional>

namespace tav {

QCoro::Task<std::optional<WalletRegistrationResult>>
HomeViewModel::connectWallet(WalletIdentity identity, std::optional<CaptchaAnswer> captcha) {
    if (_state.disposed) {
        co_return std::nullopt;
    }
    QPointer<HomeViewModel> self(this);
    const QString address = identity.vornId();

    // Another account's state must be gone before anything of this one is loaded, also when
    // the first account is only suspended (its address outlives the key).
    const std::optional<QString> held =
        _state.identity ? std::optional(_state.identity->vornId()) : _heldAddress;
    if (held && *held != address) {
        disconnectWallet();
    }
    _state.identity = identity;
    _heldAddress = address;
    _state.isSuspended = false;

    // The wallet may be locked or switched while this call waits; from then on the state
    // belongs to whoever holds the wallet now, and this call stops.
    auto holdsThisAccount = [](HomeViewModel* model, const QString& expected) {
        return model && model->_state.identity && model->_state.identity->vornId() == expected;
    };

    co_await _records->retentionLoaded();
    if (!holdsThisAccount(self, address)) {
        co_return std::nullopt;
    }
    // The records are read on a worker, so a second call for this account may come while the
    // first still loads them: it waits for them, and then finds the first call registering.
    if (_recordsLoadingFor == address) {
        QFuture<void> loading = _recordsLoading;
        co_await loading;
        if (!holdsThisAccount(self, address)) {
            co_return std::nullopt;
        }
    }
    auto recordsLoaded = std::make_shared<QPromise<void>>();
    recordsLoaded->start();
    _recordsLoading = recordsLoaded->future();
    _recordsLoadingFor = address;
    const int recordsTicket = ++_recordsLoadTicket;
    // Finished however this call ends, so that a waiting call never waits for ever.
    struct FinishOnExit {
        std::shared_ptr<QPromise<void>> promise;
        ~FinishOnExit() {
            if (!promise->future().isFinished()) {
                promise->finish();
            }
        }
    } finishOnExit{recordsLoaded};
    auto finishRecords = [&] {
        if (self && _recordsLoadTicket == recordsTicket) {
            _recordsLoadingFor.reset();
        }
        recordsLoaded->finish();
    };
    auto unread = _records->loadUnreadCounts(address);
    co_await std::move(unread);
    if (!holdsThisAccount(self, address)) {
        co_return std::nullopt;
    }
    auto friendActivity = _records->loadFriendActivity(address);
    co_await std::move(friendActivity);
    if (!holdsThisAccount(self, address)) {
        co_return std::nullopt;
    }
    auto visitorKeys = _webVisitors->loadVisitorKeys(address);
    co_await std::move(visitorKeys);
    if (!holdsThisAccount(self, address)) {
        co_return std::nullopt;
    }
    auto unconfirmed = _sender->loadUnconfirmedSends(address);
    co_await std::move(unconfirmed);
    if (!holdsThisAccount(self, address)) {
        co_return std::nullopt;
    }
    auto chatState = _marks->loadChatState(address);
    co_await std::move(chatState);
    if (!holdsThisAccount(self, address)) {
        co_return std::nullopt;
    }
    auto support = _records->loadSupportMessages(address);
    co_await std::move(support);
    if (!holdsThisAccount(self, address)) {
        co_return std::nullopt;
    }
    // The conversation records are the large ones (a long-used account's hold tens of
    // megabytes): they load on workers while the account registers and lists its contacts.
    // Messages are fetched, and polling starts, only once they are in.
    auto conversations = _records->loadConversations(address);
    bool conversationsIn = false;

    const bool registering = _state.isConnecting;
    const bool resumable =
        _state.isRegistered && _state.accountId == address && _api.sessionToken();
    if (registering || resumable) {
        // A registration of this account is under way, or its session is still held.
        co_await std::move(conversations);
        conversationsIn = true;
        finishRecords();
        if (!holdsThisAccount(self, address)) {
            co_return std::nullopt;
        }
        _callController->start(identity);
        _startBackgroundPolling();
        detach(refreshDirectMessages());
        detach(refreshSupportMessages());
        co_return std::nullopt;
    }

    const int attempt = ++_connectAttempt;
    auto stillCurrent = [](HomeViewModel* model, int expected) {
        return model && model->_connectAttempt == expected;
    };
    _state.isConnecting = true;
    _state.isRegistered = false;
    _state.accountId.reset();
    _state.registeredAccount.reset();
    _state.errorMessage.reset();
    notifyListeners();

    std::optional<WalletRegistrationResult> result;
    std::exception_ptr failure;
    try {
        if (!_state.nodeInfo || _state.nodeInfo->nodeDomain().trimmed().isEmpty()) {
            auto fetch = _api.nodeInfo();
            NodeInfo info = co_await std::move(fetch);
            if (!stillCurrent(self, attempt)) {
                co_return std::nullopt;
            }
            _state.nodeInfo = info;
        }
        if (!_state.nodeInfo || _state.nodeInfo->nodeDomain().trimmed().isEmpty()) {
            throw VornApiException(QStringLiteral("服务器未返回有效节点信息"));
        }

        const WalletRegistrationProof proof = identity.createRegistrationProof(_clock);
        QString captchaToken;
        qint64 captchaPosition = 0;
        if (captcha) {
            captchaToken = captcha->token;
            captchaPosition = captcha->position;
        } else {
            auto fetch = _api.registrationCaptcha();
            const RegistrationCaptcha puzzle = co_await std::move(fetch);
            if (!stillCurrent(self, attempt)) {
                co_return std::nullopt;
            }
            captchaToken = puzzle.token();
            captchaPosition = puzzle.target();
        }

        std::function<QCoro::Task<WalletRegistrationResult>()> job =
            std::bind(&HomeViewModel::_registerJob, this, proof, captchaToken, captchaPosition);
        auto registration = _registrations.run<WalletRegistrationResult>(std::move(job));
        const WalletRegistrationResult registered = co_await std::move(registration);
        if (!stillCurrent(self, attempt)) {
            // The account was disconnected meanwhile: the session it just got must not stay
            // behind in the shared client.
            if (self && _heldAddress != address && _api.sessionToken() == proof.sessionToken()) {
                _api.clearSessionToken();
            }
            co_return std::nullopt;
        }
        _state.isRegistered = true;
        _state.accountId = address;
        _state.registeredAccount = registered.vornAccount();
        result = registered;

        auto sync = _syncContactsAndGroups();
        co_await std::move(sync);
        if (!stillCurrent(self, attempt)) {
            co_return std::nullopt;
        }

        if (!conversationsIn) {
            co_await std::move(conversations);
            conversationsIn = true;
            finishRecords();
            if (!stillCurrent(self, attempt)) {
                co_return std::nullopt;
            }
        }
        auto directRefresh = refreshDirectMessages(false);
        co_await std::move(directRefresh);
        if (!stillCurrent(self, attempt)) {
            co_return std::nullopt;
        }

        try {
            auto supportRefresh = refreshSupportMessages(false);
            co_await std::move(supportRefresh);
        } catch (...) {
        }
        if (!stillCurrent(self, attempt)) {
            co_return std::nullopt;
        }

        std::optional<UserProfile> fetchedProfile;
        std::optional<QString> profileFailure;
        try {
            auto fetch = _api.accountProfile();
            fetchedProfile = co_await std::move(fetch);
        } catch (...) {
            profileFailure = errorText(std::current_exception());
        }
        if (!stillCurrent(self, attempt)) {
            co_return std::nullopt;
        }
        if (fetchedProfile) {
            _state.profile = fetchedProfile;
            _state.profileError.reset();
        } else {
            _state.profileError = profileFailure;
        }

        std::optional<QString> username;
        try {
            auto fetch = _api.accountUsername();
            username = co_await std::move(fetch);
        } catch (...) {
        }
        if (!stillCurrent(self, attempt)) {
            co_return std::nullopt;
        }
        if (username) {
            _state.reportedUsername = username;
        }

        auto reconcile = _unread->reconcileUnreadGroupMentions();
        co_await std::move(reconcile);
        if (!stillCurrent(self, attempt)) {
            co_return std::nullopt;
        }

        auto external = refreshExternalData();
        co_await std::move(external);
        if (!stillCurrent(self, attempt)) {
            co_return std::nullopt;
        }

        // Locked meanwhile: polling starts when the account is unlocked again.
        if (holdsThisAccount(self, address)) {
            _callController->start(identity);
            _startBackgroundPolling();
            detach(refreshActiveExternalCall());
        }
    } catch (...) {
        failure = std::current_exception();
    }
    if (!stillCurrent(self, attempt)) {
        co_return std::nullopt;
    }
    // A connection that failed early still completes with the records in memory.
    if (!conversationsIn) {
        co_await std::move(conversations);
        finishRecords();
        if (!stillCurrent(self, attempt)) {
            co_return std::nullopt;
        }
    }
    if (failure) {
        _state.errorMessage = errorText(failure);
    }
    _state.isConnecting = false;
    notifyListeners();
    co_return result;
}

QCoro::Task<WalletRegistrationResult>
HomeViewModel::_registerJob(WalletRegistrationProof proof, QString captchaToken, qint64 position) {
    auto registration = _api.registerWallet(proof, captchaToken, position);
    co_return co_await std::move(registration);
}

QCoro::Task<void> HomeViewModel::_syncContactsAndGroups() {
    QPointer<HomeViewModel> self(this);
    const int generation = _state.generation;
    auto sameSession = [](HomeViewModel* model, int expected) {
        return model && model->_state.generation == expected;
    };
    bool haveContacts = false;
    bool haveGroups = false;
    for (int attempt = 0; attempt < kSyncAttempts; ++attempt) {
        if (!haveContacts) {
            std::optional<QList<ContactSummary>> list;
            try {
                auto fetch = _api.contacts();
                list = co_await std::move(fetch);
            } catch (...) {
            }
            if (!sameSession(self, generation)) {
                co_return;
            }
            if (list) {
                _state.contacts = *list;
                _contacts->recordServerContacts(*list);
                haveContacts = true;
            }
        }
        if (!haveGroups) {
            std::optional<QList<ChatGroup>> list;
            try {
                auto fetch = _api.groups();
                list = co_await std::move(fetch);
            } catch (...) {
            }
            if (!sameSession(self, generation)) {
                co_return;
            }
            if (list) {
                _state.groups = *list;
                haveGroups = true;
            }
        }
        if (haveContacts && haveGroups) {
            co_return;
        }
        auto pause = QCoro::sleepFor(std::chrono::milliseconds(kSyncRetryPauseMs));
        co_await std::move(pause);
        if (!sameSession(self, generation)) {
            co_return;
        }
    }
}

void HomeViewModel::suspendWallet() {
    _callController->stop();
    // A draft typed just before the lock is sealed while the key is still here.
    _marks->flushDraftSave();
    ++_state.generation;
    _state.isSuspended = true;
    _state.identity.reset();
    _attachmentFiles->clear();
    _webVisitors->forgetKeys();
    _state.directMessages.clear();
    _state.groupMessages.clear();
    _state.supportMessages.clear();
    _state.externalMessages.clear();
    _state.unreadGroupMentions.clear();
    _marks->forget();
    _mailbox->forgetUnsaved();
    // The next connect reads the records from disk again.
    _clearHistoryKeys();
    _state.activeExternalCall.reset();
    _stopBackgroundPolling();
    notifyListeners();
}

void HomeViewModel::disconnectWallet() {
    _callController->stop();
    ++_state.generation;
    // A registration still running belongs to the account that is gone.
    ++_connectAttempt;
    _state.isConnecting = false;
    _heldAddress.reset();
    _state.isSuspended = false;
    _state.identity.reset();
    _attachmentFiles->clear();
    _webVisitors->forgetConversations();
    _api.clearSessionToken();

    _mailbox->forgetAccount();
    _state.isRegistered = false;
    _state.accountId.reset();
    _state.registeredAccount.reset();
    _state.contacts = {};
    _state.friendRequests = {};
    _state.groups = {};
    _state.externalLinks = {};
    _state.externalConversations = {};
    _state.seenRequests.clear();
    _state.directMessages.clear();
    _state.supportMessages.clear();
    _state.hiddenDirectChats.clear();
    _state.groupMessages.clear();
    _state.hiddenGroupChats.clear();
    _state.unreadCounts.clear();
    _state.unreadGroupMentions.clear();
    _state.knownContacts.clear();
    _state.newContacts.clear();
    _state.mutedContacts.clear();
    _state.mutedGroups.clear();
    _state.notifiedRequests.clear();
    _sender->forgetAccount();
    _announcedSupportReplies.clear();
    _groupsDirectory->forgetMembers();
    _state.externalMessages.clear();
    _state.hiddenExternalChats.clear();
    _marks->cancelDraftSave();
    _marks->forget();
    _clearHistoryKeys();
    _state.knownContactsReady = false;
    _state.refreshingSupport = false;
    _state.supportLoaded = false;
    _state.externalLoaded = false;
    _state.supportChatHidden = false;
    _state.profile.reset();
    _state.profileError.reset();
    _state.reportedUsername.reset();
    _state.groupError.reset();
    _state.activeExternalCall.reset();

    _stopBackgroundPolling();
    notifyListeners();
}

QCoro::Task<void> HomeViewModel::refreshNode() {
    if (_state.isRefreshingNode) {
        co_return;
    }
    QPointer<HomeViewModel> self(this);
    _state.isRefreshingNode = true;
    notifyListeners();
    std::optional<NodeInfo> info;
    try {
        auto fetch = _api.nodeInfo();
        info = co_await std::move(fetch);
    } catch (...) {
        // The previous description stays.
    }
    if (!self) {
        co_return;
    }
    if (info) {
        _state.nodeInfo = info;
    }
    _state.isRefreshingNode = false;
    notifyListeners();
}

// ---- Background polling ----

void HomeViewModel::_startBackgroundPolling() {
    if (_state.disposed) {
        return;
    }
    // Each timer exists at most once; a tick that fails is simply repeated on the next
    // period, without back-off.
    auto start = [this](QTimer*& timer, int periodMs, void (HomeViewModel::*tick)()) {
        if (timer) {
            return;
        }
        timer = new QTimer(this);
        timer->setInterval(periodMs);
        connect(timer, &QTimer::timeout, this, tick);
        timer->start();
    };
    start(_visitorPollTimer, kVisitorPollMs, &HomeViewModel::_pollVisitors);
    start(_messagePollTimer, messagePollPeriodMs(), &HomeViewModel::_pollMessageTick);
    start(_contactPollTimer, kContactPollMs, &HomeViewModel::_pollContacts);
}

void HomeViewModel::_stopBackgroundPolling() {
    for (QTimer** timer : {&_visitorPollTimer, &_messagePollTimer, &_contactPollTimer}) {
        if (*timer) {
            (*timer)->stop();
            (*timer)->deleteLater();
            *timer = nullptr;
        }
    }
    _nextFullMessagePollAt.reset();
}

bool HomeViewModel::_userPresent() const {
    return _windowActive && _lastUserActivity &&
           _lastUserActivity->msecsTo(_clock.now()) < kUserPresenceMs;
}

int HomeViewModel::messagePollPeriodMs() const {
    return _userPresent() ? kFastMailboxPollMs : kMessagePollMs;
}

void HomeViewModel::_applyMessagePollPace() {
    if (!_messagePollTimer) {
        return;
    }
    const int period = messagePollPeriodMs();
    if (_messagePollTimer->interval() == period) {
        return;
    }
    // Restarts the timer: coming back to the window, the next read is a second away.
    _messagePollTimer->start(period);
}

void HomeViewModel::setWindowActive(bool active) {
    if (active == _windowActive) {
        return;
    }
    _windowActive = active;
    if (active) {
        // Bringing the window to the front is input too.
        _lastUserActivity = _clock.now();
    }
    _applyMessagePollPace();
}

void HomeViewModel::registerUserActivity() {
    _lastUserActivity = _clock.now();
    if (_windowActive && _messagePollTimer && _messagePollTimer->interval() != kFastMailboxPollMs) {
        _applyMessagePollPace();
    }
}

void HomeViewModel::_pollVisitors() {
    detach(refreshExternalConversations());
    detach(refreshActiveExternalCall());
}

void HomeViewModel::_pollMessageTick() {
    // The fast pace ends on the first tick after the user left.
    _applyMessagePollPace();
    const QDateTime now = _clock.now();
    if (!_nextFullMessagePollAt || now >= *_nextFullMessagePollAt) {
        // Half a fast period early, so that timer jitter never pushes the full set of
        // refreshes one fast tick later.
        _nextFullMessagePollAt = now.addMSecs(kMessagePollMs - kFastMailboxPollMs / 2);
        detach(_pollMessages());
        return;
    }
    // A read never overlaps the last one: a tick that finds one running does nothing.
    if (!_state.refreshingDirect) {
        detach(_mailbox->readMailboxOnly());
    }
}

QCoro::Task<void> HomeViewModel::settle(int limitMs) {
    // A read that took items in stores them before the process ends; its acknowledgements may
    // be cut off, the items are then read again next time and recognised.
    const auto giveUp = std::chrono::steady_clock::now() + std::chrono::milliseconds(limitMs);
    QPointer<HomeViewModel> self(this);
    while (self && _state.refreshingDirect && std::chrono::steady_clock::now() < giveUp) {
        co_await QCoro::sleepFor(std::chrono::milliseconds(20));
    }
    if (!self) {
        co_return;
    }
    if (_records->storageError()) {
        // What only memory holds gets one more try before the process ends.
        auto saving = _records->saveConversations();
        co_await std::move(saving);
        if (!self) {
            co_return;
        }
    }
    auto flushing = flushWrites();
    co_await std::move(flushing);
}

QCoro::Task<void> HomeViewModel::_pollMessages() {
    QPointer<HomeViewModel> self(this);
    auto direct = refreshDirectMessages(false);
    co_await std::move(direct);
    if (!self) {
        co_return;
    }
    try {
        auto support = refreshSupportMessages(true);
        co_await std::move(support);
    } catch (...) {
    }
    if (!self) {
        co_return;
    }
    auto groups = refreshGroups(false);
    co_await std::move(groups);
}

void HomeViewModel::_pollContacts() {
    detach(refreshContacts());
}

} // namespace tav
