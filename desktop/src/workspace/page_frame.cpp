/*
 * Wraps a page widget in a frame with a way back. The constructor builds everything once: the back
 * button goes into the page's own header row when pageHeader finds one, otherwise into a new
 * header with the title, and the page fills the rest. The button and Escape both run copies of the
 * same onBack, which therefore has to hold a callable.
 */
#include "workspace/page_frame.hpp"

#include "core/theme.hpp"
#include "navigation/page_header.hpp"
#include "widgets/icons.hpp"

#include <QHBoxLayout>
#include <QLabel>
#include <QShortcut>
#include <QToolButton>
#include <QVBoxLayout>

namespace tav {

PageFrame::PageFrame(const QString& name, const QString& title, QWidget* page,
                     std::function<void()> onBack, QWidget* parent)
    : QWidget(parent), _name(name), _page(page) {
    const VornTheme& theme = VornTheme::current();
    setObjectName(QStringLiteral("content-page"));
    // A plain QWidget subclass paints no style sheet background without this attribute.
    setAttribute(Qt::WA_StyledBackground);
    setAccessibleName(title);

    _back = new QToolButton;
    _back->setObjectName(QStringLiteral("page-back"));
    _back->setIcon(
        tintedIcon(QStringLiteral(":/assets/icons/arrow_back.svg"), theme.titleForeground, 20));
    _back->setIconSize(QSize(20, 20));
    _back->setFixedSize(36, 36);
    _back->setAutoRaise(true);
    _back->setCursor(Qt::PointingHandCursor);
    _back->setAccessibleName(QStringLiteral("返回"));
    _back->setToolTip(QStringLiteral("返回（Esc）"));
    connect(_back, &QToolButton::clicked, this, [onBack] { onBack(); });

    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    // The left margin of 8 and the 2 pixels after the button replace the page's own indent; its
    // other margins stay as they were.
    if (QBoxLayout* own = pageHeader(page)) {
        QMargins margins = own->contentsMargins();
        margins.setLeft(8);
        own->setContentsMargins(margins);
        own->insertWidget(0, _back, 0, Qt::AlignVCenter);
        own->insertSpacing(1, 2);
        // First among its siblings too, so that a screen reader meets it before the title.
        _back->lower();
    } else {
        auto* header = new QWidget;
        header->setObjectName(QStringLiteral("page-header"));
        header->setAttribute(Qt::WA_StyledBackground);
        header->setFixedHeight(56);
        header->setStyleSheet(QStringLiteral("#page-header { border-bottom: 1px solid %1; }")
                                  .arg(theme.cardBorder.name()));
        auto* row = new QHBoxLayout(header);
        row->setContentsMargins(8, 0, 16, 0);
        row->setSpacing(6);
        row->addWidget(_back);
        auto* heading = new QLabel(title);
        heading->setObjectName(QStringLiteral("page-title"));
        // Keeps a title such as "<b>x</b>" literal instead of letting QLabel detect rich text.
        heading->setTextFormat(Qt::PlainText);
        heading->setProperty("role", "title");
        row->addWidget(heading, 1);
        column->addWidget(header);
    }
    // Adding the page makes this frame its parent, so deleting the frame deletes the page too.
    column->addWidget(page, 1);

    auto* escape = new QShortcut(QKeySequence(Qt::Key_Escape), this);
    // The default window context would also fire while the focus is outside this frame, for
    // example in the list beside it.
    escape->setContext(Qt::WidgetWithChildrenShortcut);
    connect(escape, &QShortcut::activated, this, [onBack] { onBack(); });
}

} // namespace tav
