// The location page: its texts, the map site link, the map's camera and input, tiles fetched
// from the development node and kept in the bounded disk cache.

#include "build_settings.hpp"
#include "screens/chat/location_detail_screen.hpp"
#include "screens/chat/location_map.hpp"
#include "screens/chat/map_tiles.hpp"
#include "support/canned_http_server.hpp"
#include "support/devnode_fixture.hpp"
#include "support/screenshot.hpp"
#include "support/widget_wait.hpp"
#include "widgets/transient_notice.hpp"

#include <QBuffer>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QImage>
#include <QKeyEvent>
#include <QLabel>
#include <QMouseEvent>
#include <QNativeGestureEvent>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>
#include <QUrlQuery>
#include <QWheelEvent>
#include <memory>

using namespace tav;
using namespace tav::test;

namespace {

// The texts default to empty, so a case can leave out the name or the address and test what the
// page falls back to.
ChatLocation place(double lat, double lon, QString name = {}, QString address = {},
                   QString detail = {}) {
    return ChatLocation({.lat = lat,
                         .lon = lon,
                         .address = std::move(address),
                         .name = std::move(name),
                         .detail = std::move(detail)});
}

// The name, address and detail all differ, so a test can tell which of them a label shows.
ChatLocation shanghai() {
    return place(31.2304, 121.4737, QStringLiteral("人民广场"), QStringLiteral("上海市黄浦区"),
                 QStringLiteral("黄浦区人民大道"));
}

// Encodes a plain square in memory. The buffer writes straight into `bytes`, which is complete
// once save() returns.
QByteArray pngBytes(QColor colour, int size = 256) {
    QImage image(size, size, QImage::Format_RGB32);
    image.fill(colour);
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
    return bytes;
}

// Tiles from nowhere: a loopback port nothing listens on.
MapTileSource offlineTiles(const QString& cacheDirectory) {
    // Plain http is accepted for this address because it is loopback. Fetches fail, so the map
    // keeps its bare background and the tests can compare pixels and positions without any tiles
    // in the way.
    return MapTileSource{.urlTemplate = QStringLiteral("http://127.0.0.1:9/{z}/{x}/{y}.png"),
                         .userAgent = QStringLiteral("Tavelin-Test/1.0"),
                         .cacheDirectory = cacheDirectory};
}

bool allVisibleTilesLoaded(LocationMap* map) {
    const QList<TileKey> keys = map->visibleTiles();
    // The empty check matters: all_of() is true for an empty list, so a map that has no visible
    // tiles yet would otherwise count as loaded.
    return !keys.isEmpty() && std::all_of(keys.begin(), keys.end(), [map](const TileKey& key) {
        return !map->tiles()->tile(key).isNull();
    });
}

// The world point under a widget position of the map.
QPointF worldAt(const LocationMap& map, QPointF position) {
    // The world is 1 wide, so a pixel offset from the widget's middle divided by the world's width
    // in pixels is an offset in world units. A point 80 pixels right of the middle lies 80 /
    // worldPixels() further east.
    const MapController& controller = *map.controller();
    return controller.centre() +
           (position - QPointF(map.width() / 2.0, map.height() / 2.0)) / controller.worldPixels();
}

// The tolerance is in world units. With 256-pixel tiles the world is 16,777,216 pixels wide at
// zoom 16, so 1e-9 of it is about 0.017 pixel.
void expectNear(QPointF actual, QPointF expected, const char* what) {
    EXPECT_NEAR(actual.x(), expected.x(), 1e-9) << what;
    EXPECT_NEAR(actual.y(), expected.y(), 1e-9) << what;
}

} // namespace

