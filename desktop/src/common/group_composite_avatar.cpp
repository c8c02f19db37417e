/*
 * Paints a group's picture as a small mosaic of its active members. The filter, the tile geometry
 * and the painting are free functions that work without a widget; the widget adds where the
 * members come from, either handed in or loaded through the view model. Handed-in members take
 * precedence over loaded ones. Painting asks the image cache for pictures and thereby starts
 * missing fetches, and the cache's loaded signal triggers the next repaint.
 */
#include "common/group_composite_avatar.hpp"

#include "common/avatar_image_cache.hpp"
#include "core/async.hpp"
#include "core/theme.hpp"
#include "features/home/home_view_model.hpp"
#include "widgets/icons.hpp"

#include <QPainter>
#include <QPainterPath>
#include <QPointer>

#include <cmath>

namespace tav {

namespace {

// Nine fills the widest layout, three rows of three.
constexpr int kMostTiles = 9;

} // namespace

// The view model and the image cache are kept by reference and must outlive the widget. The loaded
// signal is not matched against the members' addresses: a picture for someone else just costs a
// repaint.
GroupCompositeAvatar::GroupCompositeAvatar(HomeViewModel& viewModel, QString groupId, int size,
                                           AvatarImageCache& avatars,
                                           std::optional<QList<ChatGroupMember>> members,
                                           QWidget* parent)
    : QWidget(parent), _viewModel(viewModel), _groupId(std::move(groupId)), _size(size),
      _avatars(avatars), _given(std::move(members)) {
    setFixedSize(size, size);
    setAccessibleName(QStringLiteral("群成员头像"));
    connect(&_avatars, &AvatarImageCache::loaded, this, [this] { update(); });
    if (!_given) {
        _load();
    }
}

void GroupCompositeAvatar::setMembers(std::optional<QList<ChatGroupMember>> members) {
    const bool wasGiven = _given.has_value();
    _given = std::move(members);
    // A load starts only on the change from given to not given; passing nothing twice does not
    // start a second one. Until it finishes, the earlier loaded list is painted.
    if (!_given && wasGiven) {
        _load();
    }
    update();
}

void GroupCompositeAvatar::_load() {
    // Numbers the loads so that a late answer cannot overwrite a newer one: if load 1 finishes
    // after load 2 has started, 1 no longer equals 2 and its result is dropped.
    const int generation = ++_loadGeneration;
    // Passed as parameters rather than captured, so the values live in the coroutine frame and
    // survive the return of _load(). The QPointer tells whether the widget is still there
    // afterwards.
    auto run = [](QPointer<GroupCompositeAvatar> self, HomeViewModel* viewModel, QString groupId,
                  int generation) -> QCoro::Task<void> {
        QList<ChatGroupMember> members;
        try {
            members = co_await viewModel->loadGroupMembers(groupId);
        } catch (...) {
            members.clear();
        }
        if (self && self->_loadGeneration == generation) {
            self->_loaded = std::move(members);
            self->update();
        }
    };
    detach(run(this, &_viewModel, _groupId, generation));
}

QList<ChatGroupMember> GroupCompositeAvatar::_shown() const {
    // An empty list that was handed in still counts as given: it leads to the group icon, not to
    // the loaded members.
    return groupPictureMembers(_given ? *_given : _loaded);
}

QList<QRectF> GroupCompositeAvatar::tileRects() const {
    return groupPictureTiles(int(_shown().size()), _size);
}

void GroupCompositeAvatar::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    paintGroupPicture(painter, QPointF(0, 0), _size, _given ? *_given : _loaded, _avatars,
                      devicePixelRatioF());
}

QList<ChatGroupMember> groupPictureMembers(const QList<ChatGroupMember>& members) {
    QList<ChatGroupMember> shown;
    for (const ChatGroupMember& member : members) {
        if (member.status() == QLatin1String("active")) {
            shown.append(member);
            if (shown.size() == kMostTiles) {
                break;
            }
        }
    }
    return shown;
}

