// The mailbox: receiving direct and group messages.
//
// Mailbox items stay on the node until they are acknowledged. One read goes through these
// steps, each a function below:
//   open the items       _openMailboxItems      sender form, envelope, blank text (workers)
//   take it in           _takeInMailboxItem     direct message or group frame
//     one that never opens _takeInUnopened      a few reads, then one line
//     a direct message   _takeInDirectMessage
//     a group frame      _takeInGroupFrame      known group, member rule, duplicates
//   save                 _saveReceived          history
//   acknowledge          _acknowledgeMailboxItems (the unread counts are written meanwhile)
// An item is acknowledged only after what it brought is on disk, so that a crash or a closed
// window between the two never loses a message: the item is then simply read again. An item
// that cannot be opened (an envelope that does not open, a blank text) is tried again on the
// next reads; after a few it is acknowledged and one line in the sender's conversation says
// that a message could not be read (_takeInUnopened).

#include "features/home/mailbox_reader.hpp"

#include "core/errors.hpp"
#include "core/off_thread.hpp"
#include "data/direct_chat_crypto.hpp"
#include "data/group_envelope.hpp"
#include "data/vorn_api.hpp"
#include "features/home/contacts_directory.hpp"
#include "features/home/conversation_records.hpp"
#include "features/home/groups_directory.hpp"
#include "features/home/home_state.hpp"
#include "features/home/unread_notices.hpp"

#include <QPointer>
#include <QtConcurrent/QtConcurrentMap>

#include <algorithm>
#include <utility>

