/*
 * Stacks a tinted icon, a heading and a hint line in the middle of the available space. The
 * conversation variant only supplies fixed content and a name of its own to the same constructor.
 */
#include "common/placeholder.hpp"

#include "core/theme.hpp"
#include "widgets/icons.hpp"
#include "widgets/plain_text.hpp"

#include <QLabel>
#include <QVBoxLayout>

namespace tav {

Placeholder::Placeholder(const QString& icon, const QString& title, const QString& hint,
                         QWidget* parent)
    : QWidget(parent) {
    setObjectName(QStringLiteral("placeholder"));
    const VornTheme& theme = VornTheme::current();
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(24, 24, 24, 24);
    column->setSpacing(10);
    // This stretch and the one after the hint share the spare height equally, which keeps the
    // group vertically centred.
    column->addStretch();
    auto* picture = plainLabel();
    picture->setPixmap(tintedPixmap(icon, VornTheme::current().emptyIcon, 56));
    picture->setAlignment(Qt::AlignCenter);
    // A pixmap has no text for a screen reader, so the picture borrows the title.
    picture->setAccessibleName(title);
    auto* heading = plainLabel(title);
    heading->setObjectName(QStringLiteral("placeholder-title"));
    heading->setAlignment(Qt::AlignCenter);
    heading->setWordWrap(true);
    heading->setStyleSheet(QStringLiteral("font-size: 15px; font-weight: 700; color: %1;")
                               .arg(theme.titleForeground.name()));
    auto* line = plainLabel(hint);
    line->setObjectName(QStringLiteral("placeholder-hint"));
    line->setAlignment(Qt::AlignCenter);
    line->setWordWrap(true);
    line->setProperty("role", "muted");
    column->addWidget(picture);
    column->addWidget(heading);
    column->addWidget(line);
    // Set only once the label is in the layout, since showing it without a parent would open a
    // separate window.
    line->setVisible(!hint.isEmpty());
    column->addStretch();
}

EmptyConversation::EmptyConversation(QWidget* parent)
    : Placeholder(QStringLiteral(":/assets/icons/chat.svg"), QStringLiteral("选择一个聊天开始"),
                  QString(), parent) {
    // Replaces the name set by the base constructor, so a lookup or style rule for "placeholder"
    // does not match this widget.
    setObjectName(QStringLiteral("empty-conversation"));
}

} // namespace tav