TEST(LocationTexts, MapSiteUrlAndCoordinatesText) {
    struct Case {
        double lat;
        double lon;
        const char* query;
        const char* coordinates;
    };
    // The link keeps full precision and the visible text rounds to five decimals. Whole degrees
    // keep their \".0\" in the link, and a zero shows no minus sign in either: -0.000001 stays as
    // it is in the link but reads 0.00000 in the text.
    const Case cases[] = {
        {0, 0, "mlat=0.0&mlon=0.0", "0.00000, 0.00000"},
        {31.2304, 121.4737, "mlat=31.2304&mlon=121.4737", "31.23040, 121.47370"},
        {-33.8688, -151.2093, "mlat=-33.8688&mlon=-151.2093", "-33.86880, -151.20930"},
        {-0.0, 180, "mlat=0.0&mlon=180.0", "0.00000, 180.00000"},
        {-90, -180, "mlat=-90.0&mlon=-180.0", "-90.00000, -180.00000"},
        // Shortest forms that read back exactly, never with an exponent.
        {0.1 + 0.2, 1e-7, "mlat=0.30000000000000004&mlon=0.0000001", "0.30000, 0.00000"},
        {-0.000001, 45.123456789012, "mlat=-0.000001&mlon=45.123456789012", "0.00000, 45.12346"},
    };
    for (const Case& c : cases) {
        const ChatLocation location = place(c.lat, c.lon);
        const QUrl url = mapSiteUrl(location);
        EXPECT_EQ(url.toString(QUrl::FullyEncoded),
                  QStringLiteral("https://www.openstreetmap.org/?") + QLatin1String(c.query))
            << c.query;
        const QUrlQuery query(url);
        // Compared exactly, with no tolerance: the text in the link must parse back to the very
        // same double. A lost sign on -0.0 passes, since -0.0 equals 0.0.
        EXPECT_EQ(query.queryItemValue(QStringLiteral("mlat")).toDouble(), c.lat) << c.query;
        EXPECT_EQ(query.queryItemValue(QStringLiteral("mlon")).toDouble(), c.lon) << c.query;
        EXPECT_EQ(locationCoordinatesText(location), QLatin1String(c.coordinates)) << c.query;
    }
}

TEST(LocationDetailScreen, ShowsTheNameTheDetailWhenThereIsOneAndTheCoordinates) {
    struct Case {
        ChatLocation location;
        const char* title;
        const char* detail; // nullptr: no detail line
    };
    // The title falls back from the name to the address and then to the general word \"位置\". The
    // last case has a name of two spaces, which counts as blank, and no address, so it reaches
    // that word.
    const Case cases[] = {
        {shanghai(), "人民广场", "黄浦区人民大道"},
        // A distance is not a detail; without a name the label is the title.
        {place(31.2304, 121.4737, {}, QStringLiteral("上海市黄浦区"), QStringLiteral("约 120 米")),
         "上海市黄浦区", nullptr},
        {place(0, 0, QStringLiteral("  "), {}, QStringLiteral("约 3 公里")), "位置", nullptr},
    };
    QTemporaryDir cache;
    // The page is never shown here; its labels exist as soon as it is constructed.
    for (const Case& c : cases) {
        LocationDetailScreen page(c.location, offlineTiles(cache.path()));
        EXPECT_EQ(page.windowTitle(), QStringLiteral("位置信息"));
        auto* title = page.findChild<QLabel*>(QStringLiteral("location-name"));
        ASSERT_NE(title, nullptr);
        EXPECT_EQ(title->text(), QString::fromUtf8(c.title));
        auto* detail = page.findChild<QLabel*>(QStringLiteral("location-detail"));
        if (c.detail) {
            ASSERT_NE(detail, nullptr) << c.title;
            EXPECT_EQ(detail->text(), QString::fromUtf8(c.detail));
        } else {
            // The label must not exist at all; a hidden or empty one would fail.
            EXPECT_EQ(detail, nullptr) << c.title;
        }
        EXPECT_EQ(page.findChild<QLabel*>(QStringLiteral("location-coordinates"))->text(),
                  locationCoordinatesText(c.location));
        EXPECT_EQ(page.map()->accessibleName(),
                  QStringLiteral("地图：") + c.location.displayName());
    }
}

