// Generated map tiles: real PNGs for every tile of the map, distinct per tile, 404 elsewhere.

#include "support/devnode_fixture.hpp"

#include <QImage>

namespace tav::test {
namespace {

TEST_F(DevnodeTest, TilesArePicturesThatTellTilesApart) {
    // The centre colours seen so far; a repeat means two tiles look alike.
    QList<QRgb> fills;
    // The first tile, two neighbours that must differ, and the last tile of the deepest zoom: at
    // zoom 19 each axis runs from 0 to 2^19 - 1 = 524287.
    for (const char* path : {"/tiles/0/0/0.png", "/tiles/16/53961/26305.png",
                             "/tiles/16/53962/26305.png", "/tiles/19/524287/524287.png"}) {
        const auto reply = http().get(QString::fromLatin1(path));
        ASSERT_EQ(reply.status, 200) << path;
        EXPECT_EQ(reply.contentType, "image/png") << path;
        QImage tile;
        ASSERT_TRUE(tile.loadFromData(reply.body, "PNG")) << path;
        ASSERT_EQ(tile.size(), QSize(256, 256)) << path;
        // The centre gives the fill and the middle of the left edge the border.
        const QRgb fill = tile.pixel(128, 128);
        const QRgb border = tile.pixel(0, 128);
        EXPECT_NE(fill, border) << path;
        // Never the grey a map shows while tiles load.
        EXPECT_FALSE(qRed(fill) == qGreen(fill) && qGreen(fill) == qBlue(fill)) << path;
        EXPECT_FALSE(fills.contains(fill)) << path;
        fills.append(fill);
    }
}

TEST_F(DevnodeTest, AddressesOutsideTheMapAreNotFound) {
    // Zoom z has 2^z tiles per axis, so zoom 3 ends at 7 and zoom 1 at 1. The others have a zoom
    // past 19, a negative or non-numeric part, or a wrong ending.
    for (const char* path : {"/tiles/20/0/0.png", "/tiles/3/8/0.png", "/tiles/3/0/8.png",
                             "/tiles/1/2/0.png", "/tiles/3/-1/0.png", "/tiles/3/0/0.jpg",
                             "/tiles/x/0/0.png", "/tiles/3/0/0", "/tiles/99/0/0.png"}) {
        const auto reply = http().get(QString::fromLatin1(path));
        EXPECT_EQ(reply.status, 404) << path;
    }
}

} // namespace
} // namespace tav::test
