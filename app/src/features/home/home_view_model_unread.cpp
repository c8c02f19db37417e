// Unread counts, mention marks and incoming notices.

#include "features/calls/call_record.hpp"
#include "features/chat/emoji_text.hpp"
#include "features/groups/group_mentions.hpp"
#include "features/home/call_invite_kinds.hpp"
#include "features/home/home_view_model.hpp"
#include "platform/alert_sound.hpp"
#include "services/system_notifications.hpp"

#include <QDateTime>
#include <QPointer>
#include <QRegularExpression>

namespace tav {

namespace {

// Keeps the unread badges of the home screen and turns incoming messages into desktop notices.
// Direct and group counts share one map under prefixed keys, while mention marks sit in a separate
// set keyed by the bare group id. Marking a conversation read drops its entries, starts a save and
// tells the listeners; the totals are summed afresh on each call. Mention marks can be rebuilt
// from the stored group messages and the counts. A notice first shortens its text to a one-line
// preview, then tries the system notification and falls back to a sound.
constexpr qsizetype kPreviewLength = 100;

// The prefix keeps an account and a group with the same id from sharing one counter.
QString directKey(const QString& accountId) {
    return QStringLiteral("direct:") + accountId;
}

QString groupKey(const QString& groupId) {
    return QStringLiteral("group:") + groupId;
}

} // namespace

int HomeViewModel::unreadDirectCount(const QString& accountId) const {
    return _unreadCounts.value(directKey(accountId), 0);
}

int HomeViewModel::unreadGroupCount(const QString& groupId) const {
    return _unreadCounts.value(groupKey(groupId), 0);
}

bool HomeViewModel::hasUnreadGroupMention(const QString& groupId) const {
    return _unreadGroupMentions.contains(groupId);
}

void HomeViewModel::markDirectRead(const QString& accountId) {
    // A conversation with no stored count causes neither a write nor a redraw. The save is
    // detached, so listeners may run before it finishes.
    if (_unreadCounts.remove(directKey(accountId)) > 0) {
        detach(_saveUnreadCounts());
        notifyListeners();
    }
}

void HomeViewModel::markGroupRead(const QString& groupId) {
    // Both removals must run before the test: joined directly by ||, a removed mention would
    // short-circuit and leave the count behind.
    const bool hadMention = _unreadGroupMentions.remove(groupId);
    const bool hadCount = _unreadCounts.remove(groupKey(groupId)) > 0;
    if (hadMention || hadCount) {
        detach(_saveUnreadCounts());
        notifyListeners();
    }
}

int HomeViewModel::unreadChatCount() const {
    int total = 0;
    for (const int count : _unreadCounts) {
        total += count;
    }
    // These conversations carry their own counts, added on top of the map's; hidden ones are left
    // out.
    for (const ExternalConversation& conversation : _state.externalConversations) {
        if (!_state.hiddenExternalChats.contains(conversation.conversationId())) {
            total += static_cast<int>(conversation.unreadCount());
        }
    }
    return total;
}

int HomeViewModel::unreadFriendRequestCount() const {
    int count = 0;
    for (const FriendRequestSummary& request : _state.friendRequests) {
        if (!_seenRequests.contains(request.requestId())) {
            ++count;
        }
    }
    return count;
}

int HomeViewModel::unreadFriendActivityCount() const {
    return unreadFriendRequestCount() + static_cast<int>(_newContacts.size());
}

QString HomeViewModel::mentionUsername() const {
    // A reported name of nothing but spaces counts as missing, so the profile's name is used.
    const QString reported = _state.reportedUsername.value_or(QString()).trimmed();
    if (!reported.isEmpty()) {
        return reported;
    }
    return _state.profile ? _state.profile->username().trimmed() : QString();
}

QCoro::Task<void> HomeViewModel::_reconcileUnreadGroupMentions() {
    bool marked = false;
    for (auto it = _state.groupMessages.cbegin(); it != _state.groupMessages.cend(); ++it) {
        const QString& groupId = it.key();
        // Serves as a budget for the backward walk. With a count of 2 and messages A, B, own, C
        // (oldest first), C and B are checked, the own one costs nothing, and A is never reached.
        int remaining = unreadGroupCount(groupId);
        if (_unreadGroupMentions.contains(groupId) || remaining <= 0) {
            continue;
        }
        const QList<GroupChatEntry>& messages = it.value();
        // The unread messages are the newest ones not written by this account.
        for (auto entry = messages.crbegin(); entry != messages.crend() && remaining > 0; ++entry) {
            if (_state.accountId && entry->senderAccountId() == *_state.accountId) {
                continue;
            }
            if (_groupMessageMentionsMe(entry->text(), entry->mentionedAccountIds())) {
                _unreadGroupMentions.insert(groupId);
                marked = true;
                break;
            }
            --remaining;
        }
    }
    // One save covers all groups marked in the loop.
    if (marked) {
        auto save = _saveUnreadCounts();
        co_await std::move(save);
    }
}

QCoro::Task<void> HomeViewModel::_notifyIncoming(QString body, QString title, QString target,
                                                 bool sound) {
    const QString preview = notificationMessagePreview(body);
    // Recorded before delivery is tried, so a notice that fails to show is counted too.
    _lastNotificationTitle = title;
    _lastNotificationBody = preview;
    ++_notificationCount;

    // This object may be destroyed while the notification is awaited, so the pointer is tested
    // before any member is used again.
    QPointer<HomeViewModel> self(this);
    SystemNotificationService* service =
        _notificationService ? _notificationService : SystemNotificationService::instance();
    bool delivered = false;
    if (service) {
        try {
            auto show = service->showIncomingMessage(preview, title, target, sound);
            // If this throws, delivered stays false and the sound fallback still applies.
            delivered = co_await std::move(show);
        } catch (...) {
        }
    }
    if (!self || delivered || !sound) {
        co_return;
    }
    // Neither a notification nor the message sound: at least the desktop's alert.
    try {
        if (_playAlertSound) {
            _playAlertSound();
        } else {
            playPlatformAlertSound();
        }
    } catch (...) {
    }
}

QString notificationMessagePreview(const QString& text) {
    // Structured messages are recognised before the plain text path, which would otherwise preview
    // their encoded form.
    if (const auto location = ChatLocation::tryParse(text)) {
        return QStringLiteral("[位置] ") + location->label();
    }
    if (const auto call = CallRecord::tryParse(text)) {
        return (call->video ? QStringLiteral("[视频通话] ") : QStringLiteral("[语音通话] ")) +
               call->label();
    }
    if (isVisitorCallInvite(text)) {
        return QStringLiteral("[语音通话]");
    }
    // The outer optional tells whether this is a group call invite, the inner bool whether it has
    // video.
    if (const auto video = groupCallInviteVideo(text)) {
        return *video ? QStringLiteral("[群视频通话]") : QStringLiteral("[群语音通话]");
    }
    if (const auto attachment = ChatAttachment::tryParse(text)) {
        if (attachment->isImage()) {
            return QStringLiteral("[图片]");
        }
        if (attachment->isVideo()) {
            return QStringLiteral("[视频]");
        }
        if (attachment->isAudio()) {
            return QStringLiteral("[语音]");
        }
        return QStringLiteral("[文件] ") + attachment->name();
    }
    // Every Unicode white space run, the ideographic space and the no-break space among them.
    static const QRegularExpression whiteSpace(QStringLiteral("\\s+"),
                                               QRegularExpression::UseUnicodePropertiesOption);
    QString preview = emojiMessagePreview(text);
    preview.replace(whiteSpace, QStringLiteral(" "));
    // Measured after white space runs are collapsed, in UTF-16 units rather than visible
    // characters.
    if (preview.size() <= kPreviewLength) {
        return preview;
    }
    // If an emoji's pair fills units 99 and 100, the cut moves from 100 to 99 and the whole emoji
    // is dropped. The ellipsis comes on top, so a shortened preview has at most 101 units.
    qsizetype cut = kPreviewLength;
    // Never split a surrogate pair: half a character would show as a replacement glyph.
    if (preview.at(cut - 1).isHighSurrogate()) {
        --cut;
    }
    return preview.left(cut) + QStringLiteral("…");
}

} // namespace tav
