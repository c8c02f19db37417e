/*
 * Turns a conversation into the row the list shows, and finds its unread count and the way to
 * delete it. Each of these switches on the conversation's type and asks the view model for current
 * messages or counts. For the assistant, contacts and groups the preview comes from the newest
 * visible message, through a cache when the caller passes one. The cache maps a message text to
 * its finished preview, so it holds only as long as a preview depends on the text alone.
 */
#include "features/home/conversation_presentation.hpp"

#include "features/chat/emoji_text.hpp"
#include "features/home/call_invite_kinds.hpp"
#include "features/home/home_view_model.hpp"

namespace tav {

namespace {

const QString kNoMessages = QStringLiteral("暂无消息");

// fromRgba keeps the alpha byte, which the QColor constructor taking a QRgb would ignore.
QColor argb(quint32 value) {
    return QColor::fromRgba(value);
}

// A record without a readable time has none to show or sort by.
std::optional<QDateTime> shownTime(const QDateTime& time) {
    return time.isValid() ? std::optional<QDateTime>(time) : std::nullopt;
}

// Bounded: an old preview is dropped with all the others once this many are kept.
constexpr qsizetype kPreviewCacheLimit = 8192;

// Works out the preview only on a miss. Direct and group previews need separate hashes, since the
// same text may be shown differently in a group.
template <typename Preview>
QString cached(QHash<QString, QString>& previews, const QString& text, Preview preview) {
    if (const auto it = previews.constFind(text); it != previews.cend()) {
        return it.value();
    }
    // Tested only on a miss, so a hit never empties the cache. With 8192 texts kept, the next new
    // one clears them all and the count starts again at 1.
    if (previews.size() >= kPreviewCacheLimit) {
        previews.clear();
    }
    return previews.insert(text, preview(text)).value();
}

} // namespace

QString PreviewCache::message(const QString& text) {
    return cached(_message, text, notificationMessagePreview);
}

QString PreviewCache::group(const QString& text) {
    return cached(_group, text, groupMessagePreview);
}

ConversationPresentation conversationPresentation(const Conversation& conversation,
                                                  const HomeViewModel& viewModel,
                                                  PreviewCache* cache) {
    auto messagePreview = [cache](const QString& text) {
        return cache ? cache->message(text) : notificationMessagePreview(text);
    };
    auto groupPreview = [cache](const QString& text) {
        return cache ? cache->group(text) : groupMessagePreview(text);
    };
    ConversationPresentation row;
    // The preview and time of the newest one-to-one message, or "暂无消息".
    auto showNewest = [&row, &messagePreview](const QList<ChatEntry>& messages) {
        if (messages.isEmpty()) {
            row.preview = kNoMessages;
            return;
        }
        // The last entry of the visible list is taken as the newest. An unreadable sending time
        // leaves the row without a time but with its preview.
        row.preview = messagePreview(messages.constLast().text());
        row.time = shownTime(messages.constLast().sentAt());
    };
    switch (conversation.type()) {
    case ConversationType::support: {
        row.title = QStringLiteral("Tavelin助手");
        row.icon = QStringLiteral(":/assets/icons/support_agent.svg");
        row.accent = argb(0xFF087F5B);
        // A file sent to the assistant shows as its label, never as its marker.
        showNewest(viewModel.visibleSupportMessages());
        break;
    }
    case ConversationType::contact: {
        const ContactSummary& contact = *conversation.contact();
        const QString name = contact.displayName().trimmed();
        row.title = name.isEmpty() ? QStringLiteral("好友") : name;
        row.icon = QStringLiteral(":/assets/icons/person.svg");
        row.accent = argb(0xFF4F7F95);
        row.avatarUrl = contact.avatarUrl();
        showNewest(viewModel.visibleDirectMessages(contact.accountId()));
        break;
    }
    case ConversationType::group: {
        const ChatGroup& group = *conversation.group();
        row.title = group.name();
        row.icon = QStringLiteral(":/assets/icons/groups.svg");
        row.accent = argb(0xFF9A6A2F);
        const QList<GroupChatEntry> messages = viewModel.visibleGroupMessages(group.groupId());
        // Put before the preview in both cases below, so an empty group with an unread mention
        // shows as 有人@我 · 群聊.
        const QString mention = viewModel.hasUnreadGroupMention(group.groupId())
                                    ? QStringLiteral("有人@我 · ")
                                    : QString();
        if (messages.isEmpty()) {
            row.preview = mention + QStringLiteral("群聊");
        } else {
            row.preview = mention + groupPreview(messages.constLast().text());
            row.time = shownTime(messages.constLast().sentAt());
        }
        break;
    }
    case ConversationType::external: {
        const ExternalConversation& own = *conversation.external();
        row.title = own.visitorName();
        // The list the view model holds now may name the visitor anew.
        for (const ExternalConversation& current : viewModel.externalConversations()) {
            if (current.conversationId() == own.conversationId()) {
                row.title = current.visitorName();
                break;
            }
        }
        row.icon = QStringLiteral(":/assets/icons/public.svg");
        row.accent = argb(0xFF6750A4);
        row.preview = own.lastMessagePreview();
        row.time = shownTime(own.lastMessageAt());
        break;
    }
    }
    return row;
}

int conversationUnreadCount(const Conversation& conversation, const HomeViewModel& viewModel) {
    switch (conversation.type()) {
    case ConversationType::support:
        return 0;
    case ConversationType::contact:
        return viewModel.unreadDirectCount(conversation.contact()->accountId());
    case ConversationType::group:
        return viewModel.unreadGroupCount(conversation.group()->groupId());
    case ConversationType::external:
        return static_cast<int>(conversation.external()->unreadCount());
    }
    // Reached only by a type value outside the four cases.
    return 0;
}

// The conversation comes by value because the coroutine may outlive the caller's copy while it
// waits. The view model is a reference and must live until the task ends.
QCoro::Task<void> deleteConversation(Conversation conversation, HomeViewModel& viewModel) {
    switch (conversation.type()) {
    case ConversationType::support: {
        auto deleting = viewModel.deleteSupportChat();
        co_await std::move(deleting);
        break;
    }
    case ConversationType::contact: {
        auto deleting = viewModel.deleteDirectChat(conversation.contact()->accountId());
        co_await std::move(deleting);
        break;
    }
    case ConversationType::group: {
        auto deleting = viewModel.deleteGroupChat(conversation.group()->groupId());
        co_await std::move(deleting);
        break;
    }
    case ConversationType::external:
        viewModel.deleteExternalChat(conversation.external()->conversationId());
        break;
    }
}

// The structured forms are tried before plain text, and the first that parses decides; only a text
// none of them recognises goes to emojiMessagePreview.
QString groupMessagePreview(const QString& text) {
    if (const auto location = ChatLocation::tryParse(text)) {
        return QStringLiteral("[位置] ") + location->label();
    }
    if (const auto join = GroupJoinNotice::tryParse(text)) {
        return join->label();
    }
    // Two answers in one value: empty means the text is no call invite, and the contained bool
    // tells video from voice, so presence is tested before the value is read.
    if (const auto video = groupCallInviteVideo(text)) {
        return *video ? QStringLiteral("[群视频通话]") : QStringLiteral("[群语音通话]");
    }
    if (const auto attachment = ChatAttachment::tryParse(text)) {
        return attachment->previewLabel();
    }
    return emojiMessagePreview(text);
}

} // namespace tav
