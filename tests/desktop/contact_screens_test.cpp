// The contacts section and a contact's profile over real view models against the development
// node: the list and its search, the overview's figures, the profile with its username, chat
// files and mutual groups, muting, a failed load and its retry, pulling to reload, and the
// profile dialog of the chat pane.

#include "features/contacts/contact_last_seen.hpp"
#include "screens/chat/desktop_chat_pane.hpp"
#include "screens/contacts/contact_files_screen.hpp"
#include "screens/contacts/contact_list.hpp"
#include "screens/contacts/contact_profile_screen.hpp"
#include "screens/contacts/contacts_overview.hpp"
#include "screens/home/list_header.hpp"
#include "support/devnode_fixture.hpp"
#include "support/friends_rig.hpp"
#include "support/screenshot.hpp"
#include "widgets/transient_notice.hpp"

#include <QAbstractButton>
#include <QAccessible>
#include <QBuffer>
#include <QDialog>
#include <QImage>
#include <QLabel>
#include <QLineEdit>
#include <QListView>
#include <QMenu>
#include <QPushButton>
#include <QScrollArea>
#include <QStackedWidget>
#include <QTemporaryDir>
#include <QTest>
#include <QToolButton>
#include <QWheelEvent>
#include <nlohmann/json.hpp>

using namespace tav;
using namespace tav::test;

namespace {

// Drives the contact list, a contact's profile and the chat files page through real widgets,
// acting as alice. Each test starts with bob and carol as her friends and with a name, bio and
// username set for bob. Server state is changed through an account's view model or the admin
// endpoints, and the screens must then show it. Loads are asynchronous, so tests wait with
// waitTask, waitUntil or loaded before they read labels, which they find by object name. The home
// screen lives in the fixture's rig, while the failed-load test builds profile screens on their
// own.
QByteArray pngBytes() {
    QImage image(48, 48, QImage::Format_RGB32);
    // A new QImage holds uninitialized pixels, so it is filled before it is saved.
    image.fill(QColor(0x4F, 0x7F, 0x95));
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    // The format is named because a buffer has no file name whose suffix could tell it.
    image.save(&buffer, "PNG");
    return bytes;
}

// A missing label gives a marker such as "<missing panel-title>", so the comparison fails with the
// name in its message and the test does not crash on a null pointer.
QString labelText(QWidget* root, const char* name) {
    auto* label = root->findChild<QLabel*>(QString::fromLatin1(name));
    return label ? label->text() : QStringLiteral("<missing %1>").arg(QString::fromLatin1(name));
}

// Every button a screen reader meets has a name.
void expectNamedButtons(QWidget* root) {
    for (QAbstractButton* button : root->findChildren<QAbstractButton*>()) {
        // isVisible is also false for a button inside a hidden parent, so root has to be on screen
        // before this check is called.
        if (!button->isVisible()) {
            continue;
        }
        QAccessibleInterface* accessible = QAccessible::queryAccessibleInterface(button);
        // A fatal assertion leaves only this helper; the calling test carries on.
        ASSERT_NE(accessible, nullptr);
        EXPECT_FALSE(accessible->text(QAccessible::Name).trimmed().isEmpty())
            << button->objectName().toStdString();
    }
}

class ContactScreensTest : public DevnodeTest {
protected:
    void SetUp() override {
        DevnodeTest::SetUp();
        // A fatal failure in the base SetUp returns only from that function, so it is checked here
        // before any account is created.
        ASSERT_FALSE(HasFatalFailure());
        alice = std::make_unique<HomeAccount>(node().baseUrl(), 451);
        bob = std::make_unique<HomeAccount>(node().baseUrl(), 452);
        carol = std::make_unique<HomeAccount>(node().baseUrl(), 453);
        ASSERT_TRUE(connectFriends(*alice, {bob.get(), carol.get()}));
        ASSERT_TRUE(waitTask(bob->model->setProfileDisplayName(QStringLiteral("王小波"))));
        // The spaces around the bio are deliberate: the profile test expects the text without
        // them.
        ASSERT_TRUE(waitTask(bob->model->setProfileBio(QStringLiteral("  周末爱爬山  "))));
        setUsername(*bob, "bob_w");
        // Comes after bob's changes, so that alice's contacts can pick up the new name that the
        // search test filters by.
        waitTask(alice->model->refreshContacts());
    }
    void TearDown() override {
        // The screen was built on alice's account, so it goes first. The accounts follow before
        // the base class tears down the node they were created against.
        rig.reset();
        carol.reset();
        bob.reset();
        alice.reset();
        DevnodeTest::TearDown();
    }

