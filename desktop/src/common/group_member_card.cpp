/*
 * Builds the profile card of one group member: heading with a close button, avatar, name, a grid
 * of details and a message button. The content is read from the member once, in the constructor,
 * so a changed member needs a new card. The card neither closes itself nor opens a chat; both
 * clicks are passed to the callbacks it was given. The avatar widget gets its picture through the
 * shared image cache and repaints itself when that arrives.
 */
#include "common/group_member_card.hpp"

#include "common/avatar_image_cache.hpp"
#include "common/desktop_message_avatar.hpp"
#include "core/theme.hpp"
#include "data/wallet_identity.hpp"
#include "widgets/icons.hpp"
#include "widgets/plain_text.hpp"

#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPainterPath>
#include <QPushButton>
#include <QToolButton>
#include <QVBoxLayout>

namespace tav {

namespace {

// Text supplied by members is shown literally, so markup in a bio is not interpreted. Mouse and
// keyboard selection let the reader copy an account or part of a bio.
QLabel* detailValue(const QString& text) {
    auto* value = plainLabel(text);
    value->setWordWrap(true);
    value->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
    value->setTextFormat(Qt::PlainText);
    return value;
}

} // namespace

// Falls back from display name to username to a shortened account id. Names of only white space
// count as missing, so "  " with username "amy" gives "amy".
QString groupMemberCardName(const ChatGroupMember& member) {
    const QString display = member.displayName().trimmed();
    if (!display.isEmpty()) {
        return display;
    }
    const QString username = member.username().trimmed();
    return username.isEmpty() ? compactWalletAddress(member.accountId()) : username;
}

// The image cache must outlive the card, whose avatar keeps a pointer to it. Either callback may
// be empty; a click then does nothing.
DesktopGroupMemberProfile::DesktopGroupMemberProfile(const ChatGroupMember& member,
                                                     AvatarImageCache& avatars,
                                                     std::function<void()> onMessage,
                                                     std::function<void()> onClose, QWidget* parent)
    : QWidget(parent) {
    setObjectName(QStringLiteral("group-member-card"));
    const VornTheme& theme = VornTheme::current();
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(22, 16, 22, 20);
    column->setSpacing(12);

    auto* head = new QHBoxLayout;
    auto* heading = new QLabel(QStringLiteral("群成员资料"));
    heading->setStyleSheet(QStringLiteral("font-size: 17px; font-weight: 700;"));
    auto* close = new QToolButton;
    close->setObjectName(QStringLiteral("group-member-card-close"));
    close->setIcon(tintedIcon(QStringLiteral(":/assets/icons/close.svg"), theme.mutedText, 18));
    close->setToolTip(QStringLiteral("关闭"));
    close->setAccessibleName(QStringLiteral("关闭"));
    close->setAutoRaise(true);
    head->addWidget(heading);
    head->addStretch();
    head->addWidget(close);
    column->addLayout(head);
    // The callback is copied into the handler, since the constructor's parameter is gone by the
    // time of a click.
    QObject::connect(close, &QToolButton::clicked, this, [onClose] {
        if (onClose) {
            onClose();
        }
    });

    const QString name = groupMemberCardName(member);
    auto* avatar = new DesktopMessageAvatar(name, QByteArray(), member.avatarUrl().trimmed(),
                                            &avatars, nullptr, 72);
    // Replaces the label the avatar widget gave itself, so that a blank name reads as a group
    // member here instead of a user.
    avatar->setAccessibleName((name.trimmed().isEmpty() ? QStringLiteral("群成员") : name) +
                              QStringLiteral("的头像"));
    column->addWidget(avatar, 0, Qt::AlignHCenter);
    auto* nameLabel = plainLabel();
    nameLabel->setObjectName(QStringLiteral("group-member-card-name"));
    nameLabel->setTextFormat(Qt::PlainText);
    nameLabel->setAlignment(Qt::AlignHCenter);
    nameLabel->setStyleSheet(QStringLiteral("font-size: 18px; font-weight: 700;"));
    // The visible name is cut to 400 pixels with an ellipsis, while the accessible name below
    // keeps it whole.
    nameLabel->setText(nameLabel->fontMetrics().elidedText(name, Qt::ElideRight, 400));
    nameLabel->setAccessibleName(name);
    column->addWidget(nameLabel);

    auto* details = new QGridLayout;
    details->setHorizontalSpacing(14);
    details->setVerticalSpacing(10);
    int row = 0;
    // Captures by reference, which is fine because it is called only within this constructor. The
    // row number advances here, so a skipped entry leaves no gap in the grid.
    auto addRow = [&](const QString& title, const QString& value) {
        auto* key = plainLabel(title);
        key->setProperty("role", "muted");
        details->addWidget(key, row, 0, Qt::AlignTop);
        QLabel* text = detailValue(value);
        text->setAccessibleName(title + QStringLiteral("：") + value);
        details->addWidget(text, row, 1);
        ++row;
    };
    // Takes off one leading @ before adding it back, so "amy" and "@amy" both read "@amy". A lone
    // "@" becomes empty and gets no row.
    QString username = member.username().trimmed();
    if (username.startsWith(QLatin1Char('@'))) {
        username.remove(0, 1);
    }
    if (!username.trimmed().isEmpty()) {
        addRow(QStringLiteral("用户名"), QStringLiteral("@") + username.trimmed());
    }
    // Given in full, even where the heading name is the shortened form of the same id.
    addRow(QStringLiteral("账号"), member.accountId());
    const QString bio = member.bio().trimmed();
    addRow(QStringLiteral("个人简介"), bio.isEmpty() ? QStringLiteral("暂无简介") : bio);
    // The value column takes the spare width, giving long bios room before they wrap.
    details->setColumnStretch(1, 1);
    column->addLayout(details);
    // Absorbs spare height, which keeps the message button at the bottom of a tall card.
    column->addStretch();

    auto* message = new QPushButton(QStringLiteral("发信息"));
    message->setObjectName(QStringLiteral("group-member-card-message"));
    message->setProperty("role", "primary");
    message->setMinimumHeight(40);
    column->addWidget(message);
    QObject::connect(message, &QPushButton::clicked, this, [onMessage] {
        if (onMessage) {
            onMessage();
        }
    });
}

} // namespace tav
