/*
 * Draws the navigation rail and reports which section the user picks. DesktopRail places the
 * avatar above four RailButtons and passes clicks to onSelect as a section index. A click does not
 * change the highlight by itself: the owner calls setContent, which hands the selection, the
 * badges and the account's details down to the children. The buttons and the avatar paint
 * themselves and keep their accessible texts in step with what they show.
 */
#include "screens/home/desktop_rail.hpp"

#include "common/home_account.hpp"
#include "core/theme.hpp"
#include "screens/home/unread_badge.hpp"
#include "widgets/icons.hpp"

#include <QHelpEvent>
#include <QPainter>
#include <QPainterPath>
#include <QTimer>
#include <QToolTip>
#include <QVBoxLayout>

namespace tav {

namespace {
constexpr int kTooltipDelayMs = 180;
constexpr int kTooltipShownMs = 5000;
} // namespace

// ---- RailButton ----

RailButton::RailButton(const QString& icon, const QString& label, QWidget* parent)
    : QAbstractButton(parent), _icon(icon), _label(label) {
    setObjectName(QStringLiteral("desktop-rail-") + label);
    setCursor(Qt::PointingHandCursor);
    // Focus comes by the Tab key and not by a click, so clicking does not bring up the focus ring.
    setFocusPolicy(Qt::TabFocus);
    // The paint code uses fixed offsets that fit this size of 52 by 56.
    setFixedSize(sizeHint());
    updateAccessibleText();
}

void RailButton::setSelected(bool selected) {
    // DesktopRail::setContent sets every button on each call; only those that really change are
    // repainted.
    if (selected != _selected) {
        _selected = selected;
        updateAccessibleText();
        update();
    }
}

void RailButton::setBadge(int count) {
    if (count != _badge) {
        _badge = count;
        updateAccessibleText();
        update();
    }
}

// Builds the description from both states: selected with a badge text of "3" reads "已选中，3 条未读".
// With neither it is empty, which clears the earlier one.
void RailButton::updateAccessibleText() {
    setAccessibleName(_label);
    QString description;
    if (_badge > 0) {
        description = QStringLiteral("%1 条未读").arg(unreadBadgeText(_badge));
    }
    if (_selected) {
        description = description.isEmpty() ? QStringLiteral("已选中")
                                            : QStringLiteral("已选中，") + description;
    }
    setAccessibleDescription(description);
}

void RailButton::paintEvent(QPaintEvent*) {
    const VornTheme& theme = VornTheme::current();
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    // Leaves a box of 46 by 52 within the button, with room below for the shadow.
    const QRectF box = QRectF(rect()).adjusted(3, 2, -3, -2);
    if (_selected) {
        painter.setPen(Qt::NoPen);
        // A faint shadow, 1.5 pixels lower than the box. It is drawn first, so the accent box
        // covers all but its lower edge.
        painter.setBrush(QColor(0, 0, 0, 18));
        painter.drawRoundedRect(box.translated(0, 1.5), 12, 12);
        painter.setBrush(theme.accent);
        painter.drawRoundedRect(box, 12, 12);
    } else if (underMouse()) {
        painter.setPen(Qt::NoPen);
        painter.setBrush(theme.navigationIndicator);
        painter.drawRoundedRect(box, 12, 12);
    }
    if (hasFocus()) {
        // The ring turns white on a selected button, where the accent colour would vanish against
        // the box.
        painter.setPen(QPen(_selected ? Qt::white : theme.accent, 1.5));
        painter.setBrush(Qt::NoBrush);
        painter.drawRoundedRect(box.adjusted(2, 2, -2, -2), 10, 10);
    }
    const QColor ink = _selected ? QColor(Qt::white) : theme.mutedText;
    // At a width of 52 the icon spans x 15 to 37 and y 8 to 30, which leaves the label its strip
    // from y 33.
    painter.drawPixmap(QRect(width() / 2 - 11, 8, 22, 22),
                       tintedPixmap(_icon, ink, 22, devicePixelRatioF()));
    QFont font = painter.font();
    font.setPixelSize(11);
    font.setBold(_selected);
    painter.setFont(font);
    painter.setPen(ink);
    painter.drawText(QRect(0, 33, width(), 16), Qt::AlignCenter, _label);
    // Painted last, so that the badge lies over the box and the icon.
    paintUnreadBadge(painter, width() - 1, 10, _badge, true);
}

// ---- RailAvatar ----

RailAvatar::RailAvatar(QWidget* parent) : QAbstractButton(parent) {
    setObjectName(QStringLiteral("desktop-rail-avatar"));
    setCursor(Qt::PointingHandCursor);
    setFocusPolicy(Qt::TabFocus);
    setFixedSize(sizeHint());
    _hoverDelay = new QTimer(this);
    _hoverDelay->setSingleShot(true);
    _hoverDelay->setInterval(kTooltipDelayMs);
    connect(_hoverDelay, &QTimer::timeout, this, [this] {
        if (underMouse()) {
            // The interface face draws U+2022 full width ("・・・・"): the masked part of
            // the handle takes a Latin face. The name is escaped: it is shown as text.
            QString tip = QStringLiteral("<p style=\"white-space:pre-wrap\">") +
                          hoverText().toHtmlEscaped() + QStringLiteral("</p>");
            // Runs after the escaping, so the span stays markup while the name cannot add any. The
            // pre-wrap style keeps the line break that hoverText() puts between name and account.
            tip.replace(QStringLiteral("••••"),
                        QStringLiteral("<span style=\"font-family:'DejaVu Sans'\">••••</span>"));
            // The anchor is 4 pixels to the right of the avatar at half its height, (44, 20) in
            // its own coordinates.
            QToolTip::showText(mapToGlobal(QPoint(width() + 4, height() / 2)), tip, this, {},
                               kTooltipShownMs);
        }
    });
}

void RailAvatar::setContent(const QPixmap& picture, const QString& profileName,
                            const QString& handle) {
    _picture = picture;
    _name = profileName;
    _handle = handle;
    // A name of spaces alone counts as missing here, so the accessible name is never just the
    // suffix.
    const QString shown = profileName.trimmed().isEmpty() ? QStringLiteral("用户") : profileName;
    setAccessibleName(shown + QStringLiteral("的头像"));
    setAccessibleDescription(hoverText());
    update();
}

// Serves both the tooltip and the accessible description, so the two agree. An empty handle reads
// as still connecting.
QString RailAvatar::hoverText() const {
    const QString handle =
        _handle.isEmpty() ? QStringLiteral("连接中") : maskedAccountHandle(_handle);
    return _name + QStringLiteral("\n账号：") + handle;
}

void RailAvatar::enterEvent(QEnterEvent*) {
    _hoverDelay->start();
}

void RailAvatar::leaveEvent(QEvent*) {
    // Stopping the timer keeps a tooltip from appearing after the pointer has left; one already
    // shown is hidden next.
    _hoverDelay->stop();
    QToolTip::hideText();
}

bool RailAvatar::event(QEvent* event) {
    // The hover delay above decides when the tooltip shows, not the style's default.
    if (event->type() == QEvent::ToolTip) {
        // Returning true marks the event as handled, so the base class does not act on it.
        return true;
    }
    return QAbstractButton::event(event);
}

void RailAvatar::paintEvent(QPaintEvent*) {
    const VornTheme& theme = VornTheme::current();
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setRenderHint(QPainter::SmoothPixmapTransform);
    // The half pixel on each side keeps the smoothed edge of the circle inside the widget.
    const QRectF circle = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
    if (!_picture.isNull()) {
        QPainterPath clip;
        clip.addEllipse(circle);
        painter.setClipPath(clip);
        // Scales to device pixels: at a ratio of 2 a square picture becomes 80 by 80 and is drawn
        // into the 40 by 40 rectangle, which keeps it sharp.
        const QSize pixels = size() * devicePixelRatioF();
        painter.drawPixmap(rect(), _picture.scaled(pixels, Qt::KeepAspectRatioByExpanding,
                                                   Qt::SmoothTransformation));
        // Lifts the round clip again, so that it does not cut into the focus ring.
        painter.setClipping(false);
    } else {
        painter.setPen(Qt::NoPen);
        painter.setBrush(VornTheme::current().avatarFill);
        painter.drawEllipse(circle);
        painter.drawPixmap(QRect(width() / 2 - 11, height() / 2 - 11, 22, 22),
                           tintedPixmap(QStringLiteral(":/assets/icons/person.svg"),
                                        theme.mutedText, 22, devicePixelRatioF()));
    }
    if (hasFocus()) {
        painter.setPen(QPen(theme.accent, 2));
        painter.setBrush(Qt::NoBrush);
        painter.drawEllipse(circle.adjusted(1, 1, -1, -1));
    }
}

// ---- DesktopRail ----

DesktopRail::DesktopRail(QWidget* parent) : QWidget(parent) {
    setObjectName(QStringLiteral("desktop-rail"));
    // Without this attribute a plain QWidget subclass does not paint the background and border of
    // its style sheet.
    setAttribute(Qt::WA_StyledBackground);
    setFixedWidth(kWidth);
    setAccessibleName(QStringLiteral("导航"));
    const VornTheme& theme = VornTheme::current();
    // The selector names this object, so the border does not spread to the buttons inside.
    setStyleSheet(QStringLiteral("#desktop-rail { background: %1; border-right: 1px solid %2; }")
                      .arg(theme.surface.name(), theme.cardBorder.name()));
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(4, 16, 4, 16);
    column->setSpacing(6);
    _avatar = new RailAvatar;
    column->addWidget(_avatar, 0, Qt::AlignHCenter);
    column->addSpacing(14);
    // The order defines the section indexes, 0 for "聊天" to 3 for "我的". The avatar's click and the
    // badges in setContent rely on it.
    const std::pair<const char*, QString> sections[] = {
        {":/assets/icons/chat.svg", QStringLiteral("聊天")},
        {":/assets/icons/people.svg", QStringLiteral("通讯录")},
        {":/assets/icons/explore.svg", QStringLiteral("发现")},
        {":/assets/icons/person.svg", QStringLiteral("我的")},
    };
    for (int index = 0; index < 4; ++index) {
        auto* button =
            new RailButton(QString::fromLatin1(sections[index].first), sections[index].second);
        // The index is captured by value, since the loop variable is gone when a click comes.
        // onSelect is read at the click, so it can be set after construction; while unset, clicks
        // do nothing.
        connect(button, &QAbstractButton::clicked, this, [this, index] {
            if (onSelect) {
                onSelect(index);
            }
        });
        _buttons.append(button);
        column->addWidget(button, 0, Qt::AlignHCenter);
    }
    column->addStretch();
    connect(_avatar, &QAbstractButton::clicked, this, [this] {
        if (onSelect) {
            // The avatar is a second way to "我的", the last entry of `sections`.
            onSelect(3);
        }
    });
}

void DesktopRail::setContent(int section, const QPixmap& avatar, const QString& profileName,
                             const QString& handle, int unreadChats, int unreadFriendActivity) {
    _avatar->setContent(avatar, profileName, handle);
    for (int index = 0; index < _buttons.size(); ++index) {
        // Exactly one button matches a section from 0 to 3; any other value leaves none selected.
        _buttons[index]->setSelected(index == section);
    }
    // Only "聊天" and "通讯录" carry a badge. Both positions exist, as the constructor always adds four
    // buttons.
    _buttons[0]->setBadge(unreadChats);
    _buttons[1]->setBadge(unreadFriendActivity);
}

} // namespace tav