    // Changes the name on the server directly, without going through any view model; a profile
    // that is already loaded shows the old name until it loads again.
    void setUsername(HomeAccount& account, const char* username) {
        ASSERT_EQ(http()
                      .post("/admin/account",
                            {{"account_id", account.id().toStdString()}, {"username", username}})
                      .status,
                  200);
    }
    ContactSummary contactOf(HomeAccount& account) {
        for (const ContactSummary& contact : alice->model->contacts()) {
            if (contact.accountId() == account.id()) {
                return contact;
            }
        }
        // ASSERT macros cannot be used in a function that returns a value, so a missing contact
        // records a failure and an empty summary is returned.
        ADD_FAILURE() << "not a contact of alice";
        return ContactSummary({});
    }
    // Waits for loading to end, whether it succeeded or failed, so callers check hasFailed
    // themselves. It returns its argument so that a lookup and the wait fit in one expression.
    static ContactProfileScreen* loaded(ContactProfileScreen* screen) {
        EXPECT_TRUE(waitUntil([&] { return !screen->isLoading(); }));
        return screen;
    }

    std::unique_ptr<HomeAccount> alice;
    std::unique_ptr<HomeAccount> bob;
    std::unique_ptr<HomeAccount> carol;
    std::unique_ptr<HomeScreenRig> rig;
    // Removed with its contents when the fixture object goes; each test has its own fixture and so
    // its own directory.
    QTemporaryDir files;
};

} // namespace

