/*
 * Builds the rows of the conversation list from the view model's state and narrows them to the
 * search text. chatListEntries takes the sorted rows from allChatListEntries, which leaves out
 * hidden chats and orders the rest with chatListEntryBefore, then drops the rows that
 * chatListEntryMatches rejects. That check tries the row's own texts first and the stored messages
 * last, each message through desktopLocalMessageMatches. The search helpers expect a query already
 * trimmed and in lower case, which chatListEntries prepares once per call.
 */
#include "screens/home/chat_list_entries.hpp"

#include "core/async.hpp"
#include "features/chat/emoji_text.hpp"
#include "features/contacts/service_account.hpp"
#include "features/home/call_invite_kinds.hpp"
#include "features/home/home_view_model.hpp"

#include <algorithm>
#include <numeric>
#include <vector>

namespace tav {

namespace {

// Lowers only the text, so a query with capitals would never be found. An empty query is contained
// in every text.
bool contains(const QString& text, const QString& query) {
    return text.toLower().contains(query);
}

// A template because the message lists differ in type; all it needs is entries with text(). Stops
// at the first match, and an empty list gives false.
template <typename Entries> bool anyMessageMatches(const Entries& entries, const QString& query) {
    return std::any_of(entries.cbegin(), entries.cend(), [&](const auto& entry) {
        return desktopLocalMessageMatches(entry.text(), query);
    });
}

} // namespace

// Each test decides only when the two sides differ, which keeps this a strict ordering as
// std::sort requires. A pinned chat without a time therefore still comes before an unpinned one
// written to a minute ago.
bool chatListEntryBefore(const ChatListEntry& a, const ChatListEntry& b) {
    const bool aSupport = a.conversation.type() == ConversationType::support;
    const bool bSupport = b.conversation.type() == ConversationType::support;
    if (aSupport != bSupport) {
        return aSupport;
    }
    if (a.pinned != b.pinned) {
        return a.pinned;
    }
    const auto& aTime = a.presentation.time;
    const auto& bTime = b.presentation.time;
    // Past this test either both times are set or neither is, so checking aTime alone is enough
    // before both are dereferenced below.
    if (aTime.has_value() != bTime.has_value()) {
        return aTime.has_value();
    }
    if (aTime && *aTime != *bTime) {
        return *aTime > *bTime;
    }
    // Gives rows with equal times a fixed order, so they do not swap places between rebuilds.
    return a.key < b.key;
}

QList<ChatListEntry> allChatListEntries(const HomeViewModel& viewModel, PreviewCache* cache) {
    QList<ChatListEntry> entries;
    // An upper bound, with 1 for the assistant: hidden chats and service accounts are skipped
    // below.
    entries.reserve(1 + viewModel.contacts().size() + viewModel.groups().size() +
                    viewModel.externalConversations().size());
    auto add = [&](Conversation conversation) {
        // The values follow the field order of ChatListEntry, so a field inserted before `unread`
        // must be added here too. The conversation is copied, not moved, because the later
        // initializers still read it.
        ChatListEntry entry{conversation, conversation.key(),
                            conversationPresentation(conversation, viewModel, cache),
                            conversationUnreadCount(conversation, viewModel)};
        if (const std::optional<ConversationDraft> draft = viewModel.draft(entry.key)) {
            entry.draft = draft->text;
        }
        entry.pinned = viewModel.isConversationPinned(entry.key);
        entry.markedUnread = viewModel.isMarkedUnread(entry.key);
        entries.append(std::move(entry));
    };
    if (viewModel.isRegistered() && !viewModel.supportChatHidden()) {
        add(Conversation::support());
    }
    for (const ContactSummary& contact : viewModel.contacts()) {
        if (!isServiceAccount(contact.accountId()) &&
            !viewModel.hiddenDirectChats().contains(contact.accountId())) {
            add(Conversation::contact(contact));
        }
    }
    for (const ChatGroup& group : viewModel.groups()) {
        if (!viewModel.hiddenGroupChats().contains(group.groupId())) {
            add(Conversation::group(group));
        }
    }
    for (const ExternalConversation& conversation : viewModel.externalConversations()) {
        if (!viewModel.hiddenExternalChats().contains(conversation.conversationId())) {
            add(Conversation::external(conversation));
        }
    }
    // Entries are large: order their positions, then move each once.
    std::vector<qsizetype> order(entries.size());
    // Starts as 0, 1, 2 and so on. For keys c, a, b with equal times the sort turns it into 1, 2,
    // 0. The comparison reads `entries`, so nothing may be moved out before the sort has ended.
    std::iota(order.begin(), order.end(), 0);
    std::sort(order.begin(), order.end(), [&](qsizetype a, qsizetype b) {
        return chatListEntryBefore(entries[a], entries[b]);
    });
    QList<ChatListEntry> sorted;
    sorted.reserve(entries.size());
    for (const qsizetype index : order) {
        // Each position occurs once in `order`, so no entry is read again after it was moved from.
        sorted.append(std::move(entries[index]));
    }
    return sorted;
}

// simplified() trims the ends and turns each run of white space, line breaks included, into one
// space: a draft of "a", a line break and "b" shows as "[草稿]a b".
QString chatListDraftPreview(const QString& draft) {
    // One line: the row shows where the draft begins.
    return QStringLiteral("[草稿]") + draft.simplified();
}

bool chatListEntryMatches(const ChatListEntry& entry, const HomeViewModel& viewModel,
                          const QString& query) {
    // These texts are already computed in the entry, so a hit here saves going through the
    // messages.
    if (contains(entry.presentation.title, query) || contains(entry.presentation.preview, query)) {
        return true;
    }
    const Conversation& conversation = entry.conversation;
    switch (conversation.type()) {
    case ConversationType::support:
        return anyMessageMatches(viewModel.visibleSupportMessages(), query);
    case ConversationType::contact: {
        const QString& accountId = conversation.contact()->accountId();
        return contains(accountId, query) ||
               anyMessageMatches(viewModel.visibleDirectMessages(accountId), query);
    }
    case ConversationType::group: {
        const ChatGroup& group = *conversation.group();
        return contains(group.groupId(), query) || contains(group.username(), query) ||
               contains(group.description(), query) || contains(group.announcement(), query) ||
               anyMessageMatches(viewModel.visibleGroupMessages(group.groupId()), query);
    }
    case ConversationType::external: {
        const QString& id = conversation.external()->conversationId();
        // Every stored visitor message counts, not only the visible ones.
        return contains(id, query) ||
               anyMessageMatches(viewModel.externalMessages().value(id), query);
    }
    }
    // Reached only for a type outside the four cases, since each of them returns.
    return false;
}

QList<ChatListEntry> chatListEntries(const HomeViewModel& viewModel, const QString& searchText,
                                     PreviewCache* cache) {
    QList<ChatListEntry> entries = allChatListEntries(viewModel, cache);
    // A search of spaces alone becomes empty and keeps every row; " Bob " searches for "bob".
    const QString query = searchText.trimmed().toLower();
    if (!query.isEmpty()) {
        // Removing keeps the order of the remaining rows, so the result needs no second sort.
        entries.removeIf([&](const ChatListEntry& entry) {
            return !chatListEntryMatches(entry, viewModel, query);
        });
    }
    return entries;
}

bool desktopLocalMessageMatches(const QString& text, const QString& query) {
    // Tests whether the text is an invitation at all, not whether it is a video call: a voice call
    // holds false and still enters the branch. The names are not lowered, as Chinese characters
    // have no case.
    if (const auto video = groupCallInviteVideo(text)) {
        return (*video ? QStringLiteral("群视频通话") : QStringLiteral("群语音通话"))
            .contains(query);
    }
    // A marker is searched by what the reader sees of it, never by its JSON: otherwise "url"
    // or "image" would find every attachment.
    if (const auto attachment = ChatAttachment::tryParse(text)) {
        return attachment->name().toLower().contains(query);
    }
    if (const auto location = ChatLocation::tryParse(text)) {
        return location->label().toLower().contains(query);
    }
    return decodeEmojiMarkers(text).toLower().contains(query);
}

QString desktopConversationTime(const QDateTime& time, const Clock& clock) {
    // Both times are brought to local time first, so that the dates compared below belong to the
    // same time zone.
    const QDateTime local = time.toLocalTime();
    const QDateTime now = clock.now().toLocalTime();
    if (local.date() == now.date()) {
        return local.toString(QStringLiteral("HH:mm"));
    }
    if (local.date() == now.addSecs(-24 * 3600).date()) {
        return QStringLiteral("昨天");
    }
    // Any other day ends here, without its year: 3 January of this year and of an earlier one both
    // read "1/3".
    return QStringLiteral("%1/%2").arg(local.date().month()).arg(local.date().day());
}

} // namespace tav
