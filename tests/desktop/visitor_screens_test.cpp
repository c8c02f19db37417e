// The discover pane's share link and the chat pane of a web visitor conversation, over a real
// view model and a visitor that seals its texts as the visitor page does.

#include "desktop/home_screen_rig.hpp"
#include "screens/chat/desktop_chat_pane.hpp"
#include "screens/chat/desktop_composer.hpp"
#include "screens/chat/message_list_view.hpp"
#include "screens/discover/desktop_discover_pane.hpp"
#include "support/devnode_fixture.hpp"
#include "support/node_database.hpp"
#include "support/screenshot.hpp"
#include "support/web_visitor.hpp"
#include "widgets/transient_notice.hpp"

#include <QApplication>
#include <QClipboard>
#include <QDialog>
#include <QFile>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScrollBar>
#include <QTemporaryDir>
#include <QTest>
#include <QWheelEvent>
#include <nlohmann/json.hpp>

using namespace tav;
using namespace tav::test;

namespace {

// Gives each test a node, a connected account and, on demand, the home screen over that account's
// model. The screen is built by discoverPane or openVisitor, not in SetUp, so a test can prepare
// links and visitors on the node first.
class VisitorScreensTest : public DevnodeTest {
protected:
    void SetUp() override {
        DevnodeTest::SetUp();
        // A fatal failure in the base SetUp returns only from that function, so it has to be
        // checked before the node is used here.
        ASSERT_FALSE(HasFatalFailure());
        alice = std::make_unique<HomeAccount>(node().baseUrl(), 431);
        ASSERT_TRUE(alice->connect());
    }
    void TearDown() override {
        QApplication::clipboard()->clear();
        // Dialogs are windows of their own and may still be open when a test stops early; left
        // alone they would be found by linkDialog in the next test. The loop runs over a returned
        // list, so deleting windows does not disturb it.
        for (QWidget* window : QApplication::topLevelWidgets()) {
            if (qobject_cast<QDialog*>(window)) {
                delete window;
            }
        }
        // The screen works on the account's model, so it has to go before the account, and both
        // before the node.
        rig.reset();
        alice.reset();
        DevnodeTest::TearDown();
    }

    // Replaces any earlier screen and waits for the pane to be visible; null means that it did not
    // appear in time.
    DesktopDiscoverPane* discoverPane() {
        rig = std::make_unique<HomeScreenRig>(*alice, options());
        rig->screen->show();
        rig->screen->selectSection(2);
        return waitForVisible<DesktopDiscoverPane>(rig->screen.get(),
                                                   QStringLiteral("discover-pane"));
    }
    // The shown link dialog, once there is one; `timeoutMs` 0 looks only at what is shown now.
    static QDialog* linkDialog(int timeoutMs = 5000) {
        QDialog* found = nullptr;
        waitUntil(
            [&] {
                for (QWidget* window : QApplication::topLevelWidgets()) {
                    if (window->objectName() == QLatin1String("connection-link-dialog") &&
                        window->isVisible()) {
                        found = qobject_cast<QDialog*>(window);
                    }
                }
                return found != nullptr;
            },
            timeoutMs);
        return found;
    }
    // The node's own count of injected faults that requests have used up. It tells whether a
    // request was made without watching the traffic.
    int faultsTaken() { return http().get("/admin/faults").json()["taken"].get<int>(); }

