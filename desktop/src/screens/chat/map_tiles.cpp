/*
 * Turns the list of tiles a view wants into decoded pixmaps, looking in memory first, then on
 * disk, then over HTTP. A request replaces the wanted set and the queue, serves disk hits before
 * it returns and leaves the rest to a pump that starts downloads up to the concurrency limit. When
 * a download ends it calls the pump again, so the queue drains without a timer. Bytes from disk
 * and from the network pass the same decoding check before they are kept in memory. The wanted,
 * in-flight and failed sets are shared by the request path and the download coroutines, which may
 * outlive the loader.
 */
#include "screens/chat/map_tiles.hpp"

#include "core/async.hpp"
#include "platform/atomic_file.hpp"
#include "platform/client_options.hpp"
#include "platform/http_client.hpp"

#include <QDateTime>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QImage>
#include <QPointer>
#include <algorithm>
#include <vector>

namespace tav {

namespace {
constexpr std::chrono::milliseconds kTileTimeout{20000};
// Decoded tiles kept in memory, in KiB: about a hundred 256-pixel tiles.
constexpr int kMemoryCacheKiB = 24 * 1024;
// High-resolution tile sets use 512 pixels; nothing larger is a tile.
constexpr int kMaxTileEdge = 1024;
} // namespace

bool TileKey::isValid() const {
    if (z < 0 || z > kMapMaxZoom) {
        return false;
    }
    // The range of z is checked first because a shift by a negative or too large count is
    // undefined. Level 2 has 4 tiles a side, so x and y run from 0 to 3; level 19 has 524288.
    const qint64 tiles = qint64(1) << z;
    return x >= 0 && y >= 0 && x < tiles && y < tiles;
}

QUrl mapTileUrl(const QString& urlTemplate, const TileKey& key) {
    if (!key.isValid()) {
        return {};
    }
    QString address = urlTemplate;
    address.replace(QStringLiteral("{z}"), QString::number(key.z));
    address.replace(QStringLiteral("{x}"), QString::number(key.x));
    address.replace(QStringLiteral("{y}"), QString::number(key.y));
    const QUrl url(address, QUrl::StrictMode);
    // A relative address can parse as valid, so a missing host is refused separately.
    if (!url.isValid() || url.host().isEmpty()) {
        return {};
    }
    const QString scheme = url.scheme().toLower();
    if (scheme == QStringLiteral("https") ||
        (scheme == QStringLiteral("http") && isLoopbackHost(url.host()))) {
        return url;
    }
    return {};
}

// ---- MapTileCache ----

MapTileCache::MapTileCache(QString directory, qint64 maxBytes)
    : _directory(std::move(directory)), _maxBytes(maxBytes) {}

std::optional<QString> MapTileCache::relativePath(const TileKey& key) {
    if (!key.isValid()) {
        return std::nullopt;
    }
    return QStringLiteral("%1/%2/%3.png").arg(key.z).arg(key.x).arg(key.y);
}

std::optional<QByteArray> MapTileCache::read(const TileKey& key) const {
    const auto relative = relativePath(key);
    if (!relative || _directory.isEmpty()) {
        return std::nullopt;
    }
    const QString path = QDir(_directory).filePath(*relative);
    const QFileInfo info(path);
    if (!info.isFile() || info.isSymLink() || info.size() > kMaxTileBytes) {
        return std::nullopt;
    }
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        return std::nullopt;
    }
    // Asks for one byte more than the limit, so a file that grew after the size check above shows
    // up as too large instead of being cut off unnoticed.
    QByteArray bytes = file.read(kMaxTileBytes + 1);
    if (bytes.size() > kMaxTileBytes) {
        return std::nullopt;
    }
    // A tile that is read is recent: it is the last to be evicted.
    file.setFileTime(QDateTime::currentDateTimeUtc(), QFileDevice::FileModificationTime);
    return bytes;
}

