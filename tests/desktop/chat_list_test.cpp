// The conversation list over a real view model against the development node: which
// conversations it lists, their order, search, delete and the keyboard.

#include "common/group_composite_avatar.hpp"
#include "screens/home/chat_list.hpp"
#include "screens/home/list_header.hpp"
#include "support/devnode_fixture.hpp"
#include "support/friends_rig.hpp"
#include "support/screenshot.hpp"

#include <QDialog>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSignalSpy>
#include <QTest>

using namespace tav;
using namespace tav::test;

namespace {

class ChatListTest : public DevnodeTest {
protected:
    void SetUp() override {
        DevnodeTest::SetUp();
        ASSERT_FALSE(HasFatalFailure());
        alice = std::make_unique<HomeAccount>(node().baseUrl(), 501);
        ASSERT_TRUE(alice->connect());
    }
    void TearDown() override {
        // The screen and the list work on Alice's model, so they are destroyed before her account.
        rig.reset();
        list.reset();
        people.clear();
        alice.reset();
        DevnodeTest::TearDown();
    }

    // Alice's contacts bob, carol and dave and a group with bob. Bob writes first, then alice
    // sends carol a file and a text; dave and the group stay without messages.
    void populate() {
        for (int number : {502, 503, 504}) {
            people.push_back(std::make_unique<HomeAccount>(node().baseUrl(), number));
            ASSERT_TRUE(people.back()->connect());
            ASSERT_TRUE(befriend(*alice, *people.back()));
        }
        group = waitTask(alice->model->createGroup(QStringLiteral("周末爬山"), {bob().id()}));
        ASSERT_TRUE(group.has_value());
        waitTask(bob().model->refreshContacts());
        ASSERT_TRUE(waitTask(bob().model->sendDirectMessage(alice->id(), QStringLiteral("你好"))));
        ASSERT_TRUE(waitUntil([&] { return !alice->model->isRefreshingDirect(); }));
        waitTask(alice->model->refreshDirectMessages());
        QTemporaryDir dir;
        QFile file(dir.filePath("report.pdf"));
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write("%PDF-1.4 quarterly");
        file.close();
        spin(5); // carol's messages are strictly newer than bob's
        ASSERT_TRUE(waitTask(alice->model->sendDirectAttachment(
            carol().id(), QStringLiteral("季度报告.pdf"), file.fileName())));
        ASSERT_TRUE(
            waitTask(alice->model->sendDirectMessage(carol().id(), QStringLiteral("收到了吗"))));
    }
    HomeAccount& bob() { return *people[0]; }
    HomeAccount& carol() { return *people[1]; }
    HomeAccount& dave() { return *people[2]; }

    ChatList& makeList() {
        // Replaces the list made before, so a reference from an earlier call must not be used any
        // more.
        list = std::make_unique<ChatList>(*alice->model, Clock::system());
        return *list;
    }
    QStringList keys(const ChatList& chats) const {
        QStringList result;
        for (int row = 0; row < chats.model()->rowCount(); ++row) {
            result.append(chats.model()->index(row).data(ChatListModel::KeyRole).toString());
        }
        return result;
    }
    // Builds a new list for each search, so no result depends on the search before it.
    QStringList keysFor(const QString& search) {
        makeList().refresh({}, search);
        return keys(*list);
    }
    QString contactKey(HomeAccount& person) const {
        return QStringLiteral("contact-") + person.id();
    }

    std::unique_ptr<HomeAccount> alice;
    std::vector<std::unique_ptr<HomeAccount>> people;
    std::optional<ChatGroup> group;
    std::unique_ptr<ChatList> list;
    std::unique_ptr<HomeScreenRig> rig;
};

} // namespace

TEST_F(ChatListTest, TheHiddenAssistantAloneLeavesNoMatchingChat) {
    // A new account has the assistant's conversation and nothing else.
    EXPECT_EQ(keysFor({}), QStringList{QStringLiteral("support")});
    waitTask(alice->model->deleteSupportChat());
    ChatList& chats = makeList();
    // Qt reports a child of a hidden widget as not visible, so the list is shown before the
    // placeholder is checked.
    chats.show();
    chats.refresh({}, {});
    EXPECT_EQ(chats.model()->rowCount(), 0);
    auto* placeholder = chats.findChild<QWidget*>("chat-list-placeholder");
    ASSERT_NE(placeholder, nullptr);
    EXPECT_TRUE(placeholder->isVisible());
    EXPECT_EQ(placeholder->findChild<QLabel*>("placeholder-title")->text(),
              QStringLiteral("没有匹配的聊天"));
    EXPECT_EQ(placeholder->findChild<QLabel*>("placeholder-hint")->text(),
              QStringLiteral("换个关键词试试，或新建一个聊天"));
}

