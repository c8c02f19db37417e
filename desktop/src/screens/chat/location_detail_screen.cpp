/*
 * Shows one location as a page: a map on top, then the name, an optional detail line, the
 * coordinates and a button that opens the place on OpenStreetMap. The constructor builds
 * everything once, and the only later action is the button's handler, which turns the stored
 * location into a URL and hands it to the launcher given by the caller. Coordinates are written in
 * two ways: rounded to five decimals for reading, and in full precision for the URL.
 */
#include "screens/chat/location_detail_screen.hpp"

#include "build_settings.hpp"
#include "core/theme.hpp"
#include "navigation/page_header.hpp"
#include "screens/chat/location_map.hpp"
#include "widgets/icons.hpp"
#include "widgets/plain_text.hpp"
#include "widgets/transient_notice.hpp"

#include <QDir>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QStandardPaths>
#include <QUrlQuery>
#include <QVBoxLayout>
#include <charconv>

namespace tav {

namespace {

// Used for both the window title and the heading, so the two stay the same.
const QString kTitle = QStringLiteral("位置信息");

// The shortest decimal that reads back as exactly `value`, always with a fraction part
// ("0.0", "31.2304", "-12.5"), never with an exponent.
QString shortestDecimal(double value) {
    // Negative zero compares equal to zero, so this catches it too and replaces it with the
    // positive one.
    if (value == 0) {
        value = 0; // no "-0.0"
    }
    char buffer[64];
    const auto [end, error] =
        std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::fixed);
    // Fixed notation can outgrow the buffer: 1e-100 needs about a hundred characters. Such a value
    // is written with 17 significant digits instead, enough to read back as the same double.
    if (error != std::errc()) {
        return QString::number(value, 'g', 17);
    }
    QString text = QString::fromLatin1(buffer, end - buffer);
    // Whole numbers come out of to_chars without a point, so 31 becomes "31.0".
    if (!text.contains(u'.')) {
        text += QStringLiteral(".0");
    }
    return text;
}

} // namespace

MapTileSource MapTileSource::fromBuildSettings() {
    // Without a cache location tiles are only kept in memory.
    const QString cache = QStandardPaths::writableLocation(QStandardPaths::CacheLocation);
    return MapTileSource{
        .urlTemplate = QString::fromUtf8(settings::kMapTileUrl),
        .userAgent = QString::fromUtf8(settings::kMapUserAgent),
        .cacheDirectory =
            cache.isEmpty() ? QString() : QDir(cache).filePath(QStringLiteral("map-tiles")),
    };
}

QUrl mapSiteUrl(const ChatLocation& location) {
    QUrl url(QStringLiteral("https://www.openstreetmap.org/"));
    QUrlQuery query;
    // The site puts a marker at mlat and mlon. Latitude 31.2304 and longitude 121.4737 give
    // "mlat=31.2304&mlon=121.4737"; the digits do not depend on the locale, so the decimal point
    // is never a comma.
    query.addQueryItem(QStringLiteral("mlat"), shortestDecimal(location.lat()));
    query.addQueryItem(QStringLiteral("mlon"), shortestDecimal(location.lon()));
    url.setQuery(query);
    return url;
}

QString locationCoordinatesText(const ChatLocation& location) {
    const auto fixed = [](double value) {
        // QString::asprintf formats numbers the same in every locale.
        QString text = QString::asprintf("%.5f", value);
        // A value that rounds to zero has no sign to show.
        return text == QStringLiteral("-0.00000") ? text.mid(1) : text;
    };
    return fixed(location.lat()) + QStringLiteral(", ") + fixed(location.lon());
}

LocationDetailScreen::LocationDetailScreen(const ChatLocation& location, MapTileSource tiles,
                                           UrlLauncher openUrl, QWidget* parent)
    : QWidget(parent), _location(location), _openUrl(std::move(openUrl)) {
    setObjectName(QStringLiteral("page"));
    setAttribute(Qt::WA_StyledBackground);
    setWindowTitle(kTitle);
    const VornTheme& theme = VornTheme::current();
    // A caller may leave out the cache directory and get the default one; its URL template and
    // user agent are kept as passed. This must happen before tiles is moved into the map below.
    if (tiles.cacheDirectory.isEmpty()) {
        tiles.cacheDirectory = MapTileSource::fromBuildSettings().cacheDirectory;
    }

    _controller =
        new MapController(location.lat(), location.lon(), MapController::kInitialZoom, this);
    _map = new LocationMap(_controller, location, std::move(tiles));

    auto* title = plainLabel(kTitle);
    title->setObjectName(QStringLiteral("location-title"));
    title->setProperty("role", "title");
    auto* titleRow = new QHBoxLayout;
    titleRow->setContentsMargins(18, 8, 18, 12);
    titleRow->addWidget(title);
    setPageHeader(this, titleRow);

    auto* name = plainLabel(location.displayName());
    name->setObjectName(QStringLiteral("location-name"));
    name->setWordWrap(true);
    name->setTextInteractionFlags(Qt::TextSelectableByMouse);
    name->setStyleSheet(QStringLiteral("color: %1; font-size: 17px; font-weight: 700;")
                            .arg(theme.titleForeground.name()));

    auto* details = new QVBoxLayout;
    details->setContentsMargins(18, 18, 18, 18);
    details->setSpacing(8);
    details->addWidget(name);
    // The label is created only when there is a detail, since an empty one would still take a line
    // and its spacing.
    if (const QString detail = location.displayDetail(); !detail.isEmpty()) {
        auto* detailLabel = plainLabel(detail);
        detailLabel->setObjectName(QStringLiteral("location-detail"));
        detailLabel->setWordWrap(true);
        detailLabel->setTextInteractionFlags(Qt::TextSelectableByMouse);
        detailLabel->setStyleSheet(
            QStringLiteral("color: %1; font-size: 14px;").arg(theme.messageText.name()));
        details->addWidget(detailLabel);
    }
    auto* coordinates = plainLabel(locationCoordinatesText(location));
    coordinates->setObjectName(QStringLiteral("location-coordinates"));
    coordinates->setProperty("role", "muted");
    coordinates->setTextInteractionFlags(Qt::TextSelectableByMouse);
    details->addWidget(coordinates);

    auto* open = new QPushButton(QStringLiteral("在地图中打开"));
    open->setObjectName(QStringLiteral("location-open-map"));
    open->setAccessibleName(open->text());
    open->setIcon(tintedIcon(QStringLiteral(":/assets/icons/open_in_new.svg"), theme.accent, 18));
    open->setIconSize(QSize(18, 18));
    open->setCursor(Qt::PointingHandCursor);
    connect(open, &QPushButton::clicked, this, [this] {
        // The launcher is tested before it is called. A missing launcher and one that returns
        // false end in the same notice, so a click does not fail silently.
        if (!_openUrl || !_openUrl(mapSiteUrl(_location))) {
            showTransientNotice(this, QStringLiteral("无法打开地图"));
        }
    });
    details->addSpacing(4);
    details->addWidget(open, 0, Qt::AlignLeft);

    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    column->addLayout(titleRow);
    // The stretch gives the map all the spare height, while the title and the details keep the
    // height they need.
    column->addWidget(_map, 1);
    column->addLayout(details);
}

LocationDetailScreen::~LocationDetailScreen() = default;

} // namespace tav