TEST(LocationDetailScreen, OpenButtonHandsTheMapSiteToTheLauncher) {
    QTemporaryDir cache;
    // The launcher's answer is the one difference between the two passes: true leaves the page
    // without a notice, false brings up the message that the map could not be opened.
    for (const bool opens : {true, false}) {
        // Declared before the window, so the list outlives the page whose callback writes to it by
        // reference.
        QList<QUrl> opened;
        auto* page =
            new LocationDetailScreen(shanghai(), offlineTiles(cache.path()), [&](const QUrl& url) {
                opened.append(url);
                return opens;
            });
        std::unique_ptr<QWidget> window(page);
        page->resize(860, 620);
        page->show();
        auto* button = page->findChild<QPushButton*>(QStringLiteral("location-open-map"));
        ASSERT_NE(button, nullptr);
        EXPECT_EQ(button->text(), QStringLiteral("在地图中打开"));
        EXPECT_FALSE(button->icon().isNull());
        QTest::mouseClick(button, Qt::LeftButton);
        // Comparing the whole list also shows that one click calls the launcher exactly once.
        EXPECT_EQ(opened, QList<QUrl>{mapSiteUrl(shanghai())});
        EXPECT_EQ(currentTransientNotice(page), opens ? QString() : QStringLiteral("无法打开地图"));
    }
}

TEST(LocationDetailScreen, LeavingThePageReleasesItsMapController) {
    QTemporaryDir cache;
    auto page = std::make_unique<LocationDetailScreen>(shanghai(), offlineTiles(cache.path()));
    // A QPointer turns null when its object is destroyed, which lets the test see the controller
    // go without touching freed memory.
    QPointer<MapController> first = page->mapController();
    ASSERT_TRUE(first);
    EXPECT_EQ(first->zoom(), 16);
    EXPECT_NEAR(first->latitude(), 31.2304, 1e-9);
    EXPECT_NEAR(first->longitude(), 121.4737, 1e-9);
    page.reset();
    EXPECT_TRUE(first.isNull());

    page = std::make_unique<LocationDetailScreen>(shanghai(), offlineTiles(cache.path()));
    ASSERT_NE(page->mapController(), nullptr);
    // The page is the controller's QObject parent, so destroying the page destroys the controller.
    // The map uses this same controller and has none of its own.
    EXPECT_EQ(page->mapController()->parent(), page.get());
    EXPECT_EQ(page->map()->controller(), page->mapController());
}

TEST(MapController, ZoomStaysInRangeTheCentreWrapsAndStaysInTheWorld) {
    MapController controller(31.2304, 179.999);
    int changes = 0;
    // Counts signals, so the test can tell a real change from a call that was clamped to the value
    // already set.
    QObject::connect(&controller, &MapController::changed, [&] { ++changes; });

    // Starting at 16, ten levels more would be 26. The zoom stops at 19 and this counts as the one
    // change; the next call finds it there already and must stay silent.
    controller.zoomBy(10);
    EXPECT_EQ(controller.zoom(), 19);
    controller.zoomBy(1);
    EXPECT_EQ(changes, 1) << "no change at the deepest level";
    controller.setZoom(-3);
    EXPECT_EQ(controller.zoom(), 0);

    controller.setZoom(10);
    // East across the date line: the longitude comes back from the west.
    controller.panBy({-1000, 0});
    // A negative x moves the picture left and the centre east. At zoom 10 with 256-pixel tiles the
    // world is 262,144 pixels wide, so 1000 pixels are about 1.37 degrees: 179.999 becomes
    // 181.372, which wraps to about -178.628.
    EXPECT_LT(controller.longitude(), -170);
    EXPECT_GE(controller.centre().x(), 0);
    // The range is half open, because x = 1 would be the same meridian as x = 0.
    EXPECT_LT(controller.centre().x(), 1);
    // Far north: the centre stops at the world's edge.
    controller.panBy({0, 1e9});
    // Unlike x, y does not wrap: a huge pan stops at exactly 0. In the Web Mercator projection
    // that edge lies at about 85.05 degrees north.
    EXPECT_EQ(controller.centre().y(), 0);
    EXPECT_NEAR(controller.latitude(), 85.0511287798, 1e-6);
}

