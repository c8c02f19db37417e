/*
 * Serves avatar pictures by URL from memory and downloads missing ones from the node's origin.
 * image answers at once, with a null pixmap while nothing is stored, and starts the download on
 * the first request. _fetch then stores the decoded picture and emits loaded, which whenLoaded
 * turns into a one-time callback.
 */
#include "common/avatar_image_cache.hpp"

#include "core/async.hpp"
#include "platform/http_client.hpp"

#include <QBuffer>
#include <QImage>
#include <QImageReader>
#include <QPointer>
#include <QUrl>

#include <memory>

namespace tav {

namespace {
// Avatars are small pictures; anything larger is not one.
constexpr qint64 kAvatarDownloadLimit = 8 * 1024 * 1024;
constexpr std::chrono::milliseconds kAvatarTimeout{30000};

// The picture read at most AvatarImageCache::kMaxSide pixels on its longer side: avatars show
// small, and a large picture is never decoded whole. Null when the bytes are no picture.
QImage decodeAvatar(const QByteArray& bytes) {
    QBuffer buffer;
    buffer.setData(bytes);
    buffer.open(QIODevice::ReadOnly);
    QImageReader reader(&buffer);
    reader.setAutoTransform(true);
    QSize size = reader.size();
    // size describes the stored pixels, before the automatic rotation; swapping the sides gives
    // the size as shown.
    if (reader.transformation() & QImageIOHandler::TransformationRotate90) {
        size.transpose();
    }
    if (size.isValid() && std::max(size.width(), size.height()) > AvatarImageCache::kMaxSide) {
        QSize scaled = size.scaled(AvatarImageCache::kMaxSide, AvatarImageCache::kMaxSide,
                                   Qt::KeepAspectRatio);
        // The scaled size applies before the rotation, so the sides are swapped back.
        if (reader.transformation() & QImageIOHandler::TransformationRotate90) {
            scaled.transpose();
        }
        // A very long, thin picture could round to a side of 0; each side stays at least 1.
        reader.setScaledSize(scaled.expandedTo(QSize(1, 1)));
    }
    return reader.read();
}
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
    // Marked before the address check and the download, so repeated calls, as from repainting,
    // start no second fetch, and a refused or failed URL is not retried.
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

void AvatarImageCache::whenLoaded(const QString& url, QObject* context,
                                  std::function<void(QPixmap)> done) {
    // A picture already stored reaches the callback before this method returns.
    if (const QPixmap picture = image(url); !picture.isNull()) {
        done(picture);
        return;
    }
    // The slot must disconnect itself, but its handle exists only once connect returns, so both
    // share it through this pointer.
    auto connection = std::make_shared<QMetaObject::Connection>();
    *connection = connect(this, &AvatarImageCache::loaded, context,
                          [this, url, connection, done = std::move(done)](const QString& arrived) {
                              if (arrived == url) {
                                  disconnect(*connection);
                                  done(_images.value(url));
                              }
                          });
}

QCoro::Task<void> AvatarImageCache::_fetch(QString url) {
    // The cache may be destroyed during the download; this turns null then, and members stay
    // untouched after the wait.
    QPointer<AvatarImageCache> self(this);
    // The whole download is bounded in time and size; a failure leaves the row its icon.
    auto get =
        _http->send(QNetworkRequest(QUrl(url)), "GET", {}, kAvatarTimeout, kAvatarDownloadLimit);
    const HttpResponse response = co_await std::move(get);
    if (!self || response.status != 200) {
        co_return;
    }
    QImage picture = decodeAvatar(response.body);
    if (picture.isNull()) {
        co_return;
    }
    // Stored before the signal, because the slot in whenLoaded reads the picture from _images.
    _images.insert(url, QPixmap::fromImage(std::move(picture)));
    emit loaded(url);
}

} // namespace tav