    DesktopHomeOptions options() {
        DesktopHomeOptions options;
        // Takes the place of the system's file dialog. It reads `pickedFiles` when called, so a
        // test may fill the list after the screen has been built.
        options.chatPane.pickFiles = [this](QWidget*, const QString&, const QString&) {
            return pickedFiles;
        };
        return options;
    }
    // Creates the link through the model and returns its handle. It uses EXPECT because ASSERT
    // cannot be used in a function that returns a value; callers get an empty handle on failure.
    QString openedLink() {
        const auto link = waitTask(alice->model->createExternalLink());
        EXPECT_TRUE(link.has_value());
        return link ? link->accountHandle() : QString();
    }
    // Refreshes the conversations first, because the visitor came to the node without the model
    // knowing. It then finds the guest by conversation id, reuses the screen if there is one, and
    // returns null with a recorded failure when the guest is not listed.
    DesktopChatPane* openVisitor(const WebVisitor& guest) {
        waitTask(alice->model->refreshExternalConversations());
        for (const ExternalConversation& conversation : alice->model->externalConversations()) {
            if (conversation.conversationId() == guest.conversationId()) {
                if (!rig) {
                    rig = std::make_unique<HomeScreenRig>(*alice, options());
                    rig->screen->show();
                }
                rig->screen->selectConversation(Conversation::external(conversation));
                return waitForVisible<DesktopChatPane>(rig->screen.get(), QString());
            }
        }
        ADD_FAILURE() << "the visitor is not listed";
        return nullptr;
    }
    static void typeAndSend(DesktopChatPane* pane, const QString& text) {
        auto* composer = pane->findChild<DesktopComposer*>(QStringLiteral("chat-composer"));
        ASSERT_NE(composer, nullptr);
        composer->field()->setFocus();
        // Characters such as 欢 have no key code, so each is sent as a key press that carries only
        // its text. Return is a real key click, as it is the key that sends.
        for (const QChar ch : text) {
            QKeyEvent press(QEvent::KeyPress, 0, Qt::NoModifier, QString(ch));
            QApplication::sendEvent(composer->field(), &press);
        }
        QTest::keyClick(composer->field(), Qt::Key_Return);
    }
    // The conversation as the visitor reads it, one \"sender: text\" string each, so a test can
    // compare who wrote what in one step.
    static QStringList seenBy(const WebVisitor& guest) {
        QStringList out;
        for (const auto& seen : guest.read()) {
            out.append(seen.sender + ": " + seen.text);
        }
        return out;
    }

    std::unique_ptr<HomeAccount> alice;
    std::unique_ptr<HomeScreenRig> rig;
    QStringList pickedFiles;
};

// A visitor that writes more than the node lists at once.
class VisitorPagesScreenTest : public VisitorScreensTest {
protected:
    // Applies to this fixture only: its test sends 150 texts in one go, which the other tests do
    // not need.
    QStringList nodeArgs() const override { return {"--visitor-text-rate", "1000"}; }
};

} // namespace

// The link made beforehand must be reused, so the model still holds exactly one after the dialog
// has opened.
TEST_F(VisitorScreensTest, AnEnabledLinkOfTheAccountIsShownAndCopied) {
    const QString handle = openedLink();
    ASSERT_TRUE(handle.startsWith(alice->identity.address())) << handle.toStdString();
    DesktopDiscoverPane* pane = discoverPane();
    ASSERT_NE(pane, nullptr);
    rig->screen->resize(1100, 720);
    saveScreenshot(rig->screen.get(), QStringLiteral("discover-wide"));

    // The dialog is looked up after this task has ended, so showing it must not hold the task
    // until the user closes it.
    waitTask(pane->showConnectionLink());
    QDialog* dialog = linkDialog();
    ASSERT_NE(dialog, nullptr);
    const QString url = alice->model->externalChatUrl(handle).toString();
    EXPECT_EQ(
        dialog->findChild<QPlainTextEdit*>(QStringLiteral("connection-link-url"))->toPlainText(),
        url);
    EXPECT_EQ(dialog->width(), 520);
    EXPECT_EQ(alice->model->externalLinks().size(), 1);
    saveScreenshot(dialog, QStringLiteral("discover-link-dialog"));

    dialog->findChild<QPushButton*>(QStringLiteral("connection-link-copy"))->click();
    EXPECT_EQ(QApplication::clipboard()->text(), url);
    // The notice belongs to the dialog, not to the pane behind it, and copying leaves the dialog
    // open.
    EXPECT_EQ(currentTransientNotice(dialog), QStringLiteral("连接聊链接已复制"));
    EXPECT_TRUE(dialog->isVisible());
    dialog->findChild<QPushButton*>(QStringLiteral("connection-link-close"))->click();
    // A timeout of 0 inside the outer wait makes each turn a single look; the default would wait
    // seconds for a dialog that should be gone.
    EXPECT_TRUE(waitUntil([&] { return linkDialog(0) == nullptr; }, 2000));

    rig->screen->resize(760, 600);
    saveScreenshot(rig->screen.get(), QStringLiteral("discover-narrow"));
}

