/*
 * Draws a draggable, zoomable tile map with one pin and turns pointer, wheel, gesture and key
 * input into camera moves. Input handlers change only the MapController, which keeps its centre in
 * unit-square world coordinates and announces changes with one signal. The view answers that
 * signal by repainting and by scheduling a tile request for the next turn of the event loop.
 * Painting and requesting both take their tile list from _placements, so what is fetched matches
 * what is drawn. Painting uses tiles already in memory, and the loader's tileReady triggers
 * another repaint.
 */
#include "screens/chat/location_map.hpp"

#include "core/theme.hpp"
#include "widgets/icons.hpp"
#include "widgets/plain_text.hpp"

#include <QFocusEvent>
#include <QGestureEvent>
#include <QKeyEvent>
#include <QLabel>
#include <QMouseEvent>
#include <QNativeGestureEvent>
#include <QPainter>
#include <QPinchGesture>
#include <QTimer>
#include <QWheelEvent>
#include <algorithm>
#include <cmath>
#include <numbers>

namespace tav {

namespace {
// Beyond this latitude the web-Mercator world is cut to a square.
constexpr double kMaxLatitude = 85.0511287798066;
constexpr QRgb kPinColour = 0xFFE54F45;
constexpr int kPinSize = 44;
// The box is 4 pixels larger than the picture, which leaves a 2 pixel margin on each side.
constexpr int kPinBox = 48;
// The pin's tip in its icon, as a fraction of the icon's height: the tip marks the place.
constexpr double kPinTip = 22.0 / 24.0;
// One wheel notch zooms by half a level; arrow keys move the map by this many pixels.
constexpr double kWheelNotchLevels = 0.5;
constexpr double kKeyPanPixels = 80;
// A fallback picture for a missing tile comes from at most this many levels above it.
constexpr int kFallbackLevels = 4;

double worldPixelsAt(double zoom) {
    return kMapTileSize * std::exp2(zoom);
}
} // namespace

// Latitude is clamped first because the tangent grows without bound towards the poles; the final
// clamp absorbs rounding at the cut. Latitude 0, longitude 0 gives (0.5, 0.5). Longitude is not
// wrapped here, so 180 gives x = 1.
QPointF mercatorFromLatLon(double latitude, double longitude) {
    const double lat = std::clamp(latitude, -kMaxLatitude, kMaxLatitude) * std::numbers::pi / 180;
    const double x = (longitude + 180) / 360;
    const double y = (1 - std::asinh(std::tan(lat)) / std::numbers::pi) / 2;
    return {x, std::clamp(y, 0.0, 1.0)};
}

// Undoes mercatorFromLatLon step by step: sinh reverses asinh and atan reverses tan. World (0.75,
// 0.5) gives latitude 0, longitude 90.
QPointF latLonFromMercator(QPointF world) {
    const double longitude = world.x() * 360 - 180;
    const double latitude =
        std::atan(std::sinh(std::numbers::pi * (1 - 2 * world.y()))) * 180 / std::numbers::pi;
    return {latitude, longitude};
}

// ---- MapController ----

MapController::MapController(double latitude, double longitude, double zoom, QObject* parent)
    : QObject(parent), _centre(mercatorFromLatLon(latitude, longitude)),
      _zoom(std::clamp(zoom, 0.0, double(kMapMaxZoom))) {}

double MapController::latitude() const {
    return latLonFromMercator(_centre).x();
}

double MapController::longitude() const {
    return latLonFromMercator(_centre).y();
}

double MapController::worldPixels() const {
    return worldPixelsAt(_zoom);
}

void MapController::setCentre(double latitude, double longitude) {
    _setWorldCentre(mercatorFromLatLon(latitude, longitude));
}

// Keeps the centre where it is, and stays silent when the clamped level equals the current one, so
// pushing against a limit causes no repaint.
void MapController::setZoom(double zoom) {
    zoom = std::clamp(zoom, minZoom(), maxZoom());
    if (zoom != _zoom) {
        _zoom = zoom;
        emit changed();
    }
}

// The content follows the drag, so the centre moves the opposite way. At zoom 0 the world is 256
// pixels wide, and a delta of 64 to the right moves the centre 0.25 west.
void MapController::panBy(QPointF delta) {
    _setWorldCentre(_centre - delta / worldPixels());
}

void MapController::zoomBy(double levels, QPointF offset) {
    const double zoom = std::clamp(_zoom + levels, minZoom(), maxZoom());
    // An infinite step has already been clamped to a limit, so the finite check is there for NaN.
    // At a limit the level does not change and nothing is announced.
    if (!std::isfinite(zoom) || zoom == _zoom) {
        return;
    }
    // The world point under `offset` stays under it.
    const QPointF anchor = _centre + offset / worldPixels();
    // The zoom has to change between the two worldPixels() calls: the anchor is measured at the
    // old scale and the centre at the new one. From zoom 0 to 1 with centre x 0.5 and offset 64,
    // the anchor is 0.5 + 64/256 = 0.75 and the new centre 0.75 - 64/512 = 0.625.
    _zoom = zoom;
    const QPointF centre = anchor - offset / worldPixels();
    const QPointF before = _centre;
    _setWorldCentre(centre);
    // _setWorldCentre signals only when the centre moves. With a zero offset it stays put, so the
    // new zoom is announced here; either way listeners get one signal.
    if (_centre == before) {
        emit changed();
    }
}

// The one setter behind panning, zooming about a point and setCentre, so the wrapping rule lives
// here. Centres that are not finite are dropped before they can reach the tile arithmetic.
void MapController::_setWorldCentre(QPointF centre) {
    if (!std::isfinite(centre.x()) || !std::isfinite(centre.y())) {
        return;
    }
    // Subtracting the floor wraps in both directions: 1.25 becomes 0.25 and -0.25 becomes 0.75.
    // North-south there is no copy of the world to wrap into, so y stops at the edge.
    centre.setX(centre.x() - std::floor(centre.x()));
    centre.setY(std::clamp(centre.y(), 0.0, 1.0));
    if (centre != _centre) {
        _centre = centre;
        emit changed();
    }
}

// ---- LocationMap ----

LocationMap::LocationMap(MapController* controller, const ChatLocation& position,
                         MapTileSource tiles, QWidget* parent)
    : QWidget(parent), _controller(controller),
      _position(mercatorFromLatLon(position.lat(), position.lon())),
      _tiles(new MapTileLoader(std::move(tiles), this)) {
    setObjectName(QStringLiteral("location-map"));
    setAccessibleName(QStringLiteral("地图：%1").arg(position.displayName()));
    setAccessibleDescription(QStringLiteral("方向键移动地图，加号或减号缩放"));
    // Qt does not erase the background of an opaque widget, so paintEvent must cover the whole
    // rectangle itself.
    setAttribute(Qt::WA_OpaquePaintEvent);
    setFocusPolicy(Qt::StrongFocus);
    setCursor(Qt::OpenHandCursor);
    setMinimumHeight(200);
    // Without this grab Qt sends no pinch events to event().
    grabGesture(Qt::PinchGesture);

    _attribution = plainLabel(QStringLiteral("© OpenStreetMap contributors"), this);
    _attribution->setObjectName(QStringLiteral("location-map-attribution"));
    _attribution->setStyleSheet(QStringLiteral("QLabel { background: rgba(255, 255, 255, 200); "
                                               "color: #333333; font-size: 10px; "
                                               "padding: 2px 6px; }"));
    _attribution->adjustSize();

    connect(_controller, &MapController::changed, this, [this] {
        update();
        _scheduleRequest();
    });
    // The tile's key is ignored: one new tile may fill its own place and also serve as the
    // fallback for several deeper ones.
    connect(_tiles, &MapTileLoader::tileReady, this, [this] { update(); });
}

LocationMap::~LocationMap() = default;

// Rounds to the nearest level, which keeps the scaling of tiles mild: zoom 15.4 draws level 15
// enlarged about 1.32 times, and 15.5 draws level 16 shrunk to about 0.71.
int LocationMap::tileZoom() const {
    if (!_controller) {
        return 0;
    }
    return std::clamp(static_cast<int>(std::lround(_controller->zoom())), 0, kMapMaxZoom);
}

// Lists the tiles covering the widget plus `margin` extra tiles on each side, with their widget
// rectangles. Columns may run past the world's edges and wrap; rows are cut at the poles. In a 640
// pixel wide widget at zoom 0 with centre x 0.5, originX is 320 - 128 = 192, so columns -1 to 1
// are listed, and all three show tile x = 0.
QList<LocationMap::TilePlacement> LocationMap::_placements(int margin) const {
    QList<TilePlacement> placements;
    if (!_controller || width() <= 0 || height() <= 0) {
        return placements;
    }
    const int z = tileZoom();
    const qint64 tiles = qint64(1) << z;
    const double worldPixels = _controller->worldPixels();
    const double tilePixels = worldPixels / double(tiles);
    const QPointF centre = _controller->centre();
    // Where the world's north-west corner (of the copy under the centre) is in the widget.
    const double originX = width() / 2.0 - centre.x() * worldPixels;
    const double originY = height() / 2.0 - centre.y() * worldPixels;
    const qint64 firstColumn = qint64(std::floor(-originX / tilePixels)) - margin;
    const qint64 lastColumn = qint64(std::ceil((width() - originX) / tilePixels)) - 1 + margin;
    const qint64 firstRow = std::max<qint64>(0, qint64(std::floor(-originY / tilePixels)) - margin);
    const qint64 lastRow = std::min<qint64>(
        tiles - 1, qint64(std::ceil((height() - originY) / tilePixels)) - 1 + margin);
    const QPointF middle(width() / 2.0, height() / 2.0);
    for (qint64 row = firstRow; row <= lastRow; ++row) {
        for (qint64 column = firstColumn; column <= lastColumn; ++column) {
            // Edges rounded once, so neighbouring tiles meet without seams.
            const int left = int(std::lround(originX + column * tilePixels));
            const int right = int(std::lround(originX + (column + 1) * tilePixels));
            const int top = int(std::lround(originY + row * tilePixels));
            const int bottom = int(std::lround(originY + (row + 1) * tilePixels));
            // The remainder of a negative number is negative in C++, hence the second step: with 4
            // tiles, column -1 gives -1, then 3, the easternmost tile.
            const int x = int(((column % tiles) + tiles) % tiles);
            placements.append(
                {TileKey{z, x, int(row)}, QRect(left, top, right - left, bottom - top)});
        }
    }
    // Nearest to the middle first, by squared distance. This order becomes the order of the
    // request, so the centre of the view is asked for before its edges.
    std::stable_sort(placements.begin(), placements.end(),
                     [middle](const TilePlacement& a, const TilePlacement& b) {
                         const QPointF da = QRectF(a.rect).center() - middle;
                         const QPointF db = QRectF(b.rect).center() - middle;
                         return QPointF::dotProduct(da, da) < QPointF::dotProduct(db, db);
                     });
    return placements;
}

// At low zooms several copies of the world can be in view, and a key then appears once for each
// copy.
QList<TileKey> LocationMap::visibleTiles() const {
    QList<TileKey> keys;
    for (const TilePlacement& placement : _placements(0)) {
        keys.append(placement.key);
    }
    return keys;
}

QPointF LocationMap::widgetPoint(QPointF world) const {
    if (!_controller) {
        return {};
    }
    // With the centre at x 0.02 and the point at 0.98, the difference 0.96 becomes -0.04 after its
    // rounded value is taken off, so the point appears just west of the centre and not almost a
    // whole world east.
    QPointF delta = world - _controller->centre();
    // The copy of the point nearest the centre, east or west.
    delta.setX(delta.x() - std::round(delta.x()));
    return QPointF(width() / 2.0, height() / 2.0) + delta * _controller->worldPixels();
}

// The tip lies 2 + 44 * 22/24, about 42.3 pixels, below the top of the box, so the box is raised
// by that much to put the tip on the place.
QRectF LocationMap::markerRect() const {
    const QPointF point = widgetPoint(_position);
    const double margin = (kPinBox - kPinSize) / 2.0;
    const double tip = margin + kPinSize * kPinTip;
    return QRectF(point.x() - kPinBox / 2.0, point.y() - tip, kPinBox, kPinBox);
}

// Tries the nearest lower level first, as it gives the sharpest picture, and never goes above
// level 0. Returns false when no such tile is in memory, which leaves the grey background.
bool LocationMap::_drawFallback(QPainter& painter, const TilePlacement& placement) const {
    const TileKey& key = placement.key;
    for (int up = 1; up <= kFallbackLevels && up <= key.z; ++up) {
        const QPixmap parent = _tiles->tile(TileKey{key.z - up, key.x >> up, key.y >> up});
        if (parent.isNull()) {
            continue;
        }
        // The low bits of the key tell which part of the parent to cut out. For tile 5/13/6 two
        // levels up, the parent is 3/3/1 with 4 parts a side; the part is column 13 & 3 = 1, row 6
        // & 3 = 2, so a 256 pixel parent is cut at (64, 128), 64 pixels square.
        const int parts = 1 << up;
        const double part = double(parent.width()) / parts;
        const QRectF source((key.x & (parts - 1)) * part, (key.y & (parts - 1)) * part, part, part);
        painter.drawPixmap(QRectF(placement.rect), parent, source);
        return true;
    }
    return false;
}

void LocationMap::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.fillRect(rect(), QColor::fromRgba(kBackground));
    if (!_controller) {
        return;
    }
    painter.setRenderHint(QPainter::SmoothPixmapTransform);
    for (const TilePlacement& placement : _placements(0)) {
        const QPixmap tile = _tiles->tile(placement.key);
        if (!tile.isNull()) {
            painter.drawPixmap(QRectF(placement.rect), tile, QRectF(tile.rect()));
        } else {
            _drawFallback(painter, placement);
        }
    }
    const qreal ratio = devicePixelRatioF();
    // The tinted pin is kept between paints and made again when the pixel ratio changes, for
    // instance on a move to another screen.
    if (_pin.isNull() || _pin.devicePixelRatio() != ratio) {
        _pin = tintedPixmap(QStringLiteral(":/assets/icons/location_on.svg"),
                            QColor::fromRgba(kPinColour), kPinSize, ratio);
    }
    const QRectF box = markerRect();
    const double margin = (kPinBox - kPinSize) / 2.0;
    painter.setRenderHint(QPainter::Antialiasing);
    painter.drawPixmap(box.topLeft() + QPointF(margin, margin), _pin);
    if (_keyboardFocus && hasFocus()) {
        painter.setPen(QPen(VornTheme::current().accent, 2));
        painter.setBrush(Qt::NoBrush);
        // Inset by one pixel so that the 2 pixel pen falls wholly inside the widget.
        painter.drawRect(QRectF(rect()).adjusted(1, 1, -1, -1));
    }
}

