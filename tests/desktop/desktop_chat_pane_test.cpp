// The chat pane over real view models against the development node: two people talk, groups
// with mentions, file series, drops and pasted pictures, search, and the member actions.

#include "common/avatar_image_cache.hpp"
#include "common/group_composite_avatar.hpp"
#include "screens/chat/desktop_chat_pane.hpp"
#include "screens/chat/desktop_composer.hpp"
#include "screens/chat/mention_menu.hpp"
#include "screens/chat/message_list_view.hpp"
#include "screens/home/chat_list.hpp"
#include "support/devnode_fixture.hpp"
#include "support/friends_rig.hpp"
#include "support/node_database.hpp"
#include "support/screenshot.hpp"
#include "widgets/transient_notice.hpp"

#include <QApplication>
#include <QBuffer>
#include <QClipboard>
#include <QDialog>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QListView>
#include <QMimeData>
#include <QPainter>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <nlohmann/json.hpp>

using namespace tav;
using namespace tav::test;

namespace {

// Holds two connected friends on one node and builds a workspace window for either of them on
// demand. The file picker and the image confirmation are replaced by callbacks that answer from
// the fields below, so no system dialog blocks a test.
class DesktopChatPaneTest : public DevnodeTest {
protected:
    void SetUp() override {
        // The base class comes first because node() is used right after it. Its assertions return
        // only from its own SetUp, so the check below keeps the accounts from being built without
        // a node.
        DevnodeTest::SetUp();
        ASSERT_FALSE(HasFatalFailure());
        alice = std::make_unique<HomeAccount>(node().baseUrl(), 411);
        bob = std::make_unique<HomeAccount>(node().baseUrl(), 412);
        // After this both accounts are known to the node and are contacts of each other, which
        // openContact() relies on.
        ASSERT_TRUE(connectFriends(*alice, {bob.get()}));
    }
    void TearDown() override {
        // The order is from user to used: the screens were built over the accounts, and the
        // accounts talk to the node that the base class ends last.
        aliceScreen.reset();
        bobScreen.reset();
        bob.reset();
        alice.reset();
        DevnodeTest::TearDown();
    }

    // The callbacks capture the fixture, so the screens that hold them must go before it does.
    // TearDown sees to that.
    DesktopHomeOptions options() {
        DesktopHomeOptions options;
        // The answer is whatever `pickedFiles` holds when the pane asks, so a test sets the list
        // before it emits the request. The filter is kept to tell a request for files from one for
        // pictures.
        options.chatPane.pickFiles = [this](QWidget*, const QString&, const QString& filter) {
            pickedFilter = filter;
            return pickedFiles;
        };
        // Each offered picture is recorded and accepted, so a paste goes on to be sent without a
        // question.
        options.chatPane.confirmImage = [this](QWidget*, const QImage& image) {
            offeredImages.append(image);
            return true;
        };
        return options;
    }
    // The account's workspace with the conversation of `other` open.
    DesktopChatPane* openContact(std::unique_ptr<HomeScreenRig>& rig, HomeAccount& account,
                                 HomeAccount& other) {
        // The window is built at the first call and reused later, so a test can switch chats in
        // the same window or prepare `rig` with options of its own.
        if (!rig) {
            rig = std::make_unique<HomeScreenRig>(account, options());
            showActive(*rig);
        }
        std::optional<ContactSummary> contact;
        // The contact is taken from the account's own model, so `other` must already be in its
        // refreshed contact list.
        for (const ContactSummary& entry : account.model->contacts()) {
            if (entry.accountId() == other.id()) {
                contact = entry;
            }
        }
        // This function returns a value, and ASSERT macros work only in functions returning void.
        // The failure is recorded here and null tells the caller to stop.
        EXPECT_TRUE(contact.has_value());
        if (!contact) {
            return nullptr;
        }
        rig->screen->selectConversation(Conversation::contact(*contact));
        return pane(*rig);
    }
    // Shown and active, so that window shortcuts reach it.
    static void showActive(HomeScreenRig& rig) {
        rig.screen->show();
        rig.screen->activateWindow();
        EXPECT_TRUE(QTest::qWaitForWindowActive(rig.screen.get()));
    }
    static DesktopChatPane* pane(HomeScreenRig& rig) {
        DesktopChatPane* found = nullptr;
        // A screen can hold more than one pane, and the visible one belongs to the open
        // conversation. If none becomes visible before the wait ends, the result is null.
        waitUntil([&] {
            for (DesktopChatPane* candidate : rig.screen->findChildren<DesktopChatPane*>()) {
                if (candidate->isVisible()) {
                    found = candidate;
                }
            }
            return found != nullptr;
        });
        return found;
    }
    static bool shows(DesktopChatPane* pane, const QString& text, bool fromMe) {
        // Text and direction must both match, so the same words sent by the other person do not
        // count.
        for (const DesktopMessage& message : pane->shownMessages()) {
            if (message.text == text && message.fromMe == fromMe) {
                return true;
            }
        }
        return false;
    }
    // Types `text` a character at a time, as a keyboard (or an input method) would.
    static void type(QWidget* field, const QString& text) {
        field->setFocus();
        for (const QChar ch : text) {
            // Only '@' gets a real key code. Other characters carry key 0 and their text, as input
            // from an input method does, so the field has to work from the text. The loop goes by
            // UTF-16 unit, so an emoji would arrive in two halves.
            QKeyEvent press(QEvent::KeyPress, ch == QLatin1Char('@') ? Qt::Key_At : 0,
                            Qt::NoModifier, QString(ch));
            // The event goes straight to the field, so typing works even when the window system
            // has not given it the focus.
            QApplication::sendEvent(field, &press);
            QKeyEvent release(QEvent::KeyRelease, ch == QLatin1Char('@') ? Qt::Key_At : 0,
                              Qt::NoModifier, QString(ch));
            QApplication::sendEvent(field, &release);
        }
    }
    static void type(DesktopComposer* composer, const QString& text) {
        type(composer->field(), text);
    }
    QString writeFile(const QString& name, const QByteArray& bytes) {
        const QString path = files.filePath(name);
        // The file closes when this local object is destroyed on return, so the bytes are on disk
        // before the pane reads the path.
        QFile file(path);
        EXPECT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        file.write(bytes);
        return path;
    }
    QList<ChatAttachment> sentAttachments(HomeAccount& account, HomeAccount& other) {
        QList<ChatAttachment> found;
        for (const ChatEntry& entry : account.model->visibleDirectMessages(other.id())) {
            // Plain messages do not parse as attachments and are skipped, as is anything the other
            // person sent. The result keeps the order of the conversation, so last() is the
            // newest.
            if (const auto attachment = ChatAttachment::tryParse(entry.text());
                attachment && entry.fromMe()) {
                found.append(*attachment);
            }
        }
        return found;
    }

