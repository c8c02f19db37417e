#include "data/chat_attachment_downloader.hpp"

#include "core/async.hpp"
#include "core/errors.hpp"
#include "core/json_reader.hpp"
#include "data/models.hpp"
#include "platform/http_client.hpp"

#include <QCoreApplication>
#include <QHash>
#include <QMetaObject>
#include <QNetworkRequest>
#include <QRegularExpression>
#include <coroutine>
#include <exception>
#include <nlohmann/json.hpp>
#include <vector>

namespace tav {

using namespace std::chrono_literals;

namespace {

QString msg(const char* utf8) {
    return QString::fromUtf8(utf8);
}

// A GET that carries nothing of the session: no cookies, no cached credentials. Redirects are
// never followed by the client, so the answer comes from this address or not at all.
QNetworkRequest bareGet(const QUrl& url) {
    QNetworkRequest request(url);
    request.setAttribute(QNetworkRequest::CookieLoadControlAttribute, QNetworkRequest::Manual);
    request.setAttribute(QNetworkRequest::CookieSaveControlAttribute, QNetworkRequest::Manual);
    request.setAttribute(QNetworkRequest::AuthenticationReuseAttribute, QNetworkRequest::Manual);
    return request;
}

// The body of a GET that answered 200 with `minBytes`..`maxBytes` bytes; every other outcome,
// a transport failure and a time-out included, is VornApiException(`failure`).
QCoro::Task<QByteArray> fetch(HttpClient* http, QUrl url, std::chrono::milliseconds timeout,
                              qint64 maxBytes, QString failure) {
    HttpResponse response;
    bool transportFailed = false;
    try {
        // A body over the bound is cut off as it arrives, never buffered whole.
        auto task = http->send(bareGet(url), "GET", QByteArray(), timeout, maxBytes);
        response = co_await std::move(task);
    } catch (const std::exception&) {
        transportFailed = true;
    }
    if (transportFailed) {
        throw VornApiException(failure);
    }
    if (response.status != 200 || response.body.isEmpty() || response.body.size() > maxBytes) {
        throw VornApiException(failure, response.status);
    }
    co_return std::move(response.body);
}

} // namespace

namespace detail {

// One download of one file, shared by everyone who asks for it while it runs or afterwards.
struct DownloadEntry {
    bool done = false;
    QByteArray result;
    std::exception_ptr error;
    std::vector<std::coroutine_handle<>> waiters;
    quint64 lastUse = 0;
};

struct AttachmentDownloadCache {
    QHash<QString, std::shared_ptr<DownloadEntry>> entries;
    qint64 budget = 0;
    qint64 bytes = 0;
    quint64 clock = 0;

    // Records the outcome, keeps a success within the budget, forgets a failure, and wakes the
    // waiters from the event loop (never from inside this frame).
    void finish(const QString& key, const std::shared_ptr<DownloadEntry>& entry) {
        entry->done = true;
        const auto it = entries.constFind(key);
        const bool listed = it != entries.constEnd() && it.value() == entry;
        if (listed && entry->error) {
            entries.remove(key);
        } else if (listed) {
            entry->lastUse = ++clock;
            bytes += entry->result.size();
            evictBeyondBudget();
        }
        for (std::coroutine_handle<> waiter : std::exchange(entry->waiters, {})) {
            if (QCoreApplication::instance()) {
                QMetaObject::invokeMethod(
                    QCoreApplication::instance(), [waiter] { waiter.resume(); },
                    Qt::QueuedConnection);
            } else {
                waiter.resume();
            }
        }
    }

