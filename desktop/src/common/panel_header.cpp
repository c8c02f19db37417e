/*
 * Builds a header strip of a title over a muted subtitle, coloured from the current theme. The
 * constructor creates the labels once and fills them through setTexts, which later changes use as
 * well.
 */
#include "common/panel_header.hpp"

#include "core/theme.hpp"
#include "widgets/plain_text.hpp"

#include <QLabel>
#include <QVBoxLayout>

namespace tav {

DesktopPanelHeader::DesktopPanelHeader(const QString& title, const QString& subtitle,
                                       QWidget* parent)
    : QWidget(parent) {
    setObjectName(QStringLiteral("desktop-panel-header"));
    // A plain QWidget subclass paints no style sheet background without this attribute.
    setAttribute(Qt::WA_StyledBackground);
    const VornTheme& theme = VornTheme::current();
    // The selector names this object, so the child labels do not inherit the border.
    setStyleSheet(QStringLiteral("#desktop-panel-header { background: %1;"
                                 " border-bottom: 1px solid %2; }")
                      .arg(theme.surface.name(), theme.cardBorder.name()));
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(24, 16, 24, 14);
    column->setSpacing(3);
    _title = plainLabel();
    _title->setObjectName(QStringLiteral("panel-title"));
    _title->setStyleSheet(QStringLiteral("font-size: 18px; font-weight: 700; color: %1;")
                              .arg(theme.titleForeground.name()));
    _subtitle = plainLabel();
    _subtitle->setObjectName(QStringLiteral("panel-subtitle"));
    _subtitle->setProperty("role", "muted");
    _subtitle->setTextInteractionFlags(Qt::TextSelectableByMouse);
    column->addWidget(_title);
    column->addWidget(_subtitle);
    // Runs after the labels have joined the layout: showing a label that has no parent would open
    // it as its own window.
    setTexts(title, subtitle);
}

void DesktopPanelHeader::setTexts(const QString& title, const QString& subtitle) {
    _title->setText(title);
    _subtitle->setText(subtitle);
    // A hidden label takes no room, so the title stands alone without a gap.
    _subtitle->setVisible(!subtitle.isEmpty());
}

} // namespace tav
