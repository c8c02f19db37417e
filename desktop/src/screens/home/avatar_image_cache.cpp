#include "screens/home/avatar_image_cache.hpp"

#include <QImage>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QUrl>

namespace tav {

namespace {
// Avatars are small pictures; anything larger is not one.
constexpr qint64 kAvatarDownloadLimit = 8 * 1024 * 1024;
constexpr int kAvatarTimeoutMs = 30000;
} // namespace

AvatarImageCache::AvatarImageCache(QObject* parent)
    : QObject(parent), _network(new QNetworkAccessManager(this)) {}

QPixmap AvatarImageCache::image(const QString& url) {
    if (const auto it = _images.constFind(url); it != _images.cend()) {
        return it.value();
    }
    if (url.isEmpty() || _requested.contains(url)) {
        return {};
    }
    _requested.insert(url);
    const QUrl address(url);
    const QString scheme = address.scheme().toLower();
    if (scheme != QStringLiteral("https") && scheme != QStringLiteral("http")) {
        return {};
    }
    QNetworkRequest request(address);
    request.setTransferTimeout(kAvatarTimeoutMs);
    QNetworkReply* reply = _network->get(request);
    connect(reply, &QNetworkReply::downloadProgress, reply, [reply](qint64 received, qint64) {
        if (received > kAvatarDownloadLimit) {
            reply->abort();
        }
    });
    connect(reply, &QNetworkReply::finished, this, [this, reply, url] {
        reply->deleteLater();
        if (reply->error() != QNetworkReply::NoError) {
            return;
        }
        QImage picture;
        if (!picture.loadFromData(reply->readAll())) {
            return;
        }
        _images.insert(url, QPixmap::fromImage(std::move(picture)));
        emit loaded(url);
    });
    return {};
}

} // namespace tav