bool MapTileCache::store(const TileKey& key, const QByteArray& bytes) {
    const auto relative = relativePath(key);
    if (!relative || _directory.isEmpty() || bytes.size() > kMaxTileBytes) {
        return false;
    }
    const QString path = QDir(_directory).filePath(*relative);
    // Overwriting a tile must not count it twice, so the size of the file about to be replaced is
    // noted before the write.
    const qint64 before = QFileInfo(path).isFile() ? QFileInfo(path).size() : 0;
    // Must run before the write: without a cached total this scans the directory, and a later scan
    // would already include the new file.
    const qint64 total = totalBytes();
    if (!QDir().mkpath(QFileInfo(path).absolutePath())) {
        return false;
    }
    try {
        writeFileAtomically(path, bytes, 0600);
    } catch (const std::exception&) {
        return false;
    }
    // With 1000 bytes in total, a 300-byte file replaced by one of 500 gives 1200.
    _total = total - before + bytes.size();
    if (*_total > _maxBytes) {
        _trim();
    }
    return true;
}

void MapTileCache::remove(const TileKey& key) {
    const auto relative = relativePath(key);
    if (!relative || _directory.isEmpty()) {
        return;
    }
    const QString path = QDir(_directory).filePath(*relative);
    const QFileInfo info(path);
    // Without a cached total there is nothing to correct; the next count scans what is left on
    // disk.
    if (info.isFile() && QFile::remove(path) && _total) {
        *_total -= info.size();
    }
}

qint64 MapTileCache::totalBytes() const {
    if (_total) {
        return *_total;
    }
    // Scans only while no total is cached. The filter is the same as in _trim, so both count the
    // same files.
    qint64 total = 0;
    if (!_directory.isEmpty()) {
        QDirIterator files(_directory, {QStringLiteral("*.png")},
                           QDir::Files | QDir::NoSymLinks | QDir::Hidden,
                           QDirIterator::Subdirectories);
        while (files.hasNext()) {
            files.next();
            total += files.fileInfo().size();
        }
    }
    _total = total;
    return total;
}

// Counts the files afresh instead of relying on the running total, so any drift, such as files
// removed by something else, is corrected here.
void MapTileCache::_trim() {
    struct Entry {
        QDateTime modified;
        QString path;
        qint64 size;
    };
    // The list is complete before the first removal, so the directory tree does not change under
    // the iterator.
    std::vector<Entry> entries;
    qint64 total = 0;
    QDirIterator files(_directory, {QStringLiteral("*.png")},
                       QDir::Files | QDir::NoSymLinks | QDir::Hidden, QDirIterator::Subdirectories);
    while (files.hasNext()) {
        files.next();
        const QFileInfo info = files.fileInfo();
        entries.push_back({info.lastModified(), info.filePath(), info.size()});
        total += info.size();
    }
    // Oldest first; equal times fall back to the path, which keeps the order well defined.
    std::sort(entries.begin(), entries.end(), [](const Entry& a, const Entry& b) {
        return a.modified != b.modified ? a.modified < b.modified : a.path < b.path;
    });
    // Down to three quarters of the bound, so that the next stores do not trim again at once.
    const qint64 target = _maxBytes / 4 * 3;
    // With the default bound of 64 MiB this stops at 48 MiB or less. A file that cannot be removed
    // stays in the total, so newer files go in its place.
    for (const Entry& entry : entries) {
        if (total <= target) {
            break;
        }
        if (QFile::remove(entry.path)) {
            total -= entry.size;
        }
    }
    _total = total;
}

// ---- MapTileLoader ----

MapTileLoader::MapTileLoader(MapTileSource source, QObject* parent)
    : QObject(parent), _source(std::move(source)), _disk(_source.cacheDirectory),
      _http(new HttpClient(this)), _memory(kMemoryCacheKiB) {}

MapTileLoader::~MapTileLoader() {
    // Downloads still running end here; their coroutines see the loader gone.
    _http->close();
}

// Returns a copy because the cache owns its pixmaps and may delete one on a later insert. The
// lookup also marks the tile as recently used.
QPixmap MapTileLoader::tile(const TileKey& key) const {
    if (const QPixmap* pixmap = _memory.object(key)) {
        return *pixmap;
    }
    return {};
}

