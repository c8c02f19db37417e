// The assistant conversation: the node keeps it, the operator's replies raise a notice.

#include "data/vorn_api.hpp"
#include "features/home/conversation_records.hpp"
#include "features/home/home_view_model.hpp"

#include <QPointer>

namespace tav {

QCoro::Task<void> HomeViewModel::refreshSupportMessages(bool notify) {
    if (!_state.isRegistered || !_state.identity || _state.refreshingSupport) {
        co_return;
    }
    QPointer<HomeViewModel> self(this);
    const int generation = _state.generation;
    _state.refreshingSupport = true;
    try {
        auto fetch = _api.supportMessages();
        const QList<SupportServerMessage> fetched = co_await std::move(fetch);
        if (!self) {
            co_return;
        }
        if (_state.generation != generation || !_state.identity) {
            _state.refreshingSupport = false;
            co_return;
        }
        // Before the first load every operator reply is old news. Replies are remembered
        // apart from the stored conversation: retention prunes it and the user may clear it,
        // while the node still holds the replies.
        for (const ChatEntry& entry : std::as_const(_state.supportMessages)) {
            if (!entry.messageId().isEmpty()) {
                _announcedSupportReplies.insert(entry.messageId());
            }
        }
        bool operatorReplied = false;
        for (const SupportServerMessage& message : fetched) {
            if (message.sender() != QStringLiteral("admin") ||
                _announcedSupportReplies.contains(message.messageId())) {
                continue;
            }
            _announcedSupportReplies.insert(message.messageId());
            // A reply the retention period already removes is not news either.
            if (_state.supportLoaded && !_records->expiredOnArrival(message.createdAt())) {
                operatorReplied = true;
            }
        }
        // The node's copy is the conversation: local-only entries (the greeting) give way.
        QList<ChatEntry> entries;
        entries.reserve(fetched.size());
        for (const SupportServerMessage& message : fetched) {
            entries.append(ChatEntry({.messageId = message.messageId(),
                                      .text = message.text(),
                                      .fromMe = message.sender() == QStringLiteral("user"),
                                      .sentAt = message.createdAt()}));
        }
        _state.supportMessages = std::move(entries);
        _state.supportLoaded = true;
        auto save = _records->saveSupportMessages();
        co_await std::move(save);
        if (!self) {
            co_return;
        }
        if (operatorReplied) {
            auto notice = _unread->notifyIncoming(QStringLiteral("点击查看"),
                                                  QStringLiteral("收到Tavelin助手信息"));
            co_await std::move(notice);
            if (!self) {
                co_return;
            }
        }
        if (notify) {
            notifyListeners();
        }
        _state.refreshingSupport = false;
    } catch (...) {
        if (self) {
            _state.refreshingSupport = false;
        }
        throw;
    }
}

} // namespace tav
