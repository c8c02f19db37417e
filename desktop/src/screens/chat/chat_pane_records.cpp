/*
 * Turns a conversation's stored entries into the flat display records the pane draws, and answers
 * whether a record matches a search and where the mention menu goes. The inputs are first gathered
 * into a snapshot and converted in a second step, so a caller can compare two snapshots and skip
 * the conversion when nothing changed. The conversation type picks which list the snapshot fills
 * and, later, which list is converted. Entries that parse as calls or group joins become centred
 * notices instead of bubbles. No state is kept between calls.
 */
#include "screens/chat/chat_pane_records.hpp"

#include "features/calls/call_record.hpp"
#include "features/home/call_invite_kinds.hpp"
#include "features/home/conversation_presentation.hpp"
#include "features/home/home_view_model.hpp"

#include <algorithm>

namespace tav {

namespace {

// A key for entries that came without a message id: their place and time, stable as long as
// nothing before them changes.
QString fallbackId(qsizetype index, const QDateTime& sentAt) {
    // The pane's delete step tests for the leading # to tell such a key from a real message id.
    // Index 3 sent 1000 ms after the epoch gives "#3@1000".
    return QStringLiteral("#%1@%2").arg(index).arg(sentAt.toMSecsSinceEpoch());
}

// Both names are trimmed before the test, so a display name made of blanks falls through to the
// username and then to the generic label.
QString memberName(const ChatGroupMember& member) {
    const QString display = member.displayName().trimmed();
    if (!display.isEmpty()) {
        return display;
    }
    const QString username = member.username().trimmed();
    return username.isEmpty() ? QStringLiteral("群成员") : username;
}

// A call's line: a centred notice with its time; a missed call's line calls back.
void showCallRecord(DesktopMessage& message, const CallRecord& record) {
    message.isSystem = true;
    message.text = record.label();
    const QString time = message.sentAt.toLocalTime().toString(QStringLiteral("HH:mm"));
    // An invalid time formats to an empty string; the label then stands alone, without the two
    // spaces.
    if (!time.isEmpty()) {
        message.text += QStringLiteral("  ") + time;
    }
    message.callBack = record.callsBack();
    message.callBackVideo = record.video;
}

QList<DesktopMessage> fromEntries(const QList<ChatEntry>& entries) {
    QList<DesktopMessage> messages;
    messages.reserve(entries.size());
    for (qsizetype i = 0; i < entries.size(); ++i) {
        const ChatEntry& entry = entries.at(i);
        DesktopMessage message;
        message.id =
            entry.messageId().isEmpty() ? fallbackId(i, entry.sentAt()) : entry.messageId();
        message.text = entry.text();
        message.fromMe = entry.fromMe();
        message.sentAt = entry.sentAt();
        // Only this client writes call lines, as the local account's own entries.
        if (const auto record =
                entry.fromMe() ? CallRecord::tryParse(entry.text()) : std::nullopt) {
            // Must run after sentAt is set, because the notice takes its time from there. It
            // replaces the raw text stored above.
            showCallRecord(message, *record);
        }
        messages.append(std::move(message));
    }
    return messages;
}

} // namespace

// isSharedWith compares the storage behind the lists, not their elements, so the cost does not
// grow with the history. A list rebuilt with equal content counts as different, which costs one
// conversion and nothing more. A list that is still shared cannot have changed, since writing to
// it detaches it first.
bool DesktopMessageSource::sameAs(const DesktopMessageSource& other) const {
    return type == other.type && entries.isSharedWith(other.entries) &&
           groupEntries.isSharedWith(other.groupEntries) &&
           externalEntries.isSharedWith(other.externalEntries) &&
           ownAccountId == other.ownAccountId && ownName == other.ownName &&
           ownAvatar == other.ownAvatar && members.isSharedWith(other.members);
}

// Own name, avatar and members are filled in for groups alone, so a change of those never makes
// the snapshot of another conversation type look different.
DesktopMessageSource desktopMessageSource(const Conversation& conversation,
                                          const HomeViewModel& viewModel,
                                          const QMap<QString, ChatGroupMember>& members) {
    DesktopMessageSource source;
    source.type = conversation.type();
    switch (conversation.type()) {
    case ConversationType::support:
        source.entries = viewModel.visibleSupportMessages();
        break;
    case ConversationType::contact:
        source.entries = viewModel.visibleDirectMessages(conversation.contact()->accountId());
        break;
    case ConversationType::external:
        source.externalEntries =
            viewModel.externalMessages().value(conversation.external()->conversationId());
        break;
    case ConversationType::group:
        source.groupEntries = viewModel.visibleGroupMessages(conversation.group()->groupId());
        source.ownAccountId = viewModel.accountId().value_or(QString());
        source.ownName = viewModel.currentDisplayName();
        source.ownAvatar = viewModel.profile() ? viewModel.profile()->avatarUrl() : QString();
        source.members = members;
        break;
    }
    return source;
}

// Each branch makes exactly one record per entry and keeps the order, so an index in the result is
// also the index in the source list.
QList<DesktopMessage> desktopMessages(const DesktopMessageSource& source) {
    switch (source.type) {
    case ConversationType::support:
    case ConversationType::contact:
        return fromEntries(source.entries);
    case ConversationType::external: {
        const QList<ExternalChatMessage>& stored = source.externalEntries;
        QList<DesktopMessage> messages;
        messages.reserve(stored.size());
        for (qsizetype i = 0; i < stored.size(); ++i) {
            const ExternalChatMessage& entry = stored.at(i);
            DesktopMessage message;
            message.id =
                entry.messageId().isEmpty() ? fallbackId(i, entry.createdAt()) : entry.messageId();
            message.text = entry.text();
            message.fromMe = entry.sender() == QLatin1String("owner");
            message.sentAt = entry.createdAt();
            // Only entries under the local record sender are parsed as calls; a text of the same
            // form from another sender stays an ordinary bubble.
            if (entry.sender() == QLatin1String(kLocalCallRecordSender)) {
                if (const auto record = CallRecord::tryParse(entry.text())) {
                    showCallRecord(message, *record);
                }
            }
            messages.append(std::move(message));
        }
        return messages;
    }
    case ConversationType::group:
        break;
    }
    const QList<GroupChatEntry>& entries = source.groupEntries;
    const QString& own = source.ownAccountId;
    QList<DesktopMessage> messages;
    messages.reserve(entries.size());
    for (qsizetype i = 0; i < entries.size(); ++i) {
        const GroupChatEntry& entry = entries.at(i);
        DesktopMessage message;
        message.id =
            entry.messageId().isEmpty() ? fallbackId(i, entry.sentAt()) : entry.messageId();
        message.sentAt = entry.sentAt();
        // Tested before the sender is looked at: a join notice is finished here and carries no
        // sender name or avatar.
        if (const auto notice = GroupJoinNotice::tryParse(entry.text())) {
            message.isSystem = true;
            message.text = notice->label();
            messages.append(std::move(message));
            continue;
        }
        message.text = entry.text();
        message.senderAccountId = entry.senderAccountId();
        // An unknown own account (empty id) claims no message. Without the first test, entries
        // lacking a sender id would count as the user's own.
        message.fromMe = !own.isEmpty() && entry.senderAccountId() == own;
        if (message.fromMe) {
            message.senderName = source.ownName;
            message.avatarUrl = source.ownAvatar;
        } else {
            const auto member = source.members.constFind(entry.senderAccountId().toLower());
            if (member != source.members.cend()) {
                message.senderName = memberName(*member);
                message.avatarUrl = member->avatarUrl();
            } else {
                message.senderName = QStringLiteral("群成员");
            }
        }
        messages.append(std::move(message));
    }
    return messages;
}

bool desktopMessageMatches(const DesktopMessage& message, const QString& query, bool group) {
    if (query.isEmpty()) {
        return true;
    }
    // What the bubble shows, never the marker behind it: a file by its name, a place by its
    // name and detail, a call or a member's join by its label, a text as it is.
    QStringList shown{message.senderName};
    if (const auto attachment = ChatAttachment::tryParse(message.text)) {
        shown << attachment->name();
    } else if (const auto location = ChatLocation::tryParse(message.text)) {
        shown << location->label() << location->displayName() << location->displayDetail();
    } else {
        const QString preview =
            group ? groupMessagePreview(message.text) : notificationMessagePreview(message.text);
        shown << preview;
        // A text is a marker when it is a call invitation or, in a group, when its group preview
        // differs from the ordinary one. Markers are found through their preview alone; other
        // texts are also searched in full.
        const bool marker = isVisitorCallInvite(message.text) ||
                            groupCallInviteVideo(message.text).has_value() ||
                            (group && preview != notificationMessagePreview(message.text));
        if (!marker) {
            shown << message.text;
        }
    }
    return std::any_of(shown.cbegin(), shown.cend(),
                       [&](const QString& text) { return text.toLower().contains(query); });
}

// Three entries give 3 × 52 + 16 = 172. With the field at 600 the menu starts at 600 - 172 = 428;
// with the field at 150, which is not below 172 + 16 = 188, it starts at 8. Zero entries are sized
// as one row.
QRect mentionMenuGeometry(int entryCount, int fieldTop, int fieldLeft, int width) {
    const int shown = std::clamp(entryCount, 1, 6);
    const int height = std::min(shown * 52 + 16, 340);
    const int top = fieldTop > height + 16 ? fieldTop - height : 8;
    return QRect(fieldLeft, top, std::max(width, 260), height);
}

} // namespace tav
