#pragma once

// One message of the open conversation as the chat pane shows it.

#include <QByteArray>
#include <QDateTime>
#include <QString>

namespace tav {

struct DesktopMessage {
    // Stable within the conversation (the stored entry's message id, or a key the pane derives
    // from the entry when it has none): the message list anchors its scroll position on it.
    QString id;
    // The message text with its markers, or for a notice the notice's label.
    QString text;
    bool fromMe = false;
    QDateTime sentAt;
    // Group messages only.
    QString senderAccountId;
    QString senderName;
    // The sender's avatar address, "" when none.
    QString avatarUrl;
    // A group event (a member joined) or a call's line, drawn as a centred notice.
    bool isSystem = false;
    // A notice of a missed call: tapping it calls back, with video when the call had it.
    bool callBack = false;
    bool callBackVideo = false;

    bool operator==(const DesktopMessage&) const = default;
};

// What the message list needs to know about the conversation it shows.
struct MessageListContext {
    enum class Kind { assistant, contact, group, visitor };
    Kind kind = Kind::contact;
    QString conversationTitle;
    // The local account's display name and avatar picture (may be empty).
    QString ownName;
    QByteArray ownAvatar;
    QString groupId;               // group conversations
    QString visitorConversationId; // visitor conversations
};

} // namespace tav