TEST_F(VisitorScreensTest, ADisabledLinkGivesWayToANewOne) {
    const QString disabled = openedLink();
    // Changed in the node's database behind the model's back. The result 1 shows that exactly this
    // link was hit, and the refresh below is what lets the model learn of it.
    ASSERT_EQ(nodeDatabaseChange(node().databasePath(),
                                 "UPDATE external_links SET enabled = 0 WHERE account_handle = ?1 "
                                 "AND ?2 = ?2",
                                 disabled, QString()),
              1);
    waitTask(alice->model->refreshExternalData());
    ASSERT_EQ(alice->model->externalLinks().size(), 1);
    ASSERT_FALSE(alice->model->externalLinks()[0].enabled());

    DesktopDiscoverPane* pane = discoverPane();
    ASSERT_NE(pane, nullptr);
    waitTask(pane->showConnectionLink());
    QDialog* dialog = linkDialog();
    ASSERT_NE(dialog, nullptr);
    // The disabled link stays in the list and the new one comes before it, so index 0 is the link
    // the dialog has to show.
    ASSERT_EQ(alice->model->externalLinks().size(), 2);
    const QString created = alice->model->externalLinks()[0].accountHandle();
    EXPECT_NE(created, disabled);
    EXPECT_EQ(
        dialog->findChild<QPlainTextEdit*>(QStringLiteral("connection-link-url"))->toPlainText(),
        alice->model->externalChatUrl(created).toString());
}

// Covers two refusals. In the first the node answers with an error and its message is shown as it
// came; in the second the wallet has no identity and the request must not be made at all. Neither
// may open a dialog.
TEST_F(VisitorScreensTest, ALinkThatCannotBeMadeOrALockedWalletShowsWhy) {
    DesktopDiscoverPane* pane = discoverPane();
    ASSERT_NE(pane, nullptr);
    // Armed after the pane is open and for one request only, so it is the creation of the link
    // that meets it.
    ASSERT_EQ(http()
                  .post("/admin/faults", {{"path_prefix", "/v1/external-links"},
                                          {"count", 1},
                                          {"status", 409},
                                          {"body", {{"error", {{"message", "外链数量已达上限"}}}}}})
                  .status,
              200);
    waitTask(pane->showConnectionLink());
    EXPECT_EQ(currentTransientNotice(pane), QStringLiteral("外链数量已达上限"));
    EXPECT_EQ(linkDialog(0), nullptr);

    // Locked: nothing is asked of the node.
    QTemporaryDir walletDir;
    WalletController locked(std::make_shared<DesktopWalletKeyStore>(walletDir.path()));
    waitTask(locked.initialize());
    // A wallet over an empty directory has no identity after it is initialized, which is the state
    // the pane has to refuse.
    ASSERT_FALSE(locked.identity());
    DesktopDiscoverPane lockedPane(*alice->model, locked);
    lockedPane.show();
    ASSERT_EQ(http().del("/admin/faults").status, 200);
    // Read after the old faults are cleared and before the new one is armed. A request from the
    // locked pane would take that fault and raise the count, so an equal count proves that none
    // was sent.
    const int before = faultsTaken();
    ASSERT_EQ(http()
                  .post("/admin/faults",
                        {{"path_prefix", "/v1/external-links"}, {"count", 1}, {"status", 500}})
                  .status,
              200);
    waitTask(lockedPane.showConnectionLink());
    EXPECT_EQ(currentTransientNotice(&lockedPane), QStringLiteral("账号尚未准备完成，请稍后重试"));
    EXPECT_EQ(faultsTaken(), before);
    EXPECT_EQ(linkDialog(0), nullptr);
}

