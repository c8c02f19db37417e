// Two hundred pictures in one conversation, each a sealed attachment on the node: scrolling
// through their previews and paging through all of them in the viewer keeps the download
// cache, the preview cache and the viewer's decoded pictures within their budgets.

#include "data/chat_attachment_downloader.hpp"
#include "data/vorn_api.hpp"
#include "screens/chat/attachment_previews.hpp"
#include "screens/chat/chat_image_viewer.hpp"
#include "screens/chat/desktop_chat_pane.hpp"
#include "screens/chat/message_list_view.hpp"
#include "support/async_test.hpp"
#include "support/devnode_fixture.hpp"
#include "support/friends_rig.hpp"
#include "support/widget_wait.hpp"

#include <QBuffer>
#include <QFile>
#include <QImage>
#include <QScrollBar>
#include <QTemporaryDir>
#include <QTest>
#include <gtest/gtest.h>

using namespace tav;
using namespace tav::test;

namespace {

constexpr int kPictures = 200;

// A picture that is small on the wire and large once decoded: 1600 × 1200 is 7.3 MiB of
// pixels, so that a viewer keeping every page it showed passes its budget after 18 pages.
QByteArray pngBytes(int n) {
    QImage image(1600, 1200, QImage::Format_RGB32);
    image.fill(QColor::fromHsv(n * 360 / kPictures, 200, 220));
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
    return bytes;
}

} // namespace

class ImageMemoryBudget : public DevnodeTest {};

TEST_F(ImageMemoryBudget, TwoHundredPicturesStayWithinTheCachesBudgets) {
    HomeAccount alice(node().baseUrl(), 481);
    HomeAccount bob(node().baseUrl(), 482);
    ASSERT_TRUE(connectFriends(alice, {&bob}));

    QTemporaryDir files;
    for (int i = 0; i < kPictures; ++i) {
        const QString path = files.filePath(QStringLiteral("p%1.png").arg(i));
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(pngBytes(i));
        file.close();
        ASSERT_TRUE(waitTask(
            alice.model->sendDirectAttachment(bob.id(), QStringLiteral("p%1.png").arg(i), path)));
    }
    QList<ChatAttachment> pictures;
    ASSERT_TRUE(waitUntil([&] {
        waitTask(bob.model->refreshDirectMessages());
        pictures.clear();
        for (const ChatEntry& entry : bob.model->visibleDirectMessages(alice.id())) {
            if (const auto attachment = ChatAttachment::tryParse(entry.text())) {
                pictures.append(*attachment);
            }
        }
        return pictures.size() == kPictures;
    }));

    // Bob's workspace on the conversation, scrolled from the newest picture to the oldest.
    HomeScreenRig rig(bob);
    rig.screen->show();
    std::optional<ContactSummary> contact;
    for (const ContactSummary& candidate : bob.model->contacts()) {
        if (candidate.accountId() == alice.id()) {
            contact = candidate;
        }
    }
    ASSERT_TRUE(contact.has_value());
    rig.screen->selectConversation(Conversation::contact(*contact));
    DesktopChatPane* pane = nullptr;
    ASSERT_TRUE(waitUntil([&] {
        pane = rig.screen->findChild<DesktopChatPane*>();
        return pane && pane->isVisible() && pane->messageList()->count() >= kPictures;
    }));
    AttachmentPreviews& previews = *pane->attachmentPreviews();
    const ChatAttachmentDownloader& downloads = bob.model->attachmentDownloads();
    QScrollBar* scroll = pane->messageList()->verticalScrollBar();
    scroll->setValue(scroll->maximum());
    for (;;) {
        pane->messageList()->viewport()->repaint();
        ASSERT_TRUE(waitUntil([&] { return previews.loadingCount() == 0; }));
        EXPECT_LE(previews.cachedBytes(), AttachmentPreviews::kDefaultBudgetBytes);
        EXPECT_LE(downloads.cachedBytes(), ChatAttachmentDownloader::kDefaultCacheBudget);
        if (scroll->value() == scroll->minimum()) {
            break;
        }
        scroll->setValue(scroll->value() - scroll->pageStep());
    }
    EXPECT_GT(previews.cachedBytes(), 0);
    EXPECT_GE(downloads.cachedFiles(), kPictures / 2) << "the scroll did fetch the pictures";

    // The viewer over all of them, paged from the first to the last.
    auto* viewer = new ChatImageViewerScreen(pictures, 0, *bob.model, {});
    std::unique_ptr<ChatImageViewerScreen> owner(viewer);
    viewer->resize(960, 680);
    viewer->show();
    for (int i = 0; i < kPictures; ++i) {
        if (i > 0) {
            ASSERT_TRUE(viewer->page(1));
        }
        ASSERT_TRUE(waitUntil([&] {
            return viewer->currentImage()->state() != ChatAttachmentImage::State::loading;
        }));
        ASSERT_EQ(viewer->currentImage()->state(), ChatAttachmentImage::State::ready) << i;
        // Let the viewer settle what the newly loaded page costs.
        QCoreApplication::processEvents();
        ASSERT_LE(viewer->decodedBytes(), ChatImageViewerScreen::kDecodedBudgetBytes)
            << "after page " << i;
        ASSERT_LE(downloads.cachedBytes(), ChatAttachmentDownloader::kDefaultCacheBudget);
    }
    // The current picture and its neighbour stay; going back shows the earlier one again.
    EXPECT_GE(viewer->decodedBytes(), viewer->currentImage()->image().sizeInBytes());
    for (int i = 0; i < 3; ++i) {
        ASSERT_TRUE(viewer->page(-1));
    }
    ASSERT_TRUE(waitUntil(
        [&] { return viewer->currentImage()->state() == ChatAttachmentImage::State::ready; }));
    EXPECT_EQ(viewer->title(), QStringLiteral("%1 / %2").arg(kPictures - 3).arg(kPictures));
    QCoreApplication::processEvents();
    EXPECT_LE(viewer->decodedBytes(), ChatImageViewerScreen::kDecodedBudgetBytes);
}
