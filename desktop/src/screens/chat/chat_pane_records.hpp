#pragma once

// What the chat pane derives from the view model without any widget: the display records of a
// conversation, the search match, and where the mention menu goes.

#include "data/models.hpp"
#include "screens/chat/desktop_message.hpp"

#include <QList>
#include <QMap>
#include <QRect>
#include <QString>

namespace tav {

class HomeViewModel;

// What a conversation's messages are made from: the view model's list of the conversation
// (shared, not copied) and, in a group, the names its messages are shown with.
struct DesktopMessageSource {
    ConversationType type = ConversationType::support;
    QList<ChatEntry> entries; // the assistant and one-to-one conversations
    QList<GroupChatEntry> groupEntries;
    QList<ExternalChatMessage> externalEntries;
    QString ownAccountId;
    QString ownName;
    QString ownAvatar;
    QMap<QString, ChatGroupMember> members;

    // True when both hold the very same lists and names, so they make the same messages: a
    // cheap test that lets a pane skip rebuilding thousands of messages when the view model
    // changed something else.
    bool sameAs(const DesktopMessageSource& other) const;
};

// `members` maps account ids (lower case) to the members loaded last.
DesktopMessageSource desktopMessageSource(const Conversation& conversation,
                                          const HomeViewModel& viewModel,
                                          const QMap<QString, ChatGroupMember>& members);

// The conversation's messages as the pane shows them; group senders not among the members are
// named "群成员".
QList<DesktopMessage> desktopMessages(const DesktopMessageSource& source);

// Whether `message` matches the search `query` (trimmed, lower case, not empty): its one-line
// preview, its text or its sender's name contains it.
bool desktopMessageMatches(const DesktopMessage& message, const QString& query, bool group);

// The mention menu for `entryCount` entries, opened above a field whose top edge is at
// `fieldTop` (window coordinates, left edge `fieldLeft`): n = entries clamped to 1…6, height
// n × 52 + 16 (at most 340), at least 260 wide; its top that far above the field when the field
// is lower than that height plus 16, else 8 from the top of the window.
QRect mentionMenuGeometry(int entryCount, int fieldTop, int fieldLeft, int width = 260);

} // namespace tav