TEST_F(ChatListTest, NewestFirstThenTheSilentByKeyAndSearchLooksIntoMessages) {
    populate();
    ASSERT_FALSE(HasFatalFailure());
    // Dave and the group have no messages to be ordered by, so their keys decide: "contact-" sorts
    // before "group-", which puts Dave first.
    QStringList silent{contactKey(dave()), QStringLiteral("group-") + group->groupId()};
    silent.sort();
    // Carol stands before Bob because her messages were sent later, although Bob is the older
    // contact.
    EXPECT_EQ(keysFor({}),
              QStringList({QStringLiteral("support"), contactKey(carol()), contactKey(bob())}) +
                  silent);

    struct Case {
        QString search;
        QStringList keys;
    };
    const QString groupKey = QStringLiteral("group-") + group->groupId();
    // The spaces around the first search and the capitals in the group id show that a search is
    // trimmed and ignores case. The two ids are given in part, one from the middle and one from
    // the end.
    const Case cases[] = {
        // Only in the name of an attachment that is no longer the newest message.
        {QStringLiteral(" 季度报告 "), {contactKey(carol())}},
        // A group's id, named by no message.
        {group->groupId().mid(2, 10).toUpper(), {groupKey}},
        {QStringLiteral("周末"), {groupKey}},
        // An account id.
        {dave().id().right(12), {contactKey(dave())}},
        // The JSON of a marker is no content: "mime" is in every attachment marker.
        {QStringLiteral("mime_type"), {}},
        {QStringLiteral("没有这个词"), {}},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(keysFor(c.search), c.keys) << c.search.toStdString();
    }
}

TEST_F(ChatListTest, CancellingDeleteKeepsTheConversationAndConfirmingRemovesIt) {
    populate();
    ASSERT_FALSE(HasFatalFailure());
    ChatList& chats = makeList();
    chats.show();
    chats.refresh({}, {});
    const int row = chats.model()->rowOfKey(contactKey(bob()));
    ASSERT_GE(row, 0);

    chats.requestDelete(row);
    // The dialog comes up after the call has returned, so it is waited for and not looked up at
    // once.
    auto* dialog = waitForVisible<QDialog>(&chats, "chat-delete-dialog");
    ASSERT_NE(dialog, nullptr);
    EXPECT_EQ(dialog->windowTitle(), QStringLiteral("删除聊天？"));
    dialog->findChild<QPushButton*>("chat-delete-cancel")->click();
    // Gives a deletion that should not happen the time to take effect, so that the checks below
    // would notice it.
    spin(50);
    chats.refresh({}, {});
    EXPECT_GE(chats.model()->rowOfKey(contactKey(bob())), 0);
    // Bob's one greeting is still there: cancelling leaves the messages as well as the row.
    EXPECT_EQ(alice->model->visibleDirectMessages(bob().id()).size(), 1);
    EXPECT_FALSE(alice->model->isDirectChatHidden(bob().id()));

    // Pressing Delete on the focused row asks the same question.
    chats.view()->setCurrentIndex(chats.model()->index(row));
    QTest::keyClick(chats.view(), Qt::Key_Delete);
    dialog = waitForVisible<QDialog>(&chats, "chat-delete-dialog");
    ASSERT_NE(dialog, nullptr);
    dialog->findChild<QPushButton*>("chat-delete-confirm")->click();
    ASSERT_TRUE(waitUntil([&] { return alice->model->isDirectChatHidden(bob().id()); }));
    chats.refresh({}, {});
    // A negative row means the key is not in the list. Deleting hides the conversation and also
    // empties its messages.
    EXPECT_LT(chats.model()->rowOfKey(contactKey(bob())), 0);
    EXPECT_TRUE(alice->model->visibleDirectMessages(bob().id()).isEmpty());
}

