#include "screens/chat/chat_pane_records.hpp"

#include "features/home/conversation_presentation.hpp"
#include "features/home/home_view_model.hpp"

#include <algorithm>

namespace tav {

namespace {

// A key for entries that came without a message id: their place and time, stable as long as
// nothing before them changes.
QString fallbackId(qsizetype index, const QDateTime& sentAt) {
    return QStringLiteral("#%1@%2").arg(index).arg(sentAt.toMSecsSinceEpoch());
}

QString memberName(const ChatGroupMember& member) {
    const QString display = member.displayName().trimmed();
    if (!display.isEmpty()) {
        return display;
    }
    const QString username = member.username().trimmed();
    return username.isEmpty() ? QStringLiteral("群成员") : username;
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
        messages.append(std::move(message));
    }
    return messages;
}

} // namespace

QList<DesktopMessage> desktopMessages(const Conversation& conversation,
                                      const HomeViewModel& viewModel,
                                      const QMap<QString, ChatGroupMember>& members) {
    switch (conversation.type()) {
    case ConversationType::support:
        return fromEntries(viewModel.visibleSupportMessages());
    case ConversationType::contact:
        return fromEntries(viewModel.visibleDirectMessages(conversation.contact()->accountId()));
    case ConversationType::external: {
        const QList<ExternalChatMessage> stored =
            viewModel.externalMessages().value(conversation.external()->conversationId());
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
            messages.append(std::move(message));
        }
        return messages;
    }
    case ConversationType::group:
        break;
    }
    const QList<GroupChatEntry> entries =
        viewModel.visibleGroupMessages(conversation.group()->groupId());
    const QString own = viewModel.accountId().value_or(QString());
    const QString ownName = viewModel.currentDisplayName();
    const QString ownAvatar = viewModel.profile() ? viewModel.profile()->avatarUrl() : QString();
    QList<DesktopMessage> messages;
    messages.reserve(entries.size());
    for (qsizetype i = 0; i < entries.size(); ++i) {
        const GroupChatEntry& entry = entries.at(i);
        DesktopMessage message;
        message.id =
            entry.messageId().isEmpty() ? fallbackId(i, entry.sentAt()) : entry.messageId();
        message.sentAt = entry.sentAt();
        if (const auto notice = GroupJoinNotice::tryParse(entry.text())) {
            message.isSystem = true;
            message.text = notice->label();
            messages.append(std::move(message));
            continue;
        }
        message.text = entry.text();
        message.senderAccountId = entry.senderAccountId();
        message.fromMe = !own.isEmpty() && entry.senderAccountId() == own;
        if (message.fromMe) {
            message.senderName = ownName;
            message.avatarUrl = ownAvatar;
        } else {
            const auto member = members.constFind(entry.senderAccountId().toLower());
            if (member != members.cend()) {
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
    QString preview;
    if (group) {
        preview = groupMessagePreview(message.text);
    } else if (const auto attachment = ChatAttachment::tryParse(message.text)) {
        preview = attachment->name();
    } else {
        preview = notificationMessagePreview(message.text);
    }
    return preview.toLower().contains(query) || message.text.toLower().contains(query) ||
           message.senderName.toLower().contains(query);
}

QRect mentionMenuGeometry(int entryCount, int fieldTop, int fieldLeft, int width) {
    const int shown = std::clamp(entryCount, 1, 6);
    const int height = std::min(shown * 52 + 16, 340);
    const int top = fieldTop > height + 16 ? fieldTop - height : 8;
    return QRect(fieldLeft, top, std::max(width, 260), height);
}

} // namespace tav
