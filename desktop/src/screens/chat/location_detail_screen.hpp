#pragma once

// The page of a shared location: an interactive map centred on the place, its name, detail and
// coordinates, and a button that opens the place on the map web site.

#include "data/models.hpp"
#include "platform/url_launcher.hpp"

#include <QPointer>
#include <QUrl>
#include <QWidget>

namespace tav {

class LocationMap;
class MapController;

// Where map tiles come from: an "{z}/{x}/{y}" address template, the User-Agent, and the disk
// cache directory (empty: the platform's cache directory). Defaults are the build settings.
struct MapTileSource {
    QString urlTemplate;
    QString userAgent;
    QString cacheDirectory;
    static MapTileSource fromBuildSettings();
};

// The map web site's page for the location: "mlat" and "mlon" in their shortest decimal form
// that reads back exactly.
QUrl mapSiteUrl(const ChatLocation& location);

// "31.23040, 121.47370": latitude and longitude with five decimals.
QString locationCoordinatesText(const ChatLocation& location);

class LocationDetailScreen : public QWidget {
    Q_OBJECT
public:
    explicit LocationDetailScreen(const ChatLocation& location,
                                  MapTileSource tiles = MapTileSource::fromBuildSettings(),
                                  UrlLauncher openUrl = systemUrlLauncher(),
                                  QWidget* parent = nullptr);
    ~LocationDetailScreen() override;

    LocationMap* map() const { return _map; }
    // Owned by the page: created with it and released with it.
    MapController* mapController() const { return _controller; }

private:
    ChatLocation _location;
    UrlLauncher _openUrl;
    MapController* _controller = nullptr;
    LocationMap* _map = nullptr;
};

} // namespace tav
