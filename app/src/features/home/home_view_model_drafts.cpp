// What the user leaves in conversations on this computer: drafts, pins and unread marks, in
// one sealed record beside the history.

#include "features/home/home_history_records.hpp"
#include "features/home/home_view_model.hpp"

#include "features/home/conversation_records.hpp"
#include <QPointer>
#include <QTimer>

namespace tav {

namespace {

QString recordName(const char* prefix, const QString& address) {
    return QString::fromLatin1(prefix) + address.toLower();
}

} // namespace

std::optional<ConversationDraft> HomeViewModel::draft(const QString& conversationKey) const {
    const auto found = _drafts.constFind(conversationKey);
    if (found == _drafts.constEnd()) {
        return std::nullopt;
    }
    return *found;
}

void HomeViewModel::setDraft(const QString& conversationKey, ConversationDraft draft) {
    if (!_chatStateHistoryKey) {
        return;
    }
    if (draft.text.trimmed().isEmpty()) {
        if (!_drafts.remove(conversationKey)) {
            return;
        }
    } else {
        const auto found = _drafts.constFind(conversationKey);
        if (found != _drafts.constEnd() && *found == draft) {
            return;
        }
        _drafts.insert(conversationKey, std::move(draft));
    }
    if (!_draftSaveTimer) {
        _draftSaveTimer = new QTimer(this);
        _draftSaveTimer->setSingleShot(true);
        connect(_draftSaveTimer, &QTimer::timeout, this, [this] { detach(_saveChatState()); });
    }
    _draftSaveTimer->start(kDraftSaveDelayMs);
}

void HomeViewModel::_flushDraftSave() {
    if (_draftSaveTimer && _draftSaveTimer->isActive()) {
        _draftSaveTimer->stop();
        // Sealed now, with the key that is about to go; written in the queue's turn.
        detach(_saveChatState());
    }
}

bool HomeViewModel::isConversationPinned(const QString& conversationKey) const {
    return _pinnedConversations.contains(conversationKey);
}

void HomeViewModel::setConversationPinned(const QString& conversationKey, bool pinned) {
    if (!_chatStateHistoryKey || pinned == _pinnedConversations.contains(conversationKey)) {
        return;
    }
    if (pinned) {
        _pinnedConversations.insert(conversationKey);
    } else {
        _pinnedConversations.remove(conversationKey);
    }
    detach(_saveChatState());
    notifyListeners();
}

bool HomeViewModel::isMarkedUnread(const QString& conversationKey) const {
    return _markedUnread.contains(conversationKey);
}

void HomeViewModel::setMarkedUnread(const QString& conversationKey, bool marked) {
    if (!_chatStateHistoryKey || marked == _markedUnread.contains(conversationKey)) {
        return;
    }
    if (marked) {
        _markedUnread.insert(conversationKey);
    } else {
        _markedUnread.remove(conversationKey);
    }
    detach(_saveChatState());
    notifyListeners();
}

QCoro::Task<void> HomeViewModel::_loadChatState(QString address) {
    auto loading = _records->loadRecordOnce(
        recordName(history::kChatStatePrefix, address), &_chatStateHistoryKey,
        [this] {
            _drafts.clear();
            _pinnedConversations.clear();
            _markedUnread.clear();
        },
        [this](const QString& text) {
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
    if (co_await std::move(loading)) {
        notifyListeners();
    }
}

QCoro::Task<void> HomeViewModel::_saveChatState() {
    if (!_chatStateHistoryKey) {
        co_return;
    }
    const QString name = *_chatStateHistoryKey;
    QString sealed;
    try {
        sealed = _records->sealHistory(name, history::encodeChatStateRecord({
                                                 .drafts = _drafts,
                                                 .pinned = _pinnedConversations,
                                                 .markedUnread = _markedUnread,
                                             }));
    } catch (...) {
        co_return;
    }
    auto queued = _records->writeSealedSmallRecord(name, sealed);
    try {
        co_await std::move(queued);
    } catch (...) {
    }
}

namespace {

bool sameMessage(const ChatEntry& entry, const HomeViewModel::StoredMessage& message) {
    return (message.messageId.isEmpty() || entry.messageId() == message.messageId) &&
           entry.fromMe() == message.fromMe && entry.sentAt() == message.sentAt &&
           entry.text() == message.text;
}

bool sameMessage(const GroupChatEntry& entry, const HomeViewModel::StoredMessage& message) {
    return (message.messageId.isEmpty() || entry.messageId() == message.messageId) &&
           entry.senderAccountId() == message.senderAccountId && entry.sentAt() == message.sentAt &&
           entry.text() == message.text;
}

template <typename Entries>
bool removeFirst(Entries& entries, const HomeViewModel::StoredMessage& message) {
    for (qsizetype i = 0; i < entries.size(); ++i) {
        if (sameMessage(entries.at(i), message)) {
            entries.removeAt(i);
            return true;
        }
    }
    return false;
}

} // namespace

QCoro::Task<bool> HomeViewModel::deleteDirectMessageLocally(QString accountId,
                                                            StoredMessage message) {
    const auto found = _state.directMessages.find(accountId);
    if (found == _state.directMessages.end() || !removeFirst(*found, message)) {
        co_return false;
    }
    notifyListeners();
    QPointer<HomeViewModel> self(this);
    auto save = _records->saveDirectMessages();
    const bool saved = co_await std::move(save);
    co_return self&& saved;
}

QCoro::Task<bool> HomeViewModel::deleteGroupMessageLocally(QString groupId, StoredMessage message) {
    const auto found = _state.groupMessages.find(groupId);
    if (found == _state.groupMessages.end() || !removeFirst(*found, message)) {
        co_return false;
    }
    notifyListeners();
    QPointer<HomeViewModel> self(this);
    auto save = _records->saveGroupMessages();
    const bool saved = co_await std::move(save);
    co_return self&& saved;
}

QCoro::Task<bool> HomeViewModel::deleteSupportMessageLocally(StoredMessage message) {
    if (!removeFirst(_state.supportMessages, message)) {
        co_return false;
    }
    notifyListeners();
    auto save = _records->saveSupportMessages();
    co_await std::move(save);
    co_return true;
}

} // namespace tav