void MapTileLoader::request(const QList<TileKey>& keys) {
    const QSet<TileKey> wanted(keys.begin(), keys.end());
    // Sets are compared, so the same tiles in another order do not clear the failures.
    if (wanted != _wanted) {
        _failed.clear();
    }
    _wanted = wanted;
    // Tiles still waiting from the previous request are dropped, but downloads already running go
    // on.
    _queue.clear();
    QSet<TileKey> queued;
    for (const TileKey& key : keys) {
        if (!key.isValid() || queued.contains(key)) {
            continue;
        }
        queued.insert(key);
        if (_memory.contains(key) || _inFlight.contains(key) || _failed.contains(key)) {
            continue;
        }
        if (const auto stored = _disk.read(key)) {
            if (_accept(key, *stored)) {
                // Emitted from within this call, so directly connected slots run before request
                // returns.
                emit tileReady(key.z, key.x, key.y);
                continue;
            }
            // Not a picture: fetched again below.
            _disk.remove(key);
        }
        _queue.append(key);
    }
    _pump();
}

// Decodes the bytes and puts the picture in the memory cache; false means they are not a usable
// tile and nothing was kept.
bool MapTileLoader::_accept(const TileKey& key, const QByteArray& bytes) {
    QImage image;
    if (bytes.isEmpty() || bytes.size() > MapTileCache::kMaxTileBytes ||
        !image.loadFromData(bytes) || image.width() > kMaxTileEdge ||
        image.height() > kMaxTileEdge) {
        return false;
    }
    auto* pixmap = new QPixmap(QPixmap::fromImage(std::move(image)));
    // The cost is counted at 4 bytes a pixel, in KiB: a 256-pixel tile costs 256, so 96 of them
    // fit in 24576. The largest accepted picture, 1024 by 1024, costs 4096 and still fits. Tiny
    // pictures cost at least 1, so none is free.
    const qint64 bytesInMemory = qint64(pixmap->width()) * pixmap->height() * 4;
    _memory.insert(key, pixmap, std::max<qint64>(1, bytesInMemory / 1024));
    return true;
}

void MapTileLoader::_pump() {
    while (_inFlight.size() < kMaxConcurrentFetches && !_queue.isEmpty()) {
        const TileKey key = _queue.takeFirst();
        // A key without a usable address is dropped without taking a download slot or being marked
        // as failed.
        if (mapTileUrl(_source.urlTemplate, key).isEmpty()) {
            continue;
        }
        // Marked before the coroutine starts, since that runs at once up to its first suspension
        // and removes the mark when it ends.
        _inFlight.insert(key);
        detach(_fetch(key));
    }
}

// The key is taken by value because the caller's variable is gone by the time the coroutine
// resumes.
QCoro::Task<void> MapTileLoader::_fetch(TileKey key) {
    QPointer<MapTileLoader> self(this);
    QNetworkRequest request(mapTileUrl(_source.urlTemplate, key));
    request.setHeader(QNetworkRequest::UserAgentHeader, _source.userAgent);
    QByteArray body;
    bool answered = false;
    try {
        auto get = _http->send(request, "GET", {}, kTileTimeout, MapTileCache::kMaxTileBytes);
        const HttpResponse response = co_await std::move(get);
        answered = response.status == 200;
        body = response.body;
    } catch (...) {
        // Refused, timed out or too large: the tile stays missing until the view asks again.
    }
    // The loader may have been deleted during the wait, so no member may be touched before this
    // check.
    if (!self) {
        co_return;
    }
    // Frees the slot before the pump at the end counts the running downloads.
    _inFlight.remove(key);
    if (answered && _accept(key, body)) {
        // Stored even if the view has moved on, so coming back finds the tile on disk. A failed
        // store is ignored, as the picture is already in memory.
        _disk.store(key, body);
        if (_wanted.contains(key)) {
            emit tileReady(key.z, key.x, key.y);
        }
    } else if (_wanted.contains(key)) {
        // Only a tile still wanted is held back; one that left the view can be fetched as soon as
        // it is asked for again.
        _failed.insert(key);
    }
    _pump();
}

} // namespace tav