    std::unique_ptr<HomeAccount> alice;
    std::unique_ptr<HomeAccount> bob;
    std::unique_ptr<HomeScreenRig> aliceScreen;
    std::unique_ptr<HomeScreenRig> bobScreen;
    // The files to send lie in this directory, which is removed together with the fixture.
    QTemporaryDir files;
    QStringList pickedFiles;
    QString pickedFilter;
    // Pictures that the pane offered for confirmation, in order. A test counts them to see that it
    // was asked once.
    QList<QImage> offeredImages;
};

QByteArray pngBytes(int side, QColor color) {
    QImage image(side, side, QImage::Format_RGB32);
    image.fill(color);
    QByteArray bytes;
    // The buffer writes into `bytes`, so the encoded picture is there as soon as save() returns.
    // The format is named because a buffer has no file extension to take it from.
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
    return bytes;
}

} // namespace

TEST_F(DesktopChatPaneTest, TwoPeopleTalkAndARefusedSendKeepsTheDraftWithANotice) {
    DesktopChatPane* alicePane = openContact(aliceScreen, *alice, *bob);
    ASSERT_NE(alicePane, nullptr);
    DesktopChatPane* bobPane = openContact(bobScreen, *bob, *alice);
    ASSERT_NE(bobPane, nullptr);
    EXPECT_EQ(alicePane->emptyLabel()->text(), "暂无消息");
    EXPECT_NE(alicePane->findChild<QWidget*>("chat-encryption-banner"), nullptr);

    type(alicePane->composer(), QStringLiteral("你好，Bob"));
    QTest::keyClick(alicePane->composer()->field(), Qt::Key_Return);
    // The draft leaves the composer at once, before the node answers.
    EXPECT_TRUE(alicePane->composer()->text().isEmpty());
    ASSERT_TRUE(waitUntil([&] { return shows(alicePane, QStringLiteral("你好，Bob"), true); }));

    // Bob's open pane shows it after his next mailbox read.
    waitTask(bob->model->refreshDirectMessages());
    ASSERT_TRUE(waitUntil([&] { return shows(bobPane, QStringLiteral("你好，Bob"), false); }));
    // Exactly one message: the refresh must not add it a second time.
    EXPECT_EQ(bobPane->messageList()->count(), 1);

    // The node refuses the next message: the notice says so and the draft comes back, in a
    // direct chat as in the assistant's.
    for (const char* path : {"/v1/messages", "/v1/support/messages"}) {
        SCOPED_TRACE(path);
        DesktopChatPane* pane = alicePane;
        if (QByteArray(path).contains("support")) {
            aliceScreen->screen->selectConversation(Conversation::support());
            // The local variable hides the fixture's function of the same name, hence the explicit
            // `this`.
            pane = this->pane(*aliceScreen);
            ASSERT_NE(pane, nullptr);
            ASSERT_EQ(pane->conversation().type(), ConversationType::support);
        }
        // The node is told to answer this path with status 503. The result is asserted because,
        // without the fault, the message would go through and the waits below would fail for a
        // misleading reason.
        ASSERT_EQ(http()
                      .post("/admin/faults", {{"path_prefix", path},
                                              {"status", 503},
                                              {"body", {{"error", {{"message", "维护中"}}}}}})
                      .status,
                  200);
        type(pane->composer(), QStringLiteral("这条发不出去"));
        QTest::keyClick(pane->composer()->field(), Qt::Key_Return);
        // The expected notice is the pane's own text, not the message in the body that the node
        // returned.
        ASSERT_TRUE(waitUntil([&] {
            return currentTransientNotice(pane) == QStringLiteral("发送失败，请检查连接后重试");
        }));
        // The field was emptied when the message was sent, so the test first waits for text to
        // return and compares it afterwards.
        ASSERT_TRUE(waitUntil([&] { return !pane->composer()->text().isEmpty(); }));
        EXPECT_EQ(pane->composer()->text(), QStringLiteral("这条发不出去"));
    }
    // The refused message must not stay behind in the conversation. Only the greeting from the
    // start is left.
    EXPECT_EQ(alice->model->directMessages().value(bob->id()).size(), 1);
}

