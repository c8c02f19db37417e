// The assistant conversation and the web visitor conversations.

#include "features/home/home_view_model.hpp"

#include "data/vorn_api.hpp"

#include <QPointer>

namespace tav {

QCoro::Task<void> HomeViewModel::refreshSupportMessages(bool notify) {
    if (!_isRegistered || !_identity || _refreshingSupport) {
        co_return;
    }
    QPointer<HomeViewModel> self(this);
    const int generation = _generation;
    _refreshingSupport = true;
    try {
        auto fetch = _api.supportMessages();
        const QList<SupportServerMessage> fetched = co_await std::move(fetch);
        if (!self) {
            co_return;
        }
        if (_generation != generation || !_identity) {
            _refreshingSupport = false;
            co_return;
        }
        QSet<QString> known;
        for (const ChatEntry& entry : std::as_const(_supportMessages)) {
            if (!entry.messageId().isEmpty()) {
                known.insert(entry.messageId());
            }
        }
        // Before the first load every operator reply is old news.
        bool operatorReplied = false;
        if (_supportLoaded) {
            for (const SupportServerMessage& message : fetched) {
                if (message.sender() == QStringLiteral("admin") &&
                    !known.contains(message.messageId())) {
                    operatorReplied = true;
                    break;
                }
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
        _supportMessages = std::move(entries);
        _supportLoaded = true;
        auto save = _saveSupportMessages();
        co_await std::move(save);
        if (!self) {
            co_return;
        }
        if (operatorReplied) {
            auto notice =
                _notifyIncoming(QStringLiteral("点击查看"), QStringLiteral("收到Tavelin助手信息"));
            co_await std::move(notice);
            if (!self) {
                co_return;
            }
        }
        if (notify) {
            notifyListeners();
        }
        _refreshingSupport = false;
    } catch (...) {
        if (self) {
            _refreshingSupport = false;
        }
        throw;
    }
}

QCoro::Task<void> HomeViewModel::refreshExternalData() {
    // NOT BUILT YET: share links and visitor conversations come with the visitor work.
    co_return;
}

QCoro::Task<void> HomeViewModel::refreshExternalConversations(bool quiet) {
    // NOT BUILT YET: see refreshExternalData.
    co_return;
}

QCoro::Task<void> HomeViewModel::refreshActiveExternalCall() {
    // NOT BUILT YET: visitor calls come with the visitor call work.
    co_return;
}

} // namespace tav
