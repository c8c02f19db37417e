/*
 * Paints a clickable card by hand over QAbstractButton, which supplies clicks and keyboard
 * activation. The constructor stores the icon, texts and accent, while paintEvent works out the
 * look anew from the current theme and the enabled, hovered and focused state.
 */
#include "common/action_card.hpp"

#include "core/theme.hpp"
#include "widgets/icons.hpp"

#include <QPainter>

namespace tav {

DesktopActionCard::DesktopActionCard(const QString& icon, const QString& title,
                                     const QString& subtitle, const QColor& accent, QWidget* parent)
    : QAbstractButton(parent), _icon(icon), _title(title), _subtitle(subtitle), _accent(accent) {
    setCursor(Qt::PointingHandCursor);
    setFocusPolicy(Qt::StrongFocus);
    // The texts are painted rather than set as button text, so screen readers get them from here.
    setAccessibleName(title);
    setAccessibleDescription(subtitle);
    setMinimumHeight(76);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
}

void DesktopActionCard::paintEvent(QPaintEvent*) {
    const VornTheme& theme = VornTheme::current();
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    if (!isEnabled()) {
        painter.setOpacity(0.5);
    }
    const bool hovered = underMouse() && isEnabled();
    QColor fill = hovered ? _accent : theme.surface;
    if (hovered) {
        fill.setAlphaF(0.10);
    }
    // Focus keeps the border at full accent even under the pointer; hover alone softens it to 40
    // percent.
    QColor border = hovered || hasFocus() ? _accent : theme.cardBorder;
    if (hovered && !hasFocus()) {
        border.setAlphaF(0.40);
    }
    painter.setPen(QPen(border, 1));
    painter.setBrush(fill);
    // A one-pixel pen is centred on its path, so the half-pixel inset keeps the outline within the
    // widget and on whole pixels.
    painter.drawRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), theme.cardRadius,
                            theme.cardRadius);
    const qreal ratio = devicePixelRatioF();
    const QColor ink = isEnabled() ? _accent : theme.mutedText;
    painter.drawPixmap(QRect(18, height() / 2 - 13, 26, 26), tintedPixmap(_icon, ink, 26, ratio));
    // At a width of 320 the text runs from 58 to 276, leaving 10 pixels before the arrow at 286.
    const int textLeft = 58;
    const int textRight = width() - 44;
    QFont title = font();
    title.setPixelSize(15);
    title.setBold(true);
    painter.setFont(title);
    painter.setPen(isEnabled() ? theme.titleForeground : theme.mutedText);
    // At a height of 76 the title takes y 16 to 38 and the subtitle starts at 39.
    painter.drawText(QRect(textLeft, height() / 2 - 22, textRight - textLeft, 22),
                     Qt::AlignLeft | Qt::AlignVCenter,
                     QFontMetrics(title).elidedText(_title, Qt::ElideRight, textRight - textLeft));
    QFont sub = font();
    sub.setPixelSize(12);
    painter.setFont(sub);
    painter.setPen(theme.mutedText);
    painter.drawText(QRect(textLeft, height() / 2 + 1, textRight - textLeft, 20),
                     Qt::AlignLeft | Qt::AlignVCenter,
                     QFontMetrics(sub).elidedText(_subtitle, Qt::ElideRight, textRight - textLeft));
    painter.drawPixmap(
        QRect(width() - 34, height() / 2 - 9, 18, 18),
        tintedPixmap(QStringLiteral(":/assets/icons/arrow_forward.svg"), ink, 18, ratio));
}

} // namespace tav
