// Attachments in the chat pane against the development node: pictures in the bubbles, the
// viewer and its actions, the picture clipboard of the host, forwarding without a new upload,
// and the rules for opening and saving files.

#include "core/theme.hpp"
#include "main_window.hpp"
#include "platform/method_channels.hpp"
#include "screens/chat/attachment_previews.hpp"
#include "screens/chat/chat_file_actions.hpp"
#include "screens/chat/chat_forward_sheet.hpp"
#include "screens/chat/chat_image_viewer.hpp"
#include "screens/chat/desktop_chat_pane.hpp"
#include "screens/chat/message_list_view.hpp"
#include "support/devnode_fixture.hpp"
#include "support/friends_rig.hpp"
#include "support/screenshot.hpp"
#include "widgets/transient_notice.hpp"

#include <QApplication>
#include <QBuffer>
#include <QClipboard>
#include <QDir>
#include <QFile>
#include <QLabel>
#include <QListWidget>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>
#include <QToolButton>
#include <nlohmann/json.hpp>

using namespace tav;
using namespace tav::test;

namespace {

// The mark covers a quarter of each side: in a 640 × 400 picture it is 160 × 100, so the centre
// pixel keeps the fill colour and can be compared with it.
QByteArray pngBytes(QSize size, QColor color) {
    QImage image(size, QImage::Format_RGB32);
    image.fill(color);
    // A mark in one corner, so that orientation and cropping show.
    for (int y = 0; y < size.height() / 4; ++y) {
        for (int x = 0; x < size.width() / 4; ++x) {
            image.setPixelColor(x, y, Qt::white);
        }
    }
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
    return bytes;
}

// Alice and Bob are friends on a real node. Tests mostly send through Alice's model, refresh Bob's
// model by hand and look at Bob's workspace. The hooks from options() replace the dialogs and
// programs of the desktop: they record what was asked in the fields below and answer from savePath
// and noApplication, which a test sets beforehand.
class ChatAttachmentsTest : public DevnodeTest {
protected:
    void SetUp() override {
        DevnodeTest::SetUp();
        // A fatal failure in the base's SetUp() returns only from that function, so it is checked
        // here before node() is used.
        ASSERT_FALSE(HasFatalFailure());
        alice = std::make_unique<HomeAccount>(node().baseUrl(), 451);
        bob = std::make_unique<HomeAccount>(node().baseUrl(), 452);
        ASSERT_TRUE(connectFriends(*alice, {bob.get()}));
    }
    // Windows go before the accounts whose models they use, and the accounts before the node they
    // talk to. Deleting the page is harmless when none was opened or it is already gone, since the
    // QPointer is then null.
    void TearDown() override {
        delete openedPage.data();
        rig.reset();
        carol.reset();
        bob.reset();
        alice.reset();
        DevnodeTest::TearDown();
    }

