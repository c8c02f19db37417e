// Unread counts, mention marks and incoming notices.

#include "features/home/unread_notices.hpp"

#include "core/async.hpp"
#include "features/calls/call_record.hpp"
#include "features/chat/emoji_text.hpp"
#include "features/groups/group_mentions.hpp"
#include "features/home/call_invite_kinds.hpp"
#include "features/home/conversation_records.hpp"
#include "features/home/home_state.hpp"
#include "platform/alert_sound.hpp"
#include "services/system_notifications.hpp"

#include <QDateTime>
#include <QPointer>
#include <QRegularExpression>

namespace tav {

namespace {

// Counted in UTF-16 units, as QString::size() does. The ellipsis comes on top, so a shortened
// preview can hold 101 units.
constexpr qsizetype kPreviewLength = 100;

// The prefix keeps contacts and groups apart in the one unreadCounts map: the id "7" gives
// "direct:7" here and "group:7" below. Reading and clearing have to build the key the same way.
QString directKey(const QString& accountId) {
    return QStringLiteral("direct:") + accountId;
}

QString groupKey(const QString& groupId) {
    return QStringLiteral("group:") + groupId;
}

} // namespace

UnreadNotices::UnreadNotices(HomeState& state, ConversationRecords& records, QObject* parent)
    : QObject(parent), _state(state), _records(records) {}

int UnreadNotices::unreadDirectCount(const QString& accountId) const {
    return _state.unreadCounts.value(directKey(accountId), 0);
}

int UnreadNotices::unreadGroupCount(const QString& groupId) const {
    return _state.unreadCounts.value(groupKey(groupId), 0);
}

// The marks are keyed by the bare group id, without the "group:" prefix of the counts.
bool UnreadNotices::hasUnreadGroupMention(const QString& groupId) const {
    return _state.unreadGroupMentions.contains(groupId);
}

// The presence of the key decides, not its number, so a second call finds nothing and neither
// writes nor notifies. The write is detached; screens are told without waiting for it.
void UnreadNotices::markDirectRead(const QString& accountId) {
    if (_state.unreadCounts.remove(directKey(accountId)) > 0) {
        detach(_records.saveUnreadCounts());
        _state.changed();
    }
}

void UnreadNotices::markGroupRead(const QString& groupId) {
    // Both removals run before the test. Joined by || in one condition, a removed mark would leave
    // the count in place.
    const bool hadMention = _state.unreadGroupMentions.remove(groupId);
    const bool hadCount = _state.unreadCounts.remove(groupKey(groupId)) > 0;
    if (hadMention || hadCount) {
        detach(_records.saveUnreadCounts());
        _state.changed();
    }
}

int UnreadNotices::unreadChatCount() const {
    int total = 0;
    for (const int count : _state.unreadCounts) {
        total += count;
    }
    // Hidden visitor chats keep their own unread number but add nothing here: 2 direct, 3 group
    // and 4 in a hidden chat give 5.
    for (const ExternalConversation& conversation : _state.externalConversations) {
        if (!_state.hiddenExternalChats.contains(conversation.conversationId())) {
            total += static_cast<int>(conversation.unreadCount());
        }
    }
    return total;
}

// Worked out anew at each call from the two collections, so a request stops counting once its id
// is in seenRequests.
int UnreadNotices::unreadFriendRequestCount() const {
    int count = 0;
    for (const FriendRequestSummary& request : _state.friendRequests) {
        if (!_state.seenRequests.contains(request.requestId())) {
            ++count;
        }
    }
    return count;
}

int UnreadNotices::unreadFriendActivityCount() const {
    return unreadFriendRequestCount() + static_cast<int>(_state.newContacts.size());
}

// The reported name wins unless it is blank after trimming; only then does the profile's name
// count.
QString UnreadNotices::mentionUsername() const {
    const QString reported = _state.reportedUsername.value_or(QString()).trimmed();
    if (!reported.isEmpty()) {
        return reported;
    }
    return _state.profile ? _state.profile->username().trimmed() : QString();
}

bool UnreadNotices::groupMessageMentionsMe(const QString& text,
                                           const QStringList& mentionedIds) const {
    // Ids are compared without regard to case. While the account id is unknown, only the name in
    // the text can match.
    if (_state.accountId) {
        for (const QString& id : mentionedIds) {
            if (id.compare(*_state.accountId, Qt::CaseInsensitive) == 0) {
                return true;
            }
        }
    }
    return groupMessageMentionsUser(text, mentionUsername());
}

// Walks each group's messages from the newest back, as far as its unread count reaches. With 2
// unread and the messages A, B, own, D, it tests D, passes over the own one and tests B; a mention
// in A is already read and sets no mark.
QCoro::Task<void> UnreadNotices::reconcileUnreadGroupMentions() {
    bool marked = false;
    for (auto it = _state.groupMessages.cbegin(); it != _state.groupMessages.cend(); ++it) {
        const QString& groupId = it.key();
        int remaining = unreadGroupCount(groupId);
        if (_state.unreadGroupMentions.contains(groupId) || remaining <= 0) {
            continue;
        }
        const QList<GroupChatEntry>& messages = it.value();
        // The unread messages are the newest ones not written by this account.
        for (auto entry = messages.crbegin(); entry != messages.crend() && remaining > 0; ++entry) {
            // Own messages are not part of the unread count, so they are passed over without using
            // it up.
            if (_state.accountId && entry->senderAccountId() == *_state.accountId) {
                continue;
            }
            if (groupMessageMentionsMe(entry->text(), entry->mentionedAccountIds())) {
                _state.unreadGroupMentions.insert(groupId);
                marked = true;
                break;
            }
            --remaining;
        }
    }
    if (marked) {
        // One write after the loop covers all new marks, and nothing suspends while the iterators
        // into groupMessages are in use.
        auto save = _records.saveUnreadCounts();
        co_await std::move(save);
    }
}

QCoro::Task<void> UnreadNotices::notifyIncoming(QString body, QString title, QString target,
                                                bool sound) {
    const QString preview = notificationMessagePreview(body);
    // Recorded before the first suspension, so the last notice and the counter are right even when
    // showing it fails.
    _lastNotificationTitle = title;
    _lastNotificationBody = preview;
    ++_notificationCount;

    QPointer<UnreadNotices> self(this);
    SystemNotificationService* service =
        _notificationService ? _notificationService : SystemNotificationService::instance();
    bool delivered = false;
    if (service) {
        try {
            auto show = service->showIncomingMessage(preview, title, target, sound);
            delivered = co_await std::move(show);
        } catch (...) {
        }
    }
    // A silent notice ends here even when it was not shown; only one that may sound falls back to
    // the alert.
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
    // The first form that matches decides, and only text that is no marker reaches the shortening
    // below.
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
    if (const auto video = groupCallInviteVideo(text)) {
        return *video ? QStringLiteral("[群视频通话]") : QStringLiteral("[群语音通话]");
    }
    if (const auto attachment = ChatAttachment::tryParse(text)) {
        return attachment->previewLabel();
    }
    // Every Unicode white space run, the ideographic space and the no-break space among them.
    static const QRegularExpression whiteSpace(QStringLiteral("\\s+"),
                                               QRegularExpression::UseUnicodePropertiesOption);
    QString preview = emojiMessagePreview(text);
    preview.replace(whiteSpace, QStringLiteral(" "));
    if (preview.size() <= kPreviewLength) {
        return preview;
    }
    qsizetype cut = kPreviewLength;
    // Never split a surrogate pair: half a character would show as a replacement glyph.
    if (preview.at(cut - 1).isHighSurrogate()) {
        --cut;
    }
    return preview.left(cut) + QStringLiteral("…");
}

} // namespace tav