// All inputs share one check: the world point under `anchor` before the action must lie under
// `anchorAfter` when it is done. For zooms at the pointer the two are equal; for a drag or an
// arrow key they differ by the distance moved.
TEST(LocationMap, InputMovesAndZoomsTheMap) {
    QTemporaryDir cache;
    struct Case {
        const char* what;
        std::function<void(LocationMap&)> act;
        double zoomChange;
        QPointF anchor; // a widget point whose world point the action keeps in place (or moves)
        QPointF anchorAfter;
    };
    // The middle of the 640 by 360 map made below. Zooming by key keeps this point in place, while
    // zooming by pointer keeps the point under the pointer.
    const QPointF centre(320, 180);
    const Case cases[] = {
        {"drag",
         [](LocationMap& map) {
             // The point grabbed at (100, 100) must follow the pointer to (160, 70). The move
             // event carries the left button as held, not as newly pressed, just as Qt reports a
             // drag.
             QMouseEvent press(QEvent::MouseButtonPress, QPointF(100, 100),
                               map.mapToGlobal(QPointF(100, 100)), Qt::LeftButton, Qt::LeftButton,
                               Qt::NoModifier);
             QApplication::sendEvent(&map, &press);
             QMouseEvent move(QEvent::MouseMove, QPointF(160, 70),
                              map.mapToGlobal(QPointF(160, 70)), Qt::NoButton, Qt::LeftButton,
                              Qt::NoModifier);
             QApplication::sendEvent(&map, &move);
             QMouseEvent release(QEvent::MouseButtonRelease, QPointF(160, 70),
                                 map.mapToGlobal(QPointF(160, 70)), Qt::LeftButton, Qt::NoButton,
                                 Qt::NoModifier);
             QApplication::sendEvent(&map, &release);
         },
         0, QPointF(100, 100), QPointF(160, 70)},
        {"wheel",
         [](LocationMap& map) {
             // Qt counts 120 for one notch of a common wheel, so 240 is two notches. They add one
             // zoom level, and the point under (500, 60) stays where it is.
             QWheelEvent wheel(QPointF(500, 60), map.mapToGlobal(QPointF(500, 60)), QPoint(),
                               QPoint(0, 240), Qt::NoButton, Qt::NoModifier, Qt::NoScrollPhase,
                               false);
             QApplication::sendEvent(&map, &wheel);
         },
         1, QPointF(500, 60), QPointF(500, 60)},
        {"pinch",
         [](LocationMap& map) {
             // A touchpad pinch that doubles the scale: one level in.
             QNativeGestureEvent pinch(
                 Qt::ZoomNativeGesture, QPointingDevice::primaryPointingDevice(), QPointF(200, 100),
                 QPointF(200, 100), map.mapToGlobal(QPointF(200, 100)), 1.0, 0, 0);
             QApplication::sendEvent(&map, &pinch);
         },
         1, QPointF(200, 100), QPointF(200, 100)},
        {"double-click",
         [](LocationMap& map) { QTest::mouseDClick(&map, Qt::LeftButton, {}, QPoint(40, 300)); }, 1,
         QPointF(40, 300), QPointF(40, 300)},
        {"plus", [](LocationMap& map) { QTest::keyClick(&map, Qt::Key_Plus); }, 1, centre, centre},
        {"minus", [](LocationMap& map) { QTest::keyClick(&map, Qt::Key_Minus); }, -1, centre,
         centre},
        {"left", [](LocationMap& map) { QTest::keyClick(&map, Qt::Key_Left); }, 0, centre,
         centre + QPointF(80, 0)},
        {"up", [](LocationMap& map) { QTest::keyClick(&map, Qt::Key_Up); }, 0, centre,
         centre + QPointF(0, 80)},
    };
    // Each case gets a fresh controller at zoom 16, so no zoom or pan carries over from the case
    // before.
    for (const Case& c : cases) {
        MapController controller(31.2304, 121.4737);
        LocationMap map(&controller, shanghai(), offlineTiles(cache.path()));
        map.resize(640, 360);
        map.show();
        // Has to be read before the action, since the controller's centre and scale change with
        // it.
        const QPointF anchor = worldAt(map, c.anchor);
        c.act(map);
        EXPECT_DOUBLE_EQ(controller.zoom(), 16 + c.zoomChange) << c.what;
        expectNear(worldAt(map, c.anchorAfter), anchor, c.what);
    }
}