void LocationMap::focusInEvent(QFocusEvent* event) {
    // Other reasons, such as the window becoming active again, count as not from the keyboard and
    // show no ring.
    _keyboardFocus = event->reason() == Qt::TabFocusReason ||
                     event->reason() == Qt::BacktabFocusReason ||
                     event->reason() == Qt::ShortcutFocusReason;
    update();
    QWidget::focusInEvent(event);
}

void LocationMap::focusOutEvent(QFocusEvent* event) {
    _keyboardFocus = false;
    update();
    QWidget::focusOutEvent(event);
}

void LocationMap::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    _attribution->adjustSize();
    // The label is in no layout, so it is put back in the lower left corner after each resize.
    _attribution->move(0, height() - _attribution->height());
    _scheduleRequest();
}

void LocationMap::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    // Requests made while the map was hidden were dropped by _requestTiles, so showing it has to
    // ask again.
    _scheduleRequest();
}

void LocationMap::_scheduleRequest() {
    if (_requestScheduled) {
        return;
    }
    _requestScheduled = true;
    // Many changes in one turn of the event loop (a drag, a resize) make one request.
    QTimer::singleShot(0, this, [this] {
        // Cleared before the request, so that a change made while it runs can schedule the next
        // one.
        _requestScheduled = false;
        _requestTiles();
    });
}