// Goes through a whole exchange: the visitor's sealed text appears in the pane, the typed reply is
// readable for the visitor, and a file follows the same way.
TEST_F(VisitorScreensTest, TheAccountRepliesToAVisitorFromTheChatPane) {
    const QString handle = openedLink();
    WebVisitor guest(node().baseUrl(), handle, QStringLiteral("web-pane"));
    guest.open();
    ASSERT_EQ(guest.sendSealed(QStringLiteral("你好")).status, 201);
    DesktopChatPane* pane = openVisitor(guest);
    ASSERT_NE(pane, nullptr);
    // Messages arrive after the pane is shown, so the list is tested for being empty before its
    // first entry is read.
    ASSERT_TRUE(waitUntil([&] {
        return !pane->shownMessages().isEmpty() && pane->shownMessages()[0].text == "你好";
    }));

    typeAndSend(pane, QStringLiteral("欢迎"));
    EXPECT_TRUE(waitUntil([&] { return seenBy(guest).contains("owner: 欢迎"); }));
    // The reply has to show in the pane as well, once and as the account's own, and not only at
    // the visitor.
    EXPECT_TRUE(waitUntil([&] {
        return pane->shownMessages().size() == 2 && pane->shownMessages()[1].fromMe &&
               pane->shownMessages()[1].text == "欢迎";
    }));

    // A file goes out sealed too: the visitor opens the marker that names it.
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("说明.txt"));
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write("notes");
    file.close();
    waitTask(pane->sendFiles({path}));
    const QStringList seen = seenBy(guest);
    // Three entries in order: the visitor's greeting, the typed reply and the marker of the file.
    ASSERT_EQ(seen.size(), 3);
    // Cuts off the sender prefix that seenBy puts in front, which leaves the marker text alone for
    // parsing.
    const auto attachment =
        ChatAttachment::tryParse(seen.last().sliced(QStringLiteral("owner: ").size()));
    ASSERT_TRUE(attachment.has_value()) << seen.last().toStdString();
    EXPECT_EQ(attachment->name(), QStringLiteral("说明.txt"));
    EXPECT_TRUE(attachment->encryption().has_value());
    rig->screen->resize(1100, 720);
    saveScreenshot(rig->screen.get(), QStringLiteral("visitor-chat-wide"));
    rig->screen->resize(760, 600);
    saveScreenshot(rig->screen.get(), QStringLiteral("visitor-chat-narrow"));
}

// The visitor writes with `send` instead of `sendSealed`, so the account has no key to seal a
// reply with. The reply must be held back and not go out in the clear.
TEST_F(VisitorScreensTest, AVisitorWithoutAKeyCannotBeAnsweredAndTheUserIsToldWhy) {
    const QString handle = openedLink();
    WebVisitor guest(node().baseUrl(), handle, QStringLiteral("web-plain"));
    guest.open();
    ASSERT_EQ(guest.send(QStringLiteral("plain hello")).status, 201);
    DesktopChatPane* pane = openVisitor(guest);
    ASSERT_NE(pane, nullptr);
    typeAndSend(pane, QStringLiteral("hi"));
    EXPECT_TRUE(waitUntil(
        [&] { return currentTransientNotice(pane) == QStringLiteral("尚未取得访客加密公钥"); }));
    // Only the visitor's own message is there, so nothing was sent along with the notice.
    EXPECT_EQ(seenBy(guest).size(), 1);
}