TEST_F(DesktopChatPaneTest, SearchCountsMatchesAndEscapeClosesTheBar) {
    // Both messages are sent and fetched before the pane opens, so the search works on a known
    // list of two.
    ASSERT_TRUE(waitTask(bob->model->sendDirectMessage(alice->id(), QStringLiteral("晚上吃火锅"))));
    ASSERT_TRUE(waitTask(bob->model->sendDirectMessage(alice->id(), QStringLiteral("明天见"))));
    waitTask(alice->model->refreshDirectMessages());
    DesktopChatPane* pane = openContact(aliceScreen, *alice, *bob);
    ASSERT_NE(pane, nullptr);
    ASSERT_TRUE(waitUntil([&] { return pane->shownMessages().size() == 2; }));

    pane->composer()->field()->setFocus();
    // The find shortcut of the platform is sent while the composer has the focus, where a user
    // would normally press it.
    QTest::keySequence(pane->composer()->field(), QKeySequence::Find);
    ASSERT_TRUE(pane->isSearchOpen());
    // Focus can be judged only in an active window, so an inactive one is let through here.
    EXPECT_TRUE(pane->searchField()->hasFocus() || !pane->window()->isActiveWindow());
    // One of the two messages contains the word, so the count is 1 and the list shrinks from 2 to
    // 1.
    type(pane->searchField(), QStringLiteral("火锅"));
    EXPECT_EQ(pane->searchCount()->text(), "找到 1 条");
    EXPECT_EQ(pane->shownMessages().size(), 1);
    pane->searchField()->setText(QStringLiteral("不存在"));
    EXPECT_EQ(pane->searchCount()->text(), "找到 0 条");
    EXPECT_EQ(pane->emptyLabel()->text(), "暂无匹配消息");

    // Closing the bar also clears its text. Otherwise the filter that matches nothing would stay
    // and the two messages would not return.
    QTest::keyClick(pane->searchField(), Qt::Key_Escape);
    EXPECT_FALSE(pane->isSearchOpen());
    EXPECT_TRUE(pane->searchField()->text().isEmpty());
    EXPECT_EQ(pane->shownMessages().size(), 2);
}