    // Bob's workspace; pages (the viewer) open as windows of their own that the test holds.
    DesktopHomeOptions options() {
        DesktopHomeOptions options;
        // Only one page is held at a time: opening another deletes the one before.
        options.openPage = [this](const QString& name, const QString&, QWidget* page) {
            delete openedPage.data();
            openedPageName = name;
            openedPage = page;
            page->resize(960, 680);
            page->show();
        };
        // An empty savePath plays the user who cancels the dialog.
        options.chatPane.files.chooseSavePath = [this](QWidget*, const QString& title,
                                                       const QString& suggested) {
            saveTitles.append(title);
            suggestedNames.append(suggested);
            return savePath;
        };
        options.chatPane.files.openWithDefaultApp = [this](const QUrl& url) {
            launched.append(url);
            return true;
        };
        // An empty answer means that no application is registered for the type.
        options.chatPane.files.defaultApplication = [this](const QString& mimeType) {
            askedTypes.append(mimeType);
            return noApplication ? QString() : QStringLiteral("org.example.Viewer.desktop");
        };
        options.chatPane.files.temporaryDirectory = files.path();
        // Passed as a pointer to a member of the fixture, so whatever is built from these options
        // must go before the fixture does; TearDown() drops the rig for that reason.
        options.chatPane.files.channels = &channels;
        return options;
    }
    // Shows a conversation and returns its pane, or null if it does not appear in time. The
    // workspace is built once, for the account of the first call; later calls in the same test
    // only change the conversation, whatever account they pass.
    DesktopChatPane* open(HomeAccount& account, const Conversation& conversation) {
        if (!rig) {
            rig = std::make_unique<HomeScreenRig>(account, options());
            rig->screen->show();
            rig->screen->activateWindow();
            EXPECT_TRUE(QTest::qWaitForWindowActive(rig->screen.get()));
        }
        rig->screen->selectConversation(conversation);
        DesktopChatPane* found = nullptr;
        waitUntil([&] {
            // Panes of other conversations may still be children of the screen, so both visibility
            // and key have to match.
            for (DesktopChatPane* candidate : rig->screen->findChildren<DesktopChatPane*>()) {
                if (candidate->isVisible() && candidate->key() == conversation.key()) {
                    found = candidate;
                }
            }
            return found != nullptr;
        });
        return found;
    }
    // Needs the friendship to be in the account's model already. A missing contact is recorded as
    // a failure and gives null, which callers assert on before using the pane.
    DesktopChatPane* openContact(HomeAccount& account, HomeAccount& other) {
        for (const ContactSummary& contact : account.model->contacts()) {
            if (contact.accountId() == other.id()) {
                return open(account, Conversation::contact(contact));
            }
        }
        ADD_FAILURE() << "not a contact";
        return nullptr;
    }
    // The file is closed when this returns, so the bytes are on disk before an upload reads them.
    // A name used twice overwrites the earlier file.
    QString writeFile(const QString& name, const QByteArray& bytes) {
        const QString path = files.filePath(name);
        QFile file(path);
        EXPECT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        file.write(bytes);
        return path;
    }
    // What `from` sent to `to`, newest last.
    QList<ChatAttachment> sent(HomeAccount& from, HomeAccount& to) {
        QList<ChatAttachment> found;
        for (const ChatEntry& entry : from.model->visibleDirectMessages(to.id())) {
            // An attachment travels as the text of an ordinary message. Texts that do not parse
            // are skipped, and so is what the other side sent.
            if (const auto attachment = ChatAttachment::tryParse(entry.text());
                attachment && entry.fromMe()) {
                found.append(*attachment);
            }
        }
        return found;
    }
    // Uploads as Alice and returns the descriptor from her own history, which is where the address
    // and the encryption given to the file can be read.
    ChatAttachment sendPicture(const QString& name, const QByteArray& bytes) {
        EXPECT_TRUE(
            waitTask(alice->model->sendDirectAttachment(bob->id(), name, writeFile(name, bytes))));
        return sent(*alice, *bob).last();
    }
    // Asking is not passive: preview() starts the download when there is none yet, so waiting on
    // this function also drives the loading. The reason is copied out only for callers that pass
    // `failure`.
    static AttachmentPreviews::State previewState(DesktopChatPane* pane,
                                                  const ChatAttachment& attachment,
                                                  QString* failure = nullptr) {
        const auto preview = pane->attachmentPreviews()->preview(
            attachment, pane->messageList()->viewport()->devicePixelRatioF());
        if (failure) {
            *failure = preview.failure;
        }
        return preview.state;
    }
    // Rows are recognised by the encoded descriptor, the exact text of the message. -1 means that
    // the list does not show it yet, so tests wait for a row before using the index.
    static int indexOf(MessageListView* list, const ChatAttachment& attachment) {
        for (int i = 0; i < list->count(); ++i) {
            if (list->message(i).text == attachment.encode()) {
                return i;
            }
        }
        return -1;
    }
    // How many injected faults the node has handed out. With a fault armed on a path, an unchanged
    // number proves that no request went there.
    int faultsTaken() { return http().get("/admin/faults").json().at("taken").get<int>(); }

    std::unique_ptr<HomeAccount> alice;
    std::unique_ptr<HomeAccount> bob;
    std::unique_ptr<HomeAccount> carol;
    std::unique_ptr<HomeScreenRig> rig;
    QTemporaryDir files;
    MethodChannels channels;
    // Becomes null by itself when the page is deleted elsewhere, so it can be deleted in
    // TearDown() without checking.
    QPointer<QWidget> openedPage;
    QString openedPageName;
    QStringList saveTitles;
    QStringList suggestedNames;
    // The answer of the save dialog; it must be set before the action that opens the dialog.
    QString savePath;
    QList<QUrl> launched;
    QStringList askedTypes;
    bool noApplication = false;
};

} // namespace