TEST_F(ChatListTest, TheKeyboardMovesBetweenConversationsAndOpensTheFocusedRow) {
    populate();
    ASSERT_FALSE(HasFatalFailure());
    rig = std::make_unique<HomeScreenRig>(*alice);
    DesktopHomeScreen& screen = *rig->screen;
    screen.show();
    screen.activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&screen));
    auto selected = [&] {
        return screen.selectedConversation() ? screen.selectedConversation()->key() : QString();
    };
    QTest::keyClick(&screen, Qt::Key_Tab, Qt::ControlModifier);
    EXPECT_EQ(selected(), QStringLiteral("support"));
    QTest::keyClick(&screen, Qt::Key_Tab, Qt::ControlModifier);
    EXPECT_EQ(selected(), contactKey(carol()));
    QTest::keyClick(&screen, Qt::Key_Down, Qt::AltModifier);
    EXPECT_EQ(selected(), contactKey(bob()));
    QTest::keyClick(&screen, Qt::Key_Backtab, Qt::ControlModifier | Qt::ShiftModifier);
    EXPECT_EQ(selected(), contactKey(carol()));
    QTest::keyClick(&screen, Qt::Key_Up, Qt::AltModifier);
    EXPECT_EQ(selected(), QStringLiteral("support"));
    spin(30);
    saveScreenshot(&screen, "workspace-chat-list");

    // Enter on the focused row opens it; every row has an accessible name.
    ChatListView* view = screen.chatList()->view();
    const QModelIndex daveRow =
        view->model()->index(screen.chatList()->model()->rowOfKey(contactKey(dave())), 0);
    view->setFocus();
    view->setCurrentIndex(daveRow);
    QTest::keyClick(view, Qt::Key_Return);
    EXPECT_EQ(selected(), contactKey(dave()));
    for (int row = 0; row < view->model()->rowCount(); ++row) {
        EXPECT_FALSE(
            view->model()->index(row, 0).data(Qt::AccessibleTextRole).toString().isEmpty());
    }

    // Ctrl+F from the list reaches the search field (from the composer, where opening the
    // conversation put the cursor, it searches the conversation), Escape empties it.
    view->setFocus();
    QTest::keyClick(&screen, Qt::Key_F, Qt::ControlModifier);
    QLineEdit* search = screen.listHeader()->searchField();
    EXPECT_TRUE(search->hasFocus());
    QTest::keyClicks(search, QStringLiteral("zz"));
    EXPECT_EQ(screen.searchQuery(), QStringLiteral("zz"));
    QTest::keyClick(search, Qt::Key_Escape);
    EXPECT_TRUE(screen.searchQuery().isEmpty());
}

// A conversation opened from elsewhere (here: a group just created) takes the keyboard's
// current row along, so that the focus ring and the open row are the same row.
TEST_F(ChatListTest, ANewlyOpenedConversationTakesTheCurrentRow) {
    ASSERT_NO_FATAL_FAILURE(populate());
    ChatList& chats = makeList();
    chats.show();
    chats.refresh(contactKey(bob()), {});
    ASSERT_EQ(chats.view()->currentIndex().data(ChatListModel::KeyRole).toString(),
              contactKey(bob()));
    const auto created =
        waitTask(alice->model->createGroup(QStringLiteral("读书会"), {carol().id()}));
    ASSERT_TRUE(created);
    const QString key = QStringLiteral("group-") + created->groupId();
    chats.refresh(key, {});
    EXPECT_EQ(chats.view()->currentIndex().data(ChatListModel::KeyRole).toString(), key);
    // A refresh that opens nothing new leaves the current row where the keyboard put it.
    chats.view()->setCurrentIndex(
        chats.model()->index(chats.model()->rowOfKey(contactKey(dave()))));
    chats.refresh(key, {});
    EXPECT_EQ(chats.view()->currentIndex().data(ChatListModel::KeyRole).toString(),
              contactKey(dave()));
}

// A group's row shows the picture made of its members' avatars, as the chat header and the
// group page do; at 980 × 640 in the workspace for the eye.
TEST_F(ChatListTest, AGroupRowShowsThePictureOfItsMembers) {
    ASSERT_NO_FATAL_FAILURE(populate());
    rig = std::make_unique<HomeScreenRig>(*alice);
    rig->screen->resize(980, 640);
    rig->screen->show();
    ChatList* chats = rig->screen->chatList();
    const QModelIndex row = chats->model()->index(
        chats->model()->rowOfKey(QStringLiteral("group-") + group->groupId()));
    ASSERT_TRUE(row.isValid());
    // Alice and Bob: two tiles side by side; a point of the second tile beside its person.
    const QList<QRectF> tiles = groupPictureTiles(2, ConversationTileDelegate::kPictureSize);
    ASSERT_EQ(tiles.size(), 2);
    auto shownColour = [&] {
        const QRect rect = chats->view()->visualRect(row);
        const QPoint picture(rect.left() + 12,
                             rect.center().y() - ConversationTileDelegate::kPictureSize / 2);
        const QImage image = chats->view()->viewport()->grab().toImage();
        return image.pixelColor(picture +
                                QPoint(int(tiles[1].left()) + 1, int(tiles[1].center().y())));
    };
    const QColor personTile(0xD5, 0xDA, 0xD7);
    EXPECT_TRUE(waitUntil([&] {
        const QColor shown = shownColour();
        return std::abs(shown.red() - personTile.red()) <= 3 &&
               std::abs(shown.green() - personTile.green()) <= 3 &&
               std::abs(shown.blue() - personTile.blue()) <= 3;
    })) << shownColour().name().toStdString();
    saveScreenshot(rig->screen.get(), QStringLiteral("chat-list-group-picture"));
}

