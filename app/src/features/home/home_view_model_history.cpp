// The records the conversation records keep, as the view model answers them; the names of the
// account's records forgotten; the clear, delete and restore operations of the conversations and
// the messages the user removes from this computer only.

#include "features/home/home_view_model.hpp"

#include "features/home/conversation_marks.hpp"
#include "features/home/conversation_records.hpp"

#include <QPointer>
#include <functional>

namespace tav {

// ---- Records kept by the conversation records ----

QList<ChatEntry> HomeViewModel::visibleDirectMessages(const QString& accountId) const {
    return _records->visibleDirectMessages(accountId);
}

QList<GroupChatEntry> HomeViewModel::visibleGroupMessages(const QString& groupId) const {
    return _records->visibleGroupMessages(groupId);
}

QList<ChatEntry> HomeViewModel::visibleSupportMessages() const {
    return _records->visibleSupportMessages();
}

QCoro::Task<bool> HomeViewModel::setMessageRetention(int days) {
    return _records->setMessageRetention(days);
}

QString HomeViewModel::messageRetentionLabel() const {
    return _records->messageRetentionLabel();
}

void HomeViewModel::startLocalRetentionScheduler() {
    _records->startLocalRetentionScheduler();
}

QCoro::Task<void> HomeViewModel::runLocalRetentionCleanup() {
    return _records->runLocalRetentionCleanup();
}

const std::optional<QString>& HomeViewModel::storageError() const {
    return _records->storageError();
}

QStringList HomeViewModel::damagedHistoryFiles() const {
    return _records->damagedHistoryFiles();
}

QCoro::Task<QString> HomeViewModel::setAsideDamagedHistory(QString path) {
    return _records->setAsideDamagedHistory(path);
}

// ---- The names of the records ----

void HomeViewModel::_clearHistoryKeys() {
    _records->clearKeys();
    _webVisitors->clearRecordName();
    _sender->forgetRecordName();
    _marks->clearRecordName();
}

// ---- Clear, delete, restore ----

QCoro::Task<void> HomeViewModel::clearDirectHistory(QString accountId) {
    markDirectRead(accountId);
    _state.directMessages.remove(accountId);
    QPointer<HomeViewModel> self(this);
    auto save = _records->saveDirectMessages();
    co_await std::move(save);
    if (self) {
        notifyListeners();
    }
}

QCoro::Task<void> HomeViewModel::clearGroupHistory(QString groupId) {
    markGroupRead(groupId);
    _state.groupMessages.remove(groupId);
    QPointer<HomeViewModel> self(this);
    auto save = _records->saveGroupMessages();
    co_await std::move(save);
    if (self) {
        notifyListeners();
    }
}

QCoro::Task<void> HomeViewModel::clearSupportHistory() {
    // The greeting comes back only with the next load of the account.
    _state.supportMessages.clear();
    QPointer<HomeViewModel> self(this);
    auto save = _records->saveSupportMessages();
    co_await std::move(save);
    if (self) {
        notifyListeners();
    }
}

QCoro::Task<void> HomeViewModel::deleteDirectChat(QString accountId) {
    _state.hiddenDirectChats.insert(accountId);
    markDirectRead(accountId);
    auto clear = clearDirectHistory(accountId);
    co_await std::move(clear);
}

QCoro::Task<void> HomeViewModel::deleteGroupChat(QString groupId) {
    _state.hiddenGroupChats.insert(groupId);
    markGroupRead(groupId);
    auto clear = clearGroupHistory(groupId);
    co_await std::move(clear);
}

QCoro::Task<void> HomeViewModel::deleteSupportChat() {
    _state.supportChatHidden = true;
    auto clear = clearSupportHistory();
    co_await std::move(clear);
}

void HomeViewModel::restoreDirectChat(const QString& accountId) {
    if (_state.hiddenDirectChats.remove(accountId)) {
        notifyListeners();
    }
}

void HomeViewModel::restoreGroupChat(const QString& groupId) {
    if (_state.hiddenGroupChats.remove(groupId)) {
        notifyListeners();
    }
}

void HomeViewModel::restoreSupportChat() {
    if (_state.supportChatHidden) {
        _state.supportChatHidden = false;
        notifyListeners();
    }
}

void HomeViewModel::restoreExternalChat(const QString& conversationId) {
    if (_state.hiddenExternalChats.remove(conversationId)) {
        notifyListeners();
    }
}

bool HomeViewModel::isDirectChatHidden(const QString& accountId) const {
    return _state.hiddenDirectChats.contains(accountId);
}

bool HomeViewModel::isGroupChatHidden(const QString& groupId) const {
    return _state.hiddenGroupChats.contains(groupId);
}

bool HomeViewModel::isExternalChatHidden(const QString& conversationId) const {
    return _state.hiddenExternalChats.contains(conversationId);
}

QCoro::Task<void> HomeViewModel::flushWrites() {
    return _records->flushWrites();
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