TEST_F(ChatAttachmentsTest, AnEncryptedPictureOpensSavesCopiesAndForwardsToAGroup) {
    // Carol joins Alice's group together with Bob.
    carol = std::make_unique<HomeAccount>(node().baseUrl(), 453);
    ASSERT_TRUE(carol->connect());
    // Carol befriends Alice but not Bob, so what Bob forwards reaches her through the group.
    ASSERT_TRUE(befriend(*carol, *alice));
    const auto group =
        waitTask(alice->model->createGroup(QStringLiteral("周末徒步"), {bob->id(), carol->id()}));
    ASSERT_TRUE(group);
    // Bob's model has to know the group before the forward sheet can offer it to him.
    waitTask(bob->model->refreshGroups());
    waitTask(carol->model->refreshGroups());

    const QByteArray original = pngBytes(QSize(640, 400), QColor(0x2E, 0x86, 0x8C));
    const ChatAttachment picture = sendPicture(QStringLiteral("海边.png"), original);
    // The rest of the test depends on this: a direct attachment is encrypted, so every step from
    // the bubble to Carol's download has to decrypt it.
    ASSERT_TRUE(picture.encryption());
    waitTask(bob->model->refreshDirectMessages());

    // The bubble shows the decrypted picture; a click opens the viewer at it.
    DesktopChatPane* pane = openContact(*bob, *alice);
    ASSERT_NE(pane, nullptr);
    MessageListView* list = pane->messageList();
    ASSERT_TRUE(waitUntil([&] { return indexOf(list, picture) >= 0; }));
    // The click below is sent to the viewport at the row's rectangle, so the row must have been
    // scrolled into view.
    list->scrollToEnd(false);
    ASSERT_TRUE(
        waitUntil([&] { return previewState(pane, picture) == AttachmentPreviews::State::ready; }));
    const int row = indexOf(list, picture);
    const QRect bubble = list->itemRect(row);
    // The bubble has its own fixed box; the 640 × 400 picture is fitted to it and does not set its
    // size.
    EXPECT_EQ(bubble.size(), QSize(280, 220));
    test::spin(50);
    saveScreenshot(rig->screen.get(), QStringLiteral("attach-bubble-picture"));
    QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, bubble.center());
    // Checked without waiting: the page opens within the click itself.
    ASSERT_EQ(openedPageName, "image-viewer");
    auto* viewer = qobject_cast<ChatImageViewerScreen*>(openedPage.data());
    ASSERT_NE(viewer, nullptr);
    EXPECT_EQ(viewer->title(), "查看图片");
    ASSERT_TRUE(waitUntil(
        [&] { return viewer->currentImage()->state() == ChatAttachmentImage::State::ready; }));
    // The viewer shows the whole picture at its own size, not the crop made for the bubble.
    EXPECT_EQ(viewer->currentImage()->image().size(), QSize(640, 400));

    // Saved to the chosen path with the same bytes.
    savePath = files.filePath(QStringLiteral("saved.png"));
    viewer->saveButton()->click();
    ASSERT_TRUE(
        waitUntil([&] { return currentTransientNotice(viewer) == QStringLiteral("图片已保存"); }));
    EXPECT_EQ(saveTitles.value(0), "保存图片");
    EXPECT_EQ(suggestedNames.value(0), "海边.png");
    QFile saved(savePath);
    ASSERT_TRUE(saved.open(QIODevice::ReadOnly));
    // Comparing the bytes, not the pixels, shows that the file is written as it was sent and not
    // encoded again.
    EXPECT_EQ(saved.readAll(), original);

    // Copied through the host's channel onto the system clipboard.
    MainWindow host(channels);
    // Emptied first, so that the image found afterwards can only come from the copy button.
    QGuiApplication::clipboard()->clear();
    viewer->copyButton()->click();
    ASSERT_TRUE(
        waitUntil([&] { return currentTransientNotice(viewer) == QStringLiteral("图片已复制"); }));
    const QImage copied = QGuiApplication::clipboard()->image();
    ASSERT_EQ(copied.size(), QSize(640, 400));
    // The centre lies outside the white mark, which ends at (159, 99).
    EXPECT_EQ(copied.pixelColor(320, 200), QColor(0x2E, 0x86, 0x8C));
    // Without the channel the failure is the platform's "copy_failed".
    EXPECT_FALSE(waitTask(copyChatImage(viewer, picture, *bob->model, {})));
    EXPECT_EQ(currentTransientNotice(viewer), QStringLiteral("复制图片失败：copy_failed"));

    // Forwarded to the group: the actions wait while the sheet is open, and nothing is
    // uploaded again.
    ASSERT_EQ(
        http()
            .post("/admin/faults", {{"path_prefix", "/v1/uploads"}, {"count", 1}, {"status", 503}})
            .status,
        200);
    // The fault on the upload path stays armed during the forwarding. A new upload would run into
    // the 503 and raise this count.
    const int takenBefore = faultsTaken();
    viewer->forwardButton()->click();
    ChatForwardSheet* sheet = nullptr;
    ASSERT_TRUE(waitUntil([&] {
        sheet = viewer->findChild<ChatForwardSheet*>();
        return sheet && sheet->isVisible();
    }));
    // While the sheet is open the viewer is busy, which also keeps a second action from starting
    // beside the forwarding.
    EXPECT_TRUE(viewer->isBusy());
    EXPECT_FALSE(viewer->saveButton()->isEnabled());
    test::spin(50);
    saveScreenshot(sheet, QStringLiteral("attach-forward-sheet"));
    QStringList entries;
    for (int i = 0; i < sheet->list()->count(); ++i) {
        entries.append(sheet->list()->item(i)->text());
    }
    // The section titles, "好友" for friends and "群组" for groups, are items of the list like the
    // targets below them.
    EXPECT_EQ(entries.first(), "好友");
    EXPECT_TRUE(entries.contains("群组"));
    ASSERT_TRUE(sheet->choose(QStringLiteral("周末徒步")));
    ASSERT_TRUE(waitUntil(
        [&] { return currentTransientNotice(viewer) == QStringLiteral("已转发给周末徒步"); }));
    // Waited for separately, because the notice may appear before the viewer is free again.
    ASSERT_TRUE(waitUntil([&] { return !viewer->isBusy(); }));
    EXPECT_TRUE(viewer->saveButton()->isEnabled());
    EXPECT_EQ(faultsTaken(), takenBefore);

    // Carol reads the same descriptor and opens the file.
    waitTask(carol->model->refreshDirectMessages());
    std::optional<ChatAttachment> received;
    // Keeps the last message that parses as an attachment.
    for (const GroupChatEntry& entry : carol->model->visibleGroupMessages(group->groupId())) {
        if (const auto parsed = ChatAttachment::tryParse(entry.text())) {
            received = parsed;
        }
    }
    ASSERT_TRUE(received);
    // Equality covers the address and the encryption, which is why Carol can fetch and decrypt the
    // one file already on the node.
    EXPECT_EQ(*received, picture);
    EXPECT_EQ(waitTask(downloadChatFileBytes(*received, *carol->model)), original);
}