TEST_F(ContactScreensTest, TheSectionListsSearchesAndOpensContacts) {
    // This group is the 1 that the overview's group figure shows further down.
    ASSERT_TRUE(waitTask(alice->model->createGroup(QStringLiteral("周末徒步"), {bob->id()})));
    rig = std::make_unique<HomeScreenRig>(*alice);
    rig->screen->show();
    // Section 1 is the contacts list; opening a conversation switches back to section 0, as
    // checked at the end.
    rig->screen->selectSection(1);
    ContactList* list = rig->screen->contactList();
    ASSERT_TRUE(list->isVisible());
    ContactListModel* model = list->model();
    ASSERT_EQ(model->rowCount(), 2);

    // Rows read as name and last-seen line; the order is the view model's.
    for (int row = 0; row < model->rowCount(); ++row) {
        const ContactSummary& contact = alice->model->contacts().at(row);
        const QModelIndex index = model->index(row);
        EXPECT_EQ(index.data(ContactListModel::AccountIdRole).toString(), contact.accountId());
        EXPECT_EQ(index.data(Qt::AccessibleTextRole).toString(),
                  index.data(ContactListModel::NameRole).toString() + QStringLiteral("，") +
                      contactLastSeenText(contact));
        EXPECT_GE(list->view()->visualRect(index).height(), 70);
    }

    // The overview counts contacts and groups.
    auto* overview = rig->screen->findChild<DesktopContactsOverview*>("contacts-overview");
    ASSERT_NE(overview, nullptr);
    EXPECT_EQ(overview->contactFigure()->text(), "2");
    EXPECT_EQ(overview->groupFigure()->text(), "1");
    EXPECT_EQ(labelText(overview, "panel-title"), QStringLiteral("通讯录概览"));
    spin(50);
    saveScreenshot(rig->screen.get(), QStringLiteral("contacts-overview"));

    // The search field filters by name (any case) or account; nothing left shows the hint.
    QLineEdit* search = rig->screen->listHeader()->searchField();
    // The spaces around the text must be ignored, and part of a name is enough: this finds 王小波.
    search->setText(QStringLiteral(" 王小 "));
    ASSERT_EQ(model->rowCount(), 1);
    EXPECT_EQ(model->index(0).data(ContactListModel::AccountIdRole).toString(), bob->id());
    // Takes twelve characters from the middle of carol's account id in upper case, so a hit needs
    // a match on part of the id that ignores case.
    search->setText(carol->id().mid(2, 12).toUpper());
    ASSERT_EQ(model->rowCount(), 1);
    EXPECT_EQ(model->index(0).data(ContactListModel::AccountIdRole).toString(), carol->id());
    search->setText(QStringLiteral("无此人"));
    EXPECT_EQ(model->rowCount(), 0);
    ASSERT_TRUE(list->placeholder()->isVisible());
    EXPECT_EQ(labelText(list->placeholder(), "placeholder-title"), QStringLiteral("暂无联系人"));
    EXPECT_EQ(labelText(list->placeholder(), "placeholder-hint"),
              QStringLiteral("添加好友后会显示在这里"));

    // A tap opens the contact's conversation.
    search->clear();
    ASSERT_EQ(model->rowCount(), 2);
    // Looks carol up by id because the order of rows belongs to the view model. With exactly two
    // rows, if she is not in row 0 she is in row 1.
    const QModelIndex carolRow =
        model->index(model->index(0).data(ContactListModel::AccountIdRole) == carol->id() ? 0 : 1);
    // visualRect is in viewport coordinates, so the click goes to the viewport and not to the
    // view.
    QTest::mouseClick(list->view()->viewport(), Qt::LeftButton, {},
                      list->view()->visualRect(carolRow).center());
    EXPECT_EQ(rig->screen->section(), 0);
    ASSERT_TRUE(rig->screen->selectedConversation().has_value());
    EXPECT_EQ(rig->screen->selectedConversation()->key(), QStringLiteral("contact-") + carol->id());
}