void LocationMap::_requestTiles() {
    // A hidden map fetches nothing.
    if (!isVisible() || !_controller) {
        return;
    }
    // What is on screen first, then a ring around it for the next small move.
    QList<TileKey> keys = visibleTiles();
    // This list contains the visible tiles again; appending it second is what keeps them ahead of
    // the ring.
    for (const TilePlacement& placement : _placements(1)) {
        keys.append(placement.key);
    }
    _tiles->request(keys);
}

// Gives the form zoomBy expects: in a 640 by 360 widget, position (480, 90) becomes (160, -90).
QPointF LocationMap::_offsetFromCentre(QPointF position) const {
    return position - QPointF(width() / 2.0, height() / 2.0);
}

bool LocationMap::event(QEvent* event) {
    if (event->type() == QEvent::NativeGesture && _controller) {
        auto* gesture = static_cast<QNativeGestureEvent*>(event);
        // The value is a change of scale, so it must exceed -1 for the logarithm to exist. A value
        // of 1 doubles the scale and zooms in one level; -0.5 halves it and zooms out one.
        if (gesture->gestureType() == Qt::ZoomNativeGesture && gesture->value() > -1) {
            _controller->zoomBy(std::log2(1 + gesture->value()),
                                _offsetFromCentre(gesture->position()));
            event->accept();
            return true;
        }
    }
    if (event->type() == QEvent::Gesture && _controller) {
        auto* gestures = static_cast<QGestureEvent*>(event);
        if (auto* pinch = static_cast<QPinchGesture*>(gestures->gesture(Qt::PinchGesture))) {
            if ((pinch->changeFlags() & QPinchGesture::ScaleFactorChanged) &&
                pinch->scaleFactor() > 0) {
                _controller->zoomBy(std::log2(pinch->scaleFactor()),
                                    _offsetFromCentre(mapFromGlobal(pinch->centerPoint())));
            }
            // Accepted even when the scale did not change, since an ignored gesture would be
            // offered to the parent widget.
            gestures->accept(pinch);
            return true;
        }
    }
    return QWidget::event(event);
}