TEST_F(ChatAttachmentsTest, AFailedEncryptedDownloadSaysSoAndLoadsWhenOpenedAgain) {
    const ChatAttachment picture = sendPicture(QStringLiteral("夕阳.png"),
                                               pngBytes(QSize(300, 300), QColor(0xE0, 0x7A, 0x3C)));
    waitTask(bob->model->refreshDirectMessages());
    // Armed before the pane opens, so that its first download fails already. The large count makes
    // repeated requests fail as well until the faults are removed.
    ASSERT_EQ(
        http()
            .post("/admin/faults", {{"path_prefix", "/uploads/"}, {"count", 1000}, {"status", 503}})
            .status,
        200);
    DesktopChatPane* pane = openContact(*bob, *alice);
    ASSERT_NE(pane, nullptr);
    QString failure;
    ASSERT_TRUE(waitUntil([&] {
        return previewState(pane, picture, &failure) == AttachmentPreviews::State::failed;
    }));
    // What failed is the download, not the decryption.
    EXPECT_EQ(failure, "图片下载失败，请检查网络");
    test::spin(50);
    saveScreenshot(rig->screen.get(), QStringLiteral("attach-bubble-failed"));

    // The node recovers; the conversation opened again fetches again.
    ASSERT_EQ(http().del("/admin/faults").status, 200);
    // A pane remembers its failures, so waiting in the same one would never load the picture.
    // Moving to the assistant and back gives a pane that has not failed yet.
    rig->screen->selectConversation(Conversation::support());
    // The pointer is taken anew, because the earlier one belongs to the pane that was left.
    pane = openContact(*bob, *alice);
    ASSERT_NE(pane, nullptr);
    ASSERT_TRUE(
        waitUntil([&] { return previewState(pane, picture) == AttachmentPreviews::State::ready; }));
}

// An encrypted file's row says "正在获取…" while its bytes are fetched for opening, and
// "加密文件解密失败" when they do not open (here: the key of another file), as pictures do.
TEST_F(ChatAttachmentsTest, AnEncryptedFileRowShowsItsFetchAndADecryptionFailure) {
    ASSERT_TRUE(waitTask(alice->model->sendDirectAttachment(
        bob->id(), QStringLiteral("报告.pdf"), writeFile("report.pdf", "%PDF-1.4 first"))));
    ASSERT_TRUE(waitTask(alice->model->sendDirectAttachment(
        bob->id(), QStringLiteral("附录.pdf"), writeFile("annex.pdf", "%PDF-1.4 second"))));
    // Hides the fixture's directory of the same name for the rest of this test; writeFile() still
    // uses the directory.
    const QList<ChatAttachment> files = sent(*alice, *bob);
    ASSERT_EQ(files.size(), 2);
    ASSERT_TRUE(files[0].encryption() && files[1].encryption());
    // The address of the first file with the key of the second: the download succeeds and only the
    // decryption can fail.
    ChatAttachment::Fields mixed = files[0].fields();
    mixed.name = QStringLiteral("混合.pdf");
    mixed.encryption = files[1].encryption();
    const ChatAttachment broken(mixed);
    // Sent as a plain message with the encoded descriptor, since sending it as an attachment would
    // upload a file and make a matching key.
    ASSERT_TRUE(waitTask(alice->model->sendDirectMessage(bob->id(), broken.encode())));
    waitTask(bob->model->refreshDirectMessages());
    DesktopChatPane* pane = openContact(*bob, *alice);
    ASSERT_NE(pane, nullptr);
    MessageListView* list = pane->messageList();
    EXPECT_TRUE(list->fileState(broken).isEmpty());

    // A delay without an error status: the answer is held for 600 ms, long enough to see and
    // photograph the fetching state, and then arrives intact.
    ASSERT_EQ(
        http()
            .post("/admin/faults", {{"path_prefix", "/uploads/"}, {"count", 1}, {"delay_ms", 600}})
            .status,
        200);
    pane->openAttachment(broken);
    // No wait here: the row changes before openAttachment() returns.
    EXPECT_EQ(list->fileState(broken), QStringLiteral("正在获取…"));
    test::spin(50);
    saveScreenshot(rig->screen.get(), QStringLiteral("attach-file-fetching"));
    ASSERT_TRUE(
        waitUntil([&] { return list->fileState(broken) == QStringLiteral("加密文件解密失败"); }));
    // The first file shares its address with the broken one but keeps an empty state, so rows are
    // told apart by the whole descriptor and not by the address alone.
    EXPECT_TRUE(list->fileState(files[0]).isEmpty());
    EXPECT_EQ(currentTransientNotice(pane), QStringLiteral("打开失败：加密文件解密失败"));
    test::spin(50);
    saveScreenshot(rig->screen.get(), QStringLiteral("attach-file-decrypt-failed"));
}