TEST_F(ContactScreensTest, TheProfileShowsUsernameFilesAndMutualGroupsAndMutes) {
    const auto group = waitTask(alice->model->createGroup(QStringLiteral("周末徒步"), {bob->id()}));
    ASSERT_TRUE(group);
    const QString picture = files.filePath(QStringLiteral("海边.png"));
    {
        // The enclosing block closes the file, which flushes the picture to disk before bob sends
        // it.
        QFile file(picture);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(pngBytes());
    }
    // Sends a picture and then a plain text. The profile later counts one file, so the text must
    // not be counted.
    ASSERT_TRUE(waitTask(bob->model->sendDirectAttachment(alice->id(), "海边.png", picture)));
    ASSERT_TRUE(
        waitTask(bob->model->sendDirectMessage(alice->id(), QStringLiteral("照片收到了吗"))));
    waitTask(alice->model->refreshDirectMessages());

    std::optional<QString> openedGroup;
    std::optional<ChatAttachment> openedFile;
    DesktopHomeOptions options;
    // The callbacks write to locals of this test, while rig lives on until TearDown, so they may
    // run only during the test body.
    options.chatPane.openGroupDetail = [&](const ChatGroup& chosen) {
        openedGroup = chosen.groupId();
    };
    options.chatPane.openContactFile = [&](const ChatAttachment& attachment) {
        openedFile = attachment;
    };
    rig = std::make_unique<HomeScreenRig>(*alice, std::move(options));
    rig->screen->show();
    rig->screen->selectConversation(Conversation::contact(contactOf(*bob)));
    auto* pane = waitForVisible<DesktopChatPane>(rig->screen.get(), QString());
    ASSERT_NE(pane, nullptr);

    // The header avatar says what it does; the more menu has the profile before clearing.
    auto* avatar = pane->findChild<QAbstractButton*>("chat-header-avatar");
    ASSERT_NE(avatar, nullptr);
    EXPECT_EQ(avatar->toolTip(), QStringLiteral("查看好友资料"));
    auto* menu = pane->findChild<QMenu*>("chat-more-menu");
    ASSERT_NE(menu, nullptr);
    QStringList items;
    for (QAction* action : menu->actions()) {
        items.append(action->text());
    }
    // The order matters as well as the texts: the profile is later opened through the first action
    // of this menu.
    EXPECT_EQ(items, (QStringList{QStringLiteral("好友资料"), QStringLiteral("清空聊天记录")}));

    avatar->click();
    // The profile opens as a page of the content area, beside the rail and the list.
    QPointer<QWidget> dialog = waitForVisible<QWidget>(rig->screen.get(), "content-page");
    ASSERT_NE(dialog, nullptr);
    EXPECT_EQ(rig->screen->currentPage(), QStringLiteral("contact-profile"));
    EXPECT_TRUE(rig->screen->findChild<QWidget*>("desktop-content")->isAncestorOf(dialog));
    EXPECT_TRUE(rig->screen->findChild<QWidget*>("desktop-list-column")->isVisible());
    EXPECT_FALSE(pane->isVisible());
    auto* profile = loaded(dialog->findChild<ContactProfileScreen*>());
    ASSERT_FALSE(profile->hasFailed());

    EXPECT_EQ(labelText(profile, "contact-profile-name"), QStringLiteral("王小波"));
    EXPECT_EQ(profile->findChild<QWidget*>("contact-profile-avatar")->accessibleName(),
              QStringLiteral("王小波的头像"));
    const QString presence = labelText(profile, "contact-profile-presence");
    // Whether bob still counts as online depends on timing, so either form is accepted.
    EXPECT_TRUE(presence == QStringLiteral("在线") || presence.startsWith("最近活动"))
        << presence.toStdString();
    EXPECT_EQ(labelText(profile, "contact-profile-bio"), QStringLiteral("周末爱爬山"));
    EXPECT_EQ(labelText(profile, "contact-profile-username"), QStringLiteral("@bob_w"));
    auto* filesRow = profile->findChild<QAbstractButton*>("contact-profile-files");
    ASSERT_NE(filesRow, nullptr);
    EXPECT_EQ(filesRow->accessibleName(), QStringLiteral("聊天文件，1 个文件、图片或视频"));
    EXPECT_EQ(profile->findChild<QWidget*>("contact-profile-groups")->accessibleName(),
              QStringLiteral("共同群组，1 个共同群组"));
    // The row's object name ends in the group id. It reports two members, alice and bob, as carol
    // was not added.
    auto* groupRow =
        profile->findChild<QAbstractButton*>("contact-profile-group-" + group->groupId());
    ASSERT_NE(groupRow, nullptr);
    EXPECT_EQ(groupRow->accessibleName(), QStringLiteral("周末徒步，2 成员"));
    expectNamedButtons(dialog.data());
    spin(50);
    saveScreenshot(dialog.data(), QStringLiteral("contact-profile"));

    // Muting flips the button and says so; the view model keeps it.
    auto* mute = profile->findChild<QPushButton*>("contact-profile-mute");
    EXPECT_EQ(mute->text(), QStringLiteral("免打扰"));
    // Nothing is waited for after the click, so the view model, the button text and the notice
    // must all have changed by the time it returns.
    mute->click();
    EXPECT_TRUE(alice->model->isContactMuted(bob->id()));
    EXPECT_EQ(mute->text(), QStringLiteral("已免打扰"));
    EXPECT_EQ(currentTransientNotice(profile), QStringLiteral("已开启该好友的消息免打扰"));
    mute->click();
    EXPECT_FALSE(alice->model->isContactMuted(bob->id()));
    EXPECT_EQ(mute->text(), QStringLiteral("免打扰"));
    EXPECT_EQ(currentTransientNotice(profile), QStringLiteral("已关闭该好友的消息免打扰"));

    // A mutual group opens the view model's group; one it does not know opens nothing.
    groupRow->click();
    EXPECT_EQ(openedGroup, group->groupId());
    openedGroup.reset();
    // Called directly, since a group the view model does not know has no row to click.
    profile->openMutualGroup(QStringLiteral("no-such-group"));
    EXPECT_FALSE(openedGroup.has_value());

    // The chat files page: a tap hands over the whole attachment, keys included, so that it
    // is fetched and decrypted rather than opened as an address.
    filesRow->click();
    ContactFilesScreen* page = profile->filesScreen();
    ASSERT_NE(page, nullptr);
    ASSERT_TRUE(page->isVisible());
    EXPECT_EQ(labelText(page, "contact-page-title"), QStringLiteral("王小波的聊天文件"));
    ASSERT_EQ(page->model()->rowCount(), 1);
    const QModelIndex row = page->model()->index(0);
    // The send time is not known in advance, so it is read from the model. The row shows it as a
    // local date, which can differ from the UTC date around midnight.
    const QDateTime sentAt = page->model()->entryAt(0).sentAt();
    EXPECT_EQ(row.data(Qt::AccessibleTextRole).toString(),
              QStringLiteral("海边.png，对方发送 · ") +
                  sentAt.toLocalTime().toString(QStringLiteral("yyyy-MM-dd")));
    spin(30);
    saveScreenshot(dialog.data(), QStringLiteral("contact-files"));
    QTest::mouseClick(page->view()->viewport(), Qt::LeftButton, {},
                      page->view()->visualRect(row).center());
    ASSERT_TRUE(openedFile.has_value());
    EXPECT_EQ(openedFile->name(), QStringLiteral("海边.png"));
    EXPECT_TRUE(openedFile->encryption().has_value());
    // Compares with the model's own entry, so a handler that passed on only the name or the
    // address would fail here.
    EXPECT_EQ(*openedFile, *page->model()->entryAt(0).attachment());
    page->findChild<QAbstractButton*>("contact-page-back")->click();
    // Going back must leave no files page behind: the accessor returns null again.
    EXPECT_EQ(profile->filesScreen(), nullptr);

    // "发消息" returns to the conversation.
    profile->findChild<QPushButton*>("contact-profile-message")->click();
    ASSERT_TRUE(waitUntil([&] { return !dialog || !dialog->isVisible(); }));
    EXPECT_EQ(rig->screen->selectedConversation()->key(), QStringLiteral("contact-") + bob->id());

    // The title opens it too, and so does the menu.
    QTest::mouseClick(pane->findChild<QLabel*>("chat-title"), Qt::LeftButton);
    QWidget* shown = waitForVisible<QWidget>(rig->screen.get(), "content-page");
    ASSERT_NE(shown, nullptr);
    // The back arrow returns to the conversation, and so does Escape.
    shown->findChild<QAbstractButton*>("page-back")->click();
    // An empty page name means that no page covers the conversation.
    EXPECT_EQ(rig->screen->currentPage(), QString());
    EXPECT_TRUE(pane->isVisible());
    menu->actions().first()->trigger();
    shown = waitForVisible<QWidget>(rig->screen.get(), "content-page");
    ASSERT_NE(shown, nullptr);
    QTest::keyClick(rig->screen->currentPageWidget(), Qt::Key_Escape);
    EXPECT_EQ(rig->screen->currentPage(), QString());
    EXPECT_TRUE(pane->isVisible());

    // A group has no contact profile (its menu leads to the group's page instead).
    rig->screen->selectConversation(Conversation::group(*group));
    DesktopChatPane* groupPane = nullptr;
    // The contact's pane may still be found right after the selection, so the lookup is repeated
    // until a pane shows a group. The earlier pane and menu pointers are not used past this point.
    ASSERT_TRUE(waitUntil([&] {
        groupPane = rig->screen->findChild<DesktopChatPane*>();
        return groupPane && groupPane->conversation().type() == ConversationType::group;
    }));
    QStringList groupItems;
    for (QAction* action : groupPane->findChild<QMenu*>("chat-more-menu")->actions()) {
        groupItems.append(action->text());
    }
    EXPECT_EQ(groupItems,
              QStringList({QStringLiteral("群组信息"), QStringLiteral("清空聊天记录")}));
}

