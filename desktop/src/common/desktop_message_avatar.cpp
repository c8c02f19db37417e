/*
 * Draws round avatars, both as a widget and for callers that bring their own painter. A picture
 * decoded from bytes wins over the one behind an address, and the person icon stands in while
 * neither is there. Asking the image cache during a paint is what starts a fetch; its loaded
 * signal then causes the repaint that shows the result. Cropped pictures and tinted icons sit in
 * function-level static caches shared between callers, so painting has to stay on the GUI thread.
 */
#include "common/desktop_message_avatar.hpp"

#include "common/avatar_image_cache.hpp"
#include "core/theme.hpp"
#include "widgets/icons.hpp"

#include <QCache>
#include <QHash>
#include <QPainter>
#include <QPainterPath>
#include <QtMath>

namespace tav {

namespace {

// Pictures already cut to their circle, by source picture, size and pixel ratio.
QCache<QString, QPixmap>& roundCache() {
    // The limit counts bytes at four per pixel: a 36 wide avatar at ratio 2 costs 72 x 72 x 4 =
    // 20736, so about 202 of them fit before the least recently used are dropped.
    static QCache<QString, QPixmap> cache(4 * 1024 * 1024);
    return cache;
}

QPixmap roundPicture(const QPixmap& picture, int side, qreal ratio) {
    // cacheKey() changes when a pixmap's contents change, so a replaced picture does not get the
    // old crop.
    const QString key = QString::number(picture.cacheKey()) + QLatin1Char('|') +
                        QString::number(side) + QLatin1Char('|') + QString::number(ratio);
    if (const QPixmap* cached = roundCache().object(key)) {
        return *cached;
    }
    // Rounded up so that a fractional ratio still covers the circle: 36 at 1.1 gives 39.6, hence
    // 40 pixels.
    const int pixels = qCeil(side * ratio);
    QPixmap round(pixels, pixels);
    round.fill(Qt::transparent);
    {
        QPainter painter(&round);
        painter.setRenderHints(QPainter::Antialiasing | QPainter::SmoothPixmapTransform);
        QPainterPath circle;
        circle.addEllipse(QRectF(0, 0, pixels, pixels));
        painter.setClipPath(circle);
        const QPixmap scaled = picture.scaled(QSize(pixels, pixels), Qt::KeepAspectRatioByExpanding,
                                              Qt::SmoothTransformation);
        // The offsets are zero or negative and centre the crop: a 200 x 100 picture for 72 pixels
        // scales to 144 x 72 and is drawn at x = -36.
        painter.drawPixmap((pixels - scaled.width()) / 2, (pixels - scaled.height()) / 2, scaled);
    }
    // Set after the painter has ended, because the drawing above works in device pixels.
    round.setDevicePixelRatio(ratio);
    // The cache owns the copy and may delete it at once if it costs too much, so the local pixmap
    // is returned instead.
    roundCache().insert(key, new QPixmap(round), pixels * pixels * 4);
    return round;
}

} // namespace

QPixmap bubbleIcon(const QString& resource, const QColor& color, int size, qreal ratio) {
    static QHash<QString, QPixmap> icons;
    const QString key = resource + QLatin1Char('|') + color.name(QColor::HexArgb) +
                        QLatin1Char('|') + QString::number(size) + QLatin1Char('|') +
                        QString::number(ratio);
    if (const auto it = icons.constFind(key); it != icons.cend()) {
        return it.value();
    }
    // A handful of icons in a handful of colours: the table stays small.
    return icons.insert(key, tintedPixmap(resource, color, size, ratio)).value();
}

void paintMessageAvatar(QPainter& painter, const QRect& rect, const QPixmap& picture) {
    const qreal ratio = painter.device() ? painter.device()->devicePixelRatioF() : 1.0;
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(Qt::NoPen);
    painter.setBrush(VornTheme::current().messageAvatarFill);
    painter.drawEllipse(rect);
    if (!picture.isNull()) {
        painter.drawPixmap(rect.topLeft(), roundPicture(picture, rect.width(), ratio));
    } else {
        // For a 36 wide rect the icon is 20. QRect::center() rounds down to 17, and the + 1 makes
        // up for it: 17 - 10 + 1 = 8 leaves 8 pixels on both sides.
        const int icon = rect.width() * 5 / 9;
        painter.drawPixmap(
            QRect(rect.center().x() - icon / 2 + 1, rect.center().y() - icon / 2 + 1, icon, icon),
            bubbleIcon(QStringLiteral(":/assets/icons/person.svg"), VornTheme::current().avatarIcon,
                       icon, ratio));
    }
    painter.restore();
}

QPixmap messageAvatarPicture(const QPixmap& decodedBytes, const QString& avatarUrl,
                             AvatarImageCache* avatars) {
    if (!decodedBytes.isNull()) {
        return decodedBytes;
    }
    if (!avatarUrl.isEmpty() && avatars) {
        return avatars->image(avatarUrl);
    }
    return {};
}

QString messageAvatarLabel(const QString& name) {
    return (name.trimmed().isEmpty() ? QStringLiteral("用户") : name) + QStringLiteral("的头像");
}

DesktopMessageAvatar::DesktopMessageAvatar(const QString& name, const QByteArray& imageBytes,
                                           const QString& avatarUrl, AvatarImageCache* avatars,
                                           QWidget* parent, int side)
    : QWidget(parent), _avatarUrl(avatarUrl), _avatars(avatars), _side(side) {
    if (!imageBytes.isEmpty()) {
        _bytesPicture.loadFromData(imageBytes);
    }
    setFixedSize(_side, _side);
    setAccessibleName(messageAvatarLabel(name));
    // Bytes that do not decode leave the pixmap null, so the address takes over. The signal
    // reports other addresses too, hence the comparison in the handler.
    if (_avatars && _bytesPicture.isNull() && !_avatarUrl.isEmpty()) {
        connect(_avatars, &AvatarImageCache::loaded, this, [this](const QString& url) {
            if (url == _avatarUrl) {
                update();
            }
        });
    }
}

QSize DesktopMessageAvatar::sizeHint() const {
    return QSize(_side, _side);
}

void DesktopMessageAvatar::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    paintMessageAvatar(painter, rect(), messageAvatarPicture(_bytesPicture, _avatarUrl, _avatars));
}

} // namespace tav
