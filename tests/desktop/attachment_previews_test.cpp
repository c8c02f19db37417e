// The pictures of the message list's image bubbles: cropped to their box, kept within a byte
// budget, and failures named after what failed.

#include "core/errors.hpp"
#include "core/json_reader.hpp"
#include "screens/chat/attachment_previews.hpp"
#include "support/async_test.hpp"
#include "support/widget_wait.hpp"

#include <QBuffer>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

using namespace tav;
using namespace tav::test;

namespace {

// A flat picture with a 10 × 10 square of another colour in its middle, encoded as PNG, so that a
// test can tell from one pixel whether a crop kept the centre.
QByteArray png(QSize size, QColor fill, QColor middle) {
    QImage image(size, QImage::Format_RGB32);
    image.fill(fill);
    // For 100 × 400 the square begins at (45, 195). QRect's right() and bottom() are the last
    // pixels inside it, 54 and 204, hence the <= in both loops.
    const QRect centre(size.width() / 2 - 5, size.height() / 2 - 5, 10, 10);
    for (int y = centre.top(); y <= centre.bottom(); ++y) {
        for (int x = centre.left(); x <= centre.right(); ++x) {
            image.setPixelColor(x, y, middle);
        }
    }
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
    return bytes;
}

// The name alone decides what the fetch in the test answers; the address is never contacted and
// the size is not compared with the bytes.
ChatAttachment picture(const QString& name, bool encrypted) {
    ChatAttachment::Fields fields{.name = name,
                                  .url = QStringLiteral("http://127.0.0.1:1/uploads/") + name,
                                  .mimeType = QStringLiteral("image/png"),
                                  .size = 1};
    // Nothing here is really decrypted: the values only have to parse, so that encryption() is
    // set.
    if (encrypted) {
        fields.encryption = ChatAttachmentEncryption::fromJson(
            json::parse(R"({"v": 2, "k": "key", "n": "nonce"})"));
    }
    return ChatAttachment(fields);
}

} // namespace

TEST(AttachmentPreviews, CropsToTheBoxKeepsWithinItsBudgetAndNamesFailures) {
    // A tall picture cropped to a wide box keeps its middle.
    const QImage cover =
        AttachmentPreviews::decodeCover(png(QSize(100, 400), Qt::blue, Qt::red), QSize(200, 100));
    // Covering 200 × 100 takes a scale of 2, giving 200 × 800, of which rows 350 to 449 remain.
    // The square then spans (90, 40) to (109, 59), around the pixel read next.
    ASSERT_EQ(cover.size(), QSize(200, 100));
    EXPECT_EQ(cover.pixelColor(100, 50), QColor(Qt::red));
    EXPECT_TRUE(AttachmentPreviews::decodeCover("no picture", QSize(20, 20)).isNull());

    // Counted by name, because preview() is called many times for one picture and only this map
    // tells a repeated question from a repeated download.
    QHash<QString, int> fetches;
    const QByteArray good = png(QSize(300, 240), Qt::darkCyan, Qt::yellow);
    AttachmentPreviews::Fetch fetch = [&](ChatAttachment attachment) -> QCoro::Task<QByteArray> {
        ++fetches[attachment.name()];
        if (attachment.name().startsWith(QStringLiteral("unreachable"))) {
            throw VornApiException(QStringLiteral("加密文件下载失败"));
        }
        if (attachment.name().startsWith(QStringLiteral("undecryptable"))) {
            throw FormatError(QStringLiteral("加密文件无法解密"));
        }
        // "xx" arrives without an exception, so this failure arises only when the bytes are
        // decoded.
        co_return attachment.name().startsWith(QStringLiteral("garbled")) ? QByteArray("xx") : good;
    };
    // 100 × 80 at ratio 1 is 31 KiB: two fit the budget, three do not.
    AttachmentPreviews previews(fetch, QSize(100, 80), 70 * 1024);
    // Asks until the picture has left the loading state; the first question starts the fetch. If
    // the wait gives up, the loading state is returned and the caller's comparison fails.
    const auto settle = [&](const ChatAttachment& attachment) {
        AttachmentPreviews::Preview preview;
        waitUntil([&] {
            preview = previews.preview(attachment, 1.0);
            return preview.state != AttachmentPreviews::State::loading;
        });
        return preview;
    };

    const struct {
        const char* name;
        bool encrypted;
        AttachmentPreviews::State state;
        QString failure;
    } cases[] = {
        {"a", true, AttachmentPreviews::State::ready, {}},
        {"b", false, AttachmentPreviews::State::ready, {}},
        {"c", false, AttachmentPreviews::State::ready, {}},
        // Each failure says what failed: the download, the decryption, the picture.
        {"unreachable-encrypted", true, AttachmentPreviews::State::failed,
         QStringLiteral("图片下载失败，请检查网络")},
        {"undecryptable-encrypted", true, AttachmentPreviews::State::failed,
         QStringLiteral("图片解密失败")},
        {"unreachable-plain", false, AttachmentPreviews::State::failed,
         QStringLiteral("图片下载失败，请检查网络")},
        {"garbled-encrypted", true, AttachmentPreviews::State::failed,
         QStringLiteral("图片加载失败")},
    };
    // The order matters: "a", "b" and "c" take 32,000 bytes each, 96,000 together against a budget
    // of 71,680, so "a" has to go when "c" arrives. The refetch at the end relies on that.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const AttachmentPreviews::Preview preview = settle(picture(c.name, c.encrypted));
        EXPECT_EQ(preview.state, c.state);
        EXPECT_EQ(preview.failure, c.failure);
        if (c.state == AttachmentPreviews::State::ready) {
            EXPECT_EQ(preview.picture.size(), QSize(100, 80));
        }
        EXPECT_LE(previews.cachedBytes(), 70 * 1024);
    }
    EXPECT_EQ(previews.loadingCount(), 0);

    // A failure is not fetched again while the pane lives; an evicted picture is.
    settle(picture("unreachable-plain", false));
    // Asked for in the table and again just now, yet downloaded once.
    EXPECT_EQ(fetches.value("unreachable-plain"), 1);
    EXPECT_EQ(settle(picture("a", true)).state, AttachmentPreviews::State::ready);
    EXPECT_EQ(fetches.value("a"), 2);
}