// One member gets one column, two to four get two, and five or more get three. Columns set the
// tile size; rows are then centred vertically, and a short row horizontally. Example for size 86
// and 3 members: tiles are (86 - 12 - 3) / 2 = 35.5 wide.
QList<QRectF> groupPictureTiles(int count, int size) {
    if (count == 0) {
        return {};
    }
    // Tiles are fractional (86 wide with two columns gives 35.5): rounding them would leave
    // the rows off centre by a pixel or the gaps uneven.
    const int columns = count < 2 ? 1 : count < 5 ? 2 : 3;
    const qreal gap = size >= 70 ? 3 : 2;
    const qreal margin = size >= 70 ? 6 : 4;
    const qreal tile = (size - 2 * margin - (columns - 1) * gap) / columns;
    // Division rounded up: 5 members in 3 columns give (5 + 2) / 3 = 2 rows.
    const int rows = (count + columns - 1) / columns;
    const qreal top = (size - (rows * tile + (rows - 1) * gap)) / 2;
    QList<QRectF> rects;
    for (int row = 0; row < rows; ++row) {
        // The last row may be short: with 5 members, row 1 holds min(3, 5 - 3) = 2 tiles. Its own
        // left edge is computed from that number, which centres it.
        const int inRow = std::min(columns, count - row * columns);
        const qreal left = (size - (inRow * tile + (inRow - 1) * gap)) / 2;
        for (int column = 0; column < inRow; ++column) {
            rects.append(
                QRectF(left + column * (tile + gap), top + row * (tile + gap), tile, tile));
        }
    }
    return rects;
}

void paintGroupPicture(QPainter& painter, QPointF origin, int size,
                       const QList<ChatGroupMember>& all, AvatarImageCache& avatars, qreal ratio) {
    painter.save();
    painter.translate(origin);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setRenderHint(QPainter::SmoothPixmapTransform);
    painter.setPen(Qt::NoPen);
    painter.setBrush(VornTheme::current().groupAvatarGround);
    const qreal radius = 0.18 * size;
    painter.drawRoundedRect(QRectF(0, 0, size, size), radius, radius);
    const QList<ChatGroupMember> members = groupPictureMembers(all);
    if (members.isEmpty()) {
        const int icon = size / 2;
        painter.drawPixmap(QRect((size - icon) / 2, (size - icon) / 2, icon, icon),
                           tintedPixmap(QStringLiteral(":/assets/icons/groups.svg"),
                                        VornTheme::current().groupAvatarIcon, icon, ratio));
        // Balances the save() at the top on this early way out.
        painter.restore();
        return;
    }
    const QList<QRectF> rects = groupPictureTiles(int(members.size()), size);
    // Tiles and members have the same length and order, so one index serves both.
    for (int i = 0; i < rects.size(); ++i) {
        const QRectF& rect = rects.at(i);
        QPainterPath clip;
        clip.addRoundedRect(rect, 2, 2);
        // Each tile needs its own save and restore: clips intersect, so the next tile would
        // otherwise be cut by this one and vanish. Intersecting also keeps a clip the caller has
        // set.
        painter.save();
        painter.setClipPath(clip, Qt::IntersectClip);
        const QString url = members.at(i).avatarUrl().trimmed();
        const QPixmap picture = url.isEmpty() ? QPixmap() : avatars.image(url);
        if (!picture.isNull()) {
            // Scaled in device pixels to stay sharp: a 35.5 tile at ratio 2 needs 71. A 200 x 100
            // picture then becomes 142 x 71, and the source rectangle takes the middle 71 starting
            // at x = 35.5.
            const QSize target = (rect.size() * ratio).toSize();
            const QPixmap cover =
                picture.scaled(target, Qt::KeepAspectRatioByExpanding, Qt::SmoothTransformation);
            painter.drawPixmap(rect, cover,
                               QRectF((cover.width() - target.width()) / 2.0,
                                      (cover.height() - target.height()) / 2.0, target.width(),
                                      target.height()));
        } else {
            painter.fillRect(rect, VornTheme::current().groupAvatarTile);
            // Two thirds of the tile, but at least 6: nine tiles in a 36 wide picture are 8 wide,
            // which would give 5.33. The pixmap is rendered at the next whole size and drawn into
            // the fractional rectangle.
            const qreal icon = std::max<qreal>(6, rect.width() * 2 / 3);
            const int iconPixels = int(std::ceil(icon));
            const QPixmap person = tintedPixmap(QStringLiteral(":/assets/icons/person.svg"),
                                                Qt::white, iconPixels, ratio);
            painter.drawPixmap(
                QRectF(rect.center().x() - icon / 2, rect.center().y() - icon / 2, icon, icon),
                person, QRectF(QPointF(0, 0), QSizeF(person.size())));
        }
        painter.restore();
    }
    painter.restore();
}

} // namespace tav
