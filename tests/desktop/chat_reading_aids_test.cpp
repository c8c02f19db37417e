// The workspace over two accounts on the development node: what opening a conversation puts
// in front of the user (the cursor in the composer, the draft left there).

#include "screens/chat/chat_forward_sheet.hpp"
#include "screens/chat/desktop_chat_pane.hpp"
#include "screens/chat/desktop_composer.hpp"
#include "screens/chat/message_list_layout.hpp"
#include "screens/chat/message_list_view.hpp"
#include "screens/home/chat_list.hpp"
#include "screens/home/list_header.hpp"
#include "support/devnode_fixture.hpp"
#include "support/friends_rig.hpp"
#include "support/screenshot.hpp"
#include "support/widget_wait.hpp"

#include <QAccessible>
#include <QApplication>
#include <QClipboard>
#include <QContextMenuEvent>
#include <QDir>
#include <QFile>
#include <QKeyEvent>
#include <QLineEdit>
#include <QMenu>
#include <QPushButton>
#include <QScrollBar>
#include <QTest>
#include <QTimer>

using namespace tav;
using namespace tav::test;

namespace {

class ChatReadingAidsTest : public DevnodeTest {
protected:
    void SetUp() override {
        DevnodeTest::SetUp();
        ASSERT_FALSE(HasFatalFailure());
        alice = std::make_unique<HomeAccount>(node().baseUrl(), 501);
        bob = std::make_unique<HomeAccount>(node().baseUrl(), 502);
        carol = std::make_unique<HomeAccount>(node().baseUrl(), 503);
        ASSERT_TRUE(connectFriends(*alice, {bob.get(), carol.get()}));
        ASSERT_EQ(alice->model->contacts().size(), 2);
    }
    void TearDown() override {
        rig.reset();
        carol.reset();
        bob.reset();
        alice.reset();
        DevnodeTest::TearDown();
    }
    void showWorkspace(DesktopHomeOptions options = {}) {
        rig = std::make_unique<HomeScreenRig>(*alice, std::move(options));
        rig->screen->show();
        rig->screen->activateWindow();
        ASSERT_TRUE(QTest::qWaitForWindowActive(rig->screen.get()));
    }
    Conversation contactConversation(const HomeAccount& account) const {
        for (const ContactSummary& contact : alice->model->contacts()) {
            if (contact.accountId() == account.id()) {
                return Conversation::contact(contact);
            }
        }
        ADD_FAILURE() << "no such contact";
        return Conversation::support();
    }
    DesktopChatPane* pane() const { return rig->screen->findChild<DesktopChatPane*>(); }
    // Opens the conversation and waits for its pane.
    void open(const Conversation& conversation) {
        rig->screen->selectConversation(conversation);
        ASSERT_TRUE(waitUntil([&] { return pane() && pane()->key() == conversation.key(); }));
    }
    QModelIndex row(const QString& key) const {
        ChatListModel* rows = rig->screen->chatList()->model();
        return rows->index(rows->rowOfKey(key));
    }
    // Opens the row's menu, answers it with `choice` (nothing: closes it) and returns its
    // entries.
    // Types `text` into the open composer, as key presses carrying the text.
    void type(const QString& text) {
        QKeyEvent press(QEvent::KeyPress, Qt::Key_unknown, Qt::NoModifier, text);
        QApplication::sendEvent(pane()->composer()->field(), &press);
    }
    QStringList chooseInRowMenu(const QString& key, const QString& choice = {}) {
        QStringList labels;
        QTimer::singleShot(0, [&] {
            auto* menu = qobject_cast<QMenu*>(QApplication::activePopupWidget());
            if (!menu) {
                return;
            }
            for (QAction* action : menu->actions()) {
                labels.append(action->isSeparator() ? QStringLiteral("—") : action->text());
                if (action->text() == choice) {
                    menu->setActiveAction(action);
                }
            }
            QTest::keyClick(menu, choice.isEmpty() ? Qt::Key_Escape : Qt::Key_Return);
        });
        ChatListView* view = rig->screen->chatList()->view();
        const QPoint at = view->visualRect(row(key)).center();
        QContextMenuEvent event(QContextMenuEvent::Mouse, at, view->viewport()->mapToGlobal(at));
        QApplication::sendEvent(view->viewport(), &event);
        return labels;
    }

