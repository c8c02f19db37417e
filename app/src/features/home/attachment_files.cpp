// Attachment files: sealed uploads, and downloads opened with the own key.

#include "features/home/attachment_files.hpp"

#include "core/errors.hpp"
#include "data/chat_attachment_downloader.hpp"
#include "data/vorn_api.hpp"
#include "features/home/home_state.hpp"
#include "platform/http_client.hpp"

namespace tav {

// The downloader works through the client it is given by reference, so `_http` has to exist first
// and go last. The declaration order of the two members in the class ensures both; keep `_http`
// above `_downloads`.
AttachmentFiles::AttachmentFiles(HomeState& state, VornApiClient& api)
    : _state(state), _api(api), _http(std::make_unique<HttpClient>()),
      _downloads(std::make_unique<ChatAttachmentDownloader>(api.baseUrl(), *_http)) {}

// Defined here because the header only forward-declares both pointees, and `unique_ptr` needs the
// complete types to delete them.
AttachmentFiles::~AttachmentFiles() = default;

QCoro::Task<AttachmentFiles::SealedUpload> AttachmentFiles::uploadSealedAttachment(QString fileName,
                                                                                   QString path) {
    SealedUpload uploaded;
    try {
        auto upload = _api.uploadEncryptedChatAttachment(fileName, path);
        uploaded.attachment = co_await std::move(upload);
    } catch (...) {
        // Kept instead of rethrown, so the caller finds exactly one of `attachment` and `failure`
        // set.
        uploaded.failure = std::current_exception();
    }
    co_return uploaded;
}

QCoro::Task<QByteArray> AttachmentFiles::decryptExternalAttachment(ChatAttachment attachment) {
    if (!_state.identity || !attachment.encryption()) {
        throw FormatError(QStringLiteral("加密文件无法解密"));
    }
    // The identity is read before the first suspension; nothing after it touches `_state`, whose
    // identity may be gone by then.
    auto download = _downloads->downloadEncrypted(
        attachment.url(), attachment.size(), *attachment.encryption(),
        _state.identity->vornId().toLower(), _state.identity->privateKey());
    co_return co_await std::move(download);
}

QCoro::Task<QByteArray> AttachmentFiles::downloadPlainAttachment(QString url) {
    auto download = _downloads->downloadPlain(std::move(url));
    co_return co_await std::move(download);
}

void AttachmentFiles::clear() {
    _downloads->clear();
}

void AttachmentFiles::closeDownloads() {
    _http->close();
}

} // namespace tav