TEST(ChatListTime, LabelsFollowTheLocalCalendar) {
    ManualClock clock(QDateTime(QDate(2024, 3, 20), QTime(10, 0)));
    struct Case {
        QDateTime time;
        const char* label;
    };
    // The date decides, not the hours that have passed. At 10:00 on the 20th, 23:59 on the 18th is
    // about 34 hours ago, yet it is shown as a date and not as yesterday. Midnight belongs to the
    // new day, and the year is left out, so the two 5 March rows have the same label.
    const Case cases[] = {
        {QDateTime(QDate(2024, 3, 20), QTime(8, 5)), "08:05"},
        {QDateTime(QDate(2024, 3, 20), QTime(0, 0)), "00:00"},
        {QDateTime(QDate(2024, 3, 19), QTime(23, 59)), "昨天"},
        {QDateTime(QDate(2024, 3, 19), QTime(0, 1)), "昨天"},
        {QDateTime(QDate(2024, 3, 18), QTime(23, 59)), "3/18"},
        {QDateTime(QDate(2024, 3, 5), QTime(12, 0)), "3/5"},
        {QDateTime(QDate(2023, 3, 5), QTime(12, 0)), "3/5"},
    };
    for (const Case& c : cases) {
        // The time is passed in UTC, so the function has to turn it back into local time before it
        // compares days.
        EXPECT_EQ(desktopConversationTime(c.time.toUTC(), clock), QString::fromUtf8(c.label))
            << c.time.toString().toStdString();
    }
}

// A change of the view model that leaves the rows as they were repaints nothing; a changed row
// is repainted alone, and a new order resets the list.
TEST(ChatListRows, OnlyChangedRowsAreRepainted) {
    ManualClock clock(QDateTime(QDate(2024, 3, 20), QTime(10, 0)));
    ChatListModel model(clock);
    // Makes an entry from an id and a preview. The other fields keep their defaults, so two
    // entries with the same arguments are equal to the model.
    auto row = [](const char* accountId, const char* preview) {
        const Conversation conversation =
            Conversation::contact(ContactSummary({.accountId = QString::fromLatin1(accountId)}));
        return ChatListEntry{conversation, conversation.key(),
                             ConversationPresentation{.preview = QString::fromUtf8(preview)}};
    };
    model.setContent({row("0xa", "早"), row("0xb", "好"), row("0xc", "见")}, 0);
    // The spies start after the first filling, so its signals are not counted.
    QSignalSpy changed(&model, &QAbstractItemModel::dataChanged);
    QSignalSpy reset(&model, &QAbstractItemModel::modelReset);

    model.setContent({row("0xa", "早"), row("0xb", "好"), row("0xc", "见")}, 0);
    EXPECT_EQ(changed.size(), 0);

    model.setContent({row("0xa", "早"), row("0xb", "新消息"), row("0xc", "见")}, 0);
    ASSERT_EQ(changed.size(), 1);
    // The signal carries the first and the last changed row; both are 1, so the neighbours are
    // left alone.
    EXPECT_EQ(changed[0][0].value<QModelIndex>().row(), 1);
    EXPECT_EQ(changed[0][1].value<QModelIndex>().row(), 1);
    EXPECT_EQ(model.data(model.index(1), ChatListModel::PreviewRole).toString(),
              QStringLiteral("新消息"));

    // A friend request row above the conversations moves them down: the rows are new.
    model.setContent({row("0xa", "早"), row("0xb", "新消息"), row("0xc", "见")}, 2);
    // Going from no requests to two adds row 0 and moves each conversation down by one, which is
    // reported as a reset and not as changed rows.
    EXPECT_EQ(reset.size(), 1);
    changed.clear();
    // The request row is there already, so going from 2 to 3 moves nothing. The changed
    // conversation has index 2 in the list and row 3 in the model.
    model.setContent({row("0xa", "早"), row("0xb", "新消息"), row("0xc", "再见")}, 3);
    // Two separate signals, not one range from 0 to 3, which would repaint the unchanged rows
    // between them.
    ASSERT_EQ(changed.size(), 2);
    EXPECT_EQ(changed[0][0].value<QModelIndex>().row(), 0); // the request count
    EXPECT_EQ(changed[1][0].value<QModelIndex>().row(), 3);
    EXPECT_EQ(model.data(model.index(0), ChatListModel::RequestCountRole).toInt(), 3);
}
