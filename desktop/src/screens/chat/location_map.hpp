#pragma once

// An interactive web-Mercator map: a camera (MapController) and the view that draws raster
// tiles under it with one marker (LocationMap).

#include "screens/chat/location_detail_screen.hpp"
#include "screens/chat/map_tiles.hpp"

#include <QObject>
#include <QPixmap>
#include <QPointF>
#include <QPointer>
#include <QWidget>

class QLabel;

namespace tav {

// Web-Mercator world coordinates: the whole map is the unit square, x growing east from
// longitude -180, y growing south from latitude +85.0511 (beyond it the projection is cut).
QPointF mercatorFromLatLon(double latitude, double longitude);
// Latitude (x) and longitude (y) of a world point.
QPointF latLonFromMercator(QPointF world);

// Where the map looks: a centre and a zoom level. The world is 256 * 2^zoom pixels wide.
// The centre wraps around the world east-west and stays within it north-south.
class MapController : public QObject {
    Q_OBJECT
public:
    static constexpr double kInitialZoom = 16;

    MapController(double latitude, double longitude, double zoom = kInitialZoom,
                  QObject* parent = nullptr);

    double latitude() const;
    double longitude() const;
    double zoom() const { return _zoom; }
    double minZoom() const { return 0; }
    double maxZoom() const { return kMapMaxZoom; }
    QPointF centre() const { return _centre; }
    // The width of the world in pixels at the current zoom.
    double worldPixels() const;

    void setCentre(double latitude, double longitude);
    void setZoom(double zoom);
    // Moves the map's content by `delta` pixels, as a drag does.
    void panBy(QPointF delta);
    // Zooms by `levels` (negative: out), keeping the point `offset` pixels from the view's
    // centre where it is on screen.
    void zoomBy(double levels, QPointF offset = {});

signals:
    void changed();

private:
    void _setWorldCentre(QPointF centre);

    QPointF _centre;
    double _zoom = kInitialZoom;
};

// The map view: tiles of the nearest whole zoom level (scaled for fractional zooms) on a grey
// background while they load, a red pin on the place, and the tile attribution at the lower
// left. Drag pans; the wheel, pinch gestures and double-clicks zoom about the pointer; the
// arrow keys pan and + / - zoom.
class LocationMap : public QWidget {
    Q_OBJECT
public:
    static constexpr QRgb kBackground = 0xFFE0E0E0;

    LocationMap(MapController* controller, const ChatLocation& position, MapTileSource tiles,
                QWidget* parent = nullptr);
    ~LocationMap() override;

    MapController* controller() const { return _controller; }
    MapTileLoader* tiles() const { return _tiles; }
    // The whole zoom level whose tiles are drawn.
    int tileZoom() const;
    // The tiles that cover the view now, those nearest the centre first.
    QList<TileKey> visibleTiles() const;
    // Where a world point appears in the widget (its copy nearest the view's centre).
    QPointF widgetPoint(QPointF world) const;
    // The rectangle of the place's pin.
    QRectF markerRect() const;

    QSize sizeHint() const override { return {640, 360}; }

protected:
    bool event(QEvent* event) override;
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void showEvent(QShowEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void mouseDoubleClickEvent(QMouseEvent* event) override;
    void wheelEvent(QWheelEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void focusInEvent(QFocusEvent* event) override;
    void focusOutEvent(QFocusEvent* event) override;

private:
    struct TilePlacement {
        TileKey key;
        QRect rect;
    };
    QList<TilePlacement> _placements(int margin) const;
    void _scheduleRequest();
    void _requestTiles();
    // The picture to show for a tile not yet loaded: part of a loaded tile of a lower level.
    bool _drawFallback(class QPainter& painter, const TilePlacement& placement) const;
    QPointF _offsetFromCentre(QPointF position) const;

    QPointer<MapController> _controller;
    QPointF _position;
    MapTileLoader* _tiles = nullptr;
    QLabel* _attribution = nullptr;
    QPixmap _pin;
    bool _requestScheduled = false;
    bool _dragging = false;
    // Focus that came from the keyboard is shown with a ring; a click to drag shows none.
    bool _keyboardFocus = false;
    QPointF _dragFrom;
};

} // namespace tav
