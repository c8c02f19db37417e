// The assistant conversation and the web visitor conversations.

#include "features/home/home_view_model.hpp"

#include "core/errors.hpp"
#include "data/chat_attachment_downloader.hpp"
#include "data/vorn_api.hpp"

#include <QPointer>

namespace tav {

// Replaces the assistant conversation with the node's copy, saves it and raises at most one notice
// for operator replies. _refreshingSupport lets one run through at a time. It is held across the
// save and the notice, so each exit with a live object has to clear it; a failed fetch clears it
// too and is then rethrown to the caller.
QCoro::Task<void> HomeViewModel::refreshSupportMessages(bool notify) {
    if (!_isRegistered || !_identity || _refreshingSupport) {
        co_return;
    }
    // The object can be destroyed while a coroutine is suspended, so this pointer is tested after
    // each co_await before a member is touched. A changed _generation means the answer belongs to
    // a state the model has since left, and it is dropped.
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
        // Before the first load every operator reply is old news. Replies are remembered
        // apart from the stored conversation: retention prunes it and the user may clear it,
        // while the node still holds the replies.
        for (const ChatEntry& entry : std::as_const(_supportMessages)) {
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
            // Recorded even when no notice follows, so replies seen on the first load stay quiet
            // on the next one, and an id that occurs twice in one answer counts once.
            _announcedSupportReplies.insert(message.messageId());
            // A reply the retention period already removes is not news either.
            if (_supportLoaded && !_expiredOnArrival(message.createdAt())) {
                // A flag and not a count: three new replies still give one notice.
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
        _supportMessages = std::move(entries);
        // Set after the loop above, which reads it to recognise the first load.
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

// Without an identity or encryption details this throws before a download is started; later
// failures go to the caller.
QCoro::Task<QByteArray> HomeViewModel::decryptExternalAttachment(ChatAttachment attachment) {
    if (!_identity || !attachment.encryption()) {
        throw FormatError(QStringLiteral("加密文件无法解密"));
    }
    auto download = _attachments->downloadEncrypted(
        attachment.url(), attachment.size(), *attachment.encryption(),
        _identity->vornId().toLower(), _identity->privateKey());
    co_return co_await std::move(download);
}

QCoro::Task<QByteArray> HomeViewModel::downloadPlainAttachment(QString url) {
    auto download = _attachments->downloadPlain(std::move(url));
    co_return co_await std::move(download);
}

} // namespace tav
