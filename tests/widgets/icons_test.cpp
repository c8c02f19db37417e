#include "widgets/icons.hpp"

#include <QImage>
#include <QPixmapCache>

#include <gtest/gtest.h>

using namespace tav;

namespace {

// The colour of the first pixel that the icon covers fully.
std::optional<QColor> coveredColour(const QPixmap& pixmap) {
    const QImage image = pixmap.toImage().convertToFormat(QImage::Format_ARGB32);
    for (int y = 0; y < image.height(); ++y) {
        for (int x = 0; x < image.width(); ++x) {
            const QColor colour = image.pixelColor(x, y);
            if (colour.alpha() == 255) {
                return colour;
            }
        }
    }
    return std::nullopt;
}

} // namespace

// An avatar repaints its tinted icon for every change of the conversation: those repaints must
// not fill the process's pixmap cache and push out the pictures other screens keep there.
TEST(TintedPixmap, RepaintsKeepNoPictureEachInThePixmapCache) {
    const int limit = QPixmapCache::cacheLimit();
    QPixmapCache::clear();
    QPixmapCache::setCacheLimit(512); // KiB; one 44 × 44 picture is under 8
    QPixmap kept(16, 16);
    kept.fill(Qt::blue);
    const QPixmapCache::Key key = QPixmapCache::insert(kept);

    const QColor colours[] = {QColor(0xE4, 0x5F, 0x52), QColor(0x2E, 0x9E, 0x6B)};
    for (int i = 0; i < 200; ++i) {
        const QColor& colour = colours[i % 2];
        const QPixmap pixmap =
            tintedPixmap(QStringLiteral(":/assets/icons/person.svg"), colour, 22, 2.0);
        ASSERT_EQ(pixmap.size(), QSize(44, 44));
        // Every picture has its own colour: the cached one underneath stays untinted.
        const std::optional<QColor> covered = coveredColour(pixmap);
        ASSERT_TRUE(covered.has_value());
        ASSERT_EQ(covered->rgb(), colour.rgb()) << "repaint " << i;
    }

    QPixmap found;
    EXPECT_TRUE(QPixmapCache::find(key, &found));
    QPixmapCache::clear();
    QPixmapCache::setCacheLimit(limit);
}