void LocationMap::mousePressEvent(QMouseEvent* event) {
    if (event->button() != Qt::LeftButton) {
        QWidget::mousePressEvent(event);
        return;
    }
    _dragging = true;
    _dragFrom = event->position();
    setCursor(Qt::ClosedHandCursor);
    event->accept();
}

void LocationMap::mouseMoveEvent(QMouseEvent* event) {
    if (!_dragging || !_controller) {
        QWidget::mouseMoveEvent(event);
        return;
    }
    _controller->panBy(event->position() - _dragFrom);
    // panBy takes the step since the last event, so the start point must advance; otherwise
    // earlier movement would be added again.
    _dragFrom = event->position();
    event->accept();
}

void LocationMap::mouseReleaseEvent(QMouseEvent* event) {
    if (event->button() == Qt::LeftButton && _dragging) {
        _dragging = false;
        setCursor(Qt::OpenHandCursor);
        event->accept();
        return;
    }
    QWidget::mouseReleaseEvent(event);
}

void LocationMap::mouseDoubleClickEvent(QMouseEvent* event) {
    if (event->button() == Qt::LeftButton && _controller) {
        // Qt sends the second press of a double-click here instead of to mousePressEvent, so no
        // drag begins and the release after it goes to the base class.
        _controller->zoomBy(1, _offsetFromCentre(event->position()));
        event->accept();
        return;
    }
    QWidget::mouseDoubleClickEvent(event);
}

