#pragma once

#include "data/models.hpp"

#include <QByteArray>
#include <QCoroTask>
#include <QString>
#include <exception>
#include <memory>
#include <optional>

namespace tav {

class ChatAttachmentDownloader;
class HttpClient;
struct HomeState;
class VornApiClient;

// The files of every kind of conversation: encrypted uploads, and downloads opened with the
// account's own key through one shared, bounded cache. Downloads go through an HTTP client of
// their own: they carry no session.
class AttachmentFiles {
public:
    AttachmentFiles(HomeState& state, VornApiClient& api);
    ~AttachmentFiles();
    AttachmentFiles(const AttachmentFiles&) = delete;
    AttachmentFiles& operator=(const AttachmentFiles&) = delete;

    // The descriptor of an encrypted upload, or the failure it raised.
    struct SealedUpload {
        std::optional<ChatAttachment> attachment;
        std::exception_ptr failure;
    };
    // The file at `path` sealed with a fresh key and uploaded; the descriptor (with the key)
    // goes only inside sealed messages. Never throws: a failure is in the answer.
    QCoro::Task<SealedUpload> uploadSealedAttachment(QString fileName, QString path);

    // The plain bytes of an encrypted attachment of any conversation: downloaded once and
    // shared by every caller (kept within a byte budget), opened with the own key. A failed
    // download is forgotten so that the next request fetches again. Throws FormatError
    // "加密文件无法解密" without an unlocked identity or a key record, and the errors of
    // ChatAttachmentDownloader::downloadEncrypted.
    QCoro::Task<QByteArray> decryptExternalAttachment(ChatAttachment attachment);
    // A file without a key record from the node's upload store (30 s limit); not cached.
    QCoro::Task<QByteArray> downloadPlainAttachment(QString url);
    // The shared download cache behind decryptExternalAttachment (its accounting).
    const ChatAttachmentDownloader& downloads() const { return *_downloads; }

    // The account was locked or left: what was opened with its key goes.
    void clear();
    // Downloads still running end here and report to whoever still waits for them.
    void closeDownloads();

private:
    HomeState& _state;
    VornApiClient& _api;
    std::unique_ptr<HttpClient> _http;
    std::unique_ptr<ChatAttachmentDownloader> _downloads;
};

} // namespace tav
