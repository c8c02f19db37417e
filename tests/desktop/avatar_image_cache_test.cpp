// Avatar pictures come only from the node's origin and are kept small.

#include "common/avatar_image_cache.hpp"
#include "support/async_test.hpp"
#include "support/canned_http_server.hpp"
#include "support/widget_wait.hpp"

#include <QBuffer>
#include <QImage>
#include <QSignalSpy>
#include <gtest/gtest.h>

using namespace tav;
using namespace tav::test;

namespace {

QByteArray pngBytes(QSize size) {
    QImage image(size, QImage::Format_RGB32);
    image.fill(Qt::darkCyan);
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
    return bytes;
}

} // namespace

TEST(AvatarImageCache, FetchesOnlyFromTheNodesOriginAndKeepsPicturesSmall) {
    // Two servers on one host differ only in their port, which is enough to make them different
    // origins.
    CannedHttpServer node;
    CannedHttpServer elsewhere;
    const CannedHttpServer::Response big{.body = pngBytes(QSize(1600, 800)),
                                         .contentType = "image/png"};
    const CannedHttpServer::Response small{.body = pngBytes(QSize(40, 60)),
                                           .contentType = "image/png"};
    node.on("GET", "/avatars/big.png", big);
    node.on("GET", "/avatars/small.png", small);
    elsewhere.on("GET", "/avatars/big.png", big);

    AvatarImageCache cache(QUrl(node.baseUrl()));
    // Set up before the first image() call, so that neither signal can be missed.
    QSignalSpy loaded(&cache, &AvatarImageCache::loaded);
    const QString bigUrl = node.baseUrl() + QStringLiteral("/avatars/big.png");
    const QString smallUrl = node.baseUrl() + QStringLiteral("/avatars/small.png");
    // The first question answers with a null image and starts the download; loaded() tells when
    // asking again is worthwhile.
    EXPECT_TRUE(cache.image(bigUrl).isNull());
    EXPECT_TRUE(cache.image(smallUrl).isNull());
    ASSERT_TRUE(waitUntil([&] { return loaded.count() == 2; }));
    // 1600 × 800 is 2:1, so a long side at the limit leaves 128 for the short one. The 40 × 60
    // picture is under the limit and is not enlarged.
    EXPECT_EQ(cache.image(bigUrl).size(), QSize(AvatarImageCache::kMaxSide, 128));
    EXPECT_EQ(cache.image(smallUrl).size(), QSize(40, 60));

    // Another origin — another port of the same host, the same port under another scheme —
    // and a cache that knows no node: nothing is requested, nothing shows.
    AvatarImageCache unknown;
    const QStringList refused = {
        elsewhere.baseUrl() + QStringLiteral("/avatars/big.png"),
        QStringLiteral("https://127.0.0.1:%1/avatars/big.png").arg(node.port()),
    };
    for (const QString& url : refused) {
        // A null image proves little yet, since a permitted address also answers null at first.
        // Hence the pause and the second round of questions.
        EXPECT_TRUE(cache.image(url).isNull());
    }
    EXPECT_TRUE(unknown.image(bigUrl).isNull());
    spin(300);
    for (const QString& url : refused) {
        EXPECT_TRUE(cache.image(url).isNull()) << url.toStdString();
    }
    EXPECT_TRUE(unknown.image(bigUrl).isNull());
    // Connections are counted rather than requests, so even an attempt that sent nothing would
    // show.
    EXPECT_EQ(elsewhere.connections(), 0);
    EXPECT_EQ(node.requests().size(), 2);
    EXPECT_EQ(loaded.count(), 2);
}
