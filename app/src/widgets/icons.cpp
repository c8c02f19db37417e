#include "widgets/icons.hpp"

#include <QHash>
#include <QPainter>

namespace tav {

namespace {

// One icon per resource for the whole run. The icon engine keeps every picture it draws in the
// process's pixmap cache under the icon's own key, so an icon made anew for each picture (every
// repaint of an avatar) left one more picture there each time, until the cache was full.
const QIcon& sharedIcon(const QString& resource) {
    static QHash<QString, QIcon> icons;
    auto it = icons.find(resource);
    if (it == icons.end()) {
        it = icons.insert(resource, QIcon(resource));
    }
    return it.value();
}

} // namespace

QPixmap tintedPixmap(const QString& resource, const QColor& color, int size,
                     qreal devicePixelRatio) {
    // A copy: painting on it leaves the engine's cached picture as it was.
    QPixmap pixmap = sharedIcon(resource).pixmap(QSize(size, size), devicePixelRatio);
    if (pixmap.isNull()) {
        return pixmap;
    }
    QPainter painter(&pixmap);
    painter.setCompositionMode(QPainter::CompositionMode_SourceIn);
    // Logical coordinates: the painter already scales by the pixmap's pixel ratio.
    painter.fillRect(QRectF(0, 0, size, size), color);
    painter.end();
    return pixmap;
}

QIcon tintedIcon(const QString& resource, const QColor& color, int size) {
    return QIcon(tintedPixmap(resource, color, size));
}

} // namespace tav