    std::unique_ptr<HomeAccount> alice;
    std::unique_ptr<HomeAccount> bob;
    std::unique_ptr<HomeAccount> carol;
    std::unique_ptr<HomeScreenRig> rig;
};

} // namespace

// Opening a conversation puts the cursor in its composer, also coming from another
// conversation's composer; typing in the list's search field keeps the cursor there.
TEST_F(ChatReadingAidsTest, OpeningAConversationPutsTheCursorInTheComposer) {
    showWorkspace();
    ASSERT_FALSE(HasFatalFailure());
    rig->screen->selectConversation(contactConversation(*bob));
    ASSERT_TRUE(pane());
    EXPECT_TRUE(waitUntil([&] { return pane()->composer()->field()->hasFocus(); }));
    QTest::keyClicks(QApplication::focusWidget(), QStringLiteral("hi"));
    EXPECT_EQ(pane()->composer()->text(), QStringLiteral("hi"));

    rig->screen->selectConversation(contactConversation(*carol));
    ASSERT_TRUE(waitUntil([&] { return pane() && pane()->key().contains(carol->id()); }));
    EXPECT_TRUE(waitUntil([&] { return pane()->composer()->field()->hasFocus(); }));

    QLineEdit* search = rig->screen->listHeader()->searchField();
    search->setFocus(Qt::MouseFocusReason);
    QTest::keyClicks(search, QStringLiteral("0x"));
    rig->screen->selectConversation(contactConversation(*bob));
    ASSERT_TRUE(waitUntil([&] { return pane() && pane()->key().contains(bob->id()); }));
    spin(20);
    EXPECT_TRUE(search->hasFocus());
    EXPECT_FALSE(pane()->composer()->field()->hasFocus());
}

// What is typed and not sent stays with its conversation: across switching, in the list row
// as "[草稿]" and the text, through a lock and a restart (sealed on disk), never sent; sending
// it ends the draft. A group draft keeps its chosen mentions.
TEST_F(ChatReadingAidsTest, ADraftStaysWithItsConversationUntilItIsSent) {
    showWorkspace();
    ASSERT_FALSE(HasFatalFailure());
    const Conversation withBob = contactConversation(*bob);
    open(withBob);
    ASSERT_FALSE(HasFatalFailure());
    const QString draft = QStringLiteral("周五的会议我想改到下午，你看");
    type(draft);
    open(contactConversation(*carol));
    ASSERT_FALSE(HasFatalFailure());
    EXPECT_EQ(row(withBob.key()).data(ChatListModel::PreviewRole).toString(),
              QStringLiteral("[草稿]") + draft);
    EXPECT_EQ(row(withBob.key()).data(ChatListModel::DraftRole).toString(), draft);
    EXPECT_TRUE(row(withBob.key())
                    .data(Qt::AccessibleTextRole)
                    .toString()
                    .contains(QStringLiteral("[草稿]")));
    spin(30);
    saveScreenshot(rig->screen.get(), "workspace-draft-row");
    open(withBob);
    ASSERT_FALSE(HasFatalFailure());
    EXPECT_EQ(pane()->composer()->text(), draft);
    // The open conversation shows its draft in the composer, not in its row.
    EXPECT_TRUE(row(withBob.key()).data(ChatListModel::DraftRole).toString().isEmpty());

    // Locked at once after typing, then a new start of the program over the same files.
    type(QStringLiteral("？"));
    rig.reset();
    alice->model->suspendWallet();
    waitTask(alice->model->flushWrites());
    QStringList plainIn;
    for (const QFileInfo& file : QDir(alice->files.path()).entryInfoList(QDir::Files)) {
        QFile f(file.absoluteFilePath());
        ASSERT_TRUE(f.open(QIODevice::ReadOnly));
        if (f.readAll().contains(draft.toUtf8())) {
            plainIn.append(file.fileName());
        }
    }
    EXPECT_TRUE(plainIn.isEmpty()) << plainIn.join(", ").toStdString();
    alice->makeModel();
    ASSERT_TRUE(alice->connect());
    ASSERT_TRUE(alice->model->draft(withBob.key()));
    EXPECT_EQ(alice->model->draft(withBob.key())->text, draft + QStringLiteral("？"));

    showWorkspace();
    ASSERT_FALSE(HasFatalFailure());
    open(withBob);
    ASSERT_FALSE(HasFatalFailure());
    EXPECT_EQ(pane()->composer()->text(), draft + QStringLiteral("？"));
    // Never sent: bob has nothing from alice.
    waitTask(bob->model->refreshDirectMessages());
    EXPECT_TRUE(bob->model->directMessages().value(alice->id()).isEmpty());
    QTest::keyClick(pane()->composer()->field(), Qt::Key_Return);
    ASSERT_TRUE(
        waitUntil([&] { return !alice->model->directMessages().value(bob->id()).isEmpty(); }));
    EXPECT_FALSE(alice->model->draft(withBob.key()));
    EXPECT_TRUE(pane()->composer()->text().isEmpty());

    // A group draft comes back with the member it mentions.
    const std::optional<ChatGroup> group =
        waitTask(alice->model->createGroup(QStringLiteral("周末爬山"), {bob->id(), carol->id()}));
    ASSERT_TRUE(group);
    const Conversation inGroup = Conversation::group(*group);
    alice->model->setDraft(inGroup.key(), {QStringLiteral("@Bob 带水"), {{bob->id(), "Bob"}}});
    open(inGroup);
    ASSERT_FALSE(HasFatalFailure());
    EXPECT_EQ(pane()->composer()->text(), QStringLiteral("@Bob 带水"));
    EXPECT_EQ(pane()->chosenMentions().value(bob->id()), QStringLiteral("Bob"));
    type(QStringLiteral("和伞"));
    ASSERT_TRUE(alice->model->draft(inGroup.key()));
    EXPECT_EQ(alice->model->draft(inGroup.key())->mentions.value(bob->id()), QStringLiteral("Bob"));
}