TEST(LocationMap, ThePinPointsAtThePlace) {
    QTemporaryDir cache;
    MapController controller(31.2304, 121.4737);
    LocationMap map(&controller, shanghai(), offlineTiles(cache.path()));
    map.resize(640, 360);
    map.show();
    // The place is in the middle; the pin stands on it, so its body is above the place and
    // nothing of it below.
    const QImage painted = map.grab().toImage();
    // The place is at (320, 180). Twelve pixels above it is the pin's colour; 6 below and 40 above
    // are bare background, so the pin ends at the place and is less than 40 pixels tall there.
    // Widget positions serve as image positions here, which holds at a device pixel ratio of 1.
    EXPECT_EQ(painted.pixel(320, 168), 0xFFE54F45);
    EXPECT_EQ(painted.pixel(320, 186), LocationMap::kBackground);
    EXPECT_EQ(painted.pixel(320, 140), LocationMap::kBackground);
    // Dragged away, the pin goes with the place.
    controller.panBy({-100, 50});
    // The place moves from (320, 180) to (220, 230), and 12 pixels above that is 218.
    EXPECT_EQ(map.grab().toImage().pixel(220, 218), 0xFFE54F45);
}

TEST(MapTileCache, PathsAreMadeOfCheckedNumbersOnly) {
    struct Case {
        TileKey key;
        const char* path; // nullptr: refused
    };
    // Level z has 2^z tiles along each side, numbered from 0. Level 3 ends at 7, so 8 is refused;
    // level 1 ends at 1, so 2 is refused; level 19 ends at 524287. Level 20 is past the deepest
    // zoom and is refused even for tile 0/0.
    const Case cases[] = {
        {{0, 0, 0}, "0/0/0.png"},
        {{16, 53961, 26305}, "16/53961/26305.png"},
        {{19, 524287, 524287}, "19/524287/524287.png"},
        {{20, 0, 0}, nullptr},
        {{-1, 0, 0}, nullptr},
        {{3, 8, 0}, nullptr},
        {{3, 0, 8}, nullptr},
        {{3, -1, 0}, nullptr},
        {{1, 0, 2}, nullptr},
    };
    QTemporaryDir dir;
    MapTileCache cache(dir.path());
    for (const Case& c : cases) {
        const QString label = QStringLiteral("%1/%2/%3").arg(c.key.z).arg(c.key.x).arg(c.key.y);
        const auto path = MapTileCache::relativePath(c.key);
        if (c.path) {
            EXPECT_EQ(path, std::optional(QString::fromLatin1(c.path))) << label.toStdString();
        } else {
            EXPECT_FALSE(path) << label.toStdString();
            // The bytes are a valid PNG, so the key alone is the reason for refusing. The path,
            // the store and the address must all agree on which keys are bad.
            EXPECT_FALSE(cache.store(c.key, pngBytes(Qt::red, 8))) << label.toStdString();
            EXPECT_TRUE(mapTileUrl(QStringLiteral("https://tiles.example/{z}/{x}/{y}.png"), c.key)
                            .isEmpty())
                << label.toStdString();
        }
    }
    // Nothing was written for a refused key.
    EXPECT_TRUE(QDir(dir.path()).isEmpty());
}

TEST(MapTileCache, TileAddressesAreHttpsOrThisComputer) {
    struct Case {
        const char* urlTemplate;
        const char* url; // nullptr: refused
    };
    const Case cases[] = {
        {"https://tile.openstreetmap.org/{z}/{x}/{y}.png",
         "https://tile.openstreetmap.org/3/2/1.png"},
        {"http://127.0.0.1:8080/tiles/{z}/{x}/{y}.png", "http://127.0.0.1:8080/tiles/3/2/1.png"},
        {"http://localhost/t?z={z}&x={x}&y={y}", "http://localhost/t?z=3&x=2&y=1"},
        {"http://tiles.example/{z}/{x}/{y}.png", nullptr},
        {"file:///tmp/{z}/{x}/{y}.png", nullptr},
        {"{z}/{x}/{y}.png", nullptr},
    };
    for (const Case& c : cases) {
        // The three numbers differ, so swapped placeholders would show up in the address. A
        // refused template gives an empty URL, whose text equals the empty QString.
        const QUrl url = mapTileUrl(QString::fromLatin1(c.urlTemplate), TileKey{3, 2, 1});
        EXPECT_EQ(url.toString(), c.url ? QString::fromLatin1(c.url) : QString()) << c.urlTemplate;
    }
}

