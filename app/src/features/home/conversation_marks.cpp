// What the user leaves in conversations on this computer: drafts, pins and unread marks, in
// one sealed record beside the history.

#include "features/home/conversation_marks.hpp"

#include "core/async.hpp"
#include "features/home/conversation_records.hpp"
#include "features/home/home_history_records.hpp"
#include "features/home/home_state.hpp"

#include <QTimer>

namespace tav {

ConversationMarks::ConversationMarks(HomeState& state, ConversationRecords& records,
                                     QObject* parent)
    : QObject(parent), _state(state), _records(records) {}

std::optional<ConversationDraft> ConversationMarks::draft(const QString& conversationKey) const {
    const auto found = _drafts.constFind(conversationKey);
    if (found == _drafts.constEnd()) {
        return std::nullopt;
    }
    return *found;
}

// Changes the draft in memory at once and leaves the disk to the timer. A call that changes
// nothing returns early and leaves a running delay as it is.
void ConversationMarks::setDraft(const QString& conversationKey, ConversationDraft draft) {
    // Without a record name there is nowhere to save, so before loadChatState and after
    // clearRecordName the text is ignored.
    if (!_chatStateHistoryKey) {
        return;
    }
    if (draft.text.trimmed().isEmpty()) {
        if (!_drafts.remove(conversationKey)) {
            return;
        }
    } else {
        const auto found = _drafts.constFind(conversationKey);
        // Equality covers the chosen mentions too, so the same text with another mention still
        // counts as a change.
        if (found != _drafts.constEnd() && *found == draft) {
            return;
        }
        _drafts.insert(conversationKey, std::move(draft));
    }
    if (!_draftSaveTimer) {
        _draftSaveTimer = new QTimer(this);
        _draftSaveTimer->setSingleShot(true);
        connect(_draftSaveTimer, &QTimer::timeout, this, [this] { detach(saveChatState()); });
    }
    // Starting a running timer begins the delay anew: changes at 0, 300 and 500 ms lead to one
    // save, at 1100 ms.
    _draftSaveTimer->start(kDraftSaveDelayMs);
}

// Has to run before clearRecordName and forget: saveChatState needs the name, and it encodes
// whatever the containers hold at that moment.
void ConversationMarks::flushDraftSave() {
    if (_draftSaveTimer && _draftSaveTimer->isActive()) {
        _draftSaveTimer->stop();
        // Sealed now, with the key that is about to go; written in the queue's turn.
        detach(saveChatState());
    }
}

void ConversationMarks::cancelDraftSave() {
    if (_draftSaveTimer) {
        _draftSaveTimer->stop();
    }
}

bool ConversationMarks::isConversationPinned(const QString& conversationKey) const {
    return _pinnedConversations.contains(conversationKey);
}

void ConversationMarks::setConversationPinned(const QString& conversationKey, bool pinned) {
    if (!_chatStateHistoryKey || pinned == _pinnedConversations.contains(conversationKey)) {
        return;
    }
    if (pinned) {
        _pinnedConversations.insert(conversationKey);
    } else {
        _pinnedConversations.remove(conversationKey);
    }
    detach(saveChatState());
    _state.changed();
}

bool ConversationMarks::isMarkedUnread(const QString& conversationKey) const {
    return _markedUnread.contains(conversationKey);
}

void ConversationMarks::setMarkedUnread(const QString& conversationKey, bool marked) {
    if (!_chatStateHistoryKey || marked == _markedUnread.contains(conversationKey)) {
        return;
    }
    if (marked) {
        _markedUnread.insert(conversationKey);
    } else {
        _markedUnread.remove(conversationKey);
    }
    detach(saveChatState());
    _state.changed();
}

// loadRecordOnce sets the record name before it reads, so drafts, pins and marks can already
// change while the file is being read. The last step therefore adds to the containers instead of
// replacing them.
QCoro::Task<void> ConversationMarks::loadChatState(QString address) {
    auto loading = _records.loadRecordOnce(
        ConversationRecords::recordName(history::kChatStatePrefix, address), &_chatStateHistoryKey,
        [this] {
            _drafts.clear();
            _pinnedConversations.clear();
            _markedUnread.clear();
        },
        [this](const QString& text) {
            // Decoded in full before the containers are touched: a text that does not decode
            // leaves them as they were, and loadRecordOnce marks the record damaged.
            history::ChatStateRecord record = history::decodeChatStateRecord(text);
            // What was changed while the file was read is newer than the file.
            for (auto it = record.drafts.cbegin(); it != record.drafts.cend(); ++it) {
                if (!_drafts.contains(it.key())) {
                    _drafts.insert(it.key(), it.value());
                }
            }
            _pinnedConversations.unite(record.pinned);
            _markedUnread.unite(record.markedUnread);
        });
    // False when the record was already loaded, absent or unreadable; nothing came from a file
    // then, and no change is announced.
    if (co_await std::move(loading)) {
        _state.changed();
    }
}

// All three containers go into one record, so each save writes the whole chat state, whichever
// part changed.
QCoro::Task<void> ConversationMarks::saveChatState() {
    if (!_chatStateHistoryKey) {
        co_return;
    }
    const QString name = *_chatStateHistoryKey;
    QString sealed;
    try {
        sealed = _records.sealHistory(name, history::encodeChatStateRecord({
                                                .drafts = _drafts,
                                                .pinned = _pinnedConversations,
                                                .markedUnread = _markedUnread,
                                            }));
    } catch (...) {
        // A locked account or a damaged record refuses the sealing; the change then stays in
        // memory only.
        co_return;
    }
    auto queued = _records.writeSealedSmallRecord(name, sealed);
    try {
        co_await std::move(queued);
    } catch (...) {
    }
}

QCoro::Task<void> ConversationMarks::rewriteRecord(QString name) {
    if (name == _chatStateHistoryKey) {
        auto save = saveChatState();
        co_await std::move(save);
    }
}

// Empties memory only: the file, the record name and a running timer are left to the other
// methods.
void ConversationMarks::forget() {
    _drafts.clear();
    _pinnedConversations.clear();
    _markedUnread.clear();
}

} // namespace tav