// The row menu pins a conversation above the others and marks one unread (a badge until it
// is opened); both are kept on this computer across a restart.
TEST_F(ChatReadingAidsTest, PinnedAndMarkedUnreadRowsAreKeptLocally) {
    ASSERT_TRUE(waitTask(carol->model->sendDirectMessage(alice->id(), QStringLiteral("在吗"))));
    waitTask(alice->model->refreshDirectMessages());
    showWorkspace();
    ASSERT_FALSE(HasFatalFailure());
    const QString bobKey = contactConversation(*bob).key();
    const QString carolKey = contactConversation(*carol).key();
    ChatListModel* rows = rig->screen->chatList()->model();
    // Carol's conversation has a message, bob's none: carol's row is above.
    ASSERT_LT(rows->rowOfKey(carolKey), rows->rowOfKey(bobKey));
    open(contactConversation(*carol));
    ASSERT_FALSE(HasFatalFailure());

    EXPECT_EQ(chooseInRowMenu(bobKey, QStringLiteral("置顶")),
              (QStringList{"置顶", "标为未读", "—", "删除聊天"}));
    ASSERT_TRUE(waitUntil([&] { return rows->rowOfKey(bobKey) < rows->rowOfKey(carolKey); }));
    EXPECT_TRUE(row(bobKey).data(ChatListModel::PinnedRole).toBool());
    EXPECT_TRUE(
        row(bobKey).data(Qt::AccessibleTextRole).toString().contains(QStringLiteral("已置顶")));
    // The assistant stays on top.
    EXPECT_EQ(rows->entryAt(0)->key, QStringLiteral("support"));

    EXPECT_EQ(chooseInRowMenu(bobKey, QStringLiteral("标为未读")),
              (QStringList{"取消置顶", "标为未读", "—", "删除聊天"}));
    ASSERT_TRUE(
        waitUntil([&] { return row(bobKey).data(ChatListModel::MarkedUnreadRole).toBool(); }));
    EXPECT_EQ(chooseInRowMenu(bobKey), (QStringList{"取消置顶", "—", "删除聊天"}));
    spin(30);
    saveScreenshot(rig->screen.get(), "workspace-pinned-row");

    // Both survive a restart.
    rig.reset();
    alice->model->dispose();
    waitTask(alice->model->flushWrites());
    alice->makeModel();
    ASSERT_TRUE(alice->connect());
    EXPECT_TRUE(alice->model->isConversationPinned(bobKey));
    EXPECT_TRUE(alice->model->isMarkedUnread(bobKey));
    showWorkspace();
    ASSERT_FALSE(HasFatalFailure());
    open(contactConversation(*bob));
    ASSERT_FALSE(HasFatalFailure());
    EXPECT_FALSE(alice->model->isMarkedUnread(bobKey));
    EXPECT_FALSE(row(bobKey).data(ChatListModel::MarkedUnreadRole).toBool());

    rows = rig->screen->chatList()->model();
    chooseInRowMenu(bobKey, QStringLiteral("取消置顶"));
    ASSERT_TRUE(waitUntil([&] { return rows->rowOfKey(carolKey) < rows->rowOfKey(bobKey); }));
    EXPECT_FALSE(alice->model->isConversationPinned(bobKey));
}

