/*
 * Renders an icon resource to a pixmap and recolours it in place; the icon variant wraps that same
 * pixmap.
 */
#include "widgets/icons.hpp"

#include <QPainter>

namespace tav {

QPixmap tintedPixmap(const QString& resource, const QColor& color, int size,
                     qreal devicePixelRatio) {
    QPixmap pixmap = QIcon(resource).pixmap(QSize(size, size), devicePixelRatio);
    if (pixmap.isNull()) {
        return pixmap;
    }
    QPainter painter(&pixmap);
    // SourceIn takes the fill's colour but keeps the alpha already there, so transparent areas
    // stay transparent.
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