TEST_F(ChatAttachmentsTest, AssistantPicturesLoadFromTheirAddressAndABrokenOneSaysSo) {
    ASSERT_TRUE(waitTask(bob->model->sendSupportAttachment(
        QStringLiteral("截图.png"),
        writeFile(QStringLiteral("截图.png"), pngBytes(QSize(200, 120), Qt::darkGreen)))));
    std::optional<ChatAttachment> plain;
    for (const ChatEntry& entry : bob->model->visibleSupportMessages()) {
        if (const auto parsed = ChatAttachment::tryParse(entry.text())) {
            plain = parsed;
        }
    }
    ASSERT_TRUE(plain);
    // Files sent to the assistant are not encrypted, unlike those between friends, so this picture
    // takes the path without decryption.
    ASSERT_FALSE(plain->encryption());
    // An operator's picture whose file the node does not have.
    const ChatAttachment broken(
        {.name = QStringLiteral("丢失.png"),
         .url = node().baseUrl() + QStringLiteral("/uploads/") + QString(32, QLatin1Char('0')),
         .mimeType = QStringLiteral("image/png"),
         .size = 10});
    // The node's admin interface speaks as the operator. It passes the text on as it is, so the
    // descriptor reaches Bob although there is no file behind it.
    ASSERT_EQ(http()
                  .post("/admin/support/reply", {{"account_id", bob->id().toStdString()},
                                                 {"text", broken.encode().toStdString()}})
                  .status,
              200);
    waitTask(bob->model->refreshSupportMessages());

    DesktopChatPane* pane = open(*bob, Conversation::support());
    ASSERT_NE(pane, nullptr);
    // The assistant takes no calls: its header offers none.
    EXPECT_EQ(pane->findChild<QToolButton*>("chat-voice-call"), nullptr);
    EXPECT_EQ(pane->findChild<QToolButton*>("chat-video-call"), nullptr);
    EXPECT_NE(pane->findChild<QToolButton*>("chat-search"), nullptr);
    saveScreenshot(rig->screen.get(), QStringLiteral("chat-assistant-header"));
    pane->messageList()->scrollToEnd(false);
    QString failure;
    ASSERT_TRUE(waitUntil([&] {
        // The second picture is asked for only once the first is ready, as && stops early;
        // repeating the condition gets to both.
        return previewState(pane, *plain) == AttachmentPreviews::State::ready &&
               previewState(pane, broken, &failure) == AttachmentPreviews::State::failed;
    }));
    // A file that is gone is reported differently from a failed download, whose text asks the user
    // to check the network.
    EXPECT_EQ(failure, "图片已不在服务器上");
}