TEST(MapTileCache, TheBuildsTileServerIsHttpsAndNamesTheApplication) {
    const MapTileSource source = MapTileSource::fromBuildSettings();
    // A template that mapTileUrl() refuses gives an empty URL without a scheme, so it would fail
    // here too.
    EXPECT_EQ(mapTileUrl(source.urlTemplate, TileKey{0, 0, 0}).scheme(), QStringLiteral("https"));
    EXPECT_TRUE(source.userAgent.startsWith(QStringLiteral("Tavelin")));
    EXPECT_TRUE(source.userAgent.contains(QString::fromLatin1(settings::kAppVersion)));
}

TEST(MapTileCache, AboveItsBoundTheLeastRecentlyUsedTilesGo) {
    QTemporaryDir dir;
    const QByteArray tile(3000, 'x');
    // Three tiles of 3000 bytes fit within 10000; the fourth makes 12000 and forces a clean-up.
    MapTileCache cache(dir.path(), 10000);
    const TileKey a{5, 1, 1}, b{5, 2, 1}, c{5, 3, 1}, d{5, 4, 1};
    const QDateTime now = QDateTime::currentDateTimeUtc();
    // Gives the files times 300, 200 and 100 seconds back, so `a` is the oldest. Tiles stored one
    // right after another could otherwise have times too close to order.
    int age = 3;
    for (const TileKey& key : {a, b, c}) {
        ASSERT_TRUE(cache.store(key, tile));
        QFile file(QDir(dir.path()).filePath(*MapTileCache::relativePath(key)));
        // Setting the file time needs an open file. ReadWrite keeps the contents, where WriteOnly
        // alone would cut the file to nothing.
        ASSERT_TRUE(file.open(QIODevice::ReadWrite));
        ASSERT_TRUE(file.setFileTime(now.addSecs(-100 * age--), QFileDevice::FileModificationTime));
    }
    EXPECT_EQ(cache.totalBytes(), 9000);
    // Reading the oldest makes it the most recent.
    ASSERT_EQ(cache.read(a), std::optional(tile));

    ASSERT_TRUE(cache.store(d, tile));
    EXPECT_LE(cache.totalBytes(), 10000);
    EXPECT_TRUE(cache.read(a));
    EXPECT_FALSE(cache.read(b));
    // Dropping `b` alone would leave 9000 bytes, already under the bound, yet `c` goes as well. A
    // clean-up therefore continues to a mark below 9000 and does not stop at the first total that
    // fits.
    EXPECT_FALSE(cache.read(c));
    EXPECT_TRUE(cache.read(d));
    // A new cache over the same directory counts what is there.
    EXPECT_EQ(MapTileCache(dir.path(), 10000).totalBytes(), 6000);
}

TEST(MapTileLoader, KeepsOnlyImagesAnsweredWithOk) {
    struct Case {
        const char* what;
        CannedHttpServer::Response response;
        bool kept;
    };
    const QByteArray png = pngBytes(QColor(0x40, 0x90, 0x60));
    // Still a readable picture, as a PNG decoder stops at the end chunk and ignores the zeros
    // behind it. That leaves the size as the reason to refuse it.
    QByteArray oversized = png;
    oversized.append(QByteArray(600 * 1024, '\0'));
    // The 404 and 503 answers carry the same good picture as the first case, so the status alone
    // decides against them.
    const Case cases[] = {
        {"png", {.status = 200, .body = png, .contentType = "image/png"}, true},
        {"not found", {.status = 404, .body = png, .contentType = "image/png"}, false},
        {"server error", {.status = 503, .body = png, .contentType = "image/png"}, false},
        {"not a picture",
         {.status = 200, .body = "<html></html>", .contentType = "text/html"},
         false},
        {"too large", {.status = 200, .body = oversized, .contentType = "image/png"}, false},
    };
    const TileKey key{3, 2, 1};
    for (const Case& c : cases) {
        // A new server and cache for each case, so a tile kept earlier cannot answer for a later
        // one.
        CannedHttpServer server;
        server.on("GET", "/tiles/3/2/1.png", c.response);
        QTemporaryDir cache;
        MapTileLoader loader(
            {.urlTemplate = server.baseUrl() + QStringLiteral("/tiles/{z}/{x}/{y}.png"),
             .userAgent = QStringLiteral("Tavelin-Test/1.0"),
             .cacheDirectory = cache.path()});
        loader.request({key});
        // This wait works because request() counts its fetch at once. If the fetch were counted
        // later, zero could be seen before anything had started.
        ASSERT_TRUE(waitUntil([&] { return loader.fetchesInFlight() == 0; })) << c.what;
        ASSERT_EQ(server.requests().size(), 1) << c.what;
        EXPECT_EQ(server.requests()[0].header("User-Agent"), QByteArray("Tavelin-Test/1.0"));
        EXPECT_EQ(!loader.tile(key).isNull(), c.kept) << c.what;
        // Memory and disk must agree: a refused answer leaves no file that a later page could
        // load.
        EXPECT_EQ(QFile::exists(cache.filePath(QStringLiteral("3/2/1.png"))), c.kept) << c.what;
    }
}

