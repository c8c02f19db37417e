#pragma once

#include "features/home/conversation_draft.hpp"

#include <QCoroTask>
#include <QMap>
#include <QObject>
#include <QSet>
#include <QString>
#include <optional>

class QTimer;

namespace tav {

class ConversationRecords;
struct HomeState;

// What the user leaves in conversations on this computer (never sent): drafts, pinned
// conversations and conversations marked unread, keyed by the conversation's key. Kept sealed
// in the account's chat-state record beside the history, read and written through the
// conversation records, loaded with the account and dropped from memory while it is locked.
class ConversationMarks : public QObject {
public:
    ConversationMarks(HomeState& state, ConversationRecords& records, QObject* parent = nullptr);

    // ---- Drafts ----

    // A draft's change is stored shortly after the typing stops (and at once before a lock
    // or the end); it does not notify. A blank text removes the draft.
    std::optional<ConversationDraft> draft(const QString& conversationKey) const;
    void setDraft(const QString& conversationKey, ConversationDraft draft);
    // Time between the last change of a draft and its storing.
    static constexpr int kDraftSaveDelayMs = 600;
    // Stores a draft change that waits for its delay now (before the key goes).
    void flushDraftSave();
    // Drops a draft change that waits for its delay (the account is gone).
    void cancelDraftSave();

    // ---- Pins and unread marks ----

    // Pinned conversations come first in the list; both notify and are stored at once.
    bool isConversationPinned(const QString& conversationKey) const;
    void setConversationPinned(const QString& conversationKey, bool pinned);
    // A conversation marked unread shows a badge until it is opened.
    bool isMarkedUnread(const QString& conversationKey) const;
    void setMarkedUnread(const QString& conversationKey, bool marked);

    // ---- The chat-state record ----

    QCoro::Task<void> loadChatState(QString address);
    QCoro::Task<void> saveChatState();
    // Writes afresh the record `name` after its damaged file was set aside, when it is the
    // chat state.
    QCoro::Task<void> rewriteRecord(QString name);
    // The account's records are read again at the next connect.
    void clearRecordName() { _chatStateHistoryKey.reset(); }
    // The account was locked or is gone: drafts, pins and marks leave memory.
    void forget();

private:
    HomeState& _state;
    ConversationRecords& _records;

    std::optional<QString> _chatStateHistoryKey;
    QMap<QString, ConversationDraft> _drafts;
    QSet<QString> _pinnedConversations;
    QSet<QString> _markedUnread;
    QTimer* _draftSaveTimer = nullptr;
};

} // namespace tav
