#pragma once

#include <QCoroTask>
#include <QObject>
#include <QString>
#include <QStringList>
#include <functional>
#include <optional>

namespace tav {

class ConversationRecords;
struct HomeState;
class SystemNotificationService;

// The one-line text of a message for notices and conversation previews: markers become their
// labels, emoji runs "[表情]", white space runs one space, at most 100 characters and "…".
QString notificationMessagePreview(const QString& text);

// Unread counts of the conversations, the marks of unread group messages that mention this
// account, the unread friend activity, and the notices of what came in (the notification
// service, or the alert sound when it cannot show one).
//
// The counts and friend activity live in HomeState (the mailbox reader counts, the contacts
// and the records change them too); this part answers what screens ask of them and clears
// what the user read. The notices it keeps to itself.
class UnreadNotices : public QObject {
public:
    // What the user read is stored through `records` (the unread record).
    UnreadNotices(HomeState& state, ConversationRecords& records, QObject* parent = nullptr);

    // ---- Unread counts ----

    int unreadDirectCount(const QString& accountId) const;
    int unreadGroupCount(const QString& groupId) const;
    bool hasUnreadGroupMention(const QString& groupId) const;
    // Each stores the counts and notifies when something was unread.
    void markDirectRead(const QString& accountId);
    void markGroupRead(const QString& groupId);
    // All direct and group counts plus the unread visitor messages of shown conversations.
    int unreadChatCount() const;
    int unreadFriendRequestCount() const;
    int unreadFriendActivityCount() const;

    // ---- Mentions ----

    // The account's username as mentions name it; "" when none is known.
    QString mentionUsername() const;
    // Whether a group message names this account: by its id among `mentionedIds`, or by
    // "@" and the username in the text.
    bool groupMessageMentionsMe(const QString& text, const QStringList& mentionedIds) const;
    // Marks the groups whose unread messages mention this account (after the username became
    // known) and stores the marks when there were new ones.
    QCoro::Task<void> reconcileUnreadGroupMentions();

    // ---- Incoming notices ----

    // `target`: the conversation a click on the notification opens ("direct:…", "group:…").
    // Without `sound` the notice is silent: a mailbox read sounds once, for its first notice.
    QCoro::Task<void> notifyIncoming(QString body, QString title, QString target = {},
                                     bool sound = true);
    // The service that shows incoming notices; null means the process-wide one (if any).
    void setNotificationService(SystemNotificationService* service) {
        _notificationService = service;
    }
    // Played when the notification service could neither post nor sound; the default is the
    // platform's alert beep.
    void setAlertSound(std::function<void()> play) { _playAlertSound = std::move(play); }

    const std::optional<QString>& lastNotificationTitle() const { return _lastNotificationTitle; }
    const std::optional<QString>& lastNotificationBody() const { return _lastNotificationBody; }
    int notificationCount() const { return _notificationCount; }

private:
    HomeState& _state;
    ConversationRecords& _records;

    std::optional<QString> _lastNotificationTitle;
    std::optional<QString> _lastNotificationBody;
    int _notificationCount = 0;
    SystemNotificationService* _notificationService = nullptr;
    std::function<void()> _playAlertSound;
};

} // namespace tav
