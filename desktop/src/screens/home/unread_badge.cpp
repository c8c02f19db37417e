/*
 * Draws the unread count as a pill anchored at its right edge, restoring the painter's state
 * afterwards, and returns an empty rectangle when there is nothing to draw.
 */
#include "screens/home/unread_badge.hpp"

#include <QFontMetrics>
#include <QPainter>
#include <QPainterPath>

#include "core/theme.hpp"
#include <algorithm>

namespace tav {

QString unreadBadgeText(int count) {
    return count >= 100 ? QStringLiteral("99+") : QString::number(count);
}

QRect paintUnreadBadge(QPainter& painter, int right, int centerY, int count, bool compact) {
    if (count <= 0) {
        return {};
    }
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    QFont font = painter.font();
    font.setPixelSize(compact ? 10 : 11);
    font.setBold(true);
    painter.setFont(font);
    const QString text = unreadBadgeText(count);
    const int height = compact ? 16 : 20;
    // Never narrower than high: a 7 px digit gives 7 + 12 = 19, raised to 20, hence a circle.
    const int width =
        std::max(height, QFontMetrics(font).horizontalAdvance(text) + (compact ? 8 : 12));
    const QRect box(right - width, centerY - height / 2, width, height);
    QPainterPath pill;
    // Inset by half the 1.5 px pen, so the outline stays inside the returned box.
    pill.addRoundedRect(QRectF(box).adjusted(0.75, 0.75, -0.75, -0.75), height / 2.0, height / 2.0);
    painter.setPen(QPen(Qt::white, 1.5));
    painter.setBrush(VornTheme::current().badge);
    painter.drawPath(pill);
    painter.setPen(Qt::white);
    painter.drawText(box, Qt::AlignCenter, text);
    painter.restore();
    return box;
}

} // namespace tav