void LocationMap::wheelEvent(QWheelEvent* event) {
    if (!_controller) {
        return;
    }
    int delta = event->angleDelta().y();
    if (delta == 0) {
        // Some devices report only pixel distances; they are then used on the same scale as
        // angles, where 120 is one notch.
        delta = event->pixelDelta().y();
    }
    if (delta != 0) {
        _controller->zoomBy(delta / 120.0 * kWheelNotchLevels,
                            _offsetFromCentre(event->position()));
    }
    // Accepted even without vertical movement, so that a scrolling parent does not move along with
    // the map.
    event->accept();
}

void LocationMap::keyPressEvent(QKeyEvent* event) {
    if (!_controller) {
        QWidget::keyPressEvent(event);
        return;
    }
    switch (event->key()) {
    case Qt::Key_Left:
        // The left arrow moves the content right, which shows what lies to the west.
        _controller->panBy({kKeyPanPixels, 0});
        break;
    case Qt::Key_Right:
        _controller->panBy({-kKeyPanPixels, 0});
        break;
    case Qt::Key_Up:
        _controller->panBy({0, kKeyPanPixels});
        break;
    case Qt::Key_Down:
        _controller->panBy({0, -kKeyPanPixels});
        break;
    case Qt::Key_Plus:
    // Plus shares a key with the equals sign on many keyboards, so zooming in works without Shift.
    case Qt::Key_Equal:
        _controller->zoomBy(1);
        break;
    case Qt::Key_Minus:
        _controller->zoomBy(-1);
        break;
    default:
        QWidget::keyPressEvent(event);
        return;
    }
    event->accept();
}

} // namespace tav