// Web addresses in a received text are underlined links: the hand over them, a click opens
// the address shown (the whole of a long one), the menu copies it, the screen reader hears
// it; what only looks like an address is plain text.
TEST_F(ChatReadingAidsTest, AddressesInTextsAreLinksThatOpenWhatTheyShow) {
    const QString address = QStringLiteral(
        "https://docs.example.com/projects/tavelin/meetings/2027/01/agenda-and-minutes-of-the-"
        "weekly-call?section=decisions&lang=zh-CN#item-12");
    const QString text = QStringLiteral("会议纪要在这里：") + address +
                         QStringLiteral("。另见 www.example.org/plan，不是链接：example.com");
    ASSERT_TRUE(waitTask(bob->model->sendDirectMessage(alice->id(), text)));
    waitTask(alice->model->refreshDirectMessages());
    QList<QUrl> opened;
    DesktopHomeOptions options;
    options.chatPane.openUrl = [&opened](const QUrl& url) {
        opened.append(url);
        return true;
    };
    showWorkspace(std::move(options));
    ASSERT_FALSE(HasFatalFailure());
    open(contactConversation(*bob));
    ASSERT_FALSE(HasFatalFailure());
    MessageListView* list = pane()->messageList();
    ASSERT_TRUE(waitUntil([&] { return list->count() == 1; }));
    ASSERT_TRUE(waitUntil([&] { return !list->linkRect(0, 0).isEmpty(); }));
    spin(30);
    saveScreenshot(rig->screen.get(), "chat-long-link");

    const QPoint onLink = list->linkRect(0, 0).center();
    QTest::mouseMove(list->viewport(), onLink);
    EXPECT_EQ(list->viewport()->cursor().shape(), Qt::PointingHandCursor);
    const QPoint onText = list->itemRect(0).topLeft() + QPoint(20, 16);
    QTest::mouseMove(list->viewport(), onText);
    EXPECT_NE(list->viewport()->cursor().shape(), Qt::PointingHandCursor);
    QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, onText);
    EXPECT_TRUE(opened.isEmpty());

    QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, onLink);
    ASSERT_EQ(opened.size(), 1);
    EXPECT_EQ(opened.at(0).toString(QUrl::FullyEncoded), address);
    QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, list->linkRect(0, 1).center());
    ASSERT_EQ(opened.size(), 2);
    EXPECT_EQ(opened.at(1).toString(QUrl::FullyEncoded),
              QStringLiteral("http://www.example.org/plan"));
    EXPECT_TRUE(list->linkRect(0, 2).isEmpty());

    // The menu on the second link copies that one, as the text shows it.
    QContextMenuEvent menuEvent(QContextMenuEvent::Mouse, list->linkRect(0, 1).center(),
                                list->viewport()->mapToGlobal(list->linkRect(0, 1).center()));
    QApplication::sendEvent(list->viewport(), &menuEvent);
    auto* menu = list->findChild<QMenu*>(QStringLiteral("message-context-menu"));
    ASSERT_TRUE(menu && menu->isVisible());
    ASSERT_FALSE(menu->actions().isEmpty());
    EXPECT_EQ(menu->actions().first()->text(), QStringLiteral("复制链接"));
    menu->actions().first()->trigger();
    EXPECT_EQ(QGuiApplication::clipboard()->text(), QStringLiteral("www.example.org/plan"));
    menu->close();

    // From the keyboard: Enter opens the first address; the reader names both.
    list->setFocus();
    list->setCurrentIndex(0);
    QTest::keyClick(list, Qt::Key_Return);
    ASSERT_EQ(opened.size(), 3);
    EXPECT_EQ(opened.at(2).toString(QUrl::FullyEncoded), address);
    QAccessibleInterface* view = QAccessible::queryAccessibleInterface(list);
    ASSERT_TRUE(view && view->childCount() == 1);
    EXPECT_EQ(view->child(0)->text(QAccessible::Description),
              QStringLiteral("链接：") + address + QStringLiteral("，www.example.org/plan"));
}

