/*
 * Lays out a fixed-height bar with an optional back button, a title that takes the spare width,
 * and actions added after it. It paints its own background and bottom line, reading the theme at
 * each repaint, while the title and arrow colours are set once at construction.
 */
#include "screens/contacts/contact_page_bar.hpp"

#include "core/theme.hpp"
#include "widgets/icons.hpp"
#include "widgets/plain_text.hpp"

#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QToolButton>

namespace tav {

ContactPageBar::ContactPageBar(const QString& title, std::function<void()> onBack, QWidget* parent)
    : QWidget(parent) {
    const VornTheme& theme = VornTheme::current();
    setFixedHeight(56);
    _row = new QHBoxLayout(this);
    // With the arrow the margin is smaller because the button brings its own: 8 + (36 - 20) / 2
    // puts the icon at 16.
    _row->setContentsMargins(onBack ? 8 : 20, 0, 12, 0);
    _row->setSpacing(6);
    if (onBack) {
        auto* back = new QToolButton;
        back->setObjectName(QStringLiteral("contact-page-back"));
        back->setIcon(
            tintedIcon(QStringLiteral(":/assets/icons/arrow_back.svg"), theme.titleForeground, 20));
        back->setIconSize(QSize(20, 20));
        back->setAutoRaise(true);
        back->setFixedSize(36, 36);
        back->setToolTip(QStringLiteral("返回"));
        back->setAccessibleName(QStringLiteral("返回"));
        back->setCursor(Qt::PointingHandCursor);
        // The callback is moved into the connection, so onBack must not be tested or called after
        // this point.
        connect(back, &QToolButton::clicked, this, [onBack = std::move(onBack)] { onBack(); });
        _row->addWidget(back);
    }
    _title = plainLabel(title);
    _title->setObjectName(QStringLiteral("contact-page-title"));
    _title->setTextFormat(Qt::PlainText);
    _title->setStyleSheet(QStringLiteral("font-size: 16px; font-weight: 700; color: %1;")
                              .arg(theme.titleForeground.name()));
    // Ignoring the label's size hint keeps a long title from forcing the page wider; the stretch
    // below gives it what is left.
    _title->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    _row->addWidget(_title, 1);
}

void ContactPageBar::paintEvent(QPaintEvent*) {
    const VornTheme& theme = VornTheme::current();
    QPainter painter(this);
    painter.fillRect(rect(), theme.surface);
    // Painted after the background, which would otherwise cover this one pixel line.
    painter.fillRect(QRect(0, height() - 1, width(), 1), theme.cardBorder);
}

void ContactPageBar::addAction(QWidget* action) {
    // Actions land to the right of the title in the order they are added, and the layout makes the
    // bar their parent.
    _row->addWidget(action);
}

} // namespace tav