TEST(MapTileLoader, AFailedTileIsTriedAgainWhenTheViewShowsOtherTiles) {
    CannedHttpServer server;
    server.on("GET", "/tiles/4/1/1.png", {.status = 503});
    server.on("GET", "/tiles/4/2/1.png",
              {.status = 200, .body = pngBytes(Qt::darkGreen), .contentType = "image/png"});
    QTemporaryDir cache;
    MapTileLoader loader(
        {.urlTemplate = server.baseUrl() + QStringLiteral("/tiles/{z}/{x}/{y}.png"),
         .userAgent = QStringLiteral("Tavelin-Test/1.0"),
         .cacheDirectory = cache.path()});
    const TileKey failing{4, 1, 1};
    const auto fetchesOfFailing = [&] {
        return std::count_if(server.requests().begin(), server.requests().end(),
                             [](const auto& r) { return r.target == "/tiles/4/1/1.png"; });
    };
    const auto settle = [&] {
        // Inside a lambda ASSERT_TRUE returns from the lambda only, so after a timeout the test
        // records the failure and carries on.
        ASSERT_TRUE(waitUntil([&] { return loader.fetchesInFlight() == 0; }));
    };
    loader.request({failing});
    settle();
    // The same view again (a small move): the server that just failed is left alone.
    loader.request({failing});
    settle();
    // The count stays at 1 because the set of tiles asked for has not changed since the failure.
    EXPECT_EQ(fetchesOfFailing(), 1);
    // Other tiles on screen: worth another try.
    loader.request({failing, TileKey{4, 2, 1}});
    settle();
    // Adding one tile to the request makes it a different view, which allows the failed tile a
    // second fetch. It fails again, while its new neighbour loads.
    EXPECT_EQ(fetchesOfFailing(), 2);
    EXPECT_TRUE(loader.tile(failing).isNull());
    EXPECT_FALSE(loader.tile(TileKey{4, 2, 1}).isNull());
}

TEST(MapTileLoader, FetchesAFewTilesAtATime) {
    CannedHttpServer server;
    QList<TileKey> keys;
    for (int x = 0; x < 10; ++x) {
        keys.append(TileKey{5, x, 0});
        // These answers never come, so the fetches stay open and no place becomes free for the
        // tiles still waiting.
        server.on("GET", QStringLiteral("/tiles/5/%1/0.png").arg(x).toLatin1(), {.silent = true});
    }
    QTemporaryDir cache;
    MapTileLoader loader(
        {.urlTemplate = server.baseUrl() + QStringLiteral("/tiles/{z}/{x}/{y}.png"),
         .userAgent = QStringLiteral("Tavelin-Test/1.0"),
         .cacheDirectory = cache.path()});
    loader.request(keys);
    ASSERT_TRUE(waitUntil([&] { return server.requests().size() == 6; }));
    // Gives a seventh request time to arrive; without this pause the next check could pass too
    // early.
    spin(100);
    EXPECT_EQ(server.requests().size(), 6);
    EXPECT_EQ(loader.fetchesInFlight(), MapTileLoader::kMaxConcurrentFetches);
    // In the order the view asked for them.
    EXPECT_EQ(server.requests()[0].target, QByteArray("/tiles/5/0/0.png"));
}

class LocationMapTiles : public DevnodeTest {
protected:
    MapTileSource nodeTiles() {
        return {.urlTemplate = node().baseUrl() + QStringLiteral("/tiles/{z}/{x}/{y}.png"),
                .userAgent = QStringLiteral("Tavelin-Test/1.0"),
                .cacheDirectory = cache.path()};
    }
    // Belongs to the fixture and not to a page, so a second page in the same test finds the files
    // that the first one left.
    QTemporaryDir cache;
};