// The bubble menu: "引用" puts a plain quoted line above the draft, "转发" sends a text on
// through the forward sheet, "删除" asks and then removes the message from this computer
// only (the peer keeps it, and it stays gone after a restart).
TEST_F(ChatReadingAidsTest, QuoteForwardAndDeleteFromTheBubbleMenu) {
    const QString said = QStringLiteral("周六十点在公园门口见，记得带伞\n下雨就改天");
    ASSERT_TRUE(waitTask(bob->model->sendDirectMessage(alice->id(), said)));
    waitTask(alice->model->refreshDirectMessages());
    showWorkspace();
    ASSERT_FALSE(HasFatalFailure());
    const QString carolTitle =
        row(contactConversation(*carol).key()).data(ChatListModel::TitleRole).toString();
    const QString bobTitle =
        row(contactConversation(*bob).key()).data(ChatListModel::TitleRole).toString();
    open(contactConversation(*bob));
    ASSERT_FALSE(HasFatalFailure());
    MessageListView* list = pane()->messageList();
    ASSERT_TRUE(waitUntil([&] { return list->count() == 1; }));

    const QPoint at = list->itemRect(0).center();
    QContextMenuEvent menuEvent(QContextMenuEvent::Mouse, at, list->viewport()->mapToGlobal(at));
    QApplication::sendEvent(list->viewport(), &menuEvent);
    auto* menu = list->findChild<QMenu*>(QStringLiteral("message-context-menu"));
    ASSERT_TRUE(menu && menu->isVisible());
    QStringList labels;
    for (QAction* action : menu->actions()) {
        labels.append(action->text());
    }
    EXPECT_EQ(labels, (QStringList{"复制文字", "引用", "转发", "删除"}));
    menu->actions().at(1)->trigger();
    menu->close();
    type(QStringLiteral("好的"));
    EXPECT_EQ(pane()->composer()->text(),
              QStringLiteral("「") + bobTitle +
                  QStringLiteral("：周六十点在公园门口见，记得带伞」\n好的"));
    EXPECT_TRUE(pane()->composer()->field()->hasFocus());
    spin(30);
    saveScreenshot(rig->screen.get(), "chat-quoted-line");

    list->runContextAction(0, QStringLiteral("forward"));
    ChatForwardSheet* sheet = nullptr;
    ASSERT_TRUE(waitUntil([&] {
        sheet = pane()->findChild<ChatForwardSheet*>();
        return sheet && sheet->isVisible();
    }));
    ASSERT_TRUE(sheet->choose(carolTitle));
    ASSERT_TRUE(waitUntil([&] {
        waitTask(carol->model->refreshDirectMessages());
        const QList<ChatEntry> got = carol->model->directMessages().value(alice->id());
        return !got.isEmpty() && got.last().text() == said;
    }));

    list->runContextAction(0, QStringLiteral("delete"));
    auto* confirm =
        waitForVisible<QPushButton>(pane(), QStringLiteral("chat-delete-message-dialog-confirm"));
    ASSERT_TRUE(confirm);
    EXPECT_EQ(confirm->text(), QStringLiteral("只从这台电脑删除"));
    confirm->click();
    ASSERT_TRUE(
        waitUntil([&] { return alice->model->directMessages().value(bob->id()).isEmpty(); }));
    ASSERT_TRUE(waitUntil([&] { return list->count() == 0; }));
    waitTask(alice->model->flushWrites());
    EXPECT_EQ(bob->model->directMessages().value(alice->id()).size(), 1);
    rig.reset();
    alice->model->dispose();
    alice->makeModel();
    ASSERT_TRUE(alice->connect());
    EXPECT_TRUE(alice->model->directMessages().value(bob->id()).isEmpty());
}