// Two tables of rules. The first decides whether a received file is refused, handed to the system
// or shown in the built-in reader; the second gives the names proposed when saving. Both run
// against two real uploads whose name, type or address is changed in the descriptor, so that
// nothing is uploaded for each case.
TEST_F(ChatAttachmentsTest, FileRules) {
    const QByteArray threeMiB(3 * 1024 * 1024, 'a');
    // Exactly 2 MiB of log lines, ending in a byte that is no UTF-8.
    QByteArray twoMiB = QByteArray("第一行\n");
    while (twoMiB.size() < 2097152 - 2) {
        twoMiB += QByteArray("12:00:00 request served in 3 ms\n")
                      .left(std::min<qsizetype>(33, 2097152 - 2 - twoMiB.size()));
    }
    twoMiB += "\xff\n";
    // The reader case sits exactly on 2 MiB, so a single byte more or less would test something
    // else.
    ASSERT_EQ(twoMiB.size(), 2097152);
    EXPECT_TRUE(waitTask(alice->model->sendDirectAttachment(
        bob->id(), QStringLiteral("大文件.txt"), writeFile(QStringLiteral("big.txt"), threeMiB))));
    EXPECT_TRUE(waitTask(alice->model->sendDirectAttachment(
        bob->id(), QStringLiteral("server.log"), writeFile(QStringLiteral("server.log"), twoMiB))));
    const QList<ChatAttachment> uploads = sent(*alice, *bob);
    ASSERT_EQ(uploads.size(), 2);
    const ChatAttachment big = uploads[0];
    const ChatAttachment log = uploads[1];
    // Only the label changes. Address, size and encryption stay those of the upload, so the
    // renamed file still downloads and decrypts.
    const auto renamed = [](const ChatAttachment& from, const QString& name,
                            const QString& mimeType) {
        ChatAttachment::Fields fields = from.fields();
        fields.name = name;
        fields.mimeType = mimeType;
        return ChatAttachment(fields);
    };
    // Keeps the file's own name, the last part of the address, and changes only the directory, so
    // nothing but the path can be the ground for refusing it.
    ChatAttachment::Fields elsewhere = big.fields();
    elsewhere.url = node().baseUrl() + QStringLiteral("/files/") + big.url().section('/', -1);

    enum class Outcome { refused, system, reader };
    const struct {
        const char* what;
        ChatAttachment attachment;
        Outcome outcome;
        QString notice;       // refused
        QString launchedName; // system: the copy's name, "*" for the time stamp
    } cases[] = {
        {"another directory of the node", ChatAttachment(elsewhere), Outcome::refused,
         QStringLiteral("打开失败：文件地址无效")},
        {"3 MiB of text", big, Outcome::system, {}, QStringLiteral("tavelin-*.txt")},
        {"2 MiB log", renamed(log, "server.log", "text/plain; charset=utf-8"), Outcome::reader},
        {"HTML in capitals", renamed(big, "页面.HTML", "text/html"), Outcome::refused,
         QStringLiteral("打开失败：此文件类型不能直接打开，请使用另存为")},
        {"a Linux package", renamed(big, "tool.AppImage", "application/octet-stream"),
         Outcome::refused, QStringLiteral("打开失败：此文件类型不能直接打开，请使用另存为")},
        {"an 11-character extension",
         renamed(big, "data.abcdefghijk", "application/x-data"),
         Outcome::system,
         {},
         QStringLiteral("tavelin-*")},
    };

    QWidget context;
    context.resize(900, 700);
    context.show();
    // The recording hooks alone, without a workspace: the file actions need just a widget, a model
    // and these services.
    ChatFileServices services = options().chatPane.files;
    // If the address in the other directory were requested, this fault would be taken and the
    // count compared after the loop would differ.
    ASSERT_EQ(
        http()
            .post("/admin/faults", {{"path_prefix", "/files/"}, {"count", 1}, {"status", 503}})
            .status,
        200);
    const int takenBefore = faultsTaken();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // Launches and notice are cleared for each case, so that a result left from the one before
        // cannot pass for this one.
        launched.clear();
        showTransientNotice(&context, QString());
        const bool opened = waitTask(openChatFile(&context, c.attachment, *bob->model, services));
        EXPECT_EQ(opened, c.outcome != Outcome::refused);
        switch (c.outcome) {
        case Outcome::refused:
            EXPECT_EQ(currentTransientNotice(&context), c.notice);
            EXPECT_TRUE(launched.isEmpty());
            break;
        case Outcome::system: {
            ASSERT_EQ(launched.size(), 1);
            const QFileInfo copy(launched[0].toLocalFile());
            // Copies for other programs go into a directory of their own below the temporary one.
            EXPECT_EQ(copy.absolutePath(), QDir(files.filePath("tavelin-open")).absolutePath());
            EXPECT_TRUE(QDir::match(c.launchedName, copy.fileName()))
                << copy.fileName().toStdString();
            // "tavelin-*" would also match a name with an extension, so the dot is compared as
            // well: the 11-character extension must be gone, while ".txt" stays.
            EXPECT_EQ(copy.fileName().contains('.'), c.launchedName.contains('.'));
            // The system cases both open the 3 MiB upload, so its size shows that the copy is
            // complete.
            EXPECT_EQ(copy.size(), threeMiB.size());
            // The copy comes from someone else: it must not be executable by anybody, and the line
            // after next keeps group and others from reading a file that was encrypted on its way.
            EXPECT_FALSE(copy.permissions() &
                         (QFile::ExeOwner | QFile::ExeGroup | QFile::ExeOther));
            EXPECT_FALSE(copy.permissions() & (QFile::ReadOther | QFile::ReadGroup));
            break;
        }
        case Outcome::reader: {
            QPlainTextEdit* text = nullptr;
            // The reader is a child of the context widget but a window of its own; it may appear
            // after the task has ended, hence the wait.
            ASSERT_TRUE(waitUntil([&] {
                text = context.findChild<QPlainTextEdit*>("chat-text-reader-text");
                return text && text->isVisible();
            }));
            // Text shown in the reader is not handed to another program too.
            EXPECT_TRUE(launched.isEmpty());
            EXPECT_TRUE(text->toPlainText().startsWith(QStringLiteral("第一行\n")));
            // The malformed byte became a replacement character.
            EXPECT_TRUE(text->toPlainText().endsWith(QStringLiteral("\uFFFD\n")));
            QWidget* reader = text->window();
            test::spin(50);
            saveScreenshot(reader, QStringLiteral("attach-text-reader"));
            // Closed so that it is not left open over the cases that follow.
            reader->close();
            break;
        }
        }
    }
    // The address under another directory never reached the node.
    EXPECT_EQ(faultsTaken(), takenBefore);

    // The save dialog's suggestions.
    const struct {
        // The four rows show the rules: a name of blanks falls back to a default, with ".jpg" for
        // a JPEG picture and no extension for other files; blanks at the ends are removed; and
        // each character that file systems reject becomes one underscore, as in "会议:纪要/终稿.txt",
        // which gives "会议_纪要_终稿.txt".
        QString name;
        bool image;
        QString suggested;
    } saves[] = {
        {QStringLiteral("   "), true, QStringLiteral("Tavelin图片.jpg")},
        {QStringLiteral("  "), false, QStringLiteral("Tavelin文件")},
        {QStringLiteral(" 会议:纪要/终稿.txt "), false, QStringLiteral("会议_纪要_终稿.txt")},
        {QStringLiteral("a\\b*c?d\"e<f>g|h.png"), true, QStringLiteral("a_b_c_d_e_f_g_h.png")},
    };
    savePath.clear(); // cancelled: no notice, no file
    for (const auto& s : saves) {
        SCOPED_TRACE(s.name.toStdString());
        suggestedNames.clear();
        showTransientNotice(&context, QString());
        // The type follows the kind of action, since saving as a picture is refused for a type
        // that is not one.
        const ChatAttachment attachment =
            renamed(big, s.name, s.image ? "image/jpeg" : "application/octet-stream");
        const bool saved =
            waitTask(s.image ? saveChatImage(&context, attachment, *bob->model, services)
                             : saveChatFile(&context, attachment, *bob->model, services));
        EXPECT_FALSE(saved);
        // Comparing the whole list also shows that the dialog was opened exactly once.
        EXPECT_EQ(suggestedNames, QStringList{s.suggested});
        EXPECT_TRUE(currentTransientNotice(&context).isEmpty());
    }
    // A file that is no picture is not saved as one.
    EXPECT_FALSE(waitTask(saveChatImage(&context, big, *bob->model, services)));
    // Cancelling is silent, as the loop showed, so this notice means that the file was refused for
    // its type and not for the empty path.
    EXPECT_EQ(currentTransientNotice(&context), QStringLiteral("保存失败：不是图片文件"));
}