TEST_F(DesktopChatPaneTest, AFileSeriesReportsItsFailuresAndDropsAndPastesAreSent) {
    DesktopChatPane* pane = openContact(aliceScreen, *alice, *bob);
    ASSERT_NE(pane, nullptr);

    // Three files, the second empty (the upload refuses it).
    pickedFiles = {writeFile("一.txt", "first"), writeFile("二.txt", QByteArray()),
                   writeFile("三.txt", "third")};
    // Emitted by the test in place of a click. The pane reacts by calling the replaced picker,
    // which returns the three paths.
    emit pane->composer()->filesRequested();
    ASSERT_TRUE(waitUntil([&] {
        return currentTransientNotice(pane) == QStringLiteral("已发送 2 个，1 个发送失败");
    }));
    // A request for files of any kind passes no filter, unlike the request for pictures below.
    EXPECT_TRUE(pickedFilter.isEmpty());
    EXPECT_FALSE(pane->isAttachmentBusy());
    QStringList names;
    for (const ChatAttachment& attachment : sentAttachments(*alice, *bob)) {
        names.append(attachment.name());
    }
    // The failure in the middle does not end the series: of three files the first and third
    // arrive, in the order they were picked.
    EXPECT_EQ(names, QStringList({"一.txt", "三.txt"}));

    // The image picker offers pictures only.
    pickedFiles = {};
    emit pane->composer()->imagesRequested();
    EXPECT_TRUE(pickedFilter.contains("*.heic"));
    EXPECT_FALSE(pickedFilter.contains("*.mp4"));

    // A file dropped onto the pane goes the same way.
    const QString dropped = writeFile("拖进来.txt", "dropped");
    QMimeData mime;
    mime.setUrls({QUrl::fromLocalFile(dropped)});
    // The events are made by hand and sent to the pane. The drop follows only after the enter
    // event was accepted, as it would in a real drag.
    QDragEnterEvent enter(QPoint(200, 200), Qt::CopyAction, &mime, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(pane, &enter);
    ASSERT_TRUE(enter.isAccepted());
    QDropEvent drop(QPointF(200, 200), Qt::CopyAction, &mime, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(pane, &drop);
    // Two from the series and this one make 3.
    ASSERT_TRUE(waitUntil([&] { return sentAttachments(*alice, *bob).size() == 3; }));
    EXPECT_EQ(sentAttachments(*alice, *bob).last().name(), "拖进来.txt");

    // A web address is not a file to send: the pane does not take it.
    QMimeData notFiles;
    // This is also a list of URLs, but the address is not a local file, so the pane has to look at
    // the kind of URL and not just at its presence.
    notFiles.setUrls({QUrl(QStringLiteral("https://example.com/x.png"))});
    QDragEnterEvent refused(QPoint(200, 200), Qt::CopyAction, &notFiles, Qt::LeftButton,
                            Qt::NoModifier);
    QApplication::sendEvent(pane, &refused);
    EXPECT_FALSE(refused.isAccepted())
        << notFiles.formats().join(",").toStdString() << notFiles.hasImage();

    // A picture pasted into the composer is offered, then sent as a PNG.
    ASSERT_TRUE(waitUntil([&] { return !pane->isAttachmentBusy(); }));
    QImage picture(40, 30, QImage::Format_RGB32);
    picture.fill(Qt::red);
    QApplication::clipboard()->setImage(picture);
    pane->composer()->field()->setFocus();
    pane->composer()->field()->paste();
    // The three files and the picture make 4.
    ASSERT_TRUE(waitUntil([&] { return sentAttachments(*alice, *bob).size() == 4; }));
    // The picture was offered once, at its original size, before it was sent.
    ASSERT_EQ(offeredImages.size(), 1);
    EXPECT_EQ(offeredImages.first().size(), QSize(40, 30));
    const ChatAttachment pasted = sentAttachments(*alice, *bob).last();
    EXPECT_TRUE(pasted.name().startsWith("图片-")) << pasted.name().toStdString();
    EXPECT_EQ(pasted.mimeType(), "image/png");
    // A pasted picture must leave nothing in the text field.
    EXPECT_TRUE(pane->composer()->text().isEmpty());
}

TEST_F(DesktopChatPaneTest, AFileSeriesFinishesAfterTheUserSwitchesChats) {
    DesktopChatPane* pane = openContact(aliceScreen, *alice, *bob);
    ASSERT_NE(pane, nullptr);
    pickedFiles = {writeFile("甲.txt", "first"), writeFile("乙.txt", QByteArray()),
                   writeFile("丙.txt", "third")};
    // The node holds the first file's message back for a while, so that the user surely
    // moves on while it is still on its way (a free node serves it between two looks).
    ASSERT_EQ(http()
                  .post("/admin/faults",
                        {{"path_prefix", "/v1/messages"}, {"count", 1}, {"delay_ms", 2000}})
                  .status,
              200);
    emit pane->composer()->filesRequested();
    // The user moves on while the first file is still on its way.
    ASSERT_TRUE(waitUntil([&] { return pane->isAttachmentBusy(); }));
    // Proves that the switch happens during the series: the pane is busy, yet nothing has arrived
    // in the conversation.
    ASSERT_TRUE(sentAttachments(*alice, *bob).isEmpty());
    aliceScreen->screen->selectConversation(Conversation::support());
    // The notice is looked for on the whole screen, because the pane of Bob's chat is no longer
    // the one in front when the series ends.
    ASSERT_TRUE(waitUntil([&] {
        return currentTransientNotice(aliceScreen->screen.get()) ==
               QStringLiteral("已发送 2 个，1 个发送失败");
    }));
    QStringList names;
    for (const ChatAttachment& attachment : sentAttachments(*alice, *bob)) {
        names.append(attachment.name());
    }
    EXPECT_EQ(names, QStringList({"甲.txt", "丙.txt"}));
    // The model marks a running series by conversation key, "contact-" followed by the account id.
    // The mark has to be gone, although the user has left that chat.
    EXPECT_FALSE(alice->model->isSendingFileSeries(QStringLiteral("contact-") + bob->id()));
}

TEST_F(DesktopChatPaneTest, ADeletedConversationComesBackWhenOpenedAgain) {
    ASSERT_TRUE(waitTask(bob->model->sendDirectMessage(alice->id(), QStringLiteral("在吗"))));
    waitTask(alice->model->refreshDirectMessages());
    waitTask(alice->model->deleteDirectChat(bob->id()));
    ASSERT_TRUE(alice->model->isDirectChatHidden(bob->id()));
    // The window is built here and not by openContact(), because the list has to be checked before
    // the conversation is opened.
    aliceScreen = std::make_unique<HomeScreenRig>(*alice, options());
    showActive(*aliceScreen);
    auto listed = [&] {
        // rowOfKey() gives a negative number for a conversation that is not in the list.
        return aliceScreen->screen->chatList()->model()->rowOfKey(QStringLiteral("contact-") +
                                                                  bob->id()) >= 0;
    };
    EXPECT_FALSE(listed());

    // Opening it from the contacts makes it a listed conversation again.
    DesktopChatPane* pane = openContact(aliceScreen, *alice, *bob);
    ASSERT_NE(pane, nullptr);
    EXPECT_FALSE(alice->model->isDirectChatHidden(bob->id()));
    // The model drops the hidden mark at once, while the list may take a moment to follow.
    EXPECT_TRUE(waitUntil(listed));
}

// ---- Groups ----

class DesktopChatPaneGroupTest : public DesktopChatPaneTest {
protected:
    // Alice owns a group with Bob and `extra` further members.
    void makeGroup(int extra) {
        // Alice creates the group and is not in this list. With `extra` at 6 the group has 8
        // members: Alice, Bob and the accounts numbered 420 to 425.
        QStringList members{bob->id()};
        for (int i = 0; i < extra; ++i) {
            others.push_back(std::make_unique<HomeAccount>(node().baseUrl(), 420 + i));
            ASSERT_TRUE(others.back()->connect());
            // Each further member becomes a friend of Alice before she names them as members of
            // the new group.
            ASSERT_TRUE(befriend(*others.back(), *alice));
            members.append(others.back()->id());
        }
        const auto created =
            waitTask(alice->model->createGroup(QStringLiteral("周末徒步"), members));
        ASSERT_TRUE(created);
        group = *created;
        // Bob's model learns of the group only by a refresh, and openGroup() searches the
        // account's own list.
        waitTask(bob->model->refreshGroups());
    }
    DesktopChatPane* openGroup(std::unique_ptr<HomeScreenRig>& rig, HomeAccount& account) {
        if (!rig) {
            rig = std::make_unique<HomeScreenRig>(account, options());
            rig->screen->resize(1100, 760);
            showActive(*rig);
        }
        // The group is found by id in the list of `account`, so `group` must be set and the
        // account refreshed before this call.
        for (const ChatGroup& listed : account.model->groups()) {
            if (listed.groupId() == group->groupId()) {
                rig->screen->selectConversation(Conversation::group(listed));
                DesktopChatPane* found = pane(*rig);
                // The pane loads the members when it opens.
                waitUntil([&] { return found && !found->members().isEmpty(); });
                return found;
            }
        }
        // Reached only when the account does not know the group. As in openContact(), the failure
        // is recorded and null is returned.
        ADD_FAILURE() << "group not listed";
        return nullptr;
    }

    // Set by makeGroup(), or by a test that creates its group in another way, and read by
    // openGroup().
    std::optional<ChatGroup> group;
    std::vector<std::unique_ptr<HomeAccount>> others;
};

// The header's last-seen text moves on each minute while the pane is shown, without news from
// the view model; the group picture in a group's header is titled with the group's name.
TEST_F(DesktopChatPaneGroupTest, TheHeaderKeepsItsLastSeenCurrentAndTitlesTheGroupPicture) {
    ASSERT_NO_FATAL_FAILURE(makeGroup(0));
    // Bob went away an hour before the clock of the workspace starts.
    const QString bobId = bob->id();
    // Ending Bob's account keeps it from contacting the node and overwriting the time set below.
    bob.reset();
    const QDateTime seen = QDateTime::currentDateTimeUtc().addSecs(-3600);
    // The time is written straight into the node's database. The value is bound as text, hence the
    // cast to an integer, and the expected result of 1 is the one account changed.
    ASSERT_EQ(nodeDatabaseChange(node().databasePath(),
                                 "UPDATE accounts SET last_active_at = CAST(?2 AS INTEGER) "
                                 "WHERE account_id = ?1",
                                 bobId, QString::number(seen.toSecsSinceEpoch())),
              1);
    waitTask(alice->model->refreshContacts());
    ASSERT_FALSE(alice->model->contacts().first().online());
    // The clock starts 310 seconds after Bob was last seen. Whole minutes are shown, so the header
    // reads 5.
    ManualClock clock(seen.addSecs(5 * 60 + 10));
    DesktopHomeOptions shown = options();
    shown.clock = &clock;
    aliceScreen = std::make_unique<HomeScreenRig>(*alice, std::move(shown));
    showActive(*aliceScreen);
    aliceScreen->screen->selectConversation(
        Conversation::contact(alice->model->contacts().first()));
    DesktopChatPane* contactPane = pane(*aliceScreen);
    ASSERT_TRUE(contactPane);
    auto* subtitle = contactPane->findChild<QLabel*>(QStringLiteral("chat-subtitle"));
    EXPECT_EQ(subtitle->text(), QStringLiteral("5 分钟前"));
    // Three more minutes make 490 seconds, which shows as 8. Moving the clock alone does not
    // repaint the header, since the timer is what triggers it.
    clock.advanceMs(3 * 60 * 1000);
    auto* minute = contactPane->findChild<QTimer*>(QStringLiteral("chat-last-seen-timer"));
    ASSERT_TRUE(minute);
    EXPECT_TRUE(minute->isActive());
    EXPECT_EQ(minute->interval(), 60 * 1000);
    // The signal is invoked by name to stand for a minute passing. QTimer's timeout is a private
    // signal, so it cannot simply be emitted from here.
    QMetaObject::invokeMethod(minute, "timeout");
    EXPECT_EQ(subtitle->text(), QStringLiteral("8 分钟前"));

    // This reuses the window with the manual clock, so the contact pane gives way to the group's
    // in the same workspace.
    DesktopChatPane* groupPane = openGroup(aliceScreen, *alice);
    ASSERT_TRUE(groupPane);
    auto* picture = groupPane->findChild<GroupCompositeAvatar*>();
    ASSERT_TRUE(picture);
    EXPECT_EQ(picture->toolTip(), QStringLiteral("周末徒步"));
}

TEST_F(DesktopChatPaneGroupTest, OnlyOwnersAndAdminsMentionEveryone) {
    ASSERT_NO_FATAL_FAILURE(makeGroup(0));
    // Bob is a plain member, since Alice created the group.
    DesktopChatPane* pane = openGroup(bobScreen, *bob);
    ASSERT_NE(pane, nullptr);
    pane->composer()->setText(QStringLiteral("@所有人 明早七点集合"));
    QTest::keyClick(pane->composer()->field(), Qt::Key_Return);
    // Checked without waiting: the refusal comes from the pane itself, before anything is sent to
    // the node, and the draft stays where it is.
    EXPECT_EQ(currentTransientNotice(pane), QStringLiteral("只有群主和管理员可以 @所有人"));
    EXPECT_EQ(pane->composer()->text(), QStringLiteral("@所有人 明早七点集合"));
    // Bob's own menu has no "@所有人" entry; it lists Alice only.
    type(pane->composer(), QStringLiteral(" @"));
    ASSERT_TRUE(waitUntil([&] { return pane->mentionMenu() != nullptr; }));
    // Two people are in the group and Bob is not offered himself, so one entry remains.
    ASSERT_EQ(pane->mentionMenu()->entries().size(), 1);
    EXPECT_FALSE(pane->mentionMenu()->entries().first().everyone);
    pane->mentionMenu()->close();
}

TEST_F(DesktopChatPaneGroupTest, TheMentionMenuPlacesChoicesAndADeletedTokenIsNotSent) {
    ASSERT_NO_FATAL_FAILURE(makeGroup(6));
    DesktopChatPane* pane = openGroup(aliceScreen, *alice);
    ASSERT_NE(pane, nullptr);
    // Alice, Bob and six more. The menu below also has 8 entries, but for another reason: it
    // leaves Alice out and adds the entry for everyone.
    ASSERT_EQ(pane->members().size(), 8);

    type(pane->composer(), QStringLiteral("请 @"));
    ASSERT_TRUE(waitUntil([&] { return pane->mentionMenu() != nullptr; }));
    // A guarded pointer, because the menu goes away once a choice is made.
    QPointer<MentionMenu> menu = pane->mentionMenu();
    // "@所有人" first, then the seven others; six entries tall: 6 × 52 + 16.
    ASSERT_EQ(menu->entries().size(), 8);
    EXPECT_TRUE(menu->entries().first().everyone);
    EXPECT_EQ(menu->height(), 328);
    EXPECT_GE(menu->width(), 260);
    QStringList labels;
    // The first entry is skipped, as it is for everyone and stands outside the alphabetical order
    // of the members.
    for (const MentionMenuEntry& entry : menu->entries().mid(1)) {
        labels.append(entry.label);
    }
    QStringList sorted = labels;
    std::sort(sorted.begin(), sorted.end());
    EXPECT_EQ(labels, sorted);
    {
        QPixmap window = aliceScreen->screen->grab();
        QPainter painter(&window);
        // The menu is painted onto the picture at its place on the screen, so that both appear in
        // one image.
        painter.drawPixmap(aliceScreen->screen->mapFromGlobal(menu->mapToGlobal(QPoint(0, 0))),
                           menu->grab());
        painter.end();
        const QString dir = qEnvironmentVariable("TAVELIN_SCREENSHOT_DIR");
        // The picture is written only when the environment names a directory. An ordinary run
        // leaves no file behind.
        if (!dir.isEmpty()) {
            window.save(QDir(dir).filePath("chat-group-mention-menu.png"));
        }
    }

    int bobEntry = -1;
    // Bob's position depends on how the labels sort, so it is looked up by account id.
    for (int i = 0; i < menu->entries().size(); ++i) {
        if (menu->entries().at(i).accountId == bob->id()) {
            bobEntry = i;
        }
    }
    ASSERT_GE(bobEntry, 0);
    const QString bobLabel = menu->entries().at(bobEntry).label;
    menu->choose(bobEntry);
    ASSERT_TRUE(waitUntil([&] { return pane->mentionMenu() == nullptr; }));
    // Choosing completes the typed '@' with the label and adds a space, so the next word does not
    // run into the name.
    EXPECT_EQ(pane->composer()->text(), QStringLiteral("请 @") + bobLabel + QStringLiteral(" "));
    // Choices are kept as account id and label. The label is what ties a choice to its token in
    // the text.
    EXPECT_EQ(pane->chosenMentions().value(bob->id()), bobLabel);
    EXPECT_TRUE(pane->composer()->field()->hasFocus() || !pane->window()->isActiveWindow());

    // Deleting the token drops the choice: the message goes out without Bob's id.
    pane->composer()->setText(QStringLiteral("请 大家看看路线"));
    EXPECT_TRUE(pane->chosenMentions().isEmpty());
    QTest::keyClick(pane->composer()->field(), Qt::Key_Return);
    ASSERT_TRUE(waitUntil([&] { return pane->composer()->text().isEmpty(); }));
    const QList<GroupChatEntry> sent = alice->model->visibleGroupMessages(group->groupId());
    ASSERT_FALSE(sent.isEmpty());
    EXPECT_EQ(sent.last().text(), QStringLiteral("请 大家看看路线"));
    // The id must not travel with the message once its token is gone, or Bob would be notified of
    // a mention that nobody can see.
    EXPECT_FALSE(sent.last().mentionedAccountIds().contains(bob->id()));

    // A kept token sends the id.
    pane->composer()->setText(QString());
    type(pane->composer(), QStringLiteral("@"));
    ASSERT_TRUE(waitUntil([&] { return pane->mentionMenu() != nullptr; }));
    // The same index is still valid, because the members and therefore the order of the menu have
    // not changed.
    pane->mentionMenu()->choose(bobEntry);
    ASSERT_TRUE(waitUntil([&] { return pane->mentionMenu() == nullptr; }));
    type(pane->composer(), QStringLiteral("带水"));
    QTest::keyClick(pane->composer()->field(), Qt::Key_Return);
    ASSERT_TRUE(waitUntil([&] { return pane->composer()->text().isEmpty(); }));
    const GroupChatEntry last = alice->model->visibleGroupMessages(group->groupId()).last();
    // The space before the typed words is the one that the choice added.
    EXPECT_EQ(last.text(), QStringLiteral("@") + bobLabel + QStringLiteral(" 带水"));
    EXPECT_TRUE(last.mentionedAccountIds().contains(bob->id()));
}

TEST_F(DesktopChatPaneGroupTest, MemberActionsOpenTheCardOrAskToBefriendFirst) {
    ASSERT_NO_FATAL_FAILURE(makeGroup(1));
    ASSERT_TRUE(waitTask(
        bob->model->sendGroupMessage(bob->model->groups().first(), QStringLiteral("我到了"))));
    waitTask(alice->model->refreshDirectMessages());
    aliceScreen = std::make_unique<HomeScreenRig>(*alice, options());
    showActive(*aliceScreen);
    DesktopChatPane* pane = openGroup(aliceScreen, *alice);
    ASSERT_NE(pane, nullptr);
    ASSERT_TRUE(waitUntil([&] { return shows(pane, QStringLiteral("我到了"), false); }));
    MessageListView* list = pane->messageList();
    int bobMessage = -1;
    // The row is found by its text, since the list may hold other rows than Bob's message.
    for (int i = 0; i < list->count(); ++i) {
        if (list->message(i).text == QStringLiteral("我到了")) {
            bobMessage = i;
        }
    }
    ASSERT_GE(bobMessage, 0);
    EXPECT_EQ(list->message(bobMessage).senderAccountId, bob->id());
    // Only the first three actions and their order are fixed here. What follows them may change.
    EXPECT_EQ(list->contextActions(bobMessage).mid(0, 3),
              QStringList({"mention", "message", "profile"}));

    // "@他" puts the label at the caret with a space before it.
    pane->composer()->setText(QStringLiteral("谢谢"));
    list->runContextAction(bobMessage, QStringLiteral("mention"));
    EXPECT_TRUE(pane->composer()->text().startsWith(QStringLiteral("谢谢 @")));
    EXPECT_TRUE(pane->chosenMentions().contains(bob->id()));

    // Bob is a contact: "发信息" opens his conversation.
    list->runContextAction(bobMessage, QStringLiteral("message"));
    // The selection is tested before it is read, because it can be empty. The key names Bob's
    // direct chat, not the group.
    ASSERT_TRUE(waitUntil([&] {
        return aliceScreen->screen->selectedConversation() &&
               aliceScreen->screen->selectedConversation()->key() ==
                   QStringLiteral("contact-") + bob->id();
    }));

    // The card of a member shows the account and its button leads to the conversation.
    pane = openGroup(aliceScreen, *alice);
    ASSERT_NE(pane, nullptr);
    list = pane->messageList();
    // `bobMessage` is a row number from the earlier list. It can be used once the new list is long
    // enough to contain it.
    ASSERT_TRUE(waitUntil([&] { return list->count() > bobMessage; }));
    list->runContextAction(bobMessage, QStringLiteral("profile"));
    QDialog* card = nullptr;
    ASSERT_TRUE(waitUntil([&] {
        // The dialog is searched for anew in each round, and it counts only when it is visible.
        card = pane->findChild<QDialog*>("group-member-dialog");
        return card && card->isVisible();
    }));
    EXPECT_EQ(card->size(), QSize(460, 510));
    bool showsAccount = false;
    for (QLabel* label : card->findChildren<QLabel*>()) {
        showsAccount = showsAccount || label->text() == bob->id();
    }
    EXPECT_TRUE(showsAccount);
    saveScreenshot(card, QStringLiteral("chat-group-member-card"));
    card->findChild<QPushButton*>("group-member-card-message")->click();
    ASSERT_TRUE(waitUntil([&] {
        return aliceScreen->screen->selectedConversation() &&
               aliceScreen->screen->selectedConversation()->key() ==
                   QStringLiteral("contact-") + bob->id();
    }));
}

TEST_F(DesktopChatPaneGroupTest, AStrangerInTheGroupIsBefriendedBeforeAPrivateMessage) {
    // Carol is Bob's friend, not Alice's: Bob brings her into the group.
    others.push_back(std::make_unique<HomeAccount>(node().baseUrl(), 430));
    ASSERT_TRUE(others.back()->connect());
    ASSERT_TRUE(befriend(*others.back(), *bob));
    const QString carolId = others.back()->id();
    const auto created =
        waitTask(bob->model->createGroup(QStringLiteral("读书会"), {alice->id(), carolId}));
    ASSERT_TRUE(created);
    // makeGroup() would make every member a friend of Alice, which this case must avoid. The group
    // is therefore created by Bob and stored here for openGroup().
    group = *created;
    waitTask(alice->model->refreshGroups());
    aliceScreen = std::make_unique<HomeScreenRig>(*alice, options());
    showActive(*aliceScreen);
    DesktopChatPane* pane = openGroup(aliceScreen, *alice);
    ASSERT_NE(pane, nullptr);
    // Alice's pane has to know Carol as a member, although she is missing from Alice's contacts.
    ASSERT_TRUE(pane->members().contains(carolId));

    // Carol's message arrives as a group frame would; the action comes from her bubble.
    emit pane->messageList()->memberActionRequested(QStringLiteral("message"), carolId);
    QDialog* ask = nullptr;
    ASSERT_TRUE(waitUntil([&] {
        ask = pane->findChild<QDialog*>("chat-not-friend");
        return ask && ask->isVisible();
    }));
    bool explains = false;
    for (QLabel* label : ask->findChildren<QLabel*>()) {
        // Only the words around the name are compared, so the check does not depend on how Carol
        // is displayed.
        explains = explains || (label->text().startsWith("请先添加 ") &&
                                label->text().endsWith(" 为好友，再发送私信。"));
    }
    EXPECT_TRUE(explains);
    ask->findChild<QPushButton*>("chat-not-friend-confirm")->click();
    QDialog* add = nullptr;
    ASSERT_TRUE(waitUntil([&] {
        for (QDialog* dialog : aliceScreen->screen->findChildren<QDialog*>()) {
            // The question may still be visible while the next dialog opens, so it is excluded by
            // name. Any other visible dialog is taken as the one for adding a friend.
            if (dialog->isVisible() && dialog->objectName() != "chat-not-friend") {
                add = dialog;
            }
        }
        return add != nullptr;
    }));
    bool filled = false;
    // Both kinds of text field are searched, so the check holds whichever one carries the account
    // id.
    for (QTextEdit* edit : add->findChildren<QTextEdit*>()) {
        filled = filled || edit->toPlainText() == carolId;
    }
    for (QLineEdit* edit : add->findChildren<QLineEdit*>()) {
        filled = filled || edit->text() == carolId;
    }
    EXPECT_TRUE(filled);
}

// ---- What the pane looks like ----

TEST_F(DesktopChatPaneTest, ADirectChatWithEveryKindOfBubble) {
    const QString location = QStringLiteral(
        "[[TAVELIN_LOCATION:{\"lat\":31.2304,\"lon\":121.4737,\"name\":\"外滩观景台\","
        "\"address\":\"上海市黄浦区中山东一路\"}]]");
    // The room is filled with 48 letters and the expiry lies an hour ahead, so the invitation has
    // not run out when the bubble is drawn.
    const QString call =
        QStringLiteral("TAVELIN-CALL-INVITE-V1\n{\"room\":\"tavelin-%1\",\"expires_at\":\"%2\","
                       "\"video\":true}")
            .arg(QString(48, QLatin1Char('a')),
                 QDateTime::currentDateTimeUtc().addSecs(3600).toString(Qt::ISODateWithMs));
    const QString image = writeFile("海边.png", pngBytes(64, QColor(0x4F, 0x7F, 0x95)));
    const QString document = writeFile("行程安排.pdf", "%PDF-1.4 plan");
    ASSERT_TRUE(
        waitTask(bob->model->sendDirectMessage(alice->id(), QStringLiteral("周末一起去海边吗？"))));
    // A message of emoji alone, to show how it is drawn beside ordinary text.
    ASSERT_TRUE(waitTask(bob->model->sendDirectMessage(alice->id(), QStringLiteral("😀🎉"))));
    ASSERT_TRUE(waitTask(bob->model->sendDirectAttachment(alice->id(), "海边.png", image)));
    ASSERT_TRUE(waitTask(bob->model->sendDirectMessage(alice->id(), location)));
    ASSERT_TRUE(waitTask(bob->model->sendDirectMessage(alice->id(), call)));
    waitTask(alice->model->refreshDirectMessages());
    ASSERT_TRUE(waitTask(alice->model->sendDirectAttachment(bob->id(), "行程安排.pdf", document)));
    ASSERT_TRUE(
        waitTask(alice->model->sendDirectMessage(bob->id(), QStringLiteral("好呀，我带上相机 📷"))));

    DesktopChatPane* pane = openContact(aliceScreen, *alice, *bob);
    ASSERT_NE(pane, nullptr);
    // Five messages from Bob and two from Alice make 7. The pictures below are taken only when all
    // of them are in the list.
    ASSERT_TRUE(waitUntil([&] { return pane->messageList()->count() == 7; }));
    // Leaves a little time for layout and painting to settle before the window is captured.
    test::spin(100);
    saveScreenshot(aliceScreen->screen.get(), QStringLiteral("chat-direct-bubbles"));
    // A narrow window and a long name.
    ASSERT_TRUE(waitTask(bob->model->setProfileDisplayName(
        QStringLiteral("一位名字非常非常非常非常非常非常非常长的朋友"))));
    waitTask(alice->model->refreshContacts());
    aliceScreen->screen->resize(780, 560);
    test::spin(100);
    saveScreenshot(aliceScreen->screen.get(), QStringLiteral("chat-direct-narrow"));
    // The open pane's title follows the contact's new name.
    EXPECT_EQ(pane->findChild<QLabel*>("chat-title")->accessibleName(),
              QStringLiteral("一位名字非常非常非常非常非常非常非常长的朋友"));

    // The place opens its page inside the window.
    QString openedPage;
    // The same text that was sent as a message is parsed here, so the signal below carries the
    // place that the bubble would.
    ChatLocation place = *ChatLocation::tryParse(location);
    // The page callback belongs to the options that a workspace is built with, so the old one is
    // taken down and a new one built over the same account.
    aliceScreen.reset();
    DesktopHomeOptions withPages = options();
    // The callback is handed the finished page and has to dispose of it. It notes the name and
    // deletes the widget, as nothing here displays it.
    withPages.openPage = [&](const QString& name, const QString&, QWidget* page) {
        openedPage = name;
        delete page;
    };
    aliceScreen = std::make_unique<HomeScreenRig>(*alice, withPages);
    showActive(*aliceScreen);
    pane = openContact(aliceScreen, *alice, *bob);
    ASSERT_NE(pane, nullptr);
    emit pane->messageList()->locationOpened(place);
    EXPECT_EQ(openedPage, "location");
}