TEST_F(LocationMapTiles, TilesFromTheNodeArePaintedAndKeptForTheNextPage) {
    auto page = std::make_unique<LocationDetailScreen>(shanghai(), nodeTiles());
    page->resize(860, 620);
    page->show();
    LocationMap* map = page->map();
    ASSERT_TRUE(waitUntil([&] { return allVisibleTilesLoaded(map); }));
    // Whole tiles at zoom 16 with the place in the middle.
    EXPECT_EQ(map->tileZoom(), 16);
    // From the longitude, (121.4737 + 180) / 360 * 65536 = 54881.6, so the column is 54881. The
    // Mercator formula puts the latitude at about 26778.1, so the row is 26778.
    EXPECT_TRUE(map->visibleTiles().contains(TileKey{16, 54881, 26778}));
    const QImage painted = map->grab().toImage();
    // Both upper corners must be painted, which shows that the tiles reach the edges of the map
    // and do not just surround the pin.
    EXPECT_NE(painted.pixel(5, 5), LocationMap::kBackground);
    EXPECT_NE(painted.pixel(painted.width() - 5, 5), LocationMap::kBackground);
    auto* attribution = map->findChild<QLabel*>(QStringLiteral("location-map-attribution"));
    ASSERT_NE(attribution, nullptr);
    EXPECT_EQ(attribution->text(), QStringLiteral("© OpenStreetMap contributors"));
    // QRect counts its bottom row as inside, so a label that touches the lower edge ends at height
    // - 1.
    EXPECT_EQ(attribution->geometry().bottomLeft(), QPoint(0, map->height() - 1));
    spin(50);
    saveScreenshot(page.get(), "location-detail");
    for (const TileKey& key : map->visibleTiles()) {
        EXPECT_TRUE(QFile::exists(cache.filePath(*MapTileCache::relativePath(key))));
    }

    // With the node gone, the next page still shows the same place.
    page.reset();
    // The first page is destroyed before the node stops, and its tiles in memory go with it. What
    // the next page shows must come from the disk cache.
    ASSERT_EQ(node().stop(), 0);
    page = std::make_unique<LocationDetailScreen>(shanghai(), nodeTiles());
    // The same size as before, so the second page needs the tiles that the first one saved.
    page->resize(860, 620);
    page->show();
    ASSERT_TRUE(waitUntil([&] { return allVisibleTilesLoaded(page->map()); }, 2000));
    EXPECT_NE(page->map()->grab().toImage().pixel(5, 5), LocationMap::kBackground);
}

TEST_F(LocationMapTiles, AFractionalZoomDrawsTheNearestLevelScaled) {
    auto page = std::make_unique<LocationDetailScreen>(shanghai(), nodeTiles());
    page->resize(860, 620);
    page->show();
    LocationMap* map = page->map();
    ASSERT_TRUE(waitUntil([&] { return allVisibleTilesLoaded(map); }));
    const QImage before = map->grab().toImage();
    // A tile edge of zoom 16 moves away from the centre by the scale of the extra half level.
    map->controller()->setZoom(16.4);
    // 16.4 rounds to 16, and those tiles are drawn 2^0.4, about 1.32 times, larger. The view then
    // covers less ground, so it needs no tile that is not loaded already, and the next check does
    // not wait.
    EXPECT_EQ(map->tileZoom(), 16);
    EXPECT_TRUE(allVisibleTilesLoaded(map)) << "the same tiles, scaled";
    const QImage scaled = map->grab().toImage();
    EXPECT_NE(scaled, before);
    EXPECT_NE(scaled.pixel(5, 5), LocationMap::kBackground);
    saveScreenshot(page.get(), "location-detail-zoom-16.4");
    map->controller()->setZoom(16.6);
    // 16.6 rounds up to 17, whose tiles are drawn at 2^-0.4, about 0.76 of their size. They are
    // different tiles, so this time the test has to wait for them.
    EXPECT_EQ(map->tileZoom(), 17);
    ASSERT_TRUE(waitUntil([&] { return allVisibleTilesLoaded(map); }));
}