namespace tav {

namespace {

const QString kConnectionStatus = QStringLiteral("连接暂时中断，正在重试…");
const QString kSessionExpired = QStringLiteral("会话无效或已过期");
// What stands in a conversation for an item that never opened.
const QString kUnreadableMessage = QStringLiteral("收到一条无法解读的消息");

QSet<QString> contactIds(const QList<ContactSummary>& list) {
    QSet<QString> ids;
    for (const ContactSummary& contact : list) {
        ids.insert(contact.accountId());
    }
    return ids;
}

bool isLowerHexDigit(QChar c) {
    return (c >= u'0' && c <= u'9') || (c >= u'a' && c <= u'f');
}

} // namespace

MailboxReader::MailboxReader(HomeState& state, VornApiClient& api, Clock& clock,
                             ConversationRecords& records, UnreadNotices& unread,
                             GroupsDirectory& groups, ContactsDirectory& contacts, Hooks hooks,
                             QObject* parent)
    : QObject(parent), _state(state), _api(api), _clock(clock), _records(records), _unread(unread),
      _groups(groups), _contacts(contacts), _hooks(std::move(hooks)) {}

MailboxReader::~MailboxReader() = default;

void MailboxReader::forgetUnsaved() {
    // What was taken in but not stored is gone with the conversations: those items are read
    // again from the mailbox, which still holds them.
    _unsavedMailboxIds.clear();
    _unknownGroupItems.clear();
    _unopenedItemTries.clear();
    _reregisterFailures = 0;
    _nextReregisterAt.reset();
}

void MailboxReader::forgetAccount() {
    _reregistering = false;
    _processedMailboxIds.clear();
    forgetUnsaved();
}

bool isMailboxSenderId(const QString& id) {
    if (id.size() != 42 || !id.startsWith(QLatin1String("0x"))) {
        return false;
    }
    return std::all_of(id.cbegin() + 2, id.cend(), isLowerHexDigit);
}

// What one mailbox read found; shared by its steps.
struct MailboxReader::MailboxRun {
    int generation = 0;
    bool messagesChanged = false;
    bool unreadChanged = false;
    bool needContacts = false;
    // The group list is read again at most once per read, for the first frame of an unknown
    // group.
    bool groupsReread = false;
    // Items to acknowledge once the history is stored.
    QStringList acknowledge;
    // The notices of the messages taken in, given once the read stored them, while their
    // acknowledgements are on their way. However many messages a read brings, only its first
    // notice sounds.
    struct Notice {
        QString body;
        QString title;
        QString target;
    };
    QList<Notice> notices;
    // A read of a backlog looks its items up in the ids received in each conversation,
    // gathered once; a read of a few searches the conversation for each.
    bool backlog = false;
    QHash<QString, QSet<QString>> receivedIds;
};

namespace {

// From this many new items on, a read is a backlog.
constexpr qsizetype kBacklogItems = 16;

} // namespace

QCoro::Task<QList<std::optional<QString>>>
MailboxReader::_openMailboxItems(QList<MailboxMessage> items) const {
    const QString ownId = _state.identity->vornId();
    const auto privateKey = _state.identity->privateKey();
    auto open = [ownId, privateKey](const MailboxMessage& item) -> std::optional<QString> {
        const QString& sender = item.senderAccountId();
        // Any other spelling of an address would let a key that is not the sender's open the
        // envelope; visitors never write into a mailbox.
        if (!isMailboxSenderId(sender)) {
            return std::nullopt;
        }
        QString text;
        try {
            text = DirectChatCrypto::decrypt(sender, item.ciphertext(), ownId, privateKey);
        } catch (...) {
            return std::nullopt;
        }
        if (text.trimmed().isEmpty()) {
            return std::nullopt;
        }
        return text;
    };
    if (items.size() < kMailboxItemsOpenedInline) {
        // A read of a few items is opened at once: handing it over costs more than it saves.
        QList<std::optional<QString>> texts;
        texts.reserve(items.size());
        for (const MailboxMessage& item : std::as_const(items)) {
            texts.append(open(item));
        }
        co_return texts;
    }
    auto opening = runOffThread([items = std::move(items), open]() {
        return QtConcurrent::blockingMapped<QList<std::optional<QString>>>(items, open);
    });
    co_return co_await std::move(opening);
}

QCoro::Task<MailboxReader::MailboxItemFate>
MailboxReader::_takeInMailboxItem(MailboxMessage item, QString text,
                                  std::shared_ptr<MailboxRun> run) {
    std::optional<GroupMessageFrame> frame = _decodeGroupMessage(text);
    if (frame) {
        auto group = _takeInGroupFrame(std::move(item), std::move(*frame), std::move(run));
        co_return co_await std::move(group);
    }
    co_return _takeInDirectMessage(item, text, *run);
}

MailboxReader::MailboxItemFate MailboxReader::_takeInUnopened(const MailboxMessage& item,
                                                              MailboxRun& run) {
    const QString& sender = item.senderAccountId();
    // A sender id of another form is nobody's conversation: the item is not ours to delete.
    if (!isMailboxSenderId(sender)) {
        return MailboxItemFate::Leave;
    }
    // The same bytes open the same way on every read: after a few reads (in case this
    // account's state was not complete yet) the item goes, with one line in its place.
    const QString& itemId = item.messageId();
    if (_unopenedItemTries.size() >= kProcessedMailboxIdLimit &&
        !_unopenedItemTries.contains(itemId)) {
        _unopenedItemTries.clear();
    }
    if (++_unopenedItemTries[itemId] < kUnopenedItemTries) {
        return MailboxItemFate::Leave;
    }
    _unopenedItemTries.remove(itemId);
    QList<ChatEntry>& conversation = _state.directMessages[sender];
    const bool seen =
        std::any_of(conversation.cbegin(), conversation.cend(),
                    [&](const ChatEntry& e) { return !e.fromMe() && e.messageId() == itemId; });
    if (!seen) {
        conversation.append(ChatEntry({.messageId = itemId,
                                       .text = kUnreadableMessage,
                                       .fromMe = false,
                                       .sentAt = item.createdAt(),
                                       .receivedAt = _clock.now().toUTC()}));
        _state.hiddenDirectChats.remove(sender);
        run.messagesChanged = true;
    }
    return MailboxItemFate::TakeIn;
}

MailboxReader::MailboxItemFate MailboxReader::_takeInDirectMessage(const MailboxMessage& item,
                                                                   const QString& text,
                                                                   MailboxRun& run) {
    const QString& sender = item.senderAccountId();
    // The entry keeps the mailbox item's id: an item stored but not acknowledged before the
    // process ended is read again after a restart, and must not show twice.
    QList<ChatEntry>& conversation = _state.directMessages[sender];
    auto isReceived = [](const ChatEntry& e) {
        return !e.fromMe();
    };
    bool seen = false;
    if (run.backlog) {
        auto received = run.receivedIds.find(sender);
        if (received == run.receivedIds.end()) {
            QSet<QString> ids;
            for (const ChatEntry& e : std::as_const(conversation)) {
                if (isReceived(e)) {
                    ids.insert(e.messageId());
                }
            }
            received = run.receivedIds.insert(sender, std::move(ids));
        }
        seen = received->contains(item.messageId());
        received->insert(item.messageId());
    } else {
        seen = std::any_of(conversation.cbegin(), conversation.cend(), [&](const ChatEntry& e) {
            return isReceived(e) && e.messageId() == item.messageId();
        });
    }
    if (seen) {
        return MailboxItemFate::TakeIn;
    }
    // Kept for the retention period from now: a message that waited on the node for longer
    // is still shown (and pruned a period after it arrived).
    conversation.append(ChatEntry({.messageId = item.messageId(),
                                   .text = text,
                                   .fromMe = false,
                                   .sentAt = item.createdAt(),
                                   .receivedAt = _clock.now().toUTC()}));
    _state.hiddenDirectChats.remove(sender);
    _state.unreadCounts[QStringLiteral("direct:") + sender] += 1;
    run.messagesChanged = true;
    run.unreadChanged = true;
    if (!_state.mutedContacts.contains(sender)) {
        run.notices.append({notificationMessagePreview(text),
                            _contacts.incomingContactTitle(sender),
                            QStringLiteral("direct:") + sender});
    }
    const bool known =
        std::any_of(_state.contacts.cbegin(), _state.contacts.cend(),
                    [&](const ContactSummary& c) { return c.accountId() == sender; });
    if (!known) {
        run.needContacts = true;
    }
    return MailboxItemFate::TakeIn;
}

QCoro::Task<MailboxReader::MailboxItemFate>
MailboxReader::_takeInGroupFrame(MailboxMessage item, GroupMessageFrame frame,
                                 std::shared_ptr<MailboxRun> run) {
    QPointer<MailboxReader> self(this);
    const QString itemId = item.messageId();
    const QString sender = item.senderAccountId();

    // A copy: the group list may be replaced while the checks below wait.
    std::optional<ChatGroup> group = _groups.knownGroup(frame.groupId);
    if (!group && !run->groupsReread) {
        // The first messages of a group (its join notice among them) can arrive before the
        // group list names the group.
        run->groupsReread = true;
        auto reread = _groups.refreshGroups(false);
        co_await std::move(reread);
        if (!self || _state.generation != run->generation) {
            co_return MailboxItemFate::Leave;
        }
        group = _groups.knownGroup(frame.groupId);
    }
    if (!group) {
        // Wait for the group list to catch up; a frame of a group that never appears is
        // dropped unseen, never shown as a raw frame.
        const QDateTime now = _clock.now();
        const auto first = _unknownGroupItems.constFind(itemId);
        if (first == _unknownGroupItems.constEnd()) {
            _unknownGroupItems.insert(itemId, now);
            co_return MailboxItemFate::Leave;
        }
        if (first->msecsTo(now) < kUnknownGroupWaitMs) {
            co_return MailboxItemFate::Leave;
        }
        _unknownGroupItems.remove(itemId);
        co_return MailboxItemFate::Drop;
    }
    _unknownGroupItems.remove(itemId);

    // Anyone can seal a group frame to this account: only a member of the group may speak
    // in it. A frame of anybody else (a member who just left, or a forger) is dropped unseen.
    const QString groupId = group->groupId();
    auto check = _groups.isGroupMember(groupId, sender);
    const std::optional<bool> member = co_await std::move(check);
    if (!self || _state.generation != run->generation) {
        co_return MailboxItemFate::Leave;
    }
    if (!member) {
        // The member list could not be read: try the item again next time.
        co_return MailboxItemFate::Leave;
    }
    if (!*member) {
        co_return MailboxItemFate::Drop;
    }

    const QString messageId = frame.messageId.isEmpty() ? itemId : frame.messageId;
    QList<GroupChatEntry>& conversation = _state.groupMessages[groupId];
    const bool seen =
        std::any_of(conversation.cbegin(), conversation.cend(),
                    [&](const GroupChatEntry& e) { return e.messageId() == messageId; });
    if (seen) {
        co_return MailboxItemFate::TakeIn;
    }
    conversation.append(GroupChatEntry({.messageId = messageId,
                                        .text = frame.text,
                                        .senderAccountId = sender,
                                        .sentAt = item.createdAt(),
                                        .mentionedAccountIds = frame.mentionedAccountIds,
                                        .receivedAt = _clock.now().toUTC()}));
    _state.hiddenGroupChats.remove(groupId);
    _state.unreadCounts[QStringLiteral("group:") + groupId] += 1;
    run->messagesChanged = true;
    run->unreadChanged = true;
    const bool mentionsMe = _unread.groupMessageMentionsMe(frame.text, frame.mentionedAccountIds);
    if (mentionsMe) {
        _state.unreadGroupMentions.insert(groupId);
    }
    // A mention does not lift a group's mute.
    if (!_state.mutedGroups.contains(groupId)) {
        const QString preview = notificationMessagePreview(frame.text);
        run->notices.append({mentionsMe ? QStringLiteral("有人@我：") + preview : preview,
                             group->name(), QStringLiteral("group:") + groupId});
    }
    co_return MailboxItemFate::TakeIn;
}

QCoro::Task<bool> MailboxReader::_saveReceived(std::shared_ptr<MailboxRun> run) {
    QPointer<MailboxReader> self(this);
    if (!_unsavedMailboxIds.isEmpty()) {
        auto direct = _records.saveDirectMessages();
        const bool directSaved = co_await std::move(direct);
        if (!self || _state.generation != run->generation) {
            co_return false;
        }
        auto groups = _records.saveGroupMessages();
        const bool groupsSaved = co_await std::move(groups);
        if (!self || _state.generation != run->generation) {
            co_return false;
        }
        if (!directSaved || !groupsSaved) {
            // The messages are shown from memory and stay on the node until a save succeeds.
            _records.raiseStorageNotice();
            co_return false;
        }
        for (const QString& id : std::as_const(_unsavedMailboxIds)) {
            _processedMailboxIds.insert(id);
        }
        _unsavedMailboxIds.clear();
    }
    co_return true;
}

QCoro::Task<void> MailboxReader::_acknowledgeMailboxItems(QStringList ids) {
    // A failed acknowledgement is repeated by a later read: the item is recorded as taken in.
    auto acks = _api.ackMailboxMessages(std::move(ids));
    co_await std::move(acks);
}

QCoro::Task<void> MailboxReader::refresh(bool notify) {
    if (!_state.identity || _state.refreshingDirect) {
        co_return;
    }
    if (!_state.isRegistered) {
        // An automatic registration failed earlier: try again once its pause is over.
        if (!_nextReregisterAt || _reregistering || _state.isConnecting ||
            _clock.now() < *_nextReregisterAt) {
            co_return;
        }
        QPointer<MailboxReader> self(this);
        _state.refreshingDirect = true;
        bool registered = false;
        try {
            auto again = _registerAgain();
            registered = co_await std::move(again);
        } catch (...) {
        }
        if (!self) {
            co_return;
        }
        _state.refreshingDirect = false;
        _state.changed();
        if (!registered) {
            co_return;
        }
    }
    _state.refreshingDirect = true;
    auto run = _refreshDirectMessagesRun(notify, _state.generation);
    co_await std::move(run);
}

QCoro::Task<void> MailboxReader::readMailboxOnly() {
    // A session that needs registering again is the full refresh's business.
    if (!_state.identity || _state.refreshingDirect || !_state.isRegistered) {
        co_return;
    }
    _state.refreshingDirect = true;
    auto run = _refreshDirectMessagesRun(false, _state.generation, true);
    co_await std::move(run);
}

QCoro::Task<bool> MailboxReader::_registerAgain() {
    QPointer<MailboxReader> self(this);
    const WalletIdentity identity = *_state.identity;
    const int generation = _state.generation;
    _reregistering = true;
    _state.isRegistered = false;
    std::exception_ptr failure;
    try {
        auto fetch = _api.registrationCaptcha();
        const RegistrationCaptcha captcha = co_await std::move(fetch);
        if (!self) {
            co_return false;
        }
        auto connect = _hooks.registerAccount(identity, captcha.token(), captcha.target());
        co_await std::move(connect);
    } catch (...) {
        failure = std::current_exception();
    }
    if (!self) {
        co_return false;
    }
    _reregistering = false;
    if (_state.generation != generation && !_state.isRegistered) {
        co_return false;
    }
    if (_state.isRegistered) {
        _reregisterFailures = 0;
        _nextReregisterAt.reset();
        co_return true;
    }
    // Keep the account's connection status on screen and try again later, each pause twice
    // the last.
    _reregisterFailures += 1;
    const int doublings = std::min(_reregisterFailures - 1, 16);
    const qint64 pause = std::min(kReregisterFirstPauseMs << doublings, kReregisterLongestPauseMs);
    _nextReregisterAt = _clock.now().addMSecs(pause);
    _state.directError = kConnectionStatus;
    if (failure) {
        std::rethrow_exception(failure);
    }
    co_return false;
}

void MailboxReader::registerAgainAfterRefusal(const QString& refusal) {
    // One automatic registration at a time; one that fails sets its pause as after a read.
    if (!refusal.contains(kSessionExpired) || !_state.identity || !_state.isRegistered ||
        _reregistering || _state.isConnecting) {
        return;
    }
    detach(_registerAgain());
}

QCoro::Task<void> MailboxReader::_refreshDirectMessagesRun(bool notify, int generation,
                                                           bool mailboxOnly) {
    QPointer<MailboxReader> self(this);
    // A suspend or disconnect while waiting ends the run without touching the state.
    auto stale = [&self, generation]() {
        if (!self) {
            return true;
        }
        if (self->_state.generation != generation) {
            self->_state.refreshingDirect = false;
            return true;
        }
        return false;
    };

    bool requestsChanged = false;
    if (!mailboxOnly) {
        auto requests = _contacts.refreshFriendRequests();
        requestsChanged = co_await std::move(requests);
        if (stale()) {
            co_return;
        }
    }

    bool contactsChanged = false;
    if (!mailboxOnly) {
        const QSet<QString> before = contactIds(_state.contacts);
        std::optional<QList<ContactSummary>> list;
        try {
            auto fetch = _api.contacts();
            list = co_await std::move(fetch);
        } catch (...) {
        }
        if (stale()) {
            co_return;
        }
        if (list) {
            _state.contacts = *list;
            _contacts.recordServerContacts(*list);
            const QSet<QString> after = contactIds(*list);
            contactsChanged = before.size() != after.size() || !(before - after).isEmpty();
        }
    }

    auto run = std::make_shared<MailboxRun>();
    run->generation = generation;
    run->needContacts = contactsChanged;
    auto announce = [this, run] {
        const QList<MailboxRun::Notice> notices = std::exchange(run->notices, {});
        for (qsizetype i = 0; i < notices.size(); ++i) {
            const MailboxRun::Notice& notice = notices.at(i);
            detach(_unread.notifyIncoming(notice.body, notice.title, notice.target, i == 0));
        }
    };
    bool statusCleared = false;
    std::exception_ptr failure;
    try {
        auto fetch = _api.mailbox();
        const QList<MailboxMessage> items = co_await std::move(fetch);
        if (stale()) {
            co_return;
        }
        if (_state.directError == kConnectionStatus) {
            _state.directError.reset();
            statusCleared = true;
        }

        // Taken in before: acknowledged again (after the history is stored, when it is still
        // waiting for that).
        QList<MailboxMessage> fresh;
        for (const MailboxMessage& item : items) {
            const QString& itemId = item.messageId();
            if (_processedMailboxIds.contains(itemId) || _unsavedMailboxIds.contains(itemId)) {
                run->acknowledge.append(itemId);
            } else {
                fresh.append(item);
            }
        }
        run->backlog = fresh.size() >= kBacklogItems;
        auto opening = _openMailboxItems(fresh);
        const QList<std::optional<QString>> texts = co_await std::move(opening);
        if (stale()) {
            co_return;
        }

        for (qsizetype i = 0; i < fresh.size(); ++i) {
            if (stale()) {
                co_return;
            }
            const MailboxMessage& item = fresh.at(i);
            const QString& itemId = item.messageId();
            MailboxItemFate fate = MailboxItemFate::Leave;
            if (!texts.at(i)) {
                // Tried again on the next reads, then taken in as one line.
                fate = _takeInUnopened(item, *run);
            } else {
                _unopenedItemTries.remove(itemId);
                auto takeIn = _takeInMailboxItem(item, *texts.at(i), run);
                fate = co_await std::move(takeIn);
            }
            if (stale()) {
                co_return;
            }
            if (fate == MailboxItemFate::TakeIn) {
                _unsavedMailboxIds.insert(itemId);
                run->acknowledge.append(itemId);
            } else if (fate == MailboxItemFate::Drop) {
                _processedMailboxIds.insert(itemId);
                run->acknowledge.append(itemId);
            }
        }

        if (run->needContacts) {
            std::optional<QList<ContactSummary>> list;
            try {
                auto refetch = _api.contacts();
                list = co_await std::move(refetch);
            } catch (...) {
            }
            if (stale()) {
                co_return;
            }
            if (list) {
                _state.contacts = *list;
                _contacts.recordServerContacts(*list);
            }
        }

        auto save = _saveReceived(run);
        const bool saved = co_await std::move(save);
        if (stale()) {
            co_return;
        }
        // Nothing is acknowledged before what it brought is on disk; the failure is the
        // storage error's, not the connection's.
        if (saved) {
            // The badges are written and the notices given while the items are acknowledged:
            // a badge that could not be stored is no reason to keep a stored message waiting.
            std::optional<QCoro::Task<bool>> unread;
            if (run->unreadChanged) {
                unread.emplace(_records.saveUnreadCounts());
            }
            auto acks = _acknowledgeMailboxItems(run->acknowledge);
            announce();
            co_await std::move(acks);
            if (unread) {
                co_await std::move(*unread);
            }
        }
    } catch (...) {
        failure = std::current_exception();
    }
    if (stale()) {
        co_return;
    }
    // Messages shown from memory (a refused save, a failed read of the contacts) are announced
    // all the same.
    announce();

    if (failure) {
        const QString text = errorText(failure);
        if (text.contains(kSessionExpired)) {
            if (_state.identity && !_reregistering) {
                // One automatic registration at a time; the nested refresh reads the mailbox
                // again with the new session.
                bool registered = false;
                std::exception_ptr registrationFailure;
                try {
                    auto again = _registerAgain();
                    registered = co_await std::move(again);
                } catch (...) {
                    registrationFailure = std::current_exception();
                }
                if (!self) {
                    co_return;
                }
                if (registrationFailure) {
                    _state.refreshingDirect = false;
                    _state.changed();
                    std::rethrow_exception(registrationFailure);
                }
                if (registered) {
                    _state.refreshingDirect = false;
                    auto again = refresh(false);
                    co_await std::move(again);
                    if (!self) {
                        co_return;
                    }
                    if (notify) {
                        _state.changed();
                    }
                    _state.refreshingDirect = false;
                    co_return;
                }
            }
            if (_state.directError == kConnectionStatus && _state.isRegistered) {
                _state.directError.reset();
            }
        } else if (!_state.directError) {
            _state.directError = kConnectionStatus;
        }
    }

    if (notify || run->messagesChanged || run->needContacts || requestsChanged || statusCleared ||
        _state.directError == kConnectionStatus) {
        _state.changed();
    }
    _state.refreshingDirect = false;
}

} // namespace tav
