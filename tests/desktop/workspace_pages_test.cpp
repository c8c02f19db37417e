// Pages of the workspace open in its content area, beside the rail and the list, under a
// header with the back arrow and the title; the back arrow and Escape go back one page, and
// another conversation closes them. Run with TAVELIN_SCREENSHOT_DIR to keep a picture of each
// page at a small and a large window; TAVELIN_PAGES_LINGER_MS keeps each page up that long
// (to read its accessibility tree from outside).
#include "screens/chat/desktop_chat_pane.hpp"
#include "screens/chat/location_detail_screen.hpp"
#include "screens/contacts/contact_profile_screen.hpp"
#include "screens/home/desktop_rail.hpp"
#include "support/devnode_fixture.hpp"
#include "support/friends_rig.hpp"
#include "support/screenshot.hpp"

#include <QAbstractButton>
#include <QImage>
#include <QLabel>
#include <QMenu>
#include <QPushButton>
#include <QTest>

using namespace tav;
using namespace tav::test;

class WorkspacePagesTest : public DevnodeTest {
protected:
    void SetUp() override {
        DevnodeTest::SetUp();
        ASSERT_FALSE(HasFatalFailure());
        alice = std::make_unique<HomeAccount>(node().baseUrl(), 471);
        bob = std::make_unique<HomeAccount>(node().baseUrl(), 472);
        ASSERT_TRUE(connectFriends(*alice, {bob.get()}));
        ASSERT_TRUE(waitTask(bob->model->setProfileDisplayName(QStringLiteral("王小波"))));
        waitTask(alice->model->refreshContacts());
        group = waitTask(alice->model->createGroup(QStringLiteral("周末徒步"), {bob->id()}));
        ASSERT_TRUE(group.has_value());
        waitTask(alice->model->refreshGroups());
        // A picture from Bob, for the picture viewer.
        const QString path = alice->files.path() + QStringLiteral("/海边.png");
        QImage image(320, 200, QImage::Format_RGB32);
        image.fill(QColor(0x2E, 0x86, 0x8C));
        ASSERT_TRUE(image.save(path));
        ASSERT_TRUE(waitTask(
            bob->model->sendDirectAttachment(alice->id(), QStringLiteral("海边.png"), path)));
        waitTask(alice->model->refreshDirectMessages());
    }
    void TearDown() override {
        rig.reset();
        bob.reset();
        alice.reset();
        DevnodeTest::TearDown();
    }

    ContactSummary bobContact() const {
        for (const ContactSummary& contact : alice->model->contacts()) {
            if (contact.accountId() == bob->id()) {
                return contact;
            }
        }
        ADD_FAILURE() << "bob is not a contact";
        return ContactSummary({});
    }
    DesktopChatPane* visiblePane() const {
        DesktopChatPane* found = nullptr;
        waitUntil([&] {
            for (DesktopChatPane* pane : rig->screen->findChildren<DesktopChatPane*>()) {
                if (pane->isVisible()) {
                    found = pane;
                }
            }
            return found != nullptr;
        });
        return found;
    }
    void makeRig(const QSize& size) {
        DesktopHomeOptions options;
        auto tiles = std::make_shared<MapTileSource>();
        tiles->urlTemplate = node().baseUrl() + QStringLiteral("/tiles/{z}/{x}/{y}.png");
        tiles->cacheDirectory = alice->files.path() + QStringLiteral("/tiles");
        options.chatPane.mapTiles = tiles;
        rig = std::make_unique<HomeScreenRig>(*alice, std::move(options));
        rig->screen->resize(size);
        rig->screen->show();
        rig->screen->activateWindow();
        ASSERT_TRUE(QTest::qWaitForWindowActive(rig->screen.get()));
    }

    // The page `name` shows in the content area under its header, with the rail (and, where
    // the section has one, the list) beside it; a picture of it is kept.
    void expectPage(const QString& name, const QString& title, bool list, const QSize& size) {
        SCOPED_TRACE(name.toStdString());
        ASSERT_EQ(rig->screen->currentPage(), name);
        QWidget* frame = shownFrame();
        ASSERT_TRUE(frame);
        ASSERT_TRUE(waitUntil([&] { return frame->isVisible(); }));
        QWidget* content = rig->screen->findChild<QWidget*>("desktop-content");
        EXPECT_TRUE(content->isAncestorOf(frame));
        EXPECT_EQ(frame->mapTo(rig->screen.get(), QPoint(0, 0)).x(),
                  content->mapTo(rig->screen.get(), QPoint(0, 0)).x());
        EXPECT_EQ(frame->width(), content->width());
        EXPECT_TRUE(rig->screen->rail()->isVisible());
        EXPECT_EQ(rig->screen->findChild<QWidget*>("desktop-list-column")->isVisible(), list);
        auto* back = frame->findChild<QAbstractButton*>("page-back");
        ASSERT_TRUE(back);
        EXPECT_TRUE(back->isVisible());
        EXPECT_EQ(back->accessibleName(), QStringLiteral("返回"));
        // The title stands beside the back arrow, on the same line.
        bool titled = false;
        for (QLabel* label : frame->findChildren<QLabel*>()) {
            if (label->isVisible() && label->text() == title &&
                qAbs(label->mapTo(frame, label->rect().center()).y() -
                     back->mapTo(frame, back->rect().center()).y()) < 8) {
                titled = true;
            }
        }
        EXPECT_TRUE(titled) << title.toStdString();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::LayoutRequest);
        spin(qEnvironmentVariableIntValue("TAVELIN_PAGES_LINGER_MS") + 50);
        saveScreenshot(
            rig->screen.get(),
            QStringLiteral("page-%1-%2x%3").arg(name).arg(size.width()).arg(size.height()));
    }
    // The frame of the page shown last.
    QWidget* shownFrame() const {
        for (QWidget* frame : rig->screen->findChildren<QWidget*>("content-page")) {
            if (frame->isAncestorOf(rig->screen->currentPageWidget())) {
                return frame;
            }
        }
        return nullptr;
    }
    void escape() {
        QWidget* focus = rig->screen->currentPageWidget();
        ASSERT_TRUE(focus);
        QTest::keyClick(focus, Qt::Key_Escape);
    }

    std::unique_ptr<HomeAccount> alice;
    std::unique_ptr<HomeAccount> bob;
    std::optional<ChatGroup> group;
    std::unique_ptr<HomeScreenRig> rig;
};

