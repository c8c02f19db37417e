// The mailbox: receiving direct and group messages.
//
// Mailbox items stay on the node until they are acknowledged. An item is acknowledged only
// once it was taken in (or had been taken in before); an item that cannot be opened stays
// and is tried again on the next poll.

#include "core/errors.hpp"
#include "data/direct_chat_crypto.hpp"
#include "data/group_envelope.hpp"
#include "data/vorn_api.hpp"
#include "features/groups/group_mentions.hpp"
#include "features/home/home_view_model.hpp"

#include <QPointer>

#include <algorithm>

namespace tav {

namespace {

const QString kConnectionStatus = QStringLiteral("连接暂时中断，正在重试…");
const QString kSessionExpired = QStringLiteral("会话无效或已过期");

QString errorText(std::exception_ptr error) {
    try {
        std::rethrow_exception(error);
    } catch (const AppError& known) {
        return known.message();
    } catch (const std::exception& other) {
        return QString::fromUtf8(other.what());
    } catch (...) {
        return QStringLiteral("未知错误");
    }
}

QSet<QString> contactIds(const QList<ContactSummary>& list) {
    QSet<QString> ids;
    for (const ContactSummary& contact : list) {
        ids.insert(contact.accountId());
    }
    return ids;
}

} // namespace

bool HomeViewModel::_groupMessageMentionsMe(const QString& text,
                                            const QStringList& mentionedIds) const {
    if (_accountId) {
        for (const QString& id : mentionedIds) {
            if (id.compare(*_accountId, Qt::CaseInsensitive) == 0) {
                return true;
            }
        }
    }
    return groupMessageMentionsUser(text, mentionUsername());
}

QCoro::Task<std::optional<bool>> HomeViewModel::_isGroupMember(QString groupId, QString sender) {
    const QString who = sender.toLower();
    const auto cached = _groupMemberCache.constFind(groupId);
    if (cached != _groupMemberCache.constEnd() && cached->contains(who)) {
        co_return true;
    }
    // Members join after the cache was filled: read the list again before refusing.
    QPointer<HomeViewModel> self(this);
    QList<ChatGroupMember> members;
    try {
        auto fetch = _api.groupMembers(groupId);
        members = co_await std::move(fetch);
    } catch (...) {
        co_return std::nullopt;
    }
    if (!self) {
        co_return std::nullopt;
    }
    QSet<QString> ids;
    for (const ChatGroupMember& member : members) {
        ids.insert(member.accountId().toLower());
    }
    const bool found = ids.contains(who);
    _groupMemberCache.insert(groupId, std::move(ids));
    co_return found;
}

QCoro::Task<void> HomeViewModel::refreshDirectMessages(bool notify) {
    if (!_isRegistered || !_identity || _refreshingDirect) {
        co_return;
    }
    _refreshingDirect = true;
    auto run = _refreshDirectMessagesRun(notify, _generation);
    co_await std::move(run);
}

QCoro::Task<void> HomeViewModel::_refreshDirectMessagesRun(bool notify, int generation) {
    QPointer<HomeViewModel> self(this);
    // A suspend or disconnect while waiting ends the run without touching the state.
    auto stale = [&self, generation]() {
        if (!self) {
            return true;
        }
        if (self->_generation != generation) {
            self->_refreshingDirect = false;
            return true;
        }
        return false;
    };

    auto requests = refreshFriendRequests();
    const bool requestsChanged = co_await std::move(requests);
    if (stale()) {
        co_return;
    }

    bool contactsChanged = false;
    {
        const QSet<QString> before = contactIds(_contacts);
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
            _contacts = *list;
            _recordServerContacts(*list);
            const QSet<QString> after = contactIds(*list);
            contactsChanged = before.size() != after.size() || !(before - after).isEmpty();
        }
    }