TEST_F(ChatAttachmentsTest, AFileNoApplicationOpensIsOfferedForSavingAndProgramsAreNeverOpened) {
    const QByteArray pdf("%PDF-1.4\n1 0 obj << /Type /Catalog >> endobj\ntrailer\n%%EOF\n");
    // The start of a Linux executable, 7 bytes followed by 120 zeros. The literal is split after
    // \x7f because E is a hexadecimal digit and would otherwise be read as part of the escape.
    const QByteArray program = QByteArray("\x7f"
                                          "ELF\x02\x01\x01",
                                          7) +
                               QByteArray(120, '\0');
    EXPECT_TRUE(waitTask(alice->model->sendDirectAttachment(
        bob->id(), QStringLiteral("报告.pdf"), writeFile(QStringLiteral("report.pdf"), pdf))));
    // Name and extension claim a picture; only the content tells that it is a program.
    EXPECT_TRUE(waitTask(alice->model->sendDirectAttachment(
        bob->id(), QStringLiteral("照片.jpg"), writeFile(QStringLiteral("photo.jpg"), program))));
    const QList<ChatAttachment> uploads = sent(*alice, *bob);
    ASSERT_EQ(uploads.size(), 2);
    QWidget context;
    context.resize(900, 700);
    context.show();
    const ChatFileServices services = options().chatPane.files;

    // No application for PDF: nothing is launched, the user is told so and may save it.
    noApplication = true;
    // False although the user is offered something: the result says whether the file was opened.
    EXPECT_FALSE(waitTask(openChatFile(&context, uploads[0], *bob->model, services)));
    // The application is looked up by the type of the file, and once only.
    EXPECT_EQ(askedTypes, QStringList{"application/pdf"});
    EXPECT_TRUE(launched.isEmpty());
    auto* offer = waitForVisible<QMessageBox>(&context, "chat-open-no-application");
    ASSERT_NE(offer, nullptr);
    EXPECT_EQ(offer->text(), QStringLiteral("没有可打开此文件的应用"));
    saveScreenshot(offer, QStringLiteral("attach-open-no-application"));
    // Set before the click, because the dialog is answered while the click is handled.
    savePath = files.filePath(QStringLiteral("saved.pdf"));
    saveTitles.clear();
    auto* saveTo = offer->findChild<QPushButton*>("chat-open-save-to");
    ASSERT_NE(saveTo, nullptr);
    EXPECT_EQ(saveTo->text(), QStringLiteral("保存到…"));
    QTest::mouseClick(saveTo, Qt::LeftButton);
    EXPECT_EQ(saveTitles, QStringList{QStringLiteral("保存到…")});
    // Read at once, without a wait: the file is complete when the click returns.
    QFile saved(savePath);
    ASSERT_TRUE(saved.open(QIODevice::ReadOnly));
    EXPECT_EQ(saved.readAll(), pdf);
    EXPECT_EQ(currentTransientNotice(&context), QStringLiteral("文件已保存"));

    // With one, the copy goes to it.
    noApplication = false;
    EXPECT_TRUE(waitTask(openChatFile(&context, uploads[0], *bob->model, services)));
    // The list was still empty after the first attempt, so this one launch belongs to the second.
    EXPECT_EQ(launched.size(), 1);

    // A program named as a picture is refused whatever its name.
    launched.clear();
    // An application is available now, so the refusal cannot come from the lack of one. The notice
    // is the one for types that may not be opened directly.
    EXPECT_FALSE(waitTask(openChatFile(&context, uploads[1], *bob->model, services)));
    EXPECT_TRUE(launched.isEmpty());
    EXPECT_EQ(currentTransientNotice(&context),
              QStringLiteral("打开失败：此文件类型不能直接打开，请使用另存为"));
}