TEST_F(WorkspacePagesTest, PagesOpenBesideTheRailAndTheListAndGoBack) {
    const ChatLocation place = *ChatLocation::tryParse(QStringLiteral(
        "[[TAVELIN_LOCATION:{\"lat\":31.2304,\"lon\":121.4737,\"name\":\"外滩观景台\","
        "\"address\":\"上海市黄浦区中山东一路\"}]]"));
    for (const QSize size : {QSize(980, 640), QSize(1600, 1000)}) {
        SCOPED_TRACE(size.width());
        makeRig(size);

        // A contact's profile from the conversation's menu; Escape goes back to it.
        rig->screen->selectConversation(Conversation::contact(bobContact()));
        DesktopChatPane* pane = visiblePane();
        ASSERT_TRUE(pane);
        pane->findChild<QMenu*>("chat-more-menu")->actions().first()->trigger();
        expectPage(QStringLiteral("contact-profile"), QStringLiteral("好友资料"), true, size);
        EXPECT_FALSE(pane->isVisible());
        escape();
        EXPECT_EQ(rig->screen->currentPage(), QString());
        EXPECT_TRUE(pane->isVisible());

        // The picture viewer from the conversation's picture.
        std::optional<ChatAttachment> picture;
        for (const DesktopMessage& message : pane->shownMessages()) {
            if (const auto attachment = ChatAttachment::tryParse(message.text)) {
                picture = attachment;
            }
        }
        ASSERT_TRUE(picture.has_value());
        pane->openImages({*picture}, 0);
        expectPage(QStringLiteral("image-viewer"), QStringLiteral("查看图片"), true, size);
        escape();
        EXPECT_TRUE(pane->isVisible());

        // A place from the conversation; the back arrow goes back.
        pane->openLocation(place);
        expectPage(QStringLiteral("location"), QStringLiteral("位置信息"), true, size);
        shownFrame()->findChild<QAbstractButton*>("page-back")->click();
        EXPECT_EQ(rig->screen->currentPage(), QString());
        EXPECT_TRUE(pane->isVisible());

        // Pages stack: the profile, then a mutual group's page; each way back leads one
        // page back. Another conversation closes them all.
        rig->screen->showContactProfile(bobContact());
        auto* profile = qobject_cast<ContactProfileScreen*>(rig->screen->currentPageWidget());
        ASSERT_TRUE(profile);
        ASSERT_TRUE(waitUntil([&] { return !profile->isLoading(); }));
        profile->openMutualGroup(group->groupId());
        expectPage(QStringLiteral("group-detail"), QStringLiteral("群组信息"), true, size);
        escape();
        EXPECT_EQ(rig->screen->currentPage(), QStringLiteral("contact-profile"));
        EXPECT_TRUE(profile->isVisible());
        rig->screen->selectConversation(Conversation::group(*group));
        EXPECT_EQ(rig->screen->currentPage(), QString());
        DesktopChatPane* groupPane = visiblePane();
        ASSERT_TRUE(groupPane);
        EXPECT_EQ(groupPane->conversation().type(), ConversationType::group);

        // The group's own page from its conversation.
        groupPane->openGroupDetail();
        expectPage(QStringLiteral("group-detail"), QStringLiteral("群组信息"), true, size);
        escape();
        EXPECT_TRUE(groupPane->isVisible());

        // The message settings from the list's menu.
        rig->screen->openMessageSettings();
        expectPage(QStringLiteral("message-retention"), QStringLiteral("本地消息设置"), true, size);
        escape();

        // The pages of "我的": beside the rail alone, as the section shows no list.
        rig->screen->selectSection(3);
        rig->screen->findChild<QPushButton*>("workspace-lock-settings")->click();
        expectPage(QStringLiteral("lock-settings"), QStringLiteral("软件密码锁"), false, size);
        escape();
        rig->screen->findChild<QPushButton*>("profile-invite")->click();
        expectPage(QStringLiteral("invite"), QStringLiteral("邀请好友"), false, size);
        escape();
        rig->screen->findChild<QPushButton*>("workspace-about")->click();
        expectPage(QStringLiteral("about"), QStringLiteral("关于Tavelin"), false, size);
        escape();
        EXPECT_EQ(rig->screen->currentPage(), QString());
        EXPECT_TRUE(rig->screen->findChild<QPushButton*>("workspace-about")->isVisible());
        rig.reset();
    }
}