TEST_F(ContactScreensTest, AFailedLoadRetriesAndPullingDownReloads) {
    const ContactSummary bobContact = contactOf(*bob);
    const std::string profilePath = "/v1/contacts/" + bob->id().toStdString() + "/profile";
    // The fault has to be in place before the screen exists, because the screen loads without
    // being asked. With a count of 1 it answers one request under this path with 503, and the
    // retry gets through.
    ASSERT_EQ(
        http()
            .post("/admin/faults", {{"path_prefix", profilePath}, {"count", 1}, {"status", 503}})
            .status,
        200);
    // Lives on the stack and refers to alice's view model, so it is gone before TearDown releases
    // the account.
    ContactProfileScreen screen(*alice->model, bobContact, {});
    screen.resize(460, 640);
    screen.show();
    loaded(&screen);
    ASSERT_TRUE(screen.hasFailed());
    auto* failure = screen.findChild<QWidget*>("contact-profile-failure");
    ASSERT_TRUE(failure->isVisible());
    EXPECT_EQ(labelText(failure, "contact-profile-failure-text"),
              QStringLiteral("好友资料加载失败"));
    expectNamedButtons(&screen);

    // The click has to start loading before it returns; otherwise the wait below would end at once
    // on the old failure.
    screen.findChild<QPushButton*>("contact-profile-retry")->click();
    loaded(&screen);
    ASSERT_FALSE(screen.hasFailed());
    EXPECT_EQ(labelText(&screen, "contact-profile-username"), QStringLiteral("@bob_w"));

    // Pulling down at the top of the page loads the profile again.
    setUsername(*bob, "bob_new");
    auto* scroll = screen.findChild<QScrollArea*>("contact-profile-scroll");
    ASSERT_TRUE(scroll->isVisible());
    QWidget* viewport = scroll->viewport();
    const QPointF at(viewport->width() / 2.0, 20);
    // An angle delta of 120 is one notch of a common wheel, and positive means scrolling up. The
    // page is already at its top, so three notches, 360 in all, count as a pull.
    for (int notch = 0; notch < 3; ++notch) {
        QWheelEvent wheel(at, viewport->mapToGlobal(at), QPoint(), QPoint(0, 120), Qt::NoButton,
                          Qt::NoModifier, Qt::NoScrollPhase, false);
        QApplication::sendEvent(viewport, &wheel);
    }
    // sendEvent delivers directly, so loading must already be under way here. Without this check
    // the next wait could pass without any reload.
    EXPECT_TRUE(screen.isLoading());
    loaded(&screen);
    EXPECT_EQ(labelText(&screen, "contact-profile-username"), QStringLiteral("@bob_new"));

    // A contact with nothing set and nothing shared.
    ContactProfileScreen bare(*alice->model, contactOf(*carol), {});
    bare.resize(460, 640);
    bare.show();
    loaded(&bare);
    ASSERT_FALSE(bare.hasFailed());
    EXPECT_EQ(labelText(&bare, "contact-profile-username"), QStringLiteral("未设置用户名"));
    EXPECT_EQ(labelText(&bare, "contact-profile-bio"), QStringLiteral("暂无个人简介"));
    EXPECT_EQ(bare.findChild<QWidget*>("contact-profile-groups")->accessibleName(),
              QStringLiteral("共同群组，0 个共同群组"));
    bare.openFiles();
    ASSERT_NE(bare.filesScreen(), nullptr);
    auto* empty = bare.filesScreen()->findChild<QWidget*>("contact-files-empty");
    // The pointer is tested first, so a missing placeholder fails the assertion and is not
    // dereferenced.
    ASSERT_TRUE(empty && empty->isVisible());
    EXPECT_EQ(labelText(empty, "placeholder-title"), QStringLiteral("暂无聊天文件"));
}
