#pragma once

// Raster map tiles in the web-Mercator z/x/y scheme: their addresses, a bounded disk cache and
// a loader that fetches what a view shows, a few at a time.

#include "screens/chat/location_detail_screen.hpp"

#include <QCache>
#include <QCoroTask>
#include <QHash>
#include <QList>
#include <QObject>
#include <QPixmap>
#include <QSet>
#include <optional>

namespace tav {

class HttpClient;

// The deepest zoom level the tile servers publish.
inline constexpr int kMapMaxZoom = 19;
inline constexpr int kMapTileSize = 256;

struct TileKey {
    int z = 0;
    int x = 0;
    int y = 0;

    // 0 <= z <= kMapMaxZoom and x, y within the 2^z tiles of that level.
    bool isValid() const;
    bool operator==(const TileKey&) const = default;
};

inline size_t qHash(const TileKey& key, size_t seed = 0) {
    return qHashMulti(seed, key.z, key.x, key.y);
}

// The template with "{z}", "{x}" and "{y}" replaced; an empty URL for an invalid key and for
// anything but https, or plain http to this computer.
QUrl mapTileUrl(const QString& urlTemplate, const TileKey& key);

// Tiles kept as files "z/x/y.png" under one directory, their total size bounded: above the
// bound the least recently used files (by modification time, which reading refreshes) go.
class MapTileCache {
public:
    static constexpr qint64 kDefaultMaxBytes = 64 * 1024 * 1024;
    // No tile is larger; a larger file is not one.
    static constexpr qint64 kMaxTileBytes = 512 * 1024;

    explicit MapTileCache(QString directory, qint64 maxBytes = kDefaultMaxBytes);

    const QString& directory() const { return _directory; }
    qint64 maxBytes() const { return _maxBytes; }

    // "z/x/y.png" for a valid key, nullopt otherwise: paths are made of checked numbers only.
    static std::optional<QString> relativePath(const TileKey& key);

    // The stored bytes of a tile, nullopt when there are none (or too many to be a tile).
    std::optional<QByteArray> read(const TileKey& key) const;
    // Stores a tile atomically, then trims the cache to its bound. Answers false when the
    // tile could not be written (the cache is an optimisation: callers go on without it).
    bool store(const TileKey& key, const QByteArray& bytes);
    void remove(const TileKey& key);
    // The total size of the stored tiles.
    qint64 totalBytes() const;

private:
    void _trim();

    QString _directory;
    qint64 _maxBytes;
    // Counted once, on the first store, then kept up to date.
    mutable std::optional<qint64> _total;
};

// Brings tiles into memory for a view: from memory, the disk cache, or the tile server, at
// most a few downloads at a time. Only tiles the view still wants are fetched; a failed tile
// is tried again once the view asks for a different set of tiles (not on every small move,
// which would hammer a server that is down).
class MapTileLoader : public QObject {
    Q_OBJECT
public:
    static constexpr int kMaxConcurrentFetches = 6;

    explicit MapTileLoader(MapTileSource source, QObject* parent = nullptr);
    ~MapTileLoader() override;

    // The picture of a tile once it is in memory; a null pixmap otherwise.
    QPixmap tile(const TileKey& key) const;
    // The tiles the view shows now, most important first. Tiles in the disk cache are ready
    // when this returns; the others are fetched.
    void request(const QList<TileKey>& keys);

    const MapTileSource& source() const { return _source; }
    int fetchesInFlight() const { return static_cast<int>(_inFlight.size()); }

signals:
    // A tile the view asked for is now in memory.
    void tileReady(int z, int x, int y);

private:
    QCoro::Task<void> _fetch(TileKey key);
    void _pump();
    bool _accept(const TileKey& key, const QByteArray& bytes);

    MapTileSource _source;
    MapTileCache _disk;
    HttpClient* _http = nullptr;
    QCache<TileKey, QPixmap> _memory;
    QList<TileKey> _queue;
    QSet<TileKey> _wanted;
    QSet<TileKey> _inFlight;
    QSet<TileKey> _failed;
};

} // namespace tav
