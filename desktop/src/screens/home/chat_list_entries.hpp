#pragma once

// The entries of the conversation list: which conversations it holds, their order, the search
// rules and the row time label. Pure functions of the view model's state.

#include "features/home/conversation_presentation.hpp"

#include <QList>
#include <QString>

namespace tav {

class Clock;
class HomeViewModel;

// One row of the list, with what it shows computed once per rebuild.
struct ChatListEntry {
    Conversation conversation;
    QString key;
    ConversationPresentation presentation;
    int unread = 0;
    // The text left unsent in the conversation's composer; empty when none.
    QString draft;
    // Kept on this computer: listed first; marked unread (a badge until opened).
    bool pinned = false;
    bool markedUnread = false;

    bool operator==(const ChatListEntry&) const = default;
};

// The assistant first, then pinned conversations; within each, entries with a time, newest first;
// then those without; ties and time-less entries by key in ascending text order.
bool chatListEntryBefore(const ChatListEntry& a, const ChatListEntry& b);

// Every listed conversation of the account, sorted, before any search.
QList<ChatListEntry> allChatListEntries(const HomeViewModel& viewModel,
                                        PreviewCache* cache = nullptr);

// Whether the entry stays for `query` (trimmed, lower case, not empty): its title or preview,
// its ids and names, or one of its stored messages contain it.
bool chatListEntryMatches(const ChatListEntry& entry, const HomeViewModel& viewModel,
                          const QString& query);

// The entries the list shows for the search field's text.
QList<ChatListEntry> chatListEntries(const HomeViewModel& viewModel, const QString& searchText,
                                     PreviewCache* cache = nullptr);

// Whether a stored message text matches a lower-case query: a group call invitation by its
// name, an attachment marker by its file name, any other text by its content.
bool desktopLocalMessageMatches(const QString& text, const QString& query);

// The preview of a row that holds a draft.
QString chatListDraftPreview(const QString& draft);

// A row's time label in local time: "HH:mm" today, "昨天" on the day 24 hours ago, else
// month "/" day without leading zeros.
QString desktopConversationTime(const QDateTime& time, const Clock& clock);

} // namespace tav
