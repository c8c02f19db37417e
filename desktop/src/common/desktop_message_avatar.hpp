#pragma once

// The round picture beside a message: the given picture, else the one behind the avatar
// address, else a person icon, on a light grey disc. The message list paints the same thing
// without a widget per message.

#include <QByteArray>
#include <QPixmap>
#include <QString>
#include <QWidget>

class QPainter;

namespace tav {

class AvatarImageCache;

inline constexpr int kMessageAvatarSize = 36;

// Paints the avatar into the square `rect`: `picture` cropped to the circle when it is not
// null, the person icon otherwise. Scaled pictures are cached, so painting stays cheap.
void paintMessageAvatar(QPainter& painter, const QRect& rect, const QPixmap& picture);

// An icon resource tinted in one colour, rendered once per colour, size and pixel ratio: the
// message list paints the same few icons in every frame.
QPixmap bubbleIcon(const QString& resource, const QColor& color, int size, qreal ratio);

// The picture an avatar shows: the bytes when they decode, else the address's picture when it
// has arrived (fetching it otherwise), else a null picture (the person icon).
QPixmap messageAvatarPicture(const QPixmap& decodedBytes, const QString& avatarUrl,
                             AvatarImageCache* avatars);

// The accessible name of an avatar: the name, or "用户" when it is blank, and "的头像".
QString messageAvatarLabel(const QString& name);

class DesktopMessageAvatar : public QWidget {
    Q_OBJECT
public:
    // `avatars` fetches the picture behind `avatarUrl`; without it the address is not loaded.
    // `side` is the circle's diameter (message avatars are kMessageAvatarSize; profile cards
    // show larger ones).
    DesktopMessageAvatar(const QString& name, const QByteArray& imageBytes,
                         const QString& avatarUrl, AvatarImageCache* avatars = nullptr,
                         QWidget* parent = nullptr, int side = kMessageAvatarSize);

    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QPixmap _bytesPicture;
    QString _avatarUrl;
    AvatarImageCache* _avatars;
    int _side;
};

} // namespace tav
