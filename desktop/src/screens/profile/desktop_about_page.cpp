/*
 * Lays out a static page: a banner with icon, name and tagline, then the version line, all inside
 * a scroll area. The content is built first, put in a holder that centres it, and the holder is
 * handed to the scroll area.
 */
#include "screens/profile/desktop_about_page.hpp"

#include "core/theme.hpp"
#include "widgets/app_version_label.hpp"
#include "widgets/plain_text.hpp"

#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPainterPath>
#include <QPixmap>
#include <QScrollArea>
#include <QVBoxLayout>

namespace tav {

namespace {

// Draws the scaled icon through a rounded clip path onto a transparent pixmap, so the corners
// outside the path stay see-through.
QPixmap roundedIcon(int size, int radius) {
    const QPixmap source = QPixmap(QStringLiteral(":/assets/brand/tav_app_icon.png"))
                               .scaled(size, size, Qt::KeepAspectRatio, Qt::SmoothTransformation);
    QPixmap rounded(size, size);
    rounded.fill(Qt::transparent);
    QPainter painter(&rounded);
    painter.setRenderHint(QPainter::Antialiasing);
    QPainterPath clip;
    clip.addRoundedRect(0, 0, size, size, radius, radius);
    painter.setClipPath(clip);
    painter.drawPixmap(0, 0, source);
    return rounded;
}

} // namespace

DesktopAboutPage::DesktopAboutPage(QWidget* parent) : QWidget(parent) {
    setObjectName(QStringLiteral("page"));
    // A plain QWidget subclass paints a style sheet background only with this attribute set.
    setAttribute(Qt::WA_StyledBackground);
    const VornTheme& theme = VornTheme::current();

    auto* banner = new QFrame;
    banner->setObjectName(QStringLiteral("about-banner"));
    banner->setStyleSheet(
        QStringLiteral("QFrame#about-banner { background: %1; border-radius: 22px; }")
            .arg(theme.darkBanner.name()));
    auto* bannerRow = new QHBoxLayout(banner);
    bannerRow->setContentsMargins(28, 28, 28, 28);
    bannerRow->setSpacing(20);
    auto* icon = plainLabel();
    icon->setPixmap(roundedIcon(80, 18));
    icon->setFixedSize(80, 80);
    bannerRow->addWidget(icon);
    auto* texts = new QVBoxLayout;
    auto* name = new QLabel(QStringLiteral("Tavelin · TAV"));
    name->setStyleSheet(QStringLiteral("color: white; font-size: 28px; font-weight: 700;"));
    auto* tagline = new QLabel(QStringLiteral("端到端加密通信，身份和密钥由自己掌控。"));
    tagline->setStyleSheet(QStringLiteral("color: rgba(255,255,255,200); font-size: 15px;"));
    tagline->setWordWrap(true);
    // The stretches above and below keep the two texts vertically centred beside the icon.
    texts->addStretch();
    texts->addWidget(name);
    texts->addWidget(tagline);
    texts->addStretch();
    bannerRow->addLayout(texts, 1);

    auto* version = new AppVersionLabel(QStringLiteral("当前版本 "), true);
    version->setProperty("role", "muted");

    auto* content = new QWidget;
    content->setMaximumWidth(900);
    auto* column = new QVBoxLayout(content);
    column->setSpacing(20);
    // (The title, "关于Tavelin", is the page's header, above the page.)
    column->addWidget(banner);
    column->addWidget(version, 0, Qt::AlignHCenter);
    column->addStretch();

    auto* holder = new QWidget;
    // The content grows up to its maximum width and stays centred.
    content->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
    auto* holderRow = new QHBoxLayout(holder);
    holderRow->addStretch(1);
    // The large stretch gives the content nearly all the width until its maximum stops it. With
    // 1020 px to share it would get 1000, is held to 900, and the side stretches split the other
    // 120 into 60 each.
    holderRow->addWidget(content, 100, Qt::AlignTop);
    holderRow->addStretch(1);
    auto* scroll = new QScrollArea;
    // Lets the holder follow the viewport's width, which the centring depends on.
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setWidget(holder);
    scroll->viewport()->setAutoFillBackground(false);
    // Must come after setWidget, which turns the automatic background fill on; without this the
    // holder would cover the page's own background.
    holder->setAutoFillBackground(false);

    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(24, 24, 24, 24);
    outer->addWidget(scroll);
}

} // namespace tav