TEST_F(ChatAttachmentsTest, TheViewerPagesZoomsAndStartsAtTheFirstPictureForAStranger) {
    QList<ChatAttachment> pictures;
    const QColor colors[] = {QColor(0x35, 0x6A, 0x8E), QColor(0x8E, 0x5A, 0x35),
                             QColor(0x4C, 0x8E, 0x35)};
    for (int i = 0; i < 3; ++i) {
        pictures.append(sendPicture(QStringLiteral("照片%1.png").arg(i + 1),
                                    pngBytes(QSize(400, 300), colors[i])));
    }
    // It borrows the address of a picture, so only its name and type can keep it out of the
    // viewer.
    const ChatAttachment document({.name = QStringLiteral("说明.pdf"),
                                   .url = pictures[0].url(),
                                   .mimeType = "application/pdf"});
    QList<ChatAttachment> mixed = pictures;
    // The document stands second of four, so the count of three and the start at index 0 show that
    // pages are numbered after it has been left out.
    mixed.insert(1, document);

    QWidget context;
    QPointer<QWidget> page;
    ChatImageViewerScreen* viewer =
        openChatImageViewer(&context, mixed, document, *alice->model, {},
                            [&](const QString&, const QString&, QWidget* shown) {
                                page = shown;
                                shown->resize(960, 680);
                                shown->show();
                            });
    ASSERT_NE(viewer, nullptr);
    // Takes ownership once the viewer is known to exist. Declared after the context, it is
    // destroyed first.
    std::unique_ptr<QWidget> owner(page.data());
    // The document is no page; the tapped one is not among the pictures: the first shows.
    EXPECT_EQ(viewer->count(), 3);
    EXPECT_EQ(viewer->currentIndex(), 0);
    EXPECT_EQ(viewer->title(), "1 / 3");
    EXPECT_NE(viewer->findChild<QLabel*>("chat-image-viewer-hint"), nullptr);
    EXPECT_TRUE(viewer->findChild<QLabel*>("chat-image-viewer-hint")->isVisible());
    ChatAttachmentImage* image = viewer->currentImage();
    ASSERT_TRUE(waitUntil([&] { return image->state() == ChatAttachmentImage::State::ready; }));
    test::spin(50);
    saveScreenshot(viewer, QStringLiteral("attach-viewer"));

    // A double click zooms to 2.5x around the clicked point; paging waits until it is undone.
    const QPoint at(image->width() / 3, image->height() / 2);
    // Zooming keeps the clicked point in place: 2.5 · p + t = p gives t = -1.5 · p. For x = 320
    // the shift is -480, and 2.5 · 320 - 480 is 320 again.
    QTest::mouseDClick(image, Qt::LeftButton, {}, at);
    EXPECT_DOUBLE_EQ(image->scale(), 2.5);
    EXPECT_EQ(image->translation(), -1.5 * QPointF(at));
    EXPECT_FALSE(viewer->pagingEnabled());
    // The key is pressed while zoomed and must change nothing; the same key turns the page once
    // the zoom is undone.
    QTest::keyClick(viewer, Qt::Key_Right);
    EXPECT_EQ(viewer->currentIndex(), 0);
    test::spin(50);
    saveScreenshot(viewer, QStringLiteral("attach-viewer-zoomed"));
    QTest::mouseDClick(image, Qt::LeftButton, {}, at);
    EXPECT_DOUBLE_EQ(image->scale(), 1.0);
    EXPECT_EQ(image->translation(), QPointF());
    QTest::keyClick(viewer, Qt::Key_Right);
    EXPECT_EQ(viewer->currentIndex(), 1);
    EXPECT_EQ(viewer->title(), "2 / 3");

    // Zoom is bounded and a page change leaves the previous picture unzoomed.
    ChatAttachmentImage* second = viewer->currentImage();
    ASSERT_TRUE(waitUntil([&] { return second->state() == ChatAttachmentImage::State::ready; }));
    // Asks for nine times the size and gets the upper bound of five.
    second->zoomAt(9, QPointF(10, 10));
    EXPECT_DOUBLE_EQ(second->scale(), 5.0);
    // Needed before the key below, since a zoomed picture blocks paging.
    second->resetZoom();
    QTest::keyClick(viewer, Qt::Key_Left);
    EXPECT_EQ(viewer->currentIndex(), 0);
    // `image` is still the first page's picture, the one zoomed earlier, and it comes back at its
    // normal size.
    EXPECT_FALSE(image->isZoomed());

    // A file that is not a picture opens no viewer.
    EXPECT_EQ(openChatImageViewer(&context, {document}, document, *alice->model, {}, nullptr),
              nullptr);
}

// The viewer's bar (title and actions) is drawn on the theme's surface: in the dark theme its
// light title stays readable.
TEST_F(ChatAttachmentsTest, TheViewersBarTakesTheThemesSurface) {
    const ChatAttachment picture = sendPicture(QStringLiteral("照片.png"),
                                               pngBytes(QSize(200, 150), QColor(0x35, 0x6A, 0x8E)));
    const VornTheme& before = VornTheme::current();
    for (const VornTheme* theme : {&VornTheme::light(), &VornTheme::dark()}) {
        SCOPED_TRACE(theme->isDark ? "dark" : "light");
        // Set before the viewer is built, so that it takes its colours from this theme from the
        // start.
        VornTheme::setCurrent(*theme);
        QWidget context;
        QPointer<QWidget> page;
        ChatImageViewerScreen* viewer =
            openChatImageViewer(&context, {picture}, picture, *alice->model, {},
                                [&](const QString&, const QString&, QWidget* shown) {
                                    page = shown;
                                    shown->resize(960, 680);
                                    shown->show();
                                });
        ASSERT_NE(viewer, nullptr);
        // Each round closes its own viewer before the next theme is set.
        std::unique_ptr<QWidget> owner(page.data());
        auto* bar = viewer->findChild<QWidget*>("chat-image-viewer-bar");
        ASSERT_TRUE(bar);
        const QImage shot = bar->grab().toImage();
        // The point lies in the middle, four pixels below the top edge, where only the background
        // is expected. grab() delivers device pixels, so the position is scaled: at a ratio of 2,
        // y = 4 becomes 8.
        EXPECT_EQ(shot.pixelColor(QPoint(bar->width() / 2, 4) * bar->devicePixelRatioF()),
                  theme->surface);
    }
    // The theme is shared by the whole process, so the former one is put back for the tests that
    // follow.
    VornTheme::setCurrent(before);
}
