#pragma once

#include "data/chat_attachment_crypto.hpp"

#include <QByteArray>
#include <QCoroTask>
#include <QString>
#include <QUrl>
#include <memory>

namespace tav {

class ChatAttachment;
class HttpClient;
namespace detail {
struct AttachmentDownloadCache;
}

// Fetches attachment files from the node's own upload store and nowhere else. Every address
// must have the node base URL's origin and the path "/uploads/" + 32 lower-case hex digits,
// with no query, fragment or user info; anything else is refused before a request is made.
//
// Encrypted files are downloaded once per (account, address, key record): a second request
// for the same file while the first runs, or after it succeeded, gets the same bytes; a failed
// download leaves the cache so that a later request tries again. Finished files are kept up to
// a byte budget and the least recently used ones are dropped beyond it.
class ChatAttachmentDownloader {
public:
    static constexpr qint64 kDefaultCacheBudget = qint64(256) << 20;
    // The node accepts uploads of at most 50 MiB; encrypted files add the 16-byte tag.
    static constexpr qint64 kMaxFileSize = 52428800;

    // `http` is borrowed and must outlive the downloads started here.
    ChatAttachmentDownloader(QUrl nodeBaseUrl, HttpClient& http,
                             qint64 cacheBudgetBytes = kDefaultCacheBudget);
    ~ChatAttachmentDownloader();
    ChatAttachmentDownloader(const ChatAttachmentDownloader&) = delete;
    ChatAttachmentDownloader& operator=(const ChatAttachmentDownloader&) = delete;

    // The address as a URL when it names a file of the node's upload store, else
    // FormatError("文件地址无效").
    static QUrl checkedUploadUrl(const QUrl& nodeBaseUrl, const QString& url);

    // Downloads (180 s limit) and opens an encrypted attachment of `expectedSize` plain bytes.
    // Failures: FormatError "加密文件无法解密" (no own key), "文件地址无效", the record's
    // format errors and "加密文件大小不正确"; VornApiException "加密文件下载失败" for any
    // transport failure, time-out, status other than 200 or body of impossible size;
    // AuthenticationError when the file does not open.
    QCoro::Task<QByteArray> downloadEncrypted(QString url, qint64 expectedSize,
                                              ChatAttachmentEncryption key, QString ownAccountId,
                                              QString ownPrivateKey);

    // A plain file (30 s limit), not cached. VornApiException "文件下载失败" on failure.
    QCoro::Task<QByteArray> downloadPlain(QString url);

    // The bytes of an attachment: opened with its key record when it has one, else plain.
    QCoro::Task<QByteArray> download(ChatAttachment attachment, QString ownAccountId,
                                     QString ownPrivateKey);

    // Forgets every finished file (for example when the account changes). Downloads that are
    // running still reach their callers but are not kept.
    void clear();

    qint64 cachedBytes() const;
    int cachedFiles() const;

private:
    QUrl _nodeBaseUrl;
    HttpClient* _http;
    std::shared_ptr<detail::AttachmentDownloadCache> _cache;
};

} // namespace tav