TEST(FileBubble, ShowsTheSizeOfTheFile) {
    struct Case {
        qint64 bytes;
        const char* text;
    };
    for (const Case& c :
         {Case{0, ""}, Case{-5, ""}, Case{1, "1 B"}, Case{1023, "1023 B"}, Case{1024, "1.0 KB"},
          Case{12700, "12.4 KB"}, Case{10 * 1024 * 1024, "10.0 MB"}, Case{3LL << 30, "3.0 GB"},
          Case{5000LL << 30, "5000.0 GB"}}) {
        EXPECT_EQ(message_list::fileSizeText(c.bytes), QString::fromUtf8(c.text)) << c.bytes;
    }
}

// A conversation with unread messages opens at the first of them under "以下为新消息"; while
// the user reads older messages, what arrives shows as a count on the round button that
// takes them to the end.
TEST_F(ChatReadingAidsTest, NewMessagesStartUnderTheDividerAndTheJumpButtonCountsArrivals) {
    auto fromBob = [&](int from, int to) {
        for (int i = from; i < to; ++i) {
            ASSERT_TRUE(waitTask(bob->model->sendDirectMessage(
                alice->id(), QStringLiteral("第 %1 条：今天的安排有变，请留意").arg(i))));
        }
        // A read of the model's own polling may be under way and hold only the first of them
        // (a read never overlaps the last one): read until the last one is in.
        const QString last = QStringLiteral("第 %1 条：今天的安排有变，请留意").arg(to - 1);
        ASSERT_TRUE(waitUntil([&] {
            waitTask(alice->model->refreshDirectMessages());
            for (const ChatEntry& entry : alice->model->directMessages().value(bob->id())) {
                if (entry.text() == last) {
                    return true;
                }
            }
            return false;
        }));
    };
    fromBob(0, 24);
    ASSERT_FALSE(HasFatalFailure());
    showWorkspace();
    ASSERT_FALSE(HasFatalFailure());
    const Conversation withBob = contactConversation(*bob);
    open(withBob);
    ASSERT_FALSE(HasFatalFailure());
    open(contactConversation(*carol));
    ASSERT_FALSE(HasFatalFailure());
    fromBob(24, 29);
    ASSERT_FALSE(HasFatalFailure());
    ASSERT_EQ(alice->model->unreadDirectCount(bob->id()), 5);

    open(withBob);
    ASSERT_FALSE(HasFatalFailure());
    MessageListView* list = pane()->messageList();
    ASSERT_TRUE(waitUntil([&] { return list->count() == 29; }));
    spin(30);
    const QRect divider = list->newMessagesDividerRect();
    ASSERT_FALSE(divider.isEmpty());
    EXPECT_TRUE(list->viewport()->rect().contains(divider)) << divider.y();
    // Right above the first of the five unread messages, none of which is scrolled past.
    EXPECT_LE(divider.bottom(), list->itemRect(24).top());
    EXPECT_GT(divider.bottom(), list->itemRect(23).bottom());
    saveScreenshot(rig->screen.get(), "chat-new-messages-divider");

    // Reading older messages, three more arrive.
    list->verticalScrollBar()->setValue(0);
    fromBob(29, 32);
    ASSERT_FALSE(HasFatalFailure());
    ASSERT_TRUE(waitUntil([&] { return list->count() == 32; }));
    QAbstractButton* jump = list->jumpToLatestButton();
    ASSERT_TRUE(
        waitUntil([&] { return jump->isVisible() && jump->text() == QStringLiteral("3"); }));
    EXPECT_EQ(jump->accessibleName(), QStringLiteral("跳到最新消息，3 条新消息"));
    // The screen reader finds it after the messages.
    QAccessibleInterface* listed = QAccessible::queryAccessibleInterface(list);
    ASSERT_EQ(listed->childCount(), 33);
    EXPECT_EQ(listed->child(32)->text(QAccessible::Name), jump->accessibleName());
    spin(30);
    saveScreenshot(rig->screen.get(), "chat-jump-button");
    QTest::mouseClick(jump, Qt::LeftButton);
    ASSERT_TRUE(waitUntil([&] { return list->isAtEnd(); }));
    EXPECT_FALSE(jump->isVisible());
    EXPECT_EQ(list->newMessagesBelow(), 0);
}
