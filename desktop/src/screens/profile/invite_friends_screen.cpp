/*
 * Builds the invitation page once, in the constructor, as a centred card inside a titled page. One
 * address from the build settings feeds the QR code, the visible text and the clipboard, so the
 * three cannot differ. After construction the page's own behaviour is the copy button's click;
 * colours and address stay as they were when it was built.
 */
#include "screens/profile/invite_friends_screen.hpp"

#include "build_settings.hpp"
#include "common/titled_page.hpp"
#include "core/theme.hpp"
#include "widgets/icons.hpp"
#include "widgets/plain_text.hpp"
#include "widgets/qr_code.hpp"
#include "widgets/transient_notice.hpp"

#include <QApplication>
#include <QClipboard>
#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

namespace tav {

namespace {

constexpr int kCardMaxWidth = 420;
constexpr int kCodeSize = 208;

} // namespace

// Static, so the address can be had without building a page. The setting is decoded as UTF-8, and
// the constructor encodes it the same way again for the QR code.
QString InviteFriendsScreen::downloadUrl() {
    return QString::fromUtf8(settings::kInviteDownloadUrl);
}

InviteFriendsScreen::InviteFriendsScreen(QWidget* parent) : QWidget(parent) {
    setObjectName(QStringLiteral("invite-friends-page"));
    // A QWidget subclass paints a style sheet background only with this attribute set.
    setAttribute(Qt::WA_StyledBackground);
    const VornTheme& theme = VornTheme::current();
    const QString url = downloadUrl();

    const TitledPage opened =
        openTitledPage(this, QStringLiteral("邀请好友"), QStringLiteral("invite-title"));
    auto* centre = new QVBoxLayout(opened.body);
    centre->setContentsMargins(24, 12, 24, 24);

    auto* card = new QFrame;
    card->setObjectName(QStringLiteral("invite-card"));
    card->setProperty("role", "card");
    // The card grows with the page up to this cap; the stretches beside it in the row at the end
    // take over from there.
    card->setMaximumWidth(kCardMaxWidth);
    card->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
    auto* column = new QVBoxLayout(card);
    column->setContentsMargins(28, 28, 28, 24);
    column->setSpacing(12);

    auto* icon = plainLabel();
    icon->setPixmap(tintedPixmap(QStringLiteral(":/assets/icons/people.svg"), theme.accent, 40));
    icon->setAlignment(Qt::AlignCenter);
    icon->setStyleSheet(QStringLiteral("border: none;"));
    auto* heading = new QLabel(QStringLiteral("邀请好友加入Tavelin"));
    heading->setObjectName(QStringLiteral("invite-heading"));
    heading->setAlignment(Qt::AlignCenter);
    heading->setWordWrap(true);
    heading->setStyleSheet(QStringLiteral("font-size: 21px; font-weight: 700; border: none;"));
    auto* hint = new QLabel(QStringLiteral("扫码或打开下方链接下载"));
    hint->setProperty("role", "muted");
    hint->setAlignment(Qt::AlignCenter);
    hint->setStyleSheet(QStringLiteral("border: none;"));
    column->addWidget(icon);
    column->addWidget(heading);
    column->addWidget(hint);

    // The code in a light frame.
    auto* frame = new QFrame;
    frame->setObjectName(QStringLiteral("invite-code-frame"));
    // The object name in the selector keeps background and border on the frame itself; a rule
    // without it would also reach the widgets inside.
    frame->setStyleSheet(QStringLiteral("QFrame#invite-code-frame { background: %1;"
                                        " border: 1px solid %2; border-radius: 14px; }")
                             .arg(theme.surface.name(), theme.cardBorder.name()));
    auto* frameColumn = new QVBoxLayout(frame);
    frameColumn->setContentsMargins(10, 10, 10, 10);
    auto* code = new QrCodeLabel(url.toUtf8(), kCodeSize);
    code->setObjectName(QStringLiteral("invite-qr-code"));
    code->setAccessibleName(QStringLiteral("Tavelin下载地址二维码"));
    frameColumn->addWidget(code);
    column->addSpacing(4);
    column->addWidget(frame, 0, Qt::AlignHCenter);
    column->addSpacing(4);

    auto* link = plainLabel(url);
    link->setObjectName(QStringLiteral("invite-url"));
    link->setAlignment(Qt::AlignCenter);
    link->setWordWrap(true);
    link->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
    link->setStyleSheet(QStringLiteral("border: none;"));
    column->addWidget(link);

    auto* copy = new QPushButton(QStringLiteral("复制下载链接"));
    copy->setObjectName(QStringLiteral("invite-copy"));
    copy->setProperty("role", "primary");
    copy->setCursor(Qt::PointingHandCursor);
    copy->setIcon(tintedIcon(QStringLiteral(":/assets/icons/copy.svg"), Qt::white, 18));
    // The address is captured by value because the local is gone when the click comes. With the
    // page as context object the connection ends with the page.
    connect(copy, &QPushButton::clicked, this, [this, url] {
        QApplication::clipboard()->setText(url);
        showTransientNotice(this, QStringLiteral("下载链接已复制"));
    });
    column->addWidget(copy);

    // Centred, as wide as it may be: the margins take only what the card leaves.
    auto* middle = new QHBoxLayout;
    // In a body 800 px wide the 24 px margins leave 752: the card stops at 420 and the two
    // stretches share the other 332, 166 each. Below the cap the factor of 1000 against 1 and 1
    // gives the card practically the whole row.
    middle->addStretch(1);
    middle->addWidget(card, 1000);
    middle->addStretch(1);
    centre->addLayout(middle);
    // Takes the height left over, so the card stays at the top instead of being spread down the
    // page.
    centre->addStretch();
}

} // namespace tav
