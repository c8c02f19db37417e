#include "screens/home/incoming_notice.hpp"

#include "core/theme.hpp"
#include "widgets/icons.hpp"
#include "widgets/plain_text.hpp"

#include <QAccessible>
#include <QGraphicsDropShadowEffect>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QTextLayout>
#include <QToolButton>
#include <QVBoxLayout>

namespace tav {

namespace {

// The text's width for the title and body, beside the bell, the button and the close mark.
constexpr int kTextWidth = DesktopIncomingNotice::kWidth - 186;

// `text` wrapped at `width` in at most two lines, the second cut with "…" when more follows;
// the break between the lines is explicit, so the label wraps exactly here.
QString twoLines(const QString& text, const QFont& font, int width) {
    QTextLayout layout(text, font);
    QTextOption option;
    option.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
    layout.setTextOption(option);
    layout.beginLayout();
    QStringList lines;
    while (lines.size() < 2) {
        QTextLine line = layout.createLine();
        if (!line.isValid()) {
            break;
        }
        line.setLineWidth(width);
        if (lines.size() == 1) {
            // The second line takes the rest of the text, cut to fit.
            lines.append(QFontMetrics(font).elidedText(text.mid(line.textStart()).trimmed(),
                                                       Qt::ElideRight, width));
            break;
        }
        lines.append(text.mid(line.textStart(), line.textLength()).trimmed());
    }
    layout.endLayout();
    return lines.join(u'\n');
}

} // namespace

DesktopIncomingNotice::DesktopIncomingNotice(QWidget* parent) : QFrame(parent) {
    setObjectName(QStringLiteral("desktop-incoming-notice"));
    const VornTheme& theme = VornTheme::current();
    setFixedWidth(kWidth);
    setStyleSheet(QStringLiteral("#desktop-incoming-notice { background: %1; border: 1px solid %2;"
                                 " border-radius: 14px; }")
                      .arg(theme.surface.name(), theme.cardBorder.name()));
    auto* shadow = new QGraphicsDropShadowEffect(this);
    shadow->setBlurRadius(24);
    shadow->setOffset(0, 6);
    shadow->setColor(QColor(0, 0, 0, 50));
    setGraphicsEffect(shadow);

    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(14, 12, 10, 12);
    row->setSpacing(12);
    auto* bell = plainLabel();
    bell->setFixedSize(38, 38);
    bell->setAlignment(Qt::AlignCenter);
    QColor disc = theme.accent;
    disc.setAlphaF(0.12);
    bell->setStyleSheet(
        QStringLiteral("background: %1; border-radius: 19px;").arg(disc.name(QColor::HexArgb)));
    bell->setPixmap(
        tintedPixmap(QStringLiteral(":/assets/icons/notifications.svg"), theme.accent, 20));
    row->addWidget(bell, 0, Qt::AlignTop);

    auto* texts = new QVBoxLayout;
    texts->setSpacing(2);
    _title = plainLabel();
    _title->setObjectName(QStringLiteral("notice-title"));
    _title->setStyleSheet(
        QStringLiteral("font-weight: 700; color: %1;").arg(theme.titleForeground.name()));
    _body = plainLabel();
    _body->setObjectName(QStringLiteral("notice-body"));
    _body->setProperty("role", "muted");
    _title->setFixedWidth(kTextWidth);
    _body->setFixedWidth(kTextWidth);
    texts->addWidget(_title);
    texts->addWidget(_body);
    row->addLayout(texts, 1);

    auto* open = new QPushButton(QStringLiteral("查看"));
    open->setObjectName(QStringLiteral("notice-open"));
    open->setProperty("role", "primary");
    open->setCursor(Qt::PointingHandCursor);
    row->addWidget(open, 0, Qt::AlignVCenter);
    auto* close = new QToolButton;
    close->setObjectName(QStringLiteral("notice-close"));
    close->setToolTip(QStringLiteral("关闭提醒"));
    close->setAccessibleName(QStringLiteral("关闭提醒"));
    close->setAutoRaise(true);
    close->setIcon(tintedIcon(QStringLiteral(":/assets/icons/close.svg"), theme.mutedText, 16));
    row->addWidget(close, 0, Qt::AlignTop);
    connect(open, &QPushButton::clicked, this, [this] {
        if (onOpen) {
            onOpen();
        }
    });
    connect(close, &QToolButton::clicked, this, [this] {
        if (onClose) {
            onClose();
        }
    });
}

void DesktopIncomingNotice::setContent(const QString& title, const QString& body) {
    _titleText = title;
    _bodyText = body;
    ensurePolished();
    const QFontMetrics metrics(_title->font());
    _title->setText(metrics.elidedText(title, Qt::ElideRight, kTextWidth));
    _title->setToolTip(plainToolTip(title));
    // Two lines at most, the rest cut with an ellipsis; the notice is as high as its text.
    _body->setText(twoLines(body, _body->font(), kTextWidth));
    setAccessibleName(QStringLiteral("消息提醒：") + title + QStringLiteral("，") + body);
    adjustSize();
}

void DesktopIncomingNotice::announce() {
    // A live region: the reader announces the new text without moving the focus.
    QAccessibleEvent named(this, QAccessible::NameChanged);
    QAccessible::updateAccessibility(&named);
    QAccessibleEvent alert(this, QAccessible::Alert);
    QAccessible::updateAccessibility(&alert);
}

} // namespace tav