    bool needContacts = contactsChanged;
    bool messagesChanged = false;
    bool unreadChanged = false;
    bool statusCleared = false;
    std::exception_ptr failure;
    try {
        auto fetch = _api.mailbox();
        const QList<MailboxMessage> items = co_await std::move(fetch);
        if (stale()) {
            co_return;
        }
        if (_directError == kConnectionStatus) {
            _directError.reset();
            statusCleared = true;
        }

        for (const MailboxMessage& item : items) {
            if (stale()) {
                co_return;
            }
            const QString& itemId = item.messageId();
            if (_processedMailboxIds.contains(itemId)) {
                try {
                    auto ack = _api.ackMailboxMessage(itemId);
                    co_await std::move(ack);
                } catch (...) {
                }
                continue;
            }

            const QString sender = item.senderAccountId();
            QString text;
            try {
                text = DirectChatCrypto::decrypt(sender, item.ciphertext(), _identity->vornId(),
                                                 _identity->privateKey());
            } catch (...) {
                continue;
            }
            if (text.trimmed().isEmpty()) {
                continue;
            }

            std::optional<GroupMessageFrame> frame = _decodeGroupMessage(text);
            // A copy: the group list may be replaced while the member check waits.
            std::optional<ChatGroup> group;
            if (frame) {
                for (const ChatGroup& candidate : _groups) {
                    if (candidate.groupId() == frame->groupId) {
                        group = candidate;
                        break;
                    }
                }
            }
            if (group) {
                // Anyone can seal a group frame to this account: only a member of the group
                // may speak in it. A frame of a non-member is shown as what it is, a direct
                // message from its sender.
                const QString groupId = group->groupId();
                auto check = _isGroupMember(groupId, sender);
                const std::optional<bool> member = co_await std::move(check);
                if (stale()) {
                    co_return;
                }
                if (!member) {
                    // The member list could not be read: try the item again next time.
                    continue;
                }
                if (!*member) {
                    group.reset();
                }
            }

            if (!group) {
                _directMessages[sender].append(ChatEntry({.messageId = QString(),
                                                          .text = text,
                                                          .fromMe = false,
                                                          .sentAt = item.createdAt()}));
                _hiddenDirectChats.remove(sender);
                _unreadCounts[QStringLiteral("direct:") + sender] += 1;
                messagesChanged = true;
                unreadChanged = true;
                if (!_mutedContacts.contains(sender)) {
                    detach(_notifyIncoming(notificationMessagePreview(text),
                                           _incomingContactTitle(sender)));
                }
                const bool known =
                    std::any_of(_contacts.cbegin(), _contacts.cend(),
                                [&](const ContactSummary& c) { return c.accountId() == sender; });
                if (!known) {
                    needContacts = true;
                }
            } else {
                const QString groupId = group->groupId();
                const QString groupName = group->name();
                const QString messageId = frame->messageId.isEmpty() ? itemId : frame->messageId;
                QList<GroupChatEntry>& conversation = _groupMessages[groupId];
                const bool seen = std::any_of(
                    conversation.cbegin(), conversation.cend(),
                    [&](const GroupChatEntry& e) { return e.messageId() == messageId; });
                if (!seen) {
                    conversation.append(
                        GroupChatEntry({.messageId = messageId,
                                        .text = frame->text,
                                        .senderAccountId = sender,
                                        .sentAt = item.createdAt(),
                                        .mentionedAccountIds = frame->mentionedAccountIds}));
                    _hiddenGroupChats.remove(groupId);
                    _unreadCounts[QStringLiteral("group:") + groupId] += 1;
                    messagesChanged = true;
                    unreadChanged = true;
                    const bool mentionsMe =
                        _groupMessageMentionsMe(frame->text, frame->mentionedAccountIds);
                    if (mentionsMe) {
                        _unreadGroupMentions.insert(groupId);
                    }
                    // A mention does not lift a group's mute.
                    if (!_mutedGroups.contains(groupId)) {
                        const QString preview = notificationMessagePreview(frame->text);
                        detach(_notifyIncoming(mentionsMe ? QStringLiteral("有人@我：") + preview
                                                          : preview,
                                               groupName));
                    }
                }
            }

            _processedMailboxIds.insert(itemId);
            try {
                auto ack = _api.ackMailboxMessage(itemId);
                co_await std::move(ack);
            } catch (...) {
            }
        }
        if (stale()) {
            co_return;
        }

        if (needContacts) {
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
                _contacts = *list;
                _recordServerContacts(*list);
            }
        }

        if (messagesChanged) {
            auto direct = _saveDirectMessages();
            co_await std::move(direct);
            if (stale()) {
                co_return;
            }
            auto groups = _saveGroupMessages();
            co_await std::move(groups);
            if (stale()) {
                co_return;
            }
        }
        if (unreadChanged) {
            auto unread = _saveUnreadCounts();
            co_await std::move(unread);
            if (stale()) {
                co_return;
            }
        }
    } catch (...) {
        failure = std::current_exception();
    }
    if (stale()) {
        co_return;
    }

    if (failure) {
        const QString text = errorText(failure);
        if (text.contains(kSessionExpired)) {
            if (_identity && !_reregistering) {
                // One automatic registration at a time; the nested refresh reads the mailbox
                // again with the new session.
                _reregistering = true;
                _isRegistered = false;
                const WalletIdentity identity = *_identity;
                std::exception_ptr registrationFailure;
                try {
                    auto fetch = _api.registrationCaptcha();
                    const RegistrationCaptcha captcha = co_await std::move(fetch);
                    if (!self) {
                        co_return;
                    }
                    auto connect =
                        connectWallet(identity, CaptchaAnswer{captcha.token(), captcha.target()});
                    co_await std::move(connect);
                } catch (...) {
                    registrationFailure = std::current_exception();
                }
                if (!self) {
                    co_return;
                }
                if (registrationFailure) {
                    _reregistering = false;
                    _refreshingDirect = false;
                    std::rethrow_exception(registrationFailure);
                }
                if (_isRegistered) {
                    _refreshingDirect = false;
                    auto again = refreshDirectMessages(false);
                    co_await std::move(again);
                    if (!self) {
                        co_return;
                    }
                    if (notify) {
                        notifyListeners();
                    }
                    _reregistering = false;
                    _refreshingDirect = false;
                    co_return;
                }
                _reregistering = false;
            }
            if (_directError == kConnectionStatus) {
                _directError.reset();
            }
        } else if (!_directError) {
            _directError = kConnectionStatus;
        }
    }

    if (notify || messagesChanged || needContacts || requestsChanged || statusCleared ||
        _directError == kConnectionStatus) {
        notifyListeners();
    }
    _refreshingDirect = false;
}

} // namespace tav
