/*
 * Paints a checkable button as a sliding switch, taking its look from the checked, enabled and
 * focus states at each repaint. Clicks and toggling come from QAbstractButton.
 */
#include "common/switch_button.hpp"

#include "core/theme.hpp"

#include <QPainter>

namespace tav {

SwitchButton::SwitchButton(QWidget* parent) : QAbstractButton(parent) {
    setCheckable(true);
    setCursor(Qt::PointingHandCursor);
    setFocusPolicy(Qt::StrongFocus);
    setFixedSize(sizeHint());
}

void SwitchButton::paintEvent(QPaintEvent*) {
    const VornTheme& theme = VornTheme::current();
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    QColor track = isChecked() ? theme.accent : theme.cardBorder.darker(110);
    if (!isEnabled()) {
        track.setAlpha(110);
    }
    // The inset leaves room for the focus outline: 44 by 26 becomes 42 by 24, with a corner radius
    // of 12.
    const QRectF bounds = QRectF(rect()).adjusted(1, 1, -1, -1);
    painter.setPen(hasFocus() ? QPen(theme.accent.darker(130), 1.5) : Qt::NoPen);
    painter.setBrush(track);
    painter.drawRoundedRect(bounds, bounds.height() / 2, bounds.height() / 2);
    // The knob is 24 - 6 = 18 wide, and its left edge lies at 4 when off and at 43 - 3 - 18 = 22
    // when on.
    const qreal knob = bounds.height() - 6;
    const qreal x = isChecked() ? bounds.right() - 3 - knob : bounds.left() + 3;
    painter.setPen(Qt::NoPen);
    painter.setBrush(Qt::white);
    painter.drawEllipse(QRectF(x, bounds.top() + 3, knob, knob));
}

} // namespace tav
