/*
 * Shows an account's identity as a round avatar beside up to three text lines. The setters only
 * store what they are given and then call `_update()`, which rebuilds every label, tooltip and
 * accessible name from the stored fields, so the setters can be called in any order and
 * repeatedly. Moving to another account drops the previous account's name, username and picture
 * first. The stored texts stay complete; shortening happens only on the way to the labels.
 */
#include "widgets/account_preview.hpp"

#include "core/theme.hpp"
#include "data/models.hpp"
#include "widgets/icons.hpp"
#include "widgets/plain_text.hpp"

#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPainterPath>
#include <QVBoxLayout>

namespace tav {

namespace {

constexpr int kTextWidth = 300;

// Scales the picture to cover the square, then cuts the overflow equally from both sides. With
// size 44 and ratio 2, a 200x100 picture becomes 176x88, and the 88x88 part starting at x = 44 is
// drawn. The target coordinates are logical because the result carries the pixel ratio; the source
// rectangle is in the scaled picture's pixels.
QPixmap roundAvatar(const QPixmap& picture, int size, qreal ratio) {
    QPixmap result(QSize(size, size) * ratio);
    result.setDevicePixelRatio(ratio);
    result.fill(Qt::transparent);
    QPainter painter(&result);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setRenderHint(QPainter::SmoothPixmapTransform);
    QPainterPath circle;
    circle.addEllipse(QRectF(0, 0, size, size));
    painter.setClipPath(circle);
    const QPixmap scaled = picture.scaled(QSize(size, size) * ratio, Qt::KeepAspectRatioByExpanding,
                                          Qt::SmoothTransformation);
    painter.drawPixmap(QRectF(0, 0, size, size), scaled,
                       QRectF((scaled.width() - size * ratio) / 2,
                              (scaled.height() - size * ratio) / 2, size * ratio, size * ratio));
    return result;
}

} // namespace

AccountPreview::AccountPreview(QWidget* parent)
    : QWidget(parent), _avatar(new QLabel), _name(plainLabel()), _handle(plainLabel()),
      _id(plainLabel()) {
    setObjectName(QStringLiteral("account-preview"));
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(12);
    _avatar->setObjectName(QStringLiteral("account-preview-avatar"));
    _avatar->setFixedSize(kAvatarSize, kAvatarSize);
    row->addWidget(_avatar, 0, Qt::AlignTop);
    auto* texts = new QVBoxLayout;
    texts->setSpacing(2);
    _name->setObjectName(QStringLiteral("account-preview-name"));
    QFont nameFont = _name->font();
    nameFont.setWeight(QFont::DemiBold);
    _name->setFont(nameFont);
    _handle->setObjectName(QStringLiteral("account-preview-username"));
    _handle->setProperty("role", "muted");
    _id->setObjectName(QStringLiteral("account-preview-id"));
    _id->setProperty("role", "muted");
    QFont idFont = _id->font();
    idFont.setPointSizeF(idFont.pointSizeF() * 0.85);
    _id->setFont(idFont);
    _id->setTextInteractionFlags(Qt::TextSelectableByMouse);
    texts->addWidget(_name);
    texts->addWidget(_handle);
    texts->addWidget(_id);
    row->addLayout(texts, 1);
    _update();
}

void AccountPreview::setAccount(const QString& accountId) {
    // Compared before the id is overwritten: setting the same id again keeps a profile and picture
    // that have already arrived, while a new id must not appear beside the old account's details.
    if (accountId != _accountId) {
        _displayName.clear();
        _username.clear();
        _picture = QPixmap();
    }
    _accountId = accountId;
    _update();
}

void AccountPreview::setProfile(const UserProfile& profile) {
    // A profile without an id keeps the one already set, so the id line does not go blank. The
    // picture is left alone here, even when the id changes.
    _accountId = profile.accountId().isEmpty() ? _accountId : profile.accountId();
    _displayName = profile.displayName().trimmed();
    _username = profile.username().trimmed();
    _update();
}

void AccountPreview::setAvatar(const QPixmap& picture) {
    _picture = picture;
    _update();
}

QString AccountPreview::displayName() const {
    return _displayName;
}

QString AccountPreview::username() const {
    return _username;
}

void AccountPreview::_update() {
    const VornTheme& theme = VornTheme::current();
    const qreal ratio = devicePixelRatioF();
    if (_picture.isNull()) {
        _avatar->setPixmap(
            tintedPixmap(QStringLiteral(":/assets/icons/person.svg"), theme.mutedText, 26));
        _avatar->setAlignment(Qt::AlignCenter);
        // Half of the 44 pixel side gives a radius of 22, which turns the square background into a
        // disc behind the smaller placeholder icon.
        _avatar->setStyleSheet(QStringLiteral("background: %1; border-radius: %2px;")
                                   .arg(theme.cardBorder.name())
                                   .arg(kAvatarSize / 2));
    } else {
        // The placeholder's disc has to go, or it would show through transparent parts of the
        // picture.
        _avatar->setStyleSheet(QString());
        _avatar->setPixmap(roundAvatar(_picture, kAvatarSize, ratio));
    }
    const QFontMetrics nameMetrics(_name->font());
    const QFontMetrics idMetrics(_id->font());
    const bool named = !_displayName.isEmpty();
    // Without a display name the id takes the top line. It is elided in the middle so that both
    // its start and its end stay readable.
    _name->setText(named ? nameMetrics.elidedText(_displayName, Qt::ElideRight, kTextWidth)
                         : idMetrics.elidedText(_accountId, Qt::ElideMiddle, kTextWidth));
    _handle->setText(QStringLiteral("@") + _username);
    _handle->setVisible(!_username.isEmpty());
    _id->setText(idMetrics.elidedText(_accountId, Qt::ElideMiddle, kTextWidth));
    _id->setToolTip(plainToolTip(_accountId));
    // Hidden while the top line already shows the id, so that it does not appear twice.
    _id->setVisible(named);
    // Built from the full texts, not the elided ones. A named account with a username reads as
    // name, @username, then id; an unnamed one starts with the id and does not repeat it.
    QString spoken = named ? _displayName : _accountId;
    if (!_username.isEmpty()) {
        spoken += QStringLiteral("，@") + _username;
    }
    if (named) {
        spoken += QStringLiteral("，账号 ") + _accountId;
    }
    setAccessibleName(spoken);
    _avatar->setAccessibleName((named ? _displayName : QStringLiteral("用户")) +
                               QStringLiteral("的头像"));
}

} // namespace tav
