#pragma once

#include <QCoroTask>
#include <QHash>
#include <QObject>
#include <QPixmap>
#include <QSet>
#include <QUrl>

#include <functional>

namespace tav {

class HttpClient;

// Pictures behind avatar URLs, fetched once each and kept for the life of the cache. A URL
// that fails to load stays without a picture: the row keeps its icon. Only pictures on the
// node's own origin are fetched: an address elsewhere would tell a third party who looks at
// whom, so it stays without a picture too.
class AvatarImageCache : public QObject {
    Q_OBJECT
public:
    // Pictures are kept at most this many pixels on their longer side (the largest avatar
    // shown, 110, at twice the pixel density, with room to spare).
    static constexpr int kMaxSide = 256;

    // Without a node address nothing is fetched.
    explicit AvatarImageCache(QUrl nodeBaseUrl = {}, QObject* parent = nullptr);

    // The picture when it has arrived; starts fetching it otherwise.
    QPixmap image(const QString& url);
    // Calls `done` with the picture at once when it is here, else once it arrives (never when
    // it cannot be had, nor after `context` is gone).
    void whenLoaded(const QString& url, QObject* context, std::function<void(QPixmap)> done);

signals:
    void loaded(const QString& url);

private:
    QCoro::Task<void> _fetch(QString url);

    QUrl _nodeBaseUrl;
    HttpClient* _http = nullptr;
    QHash<QString, QPixmap> _images;
    QSet<QString> _requested;
};

} // namespace tav
