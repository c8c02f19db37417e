/*
 * Hands out avatar pictures by URL, downloading each at most once. image() answers at once from
 * _images, or returns a null pixmap and starts _fetch, which stores the decoded picture and then
 * emits loaded so that callers can ask again.
 */
#include "screens/home/avatar_image_cache.hpp"

#include "core/async.hpp"
#include "platform/http_client.hpp"

#include <QImage>
#include <QPointer>
#include <QUrl>

namespace tav {

namespace {
// Avatars are small pictures; anything larger is not one.
constexpr qint64 kAvatarDownloadLimit = 8 * 1024 * 1024;
constexpr std::chrono::milliseconds kAvatarTimeout{30000};
} // namespace

AvatarImageCache::AvatarImageCache(QUrl nodeBaseUrl, QObject* parent)
    : QObject(parent), _nodeBaseUrl(std::move(nodeBaseUrl)), _http(new HttpClient(this)) {}

QPixmap AvatarImageCache::image(const QString& url) {
    if (const auto it = _images.constFind(url); it != _images.cend()) {
        return it.value();
    }
    if (url.isEmpty() || _requested.contains(url)) {
        return {};
    }
    // Marked before the checks and the download, so a refused or failed URL is not tried again on
    // later calls.
    _requested.insert(url);
    const QUrl address(url);
    const QString scheme = address.scheme().toLower();
    if ((scheme != QStringLiteral("https") && scheme != QStringLiteral("http")) ||
        !isSameOrigin(address, _nodeBaseUrl)) {
        return {};
    }
    detach(_fetch(url));
    return {};
}

QCoro::Task<void> AvatarImageCache::_fetch(QString url) {
    QPointer<AvatarImageCache> self(this);
    // The whole download is bounded in time and size; a failure leaves the row its icon.
    auto get =
        _http->send(QNetworkRequest(QUrl(url)), "GET", {}, kAvatarTimeout, kAvatarDownloadLimit);
    const HttpResponse response = co_await std::move(get);
    // The cache may be destroyed during the wait, so `self` is tested before any member is
    // touched.
    if (!self || response.status != 200) {
        co_return;
    }
    QImage picture;
    if (!picture.loadFromData(response.body)) {
        co_return;
    }
    // Stored before the signal, so a slot calling image() finds it.
    _images.insert(url, QPixmap::fromImage(std::move(picture)));
    emit loaded(url);
}

} // namespace tav