// Follows the loading of older messages through a failure and a success: the shown messages
// survive a failed page, and the row being read keeps its place when 50 rows are put in above it.
TEST_F(VisitorPagesScreenTest, ScrollingToTheTopBringsOlderMessagesInAboveWithoutAJump) {
    const QString handle = openedLink();
    WebVisitor guest(node().baseUrl(), handle, QStringLiteral("web-pages"));
    guest.open();
    for (int i = 0; i < 150; ++i) {
        ASSERT_EQ(guest.send(QStringLiteral("m%1").arg(i)).status, 201);
    }
    DesktopChatPane* pane = openVisitor(guest);
    ASSERT_NE(pane, nullptr);
    rig->screen->resize(1000, 700);
    // Of the messages m0 to m149 the first page holds the newest 100, so the list starts at m50
    // and 50 older ones remain on the node.
    ASSERT_TRUE(waitUntil([&] {
        return pane->shownMessages().size() == 100 && pane->shownMessages()[0].text == "m50";
    }));
    MessageListView* list = pane->messageList();
    QScrollBar* bar = list->verticalScrollBar();
    // Opening at the first unread message, at the top here, asks for nothing older.
    ASSERT_TRUE(waitUntil([&] { return bar->maximum() > 0; }));
    EXPECT_FALSE(alice->model->isLoadingOlderExternalMessages(guest.conversationId()));
    // Moves away from the top, so that the step back up below is a real change of position.
    bar->setValue(bar->maximum());

    // A failed page says so and keeps what is shown.
    const std::string path = "/v1/external-chats/" + guest.conversationId().toStdString();
    ASSERT_EQ(http()
                  .post("/admin/faults",
                        nlohmann::json{{"path_prefix", path + "/messages"},
                                       {"count", 1},
                                       {"status", 503},
                                       {"body", {{"error", {{"message", "服务暂时不可用"}}}}}})
                  .status,
              200);
    // Unlike setValue, this also emits actionTriggered, as a scroll by the user does.
    bar->triggerAction(QAbstractSlider::SliderToMinimum);
    EXPECT_TRUE(waitUntil([&] {
        return currentTransientNotice(pane) == QStringLiteral("更早的消息加载失败：服务暂时不可用");
    }));
    EXPECT_EQ(pane->shownMessages().size(), 100);

    // Scrolling back to the top asks again: the older messages come in above, and the one
    // at the top stays where it was on screen.
    bar->setValue(bar->maximum() / 2);
    // One upward notch (120 units) per turn until the top is reached. The limit of 200 ends the
    // loop if the bar does not move, and the assertion after it then fails.
    for (int turns = 0; turns < 200 && bar->value() > 0; ++turns) {
        QWheelEvent wheel(QPointF(10, 10), QPointF(list->viewport()->mapToGlobal(QPoint(10, 10))),
                          QPoint(), QPoint(0, 120), Qt::NoButton, Qt::NoModifier, Qt::NoScrollPhase,
                          false);
        QApplication::sendEvent(list->viewport(), &wheel);
    }
    ASSERT_EQ(bar->value(), 0);
    // Read before events are processed again, so the older page cannot have arrived yet and row 0
    // is still m50.
    const int topBefore = list->itemRect(0).top();
    ASSERT_TRUE(waitUntil([&] { return pane->shownMessages().size() == 150; }));
    EXPECT_EQ(pane->shownMessages()[0].text, QStringLiteral("m0"));
    // The former first row has moved down by the 50 rows that came in, from index 0 to index 50.
    EXPECT_EQ(pane->shownMessages()[50].text, QStringLiteral("m50"));
    // Row 50 is now the message measured as row 0 before, and may differ by at most 2 pixels. The
    // bar has to leave 0 for that, since the new rows lie above the visible part.
    EXPECT_NEAR(list->itemRect(50).top(), topBefore, 2);
    EXPECT_GT(bar->value(), 0);
    saveScreenshot(rig->screen.get(), QStringLiteral("visitor-chat-older-page"));

    // The short page was the last; a refresh keeps all of them.
    EXPECT_FALSE(alice->model->hasOlderExternalMessages(guest.conversationId()));
    // Loading the newest page again must be merged into the history; replacing it would drop the
    // count from 150 back to 100.
    waitTask(alice->model->loadExternalMessages(guest.conversationId()));
    pane->refresh();
    EXPECT_EQ(pane->shownMessages().size(), 150);
}
