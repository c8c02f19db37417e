#pragma once

// A group's picture made of its members' avatars: up to nine active members in centred rows
// of one, two or three tiles, or the group icon when nobody is active.

#include "data/models.hpp"

#include <QList>
#include <QRectF>
#include <QWidget>
#include <optional>

class QPainter;

namespace tav {

class AvatarImageCache;
class HomeViewModel;

// The members a group picture shows: the active ones, nine at most, in their order.
QList<ChatGroupMember> groupPictureMembers(const QList<ChatGroupMember>& members);
// The tiles of a picture of `size` pixels for `count` members, in the picture's coordinates.
QList<QRectF> groupPictureTiles(int count, int size);
// Paints the group picture of `members` (all of them: groupPictureMembers picks) with its
// top left corner at `origin`; the group icon when none is active. `ratio` is the device
// pixel ratio painted at.
void paintGroupPicture(QPainter& painter, QPointF origin, int size,
                       const QList<ChatGroupMember>& members, AvatarImageCache& avatars,
                       qreal ratio);

class GroupCompositeAvatar : public QWidget {
    Q_OBJECT
public:
    // Without `members` the members are loaded once from the node; a failed load counts as none.
    GroupCompositeAvatar(HomeViewModel& viewModel, QString groupId, int size,
                         AvatarImageCache& avatars,
                         std::optional<QList<ChatGroupMember>> members = std::nullopt,
                         QWidget* parent = nullptr);

    // Supplies the members (nothing: load them from the node again).
    void setMembers(std::optional<QList<ChatGroupMember>> members);
    // The tiles as laid out now, in widget coordinates (for tests).
    QList<QRectF> tileRects() const;

    QSize sizeHint() const override { return {_size, _size}; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    void _load();
    QList<ChatGroupMember> _shown() const;

    HomeViewModel& _viewModel;
    QString _groupId;
    int _size;
    AvatarImageCache& _avatars;
    std::optional<QList<ChatGroupMember>> _given;
    QList<ChatGroupMember> _loaded;
    int _loadGeneration = 0;
};

} // namespace tav