    void evictBeyondBudget() {
        while (bytes > budget) {
            auto oldest = entries.end();
            for (auto it = entries.begin(); it != entries.end(); ++it) {
                if (it.value()->done &&
                    (oldest == entries.end() || it.value()->lastUse < oldest.value()->lastUse)) {
                    oldest = it;
                }
            }
            if (oldest == entries.end()) {
                return;
            }
            bytes -= oldest.value()->result.size();
            entries.erase(oldest);
        }
    }
};

} // namespace detail

namespace {

using detail::AttachmentDownloadCache;
using detail::DownloadEntry;

struct EntryAwaiter {
    DownloadEntry* entry;
    bool await_ready() const noexcept { return entry->done; }
    void await_suspend(std::coroutine_handle<> handle) { entry->waiters.push_back(handle); }
    void await_resume() const noexcept {}
};

// Runs one shared download to its end; the outcome goes to the entry, never to a caller.
// Only values owned by this frame are touched after the request, so the downloader may go
// away meanwhile (the HTTP client must not).
QCoro::Task<void> runDownload(std::shared_ptr<AttachmentDownloadCache> cache,
                              std::shared_ptr<DownloadEntry> entry, QString key, HttpClient* http,
                              QUrl url, qint64 expectedSize, ChatAttachmentEncryption record,
                              QString ownAccountId, QString ownPrivateKey) {
    try {
        auto task = fetch(http, url, 180s, ChatAttachmentDownloader::kMaxFileSize + 16,
                          msg("加密文件下载失败"));
        const QByteArray encrypted = co_await std::move(task);
        if (record.version() == 1) {
            entry->result = ChatAttachmentCrypto::decryptVisitor(encrypted, record, ownAccountId,
                                                                 ownPrivateKey);
        } else {
            entry->result = ChatAttachmentCrypto::decrypt(encrypted, record);
            if (entry->result.size() != expectedSize) {
                entry->result.clear();
                throw FormatError(msg("加密文件大小不正确"));
            }
        }
    } catch (...) {
        entry->error = std::current_exception();
    }
    cache->finish(key, entry);
}

QCoro::Task<QByteArray> awaitEntry(std::shared_ptr<DownloadEntry> entry) {
    co_await EntryAwaiter{entry.get()};
    if (entry->error) {
        std::rethrow_exception(entry->error);
    }
    // A copy (shared, not duplicated): co_return may move from what it is given, and the
    // entry's bytes belong to the cache and to every other waiter.
    QByteArray result = entry->result;
    co_return result;
}

} // namespace

ChatAttachmentDownloader::ChatAttachmentDownloader(QUrl nodeBaseUrl, HttpClient& http,
                                                   qint64 cacheBudgetBytes)
    : _nodeBaseUrl(std::move(nodeBaseUrl)), _http(&http),
      _cache(std::make_shared<AttachmentDownloadCache>()) {
    _cache->budget = cacheBudgetBytes;
}

ChatAttachmentDownloader::~ChatAttachmentDownloader() = default;

QUrl ChatAttachmentDownloader::checkedUploadUrl(const QUrl& nodeBaseUrl, const QString& url) {
    static const QRegularExpression uploadPath(QStringLiteral("^/uploads/[0-9a-f]{32}$"));
    const QUrl parsed(url, QUrl::StrictMode);
    const bool sameOrigin = isSameOrigin(parsed, nodeBaseUrl);
    // User info would put credentials on the request; the upload store never needs them.
    if (!sameOrigin || !parsed.userInfo().isEmpty() || parsed.hasQuery() || parsed.hasFragment() ||
        !uploadPath.match(parsed.path(QUrl::FullyEncoded)).hasMatch()) {
        throw FormatError(msg("文件地址无效"));
    }
    return parsed;
}

QCoro::Task<QByteArray> ChatAttachmentDownloader::downloadEncrypted(QString url,
                                                                    qint64 expectedSize,
                                                                    ChatAttachmentEncryption key,
                                                                    QString ownAccountId,
                                                                    QString ownPrivateKey) {
    if (ownPrivateKey.isEmpty()) {
        throw FormatError(msg("加密文件无法解密"));
    }
    const QUrl target = checkedUploadUrl(_nodeBaseUrl, url);
    const QString cacheKey =
        ownAccountId.toLower() + u'|' + url + u'|' + QString::fromUtf8(json::dump(key.toJson()));

    std::shared_ptr<DownloadEntry> entry = _cache->entries.value(cacheKey);
    if (entry) {
        entry->lastUse = ++_cache->clock;
    } else {
        entry = std::make_shared<DownloadEntry>();
        entry->lastUse = ++_cache->clock;
        _cache->entries.insert(cacheKey, entry);
        detach(runDownload(_cache, entry, cacheKey, _http, target, expectedSize, std::move(key),
                           std::move(ownAccountId), std::move(ownPrivateKey)));
    }
    auto waiting = awaitEntry(std::move(entry));
    co_return co_await std::move(waiting);
}

QCoro::Task<QByteArray> ChatAttachmentDownloader::downloadPlain(QString url) {
    const QUrl target = checkedUploadUrl(_nodeBaseUrl, url);
    auto task = fetch(_http, target, 30s, kMaxFileSize, msg("文件下载失败"));
    co_return co_await std::move(task);
}

QCoro::Task<QByteArray> ChatAttachmentDownloader::download(ChatAttachment attachment,
                                                           QString ownAccountId,
                                                           QString ownPrivateKey) {
    if (attachment.encryption()) {
        auto task = downloadEncrypted(attachment.url(), attachment.size(), *attachment.encryption(),
                                      std::move(ownAccountId), std::move(ownPrivateKey));
        co_return co_await std::move(task);
    }
    auto task = downloadPlain(attachment.url());
    co_return co_await std::move(task);
}

void ChatAttachmentDownloader::clear() {
    _cache->entries.clear();
    _cache->bytes = 0;
}

qint64 ChatAttachmentDownloader::cachedBytes() const {
    return _cache->bytes;
}

int ChatAttachmentDownloader::cachedFiles() const {
    int count = 0;
    for (const auto& entry : _cache->entries) {
        count += entry->done ? 1 : 0;
    }
    return count;
}

} // namespace tav
