#pragma once

#include <QCoroTask>
#include <QHash>
#include <QObject>
#include <QPixmap>
#include <QSet>

namespace tav {

class HttpClient;

// Pictures behind avatar URLs, fetched once each and kept for the life of the cache. A URL
// that fails to load stays without a picture: the row keeps its icon.
class AvatarImageCache : public QObject {
    Q_OBJECT
public:
    explicit AvatarImageCache(QObject* parent = nullptr);

    // The picture when it has arrived; starts fetching it otherwise.
    QPixmap image(const QString& url);

signals:
    void loaded(const QString& url);

private:
    QCoro::Task<void> _fetch(QString url);

    HttpClient* _http = nullptr;
    QHash<QString, QPixmap> _images;
    QSet<QString> _requested;
};

} // namespace tav
