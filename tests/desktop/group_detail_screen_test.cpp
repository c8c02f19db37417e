// The group page over real view models against the development node: Alice owns a group
// where Bob is an admin and Carol a member; Dave is Alice's friend outside the group. Also
// the tiles of the group picture, measured on the rendered picture.

#include "common/avatar_image_cache.hpp"
#include "common/group_composite_avatar.hpp"
#include "common/mention_text.hpp"
#include "features/contacts/service_account.hpp"
#include "screens/chat/chat_forward_sheet.hpp"
#include "screens/chat/desktop_chat_pane.hpp"
#include "screens/groups/group_detail_screen.hpp"
#include "screens/groups/group_member_list.hpp"
#include "support/devnode_fixture.hpp"
#include "support/friends_rig.hpp"
#include "support/node_database.hpp"
#include "support/screenshot.hpp"
#include "widgets/transient_notice.hpp"

#include <QAbstractButton>
#include <QAccessible>
#include <QApplication>
#include <QDialog>
#include <QImage>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMenu>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QTest>
#include <QToolButton>
#include <QWheelEvent>
#include <nlohmann/json.hpp>

using namespace tav;
using namespace tav::test;

namespace {

// Drives the group page through its real widgets and checks each outcome on the page and, often,
// through another account's model refreshed from the node. The fixture builds the friends and the
// group, open() shows a page for one account and waits for its members, and small helpers click
// rows, pick sheet choices and read notices. A typical test clicks, waits for the notice, then
// waits for the reloaded state. Screens use the accounts' models, so they must go before the
// accounts. A second fixture checks the group picture's tile geometry without any node.
class GroupDetailScreenTest : public DevnodeTest {
protected:
    void SetUp() override {
        DevnodeTest::SetUp();
        // An ASSERT that fails in the base SetUp returns from that function only, so the failure
        // has to be checked here before node() is used.
        ASSERT_FALSE(HasFatalFailure());
        alice = std::make_unique<HomeAccount>(node().baseUrl(), 431);
        bob = std::make_unique<HomeAccount>(node().baseUrl(), 432);
        carol = std::make_unique<HomeAccount>(node().baseUrl(), 433);
        dave = std::make_unique<HomeAccount>(node().baseUrl(), 434);
        ASSERT_TRUE(connectFriends(*alice, {bob.get(), carol.get(), dave.get()}));
        ASSERT_EQ(alice->model->contacts().size(), 3);
        // Alice becomes the owner by creating the group. Dave is left out of the list on purpose,
        // so that the tests have a friend who can still be added.
        const auto created = waitTask(
            alice->model->createGroup(QStringLiteral("周末徒步"), {bob->id(), carol->id()}));
        ASSERT_TRUE(created);
        groupId = created->groupId();
        ASSERT_TRUE(waitTask(
            alice->model->manageGroupMember(groupId, QStringLiteral("promote_admin"), bob->id())));
        // Each model keeps its own list of groups. Without this refresh the lists of Bob and Carol
        // would lack the group, and Alice's would predate Bob's promotion, so open() would start
        // from missing or old data.
        for (HomeAccount* account : {alice.get(), bob.get(), carol.get()}) {
            waitTask(account->model->refreshGroups());
        }
    }
    void TearDown() override {
        // The order matters: the pages and the rig were built on references to the accounts'
        // models, so they are destroyed first, then the accounts, and the base class comes last.
        screens.clear();
        rig.reset();
        for (auto* account : {&alice, &bob, &carol, &dave}) {
            account->reset();
        }
        DevnodeTest::TearDown();
    }

    // Searches the list the model already holds and asks the node nothing. Call refreshGroups()
    // first when the change came from another account. The result is empty once the account is no
    // longer in the group.
    static std::optional<ChatGroup> listed(HomeAccount& account, const QString& id) {
        for (const ChatGroup& group : account.model->groups()) {
            if (group.groupId() == id) {
                return group;
            }
        }
        return std::nullopt;
    }
    // The group's page as `account` sees it, shown, with its members loaded.
    GroupDetailScreen* open(HomeAccount& account) {
        // The page starts from the role and settings of the account's last refresh, which is how a
        // test can show a page whose role is already out of date on the node.
        const auto group = listed(account, groupId);
        // EXPECT is used instead of ASSERT because a function that returns a value cannot contain
        // ASSERT; callers therefore check the returned pointer themselves.
        EXPECT_TRUE(group);
        if (!group) {
            return nullptr;
        }
        GroupDetailOptions options;
        options.returnToFirst = [this] {
            ++returns;
        };
        // Pages pile up here until TearDown, so several can be open in one test and screens.back()
        // is the latest. Being held by unique_ptr, a page keeps its address when the vector grows.
        screens.push_back(
            std::make_unique<GroupDetailScreen>(*account.model, *group, std::move(options)));
        GroupDetailScreen* screen = screens.back().get();
        screen->resize(560, 900);
        screen->show();
        EXPECT_TRUE(waitUntil([&] { return !screen->isLoadingMembers(); }));
        return screen;
    }
    // Finds what the list displays for an account, as opposed to member(), which reads the page's
    // own member data. The pointer leads into the model's rows, so look the row up again after a
    // reload instead of keeping it. Null means that no row has this key.
    static const PersonRow* row(GroupDetailScreen* screen, const QString& accountId) {
        for (const PersonRow& entry :
             static_cast<PersonListModel*>(screen->memberList()->model())->rows()) {
            if (entry.key == accountId) {
                return &entry;
            }
        }
        return nullptr;
    }
    // Returns a copy, so the value stays usable after the page reloads its members. An empty
    // result is how the tests see that someone has left or has not yet been added.
    static std::optional<ChatGroupMember> member(GroupDetailScreen* screen, const QString& id) {
        for (const ChatGroupMember& entry : screen->members()) {
            if (entry.accountId() == id) {
                return entry;
            }
        }
        return std::nullopt;
    }
    // Sends a real mouse click to the centre of the row, in viewport coordinates. A row that is
    // missing fails the test but returns only from this helper.
    static void clickRow(GroupDetailScreen* screen, const QString& accountId) {
        auto* list = static_cast<PersonListView*>(screen->memberList());
        const QModelIndex index = list->indexOf(accountId);
        ASSERT_TRUE(index.isValid());
        QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, list->visualRect(index).center());
    }
    // Chooses `code` in the visible sheet `sheetName`.
    static void choose(QWidget* root, const QString& sheetName, const QString& code) {
        auto* sheet = waitForVisible<QDialog>(root, sheetName);
        ASSERT_TRUE(sheet) << sheetName.toStdString();
        // Choices are named after their sheet: code "60" in "group-mute-durations" is the button
        // "group-mute-durations-60". A failed ASSERT leaves only this helper, which is why callers
        // wrap it in ASSERT_NO_FATAL_FAILURE.
        auto* choice = sheet->findChild<QAbstractButton*>(sheetName + QLatin1Char('-') + code);
        ASSERT_TRUE(choice) << code.toStdString();
        choice->click();
    }
    static bool notices(QWidget* screen, const QString& text) {
        // Compares the whole text of the notice on display. A notice may appear before the members
        // have been reloaded, so tests that depend on new member data wait for that separately.
        return waitUntil([&] { return currentTransientNotice(screen) == text; });
    }
    static QStringList choiceCodes(QDialog* sheet, const QString& prefix) {
        QStringList codes;
        // Strips the prefix and leaves out the cancel button, so
        // "group-member-actions-mute_member" becomes "mute_member". Codes keep the order in which
        // findChildren returns them, and callers compare that order too.
        for (QAbstractButton* button : sheet->findChildren<QAbstractButton*>()) {
            if (button->objectName().startsWith(prefix) &&
                !button->objectName().endsWith(QStringLiteral("-cancel"))) {
                codes.append(button->objectName().mid(prefix.size()));
            }
        }
        return codes;
    }
    // Every button a screen reader reaches under `root` has a name.
    static void expectNamedButtons(QWidget* root) {
        for (QAbstractButton* button : root->findChildren<QAbstractButton*>()) {
            // Hidden buttons are skipped because a screen reader does not reach them; call this
            // only once the widget is shown, or it checks nothing.
            if (!button->isVisible()) {
                continue;
            }
            QAccessibleInterface* access = QAccessible::queryAccessibleInterface(button);
            ASSERT_TRUE(access);
            EXPECT_FALSE(access->text(QAccessible::Name).isEmpty())
                << button->objectName().toStdString();
        }
    }
    // Keeps the screen up for a look with the accessibility tools when asked to.
    static void holdForInspection() {
        // An unset or non-numeric variable reads as 0, so ordinary runs do not pause here.
        if (const int ms = qEnvironmentVariableIntValue("TAVELIN_INSPECT_MS"); ms > 0) {
            spin(ms);
        }
    }
    // Sends each character as the text of a key press with key code 0, which lets Chinese names be
    // typed without a matching key. Unlike setText(), this goes through the field's own input
    // handling.
    static void type(QWidget* field, const QString& text) {
        field->setFocus();
        for (const QChar ch : text) {
            QKeyEvent press(QEvent::KeyPress, 0, Qt::NoModifier, QString(ch));
            QApplication::sendEvent(field, &press);
        }
    }

    std::unique_ptr<HomeAccount> alice, bob, carol, dave;
    QString groupId;
    std::vector<std::unique_ptr<GroupDetailScreen>> screens;
    std::unique_ptr<HomeScreenRig> rig;
    // Counts how often pages made by open() ask to go back to the first page. Pages opened through
    // the rig do not touch it.
    int returns = 0;
};

} // namespace

TEST_F(GroupDetailScreenTest, ManageShowsWhereTheRoleAllows) {
    struct Case {
        HomeAccount* viewer;
        QStringList managed; // account ids marked "管理"
        bool manager;
    };
    const Case cases[] = {
        {alice.get(), {bob->id(), carol->id()}, true}, // the owner manages admins too
        {bob.get(), {carol->id()}, true},              // an admin: neither the owner nor admins
        {carol.get(), {}, false},
    };
    for (const Case& test : cases) {
        SCOPED_TRACE(test.viewer->id().toStdString());
        GroupDetailScreen* screen = open(*test.viewer);
        ASSERT_TRUE(screen);
        ASSERT_EQ(screen->members().size(), 3);
        QStringList managed;
        for (const ChatGroupMember& entry : screen->members()) {
            const PersonRow* shown = row(screen, entry.accountId());
            ASSERT_TRUE(shown);
            if (shown->trailing == QStringLiteral("管理")) {
                managed.append(entry.accountId());
            }
        }
        // Both lists are sorted because only the set of managed accounts matters here, not the
        // order in which the page lists its members.
        managed.sort();
        QStringList expected = test.managed;
        expected.sort();
        EXPECT_EQ(managed, expected);
        EXPECT_EQ(screen->findChild<QWidget*>("group-detail-edit")->isVisible(), test.manager);
        EXPECT_EQ(screen->findChild<QWidget*>("group-action-manage")->isVisible(), test.manager);
        // Manage and search exclude each other: a manager sees the first, a plain member the
        // second.
        EXPECT_EQ(screen->findChild<QWidget*>("group-action-search")->isVisible(), !test.manager);
        EXPECT_EQ(screen->findChild<QLabel*>("group-detail-count")->text(),
                  QStringLiteral("3 成员 · ") +
                      groupRoleLabel(listed(*test.viewer, groupId)->role()));

        // A member the account may not manage opens nothing.
        clickRow(screen, alice->id());
        // Alice's row suits all three viewers: for her it is her own, for Bob it is the owner's,
        // and Carol manages nobody. Since nothing should open, there is no condition to wait for,
        // and a short spin gives a wrong sheet time to appear.
        spin(50);
        EXPECT_FALSE(screen->findChild<QDialog*>("group-member-actions"));
    }
}

TEST_F(GroupDetailScreenTest, TheProfileEditorSendsTheGroupAccountForTheOwnerOnly) {
    struct Case {
        HomeAccount* editor;
        QString name;
        bool accountEditable;
        QString accountLine;
        QString username; // what the node holds afterwards
    };
    const Case cases[] = {
        {bob.get(), QStringLiteral("周日徒步"), false, QStringLiteral("仅群主可修改"), QString()},
        {alice.get(), QStringLiteral("周末爬山"), true, QStringLiteral("4–32 位字母、数字或下划线"),
         QStringLiteral("hike_club")},
    };
    // The order of the cases matters. Bob goes first, while the group still has no account, so his
    // save can be seen to leave it unset; Alice then sets it on the same group, and her page is
    // the last one opened.
    for (const Case& test : cases) {
        SCOPED_TRACE(test.name.toStdString());
        GroupDetailScreen* screen = open(*test.editor);
        ASSERT_TRUE(screen);
        screen->findChild<QPushButton*>("group-detail-edit")->click();
        auto* editor = waitForVisible<QDialog>(screen, "group-profile-editor");
        ASSERT_TRUE(editor);
        auto* account = editor->findChild<QLineEdit*>("group-profile-username");
        EXPECT_EQ(account->isEnabled(), test.accountEditable);
        EXPECT_EQ(editor->findChild<QLabel*>("group-profile-username-hint")->text(),
                  test.accountLine);
        // Typed by hand even where the input is disabled: an admin's save must still leave
        // the account out.
        account->setText(QStringLiteral("@hike_club"));
        auto* name = editor->findChild<QLineEdit*>("group-profile-name");
        name->clear();
        // A blank name keeps the editor open.
        editor->findChild<QPushButton*>("group-profile-save")->click();
        EXPECT_TRUE(editor->isVisible());
        // The rejected blank save left the editor open, so the same field is filled in and saved
        // again.
        type(name, test.name);
        editor->findChild<QPushButton*>("group-profile-save")->click();
        ASSERT_TRUE(notices(screen, QStringLiteral("群设置已更新")));
        EXPECT_EQ(screen->group().name(), test.name);
        EXPECT_EQ(screen->findChild<QLabel*>("group-detail-name")->text(), test.name);
        // Carol's model took no part in the edit, so what it shows after a refresh came from the
        // node and not from the editor's local state.
        waitTask(carol->model->refreshGroups());
        EXPECT_EQ(listed(*carol, groupId)->name(), test.name);
        EXPECT_EQ(listed(*carol, groupId)->username(), test.username);
    }
    // The last page is Alice's. The account was typed as "@hike_club", the node holds "hike_club",
    // and the page puts the "@" back for display.
    GroupDetailScreen* owner = screens.back().get();
    EXPECT_EQ(owner->findChild<QLabel*>("group-detail-username")->text(),
              QStringLiteral("@hike_club"));
}

TEST_F(GroupDetailScreenTest, MemberActionsChangeTheNodeAndReloadTheMembers) {
    GroupDetailScreen* screen = open(*alice);
    ASSERT_TRUE(screen);
    // Layouts settle through posted events: let them run before the picture is taken.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::LayoutRequest);
    // Three members give a list exactly three rows high: the list grows with its content and
    // leaves the scrolling to the page around it.
    EXPECT_EQ(screen->memberList()->height(), 3 * PersonListView::kRowHeight);
    saveScreenshot(screen, QStringLiteral("group-detail"));
    expectNamedButtons(screen);
    holdForInspection();

    // Promote and demote, each offered only where it applies.
    clickRow(screen, carol->id());
    auto* sheet = waitForVisible<QDialog>(screen, "group-member-actions");
    ASSERT_TRUE(sheet);
    saveScreenshot(sheet, QStringLiteral("group-member-actions"));
    expectNamedButtons(sheet);
    holdForInspection();
    // The order of the codes is part of the check. Carol is a plain, unmuted member at this point,
    // so promotion and muting are offered, not their opposites.
    EXPECT_EQ(choiceCodes(sheet, QStringLiteral("group-member-actions-")),
              (QStringList{"promote_admin", "mute_member", "remove_member"}));
    ASSERT_NO_FATAL_FAILURE(
        choose(screen, QStringLiteral("group-member-actions"), QStringLiteral("promote_admin")));
    ASSERT_TRUE(notices(screen, QStringLiteral("已设为管理员")));
    // The subtitle changes only when the reloaded members arrive. Going on before that would open
    // the next sheet with the old role and still offer promote_admin.
    ASSERT_TRUE(waitUntil([&] { return row(screen, carol->id())->subtitle == u"管理员"; }));
    clickRow(screen, carol->id());
    sheet = waitForVisible<QDialog>(screen, "group-member-actions");
    ASSERT_TRUE(sheet);
    EXPECT_EQ(choiceCodes(sheet, QStringLiteral("group-member-actions-")),
              (QStringList{"demote_admin", "mute_member", "remove_member"}));
    ASSERT_NO_FATAL_FAILURE(
        choose(screen, QStringLiteral("group-member-actions"), QStringLiteral("demote_admin")));
    ASSERT_TRUE(notices(screen, QStringLiteral("已取消管理员")));
    ASSERT_TRUE(waitUntil([&] { return row(screen, carol->id())->subtitle == u"成员"; }));

    // Every mute duration reaches the node; each is lifted again.
    const struct {
        const char* code;
        const char* label;
        qint64 minutes;
    } durations[] = {{"10", "10 分钟", 10},
                     {"60", "1 小时", 60},
                     {"1440", "24 小时", 1440},
                     {"10080", "7 天", 10080},
                     {"43200", "30 天", 43200}};
    for (const auto& duration : durations) {
        SCOPED_TRACE(duration.label);
        // Taken before the click, so the node's start time cannot lie earlier. Together with the
        // current time read after the reload it brackets the end of the mute.
        const QDateTime before = QDateTime::currentDateTimeUtc();
        clickRow(screen, carol->id());
        ASSERT_NO_FATAL_FAILURE(
            choose(screen, QStringLiteral("group-member-actions"), QStringLiteral("mute_member")));
        auto* durationSheet = waitForVisible<QDialog>(screen, "group-mute-durations");
        ASSERT_TRUE(durationSheet);
        EXPECT_TRUE(durationSheet->findChild<QLabel*>()); // heading present
        ASSERT_NO_FATAL_FAILURE(choose(screen, QStringLiteral("group-mute-durations"),
                                       QString::fromLatin1(duration.code)));
        ASSERT_TRUE(notices(screen, QStringLiteral("已禁言") + QString::fromUtf8(duration.label)));
        // The member is tested for presence before isMuted() is read, and the wait is for the
        // reload, which may finish after the notice.
        ASSERT_TRUE(waitUntil([&] {
            const auto muted = member(screen, carol->id());
            return muted && muted->isMuted();
        }));
        const QDateTime until = *member(screen, carol->id())->mutedUntil();
        // Five seconds of slack are allowed on either side. For ten minutes the end must lie
        // between 595 seconds after the click was prepared and 605 seconds after this check.
        EXPECT_GE(until, before.addSecs(duration.minutes * 60 - 5));
        EXPECT_LE(until, QDateTime::currentDateTimeUtc().addSecs(duration.minutes * 60 + 5));
        // The row shows the end in local time and to the minute, so the expected text is converted
        // from the same value instead of being computed from the duration.
        EXPECT_EQ(row(screen, carol->id())->subtitle,
                  QStringLiteral("成员 · 禁言至 ") +
                      until.toLocalTime().toString(QStringLiteral("MM-dd HH:mm")));

        clickRow(screen, carol->id());
        sheet = waitForVisible<QDialog>(screen, "group-member-actions");
        ASSERT_TRUE(sheet);
        // While a mute runs, unmute_member takes the place of mute_member. Lifting it here also
        // returns Carol to the state the next duration starts from.
        EXPECT_EQ(choiceCodes(sheet, QStringLiteral("group-member-actions-")),
                  (QStringList{"promote_admin", "unmute_member", "remove_member"}));
        ASSERT_NO_FATAL_FAILURE(choose(screen, QStringLiteral("group-member-actions"),
                                       QStringLiteral("unmute_member")));
        ASSERT_TRUE(notices(screen, QStringLiteral("已解除禁言")));
        ASSERT_TRUE(waitUntil([&] { return !member(screen, carol->id())->isMuted(); }));
    }

    // Removing asks first; cancelling keeps the member.
    for (const bool confirm : {false, true}) {
        // The cancelled pass runs first because it leaves Carol in the group for the confirmed
        // one; the other way round there would be no row to click.
        clickRow(screen, carol->id());
        ASSERT_NO_FATAL_FAILURE(choose(screen, QStringLiteral("group-member-actions"),
                                       QStringLiteral("remove_member")));
        auto* question = waitForVisible<QDialog>(screen, "group-remove-confirm");
        ASSERT_TRUE(question);
        // The question is built from the member's displayed name, so it has to be composed while
        // Carol is still in the list.
        const QString asked = QStringLiteral("确定将 ") +
                              groupMemberName(*member(screen, carol->id())) +
                              QStringLiteral(" 移出群组吗？");
        bool found = false;
        for (QLabel* label : question->findChildren<QLabel*>()) {
            found = found || label->text() == asked;
        }
        EXPECT_TRUE(found);
        question
            ->findChild<QPushButton*>(confirm ? "group-remove-confirm-confirm"
                                              : "group-remove-confirm-cancel")
            ->click();
        if (confirm) {
            ASSERT_TRUE(notices(screen, QStringLiteral("成员已移出群组")));
            ASSERT_TRUE(waitUntil([&] { return !member(screen, carol->id()); }));
        } else {
            // After cancelling there is no event to wait for. The short spin gives a mistaken
            // request time to start, and isSaving() would then show it.
            spin(50);
            EXPECT_FALSE(screen->isSaving());
            EXPECT_TRUE(member(screen, carol->id()));
        }
    }

    // Adding offers the friends outside the group: Carol again and Dave.
    screen->findChild<QAbstractButton*>("group-action-add")->click();
    // The confirmed removal above is what makes Carol a candidate again. Bob is a friend too, but
    // he is still a member and must not be offered.
    auto* add = waitForVisible<QDialog>(screen, "group-add-member");
    ASSERT_TRUE(add);
    auto* candidates = add->findChild<PersonListView*>("group-add-member-list");
    QStringList offered;
    for (const PersonRow& entry : static_cast<PersonListModel*>(candidates->model())->rows()) {
        offered.append(entry.key);
        EXPECT_EQ(entry.subtitle, QStringLiteral("好友"));
    }
    offered.sort();
    QStringList expected{carol->id(), dave->id()};
    expected.sort();
    EXPECT_EQ(offered, expected);
    const QModelIndex daveRow = candidates->indexOf(dave->id());
    // One click on a candidate adds that person; no further confirmation is expected.
    QTest::mouseClick(candidates->viewport(), Qt::LeftButton, {},
                      candidates->visualRect(daveRow).center());
    ASSERT_TRUE(notices(screen, QStringLiteral("成员已加入群组")));
    ASSERT_TRUE(waitUntil([&] { return member(screen, dave->id()).has_value(); }));
    // The count is three again: three at the start, less Carol, plus Dave.
    EXPECT_EQ(screen->findChild<QLabel*>("group-members-title")->text(), QStringLiteral("成员 3"));
    QCoreApplication::sendPostedEvents(nullptr, QEvent::LayoutRequest);
    saveScreenshot(screen, QStringLiteral("group-detail-after-changes"));
}

// "设为管理员" reloads the members under the user's eyes: the page stays where it was scrolled.
TEST_F(GroupDetailScreenTest, AMemberActionKeepsTheScrollPosition) {
    GroupDetailScreen* screen = open(*alice);
    ASSERT_TRUE(screen);
    // open() makes the page 900 high. At 520 the content no longer fits, which gives the scroll
    // bar a range to test with.
    screen->resize(560, 520);
    spin(50);
    QScrollBar* bar = screen->findChild<QScrollArea*>("group-detail-scroll")->verticalScrollBar();
    // With no range the position would be 0 before and after, and the final comparison would pass
    // without proving anything.
    ASSERT_GT(bar->maximum(), 0);
    // The bottom is the most sensitive position: if the content shrinks even briefly during the
    // reload, the scroll bar clamps its value and the page jumps.
    bar->setValue(bar->maximum());
    const int scrolled = bar->value();
    clickRow(screen, carol->id());
    ASSERT_NO_FATAL_FAILURE(
        choose(screen, QStringLiteral("group-member-actions"), QStringLiteral("promote_admin")));
    ASSERT_TRUE(notices(screen, QStringLiteral("已设为管理员")));
    ASSERT_TRUE(waitUntil([&] { return row(screen, carol->id())->subtitle == u"管理员"; }));
    // Lets late layout work finish, so that a jump after the new subtitle appears is caught as
    // well.
    spin(50);
    EXPECT_EQ(bar->value(), scrolled);
}

// The page loads again from its refresh button and from a pull past its top: the group's new
// name and a member added elsewhere show without F5.
TEST_F(GroupDetailScreenTest, TheRefreshButtonAndAPullLoadThePageAgain) {
    GroupDetailScreen* screen = open(*carol);
    ASSERT_TRUE(screen);
    auto* refresh = screen->findChild<QToolButton*>("group-detail-refresh");
    ASSERT_TRUE(refresh);
    EXPECT_TRUE(refresh->isVisible());
    EXPECT_EQ(refresh->accessibleName(), QStringLiteral("刷新"));
    ASSERT_EQ(screen->members().size(), 3);

    // Only the name is set in this update. Alice sends it through her own model, so Carol's page
    // learns of it only by loading again.
    GroupUpdate rename;
    rename.name = QStringLiteral("周末登山");
    ASSERT_TRUE(waitTask(alice->model->updateGroupSettings(groupId, rename)));
    refresh->click();
    ASSERT_TRUE(waitUntil([&] {
        return screen->findChild<QLabel*>("group-detail-name")->text() ==
               QStringLiteral("周末登山");
    }));

    ASSERT_TRUE(waitTask(
        alice->model->manageGroupMember(groupId, QStringLiteral("add_member"), dave->id())));
    // The new name may show while the button's member load is still running. Waiting for that load
    // to end lets the pull start from an idle page.
    ASSERT_TRUE(waitUntil([&] { return !screen->isLoadingMembers(); }));
    // Three notches of the wheel at the top of the page.
    QWidget* viewport = screen->findChild<QScrollArea*>("group-detail-scroll")->viewport();
    for (int notch = 0; notch < 3; ++notch) {
        // An angle delta of +120 is one wheel step upwards. The page is already at its top, so the
        // steps cannot scroll and count as a pull instead.
        QWheelEvent wheel(QPointF(100, 100), viewport->mapToGlobal(QPointF(100, 100)), QPoint(),
                          QPoint(0, 120), Qt::NoButton, Qt::NoModifier, Qt::NoScrollPhase, false);
        QApplication::sendEvent(viewport, &wheel);
    }
    EXPECT_TRUE(waitUntil([&] { return member(screen, dave->id()).has_value(); }));
    saveScreenshot(screen, QStringLiteral("group-detail-refreshed"));
}

// The reserved service account can be among the contacts the node lists; neither "添加成员" nor
// the forward sheet offers it.
TEST_F(GroupDetailScreenTest, PickersLeaveOutTheServiceAccount) {
    HomeAccount service(node().baseUrl(), 435);
    ASSERT_TRUE(service.connect());
    // The name is what the account would be listed under, so the forward sheet can be searched for
    // it below.
    ASSERT_TRUE(waitTask(service.model->setProfileDisplayName(QStringLiteral("服务号"))));
    ASSERT_TRUE(waitTask(service.model->addFriend(alice->id())).has_value());
    const QString reserved = QString::fromLatin1(kServiceAccountId);
    // The account connects and befriends Alice under its ordinary id, then its id is rewritten
    // directly in the node's database. Exactly one account row must change, or the setup did not
    // take effect.
    ASSERT_EQ(nodeDatabaseChange(node().databasePath(),
                                 "UPDATE accounts SET account_id = ?2 WHERE account_id = ?1",
                                 service.id(), reserved),
              1);
    // Contact rows carry the id separately, so they are rewritten as well; at least one must
    // match, because Alice is now its friend.
    ASSERT_GT(nodeDatabaseChange(node().databasePath(),
                                 "UPDATE contacts SET contact_account_id = ?2 "
                                 "WHERE contact_account_id = ?1",
                                 service.id(), reserved),
              0);
    waitTask(alice->model->refreshContacts());
    // Bob, Carol, Dave and the service account make four. This proves that Alice's model really
    // lists the reserved id, without which the checks for its absence would mean nothing.
    ASSERT_EQ(alice->model->contacts().size(), 4);

    GroupDetailScreen* screen = open(*alice);
    ASSERT_TRUE(screen);
    screen->findChild<QAbstractButton*>("group-action-add")->click();
    auto* add = waitForVisible<QDialog>(screen, "group-add-member");
    ASSERT_TRUE(add);
    QStringList offered;
    for (const PersonRow& entry :
         static_cast<PersonListModel*>(
             add->findChild<PersonListView*>("group-add-member-list")->model())
             ->rows()) {
        offered.append(entry.key);
    }
    // Of the four contacts, Bob and Carol are already members and the service account is left out,
    // so only Dave remains.
    EXPECT_EQ(offered, QStringList{dave->id()});
    add->reject();

    ChatForwardSheet sheet(*alice->model, nullptr);
    auto* list = sheet.findChild<QListWidget*>("chat-forward-list");
    ASSERT_TRUE(list);
    QStringList labels;
    for (int row = 0; row < list->count(); ++row) {
        labels.append(list->item(row)->text());
    }
    EXPECT_FALSE(labels.contains(QStringLiteral("服务号"))) << labels.join(u',').toStdString();
    // The group's own name must be present, which shows that the list was filled and that the
    // missing label above is not just the result of an empty sheet.
    EXPECT_TRUE(labels.contains(QStringLiteral("周末徒步")));
}

TEST_F(GroupDetailScreenTest, TheOwnerLeavesFromTheChatPaneAndOwnershipPasses) {
    // The workspace's chat pane opens the page in the content area; leaving closes the page
    // again.
    rig = std::make_unique<HomeScreenRig>(*alice);
    rig->screen->show();
    // The conversation is built from the group in Alice's list, and the later check that it closes
    // depends on this selection.
    rig->screen->selectConversation(Conversation::group(*listed(*alice, groupId)));
    auto* pane = waitForVisible<DesktopChatPane>(rig->screen.get(), QStringLiteral("chat-pane"));
    ASSERT_TRUE(pane);
    auto* menu = pane->findChild<QMenu*>("chat-more-menu");
    ASSERT_TRUE(menu);
    QAction* detail = menu->findChild<QAction*>("chat-group-detail");
    ASSERT_TRUE(detail);
    // Triggering the action directly avoids opening the menu, whose popup would otherwise need
    // handling.
    detail->trigger();
    EXPECT_EQ(rig->screen->currentPage(), QStringLiteral("group-detail"));
    QWidget* page = rig->screen->currentPageWidget();
    ASSERT_TRUE(page);
    // The page has to sit inside the content area of the workspace and not in a window of its own.
    EXPECT_TRUE(rig->screen->findChild<QWidget*>("desktop-content")->isAncestorOf(page));
    auto* screen = qobject_cast<GroupDetailScreen*>(page);
    ASSERT_TRUE(screen);
    // Leaving destroys this page. The guarded pointer becomes null at that moment, whereas
    // `screen` would dangle and must not be used after the confirmation.
    QPointer<GroupDetailScreen> alive(screen);
    ASSERT_TRUE(waitUntil([&] { return !screen->isLoadingMembers(); }));

    screen->findChild<QPushButton*>("group-leave")->click();
    auto* question = waitForVisible<QDialog>(screen, "group-leave-confirm");
    ASSERT_TRUE(question);
    bool owned = false;
    for (QLabel* label : question->findChildren<QLabel*>()) {
        // The owner's question must say that ownership passes to someone else. The flag gathers
        // over all labels, since the dialog has no name for the text.
        owned =
            owned || label->text() ==
                         QStringLiteral("退出后，群主将自动转让给一名管理员或成员。确定退出吗？");
    }
    EXPECT_TRUE(owned);
    question->findChild<QPushButton*>("group-leave-confirm-confirm")->click();
    ASSERT_TRUE(waitUntil([&] { return rig->screen->currentPage().isEmpty(); }));
    EXPECT_EQ(currentTransientNotice(rig->screen.get()), QStringLiteral("已退出群组"));
    // Closing the page and deleting it are separate moments: currentPage() can already be empty
    // while the object still exists, so the deletion gets its own wait.
    ASSERT_TRUE(waitUntil([&] { return alive.isNull(); }));
    // No refresh comes before this check: leaving has to remove the group from Alice's own list by
    // itself.
    EXPECT_FALSE(listed(*alice, groupId));
    // The conversation of the group closes with it.
    EXPECT_TRUE(waitUntil([&] { return !rig->screen->selectedConversation(); }));

    // The admin who joined first owns the group now.
    waitTask(bob->model->refreshGroups());
    EXPECT_EQ(listed(*bob, groupId)->role(), QStringLiteral("owner"));

    // A plain member is asked in other words.
    GroupDetailScreen* carolScreen = open(*carol);
    ASSERT_TRUE(carolScreen);
    carolScreen->leaveGroup();
    question = waitForVisible<QDialog>(carolScreen, "group-leave-confirm");
    ASSERT_TRUE(question);
    bool plain = false;
    for (QLabel* label : question->findChildren<QLabel*>()) {
        plain = plain || label->text() == QStringLiteral("退出后将不再接收群消息。确定退出吗？");
    }
    EXPECT_TRUE(plain);
    question->findChild<QPushButton*>("group-leave-confirm-cancel")->click();
    spin(50);
    // Cancelling must not send the user back. The counter covers Carol's page here, because that
    // one was made by open() with the callback.
    EXPECT_EQ(returns, 0);
    // Asking the node again shows that she is still a member there, not merely in a list that was
    // never updated.
    waitTask(carol->model->refreshGroups());
    EXPECT_TRUE(listed(*carol, groupId));
}

TEST_F(GroupDetailScreenTest, RefusalsShowTheNodesMessageAndLeaveThePageAsItWas) {
    // Bob's page still shows him as admin after Alice took the role away: the node refuses.
    GroupDetailScreen* bobScreen = open(*bob);
    ASSERT_TRUE(bobScreen);
    // The role changes on the node only after Bob's page is open. His page keeps offering the
    // actions of an admin, so the request is really sent and the refusal comes from the node.
    ASSERT_TRUE(waitTask(
        alice->model->manageGroupMember(groupId, QStringLiteral("demote_admin"), bob->id())));
    clickRow(bobScreen, carol->id());
    ASSERT_NO_FATAL_FAILURE(
        choose(bobScreen, QStringLiteral("group-member-actions"), QStringLiteral("mute_member")));
    ASSERT_NO_FATAL_FAILURE(
        choose(bobScreen, QStringLiteral("group-mute-durations"), QStringLiteral("60")));
    ASSERT_TRUE(notices(bobScreen, QStringLiteral("只有群主或管理员可以管理成员")));
    EXPECT_FALSE(bobScreen->isSaving());
    // The page must not show the mute it asked for: Carol's state stays as loaded because the
    // request failed.
    EXPECT_FALSE(member(bobScreen, carol->id())->isMuted());

    // A settings change the node turns down keeps the switch where it was.
    GroupDetailScreen* aliceScreen = open(*alice);
    ASSERT_TRUE(aliceScreen);
    auto* visibility = aliceScreen->findChild<QAbstractButton*>("group-search-visibility");
    ASSERT_TRUE(visibility->isEnabled());
    ASSERT_FALSE(visibility->isChecked());
    // Makes the node answer a request under this path with status 503 and the given message. It is
    // armed after open() has finished loading the members, so that load cannot use it up.
    ASSERT_EQ(http()
                  .post("/admin/faults", {{"path_prefix", "/v1/groups/"},
                                          {"status", 503},
                                          {"body", {{"error", {{"message", "维护中"}}}}}})
                  .status,
              200);
    visibility->click();
    ASSERT_TRUE(notices(aliceScreen, QStringLiteral("维护中")));
    EXPECT_FALSE(visibility->isChecked());
    EXPECT_EQ(aliceScreen->findChild<QLabel*>("group-search-visibility-line")->text(),
              QStringLiteral("群组不会出现在公开搜索中"));
    // The same click now succeeds without the fault being cleared, so one fault serves a single
    // request. That is why it has to be armed again for the member load below.
    visibility->click();
    ASSERT_TRUE(notices(aliceScreen, QStringLiteral("群设置已更新")));
    EXPECT_TRUE(visibility->isChecked());
    EXPECT_EQ(aliceScreen->group().searchVisibility(), QStringLiteral("visible"));

    // A failed member load shows inline and "重试" loads again.
    ASSERT_EQ(http()
                  .post("/admin/faults", {{"path_prefix", "/v1/groups/"},
                                          {"status", 503},
                                          {"body", {{"error", {{"message", "维护中"}}}}}})
                  .status,
              200);
    // The load is awaited directly and its outcome comes from the widgets: unlike a refused
    // action, it shows its message in the page and not as a notice.
    waitTask(aliceScreen->reloadMembers());
    EXPECT_TRUE(aliceScreen->findChild<QWidget*>("group-members-error")->isVisible());
    EXPECT_EQ(aliceScreen->findChild<QLabel*>("group-members-error-text")->text(),
              QStringLiteral("维护中"));
    // The error takes the place of the list, so the list becoming visible again is the sign that
    // the retry has worked.
    EXPECT_FALSE(aliceScreen->memberList()->isVisible());
    aliceScreen->findChild<QPushButton*>("group-members-retry")->click();
    ASSERT_TRUE(waitUntil([&] { return aliceScreen->memberList()->isVisible(); }));
    // Bob lost his role earlier in this test but not his membership, so the reload still finds
    // three members.
    EXPECT_EQ(aliceScreen->members().size(), 3);
}

TEST_F(GroupDetailScreenTest, AnnouncementAndPolicyAreSentAndHandlesOpenTheirMember) {
    ASSERT_TRUE(waitTask(carol->model->setProfileDisplayName(QStringLiteral("Carol"))));
    // Name and username are set before the page opens, so its first member load already carries
    // them and no refresh is needed.
    ASSERT_EQ(http()
                  .post("/admin/account",
                        {{"account_id", carol->id().toStdString()}, {"username", "carol_k"}})
                  .status,
              200);
    GroupDetailScreen* screen = open(*alice);
    ASSERT_TRUE(screen);

    screen->findChild<QAbstractButton*>("group-announcement")->click();
    auto* editor = waitForVisible<QDialog>(screen, "group-announcement-editor");
    ASSERT_TRUE(editor);
    auto* input = editor->findChild<QPlainTextEdit*>("group-announcement-input");
    // Covers two rules at once: the blanks at both ends are dropped on saving while those inside
    // stay, and the handles are one known member in other letter case and one unknown name.
    input->setPlainText(QStringLiteral("  周六集合，找 @Carol_K 报名 @nobody_here  "));
    editor->findChild<QPushButton*>("group-announcement-save")->click();
    ASSERT_TRUE(notices(screen, QStringLiteral("群设置已更新")));
    EXPECT_EQ(screen->group().announcement(),
              QStringLiteral("周六集合，找 @Carol_K 报名 @nobody_here"));

    auto* text = screen->findChild<MentionText*>("group-announcement-text");
    ASSERT_TRUE(text);
    // The signal is emitted directly, which spares the test from finding the handle's position in
    // the text. For an unknown handle the notice is up at once, hence the check without a wait.
    emit text->mentionActivated(QStringLiteral("@nobody_here"));
    EXPECT_EQ(currentTransientNotice(screen), QStringLiteral("群成员 @nobody_here 暂无可查看资料"));
    // The username on the node is "carol_k", so the member is found regardless of letter case, and
    // the profile shows the stored spelling.
    emit text->mentionActivated(QStringLiteral("@Carol_K"));
    auto* profile = waitForVisible<QWidget>(screen, "group-member-profile");
    ASSERT_TRUE(profile);
    EXPECT_EQ(profile->findChild<QLabel*>("group-member-profile-name")->text(),
              QStringLiteral("Carol"));
    EXPECT_EQ(profile->findChild<QLabel*>("group-member-profile-username")->text(),
              QStringLiteral("@carol_k"));
    // Carol has not written a bio, so the profile shows a set phrase in its place.
    EXPECT_EQ(profile->findChild<QLabel*>("group-member-profile-bio")->text(),
              QStringLiteral("这个人还没有填写个人简介"));
    profile->findChild<QToolButton*>("group-member-profile-back")->click();
    EXPECT_TRUE(waitUntil([&] { return !profile->isVisible(); }));

    // The policy: the current one is marked; choosing it again sends nothing.
    screen->findChild<QAbstractButton*>("group-join-policy")->click();
    ASSERT_NO_FATAL_FAILURE(
        choose(screen, QStringLiteral("group-join-policy-sheet"), QStringLiteral("approval")));
    // The announcement produced this same text earlier, but the notice about the unknown handle
    // has replaced it since, so a match here belongs to the policy change.
    ASSERT_TRUE(notices(screen, QStringLiteral("群设置已更新")));
    EXPECT_EQ(screen->findChild<QLabel*>("group-join-policy-value")->text(),
              QStringLiteral("需要管理员审批"));
    waitTask(carol->model->refreshGroups());
    EXPECT_EQ(listed(*carol, groupId)->joinPolicy(), QStringLiteral("approval"));
}

// ---- The group picture ----

class GroupCompositeAvatarTest : public ::testing::Test {
protected:
    // Inactive members are put first, so a picture that merely took the head of the list would
    // pick the wrong ones. With one active and two inactive, only the third entry may get a tile.
    static QList<ChatGroupMember> members(int active, int inactive = 0) {
        QList<ChatGroupMember> list;
        for (int i = 0; i < inactive + active; ++i) {
            ChatGroupMember::Fields fields;
            // The index is written as forty hex digits padded with zeros, so every member gets a
            // distinct id; index 10 ends in "0a".
            fields.accountId = QStringLiteral("0x%1").arg(i, 40, 16, QLatin1Char('0'));
            fields.status = i < inactive ? QStringLiteral("left") : QStringLiteral("active");
            list.append(ChatGroupMember(fields));
        }
        return list;
    }
    // The horizontal runs of tile colour along row `y` of the picture rendered at `scale`.
    static QList<int> tileRuns(GroupCompositeAvatar& avatar, qreal scale, qreal y) {
        QImage image(avatar.size() * scale, QImage::Format_ARGB32_Premultiplied);
        // With the ratio set, the avatar still paints in its own units while the image holds more
        // pixels: size 86 at scale 6 gives 516 pixels across.
        image.setDevicePixelRatio(scale);
        // A new QImage has undefined contents, and leftover pixels could be mistaken for tile
        // colour.
        image.fill(Qt::transparent);
        avatar.render(&image);
        const QColor tile(0xD5, 0xDA, 0xD7);
        QList<int> runs;
        int run = 0;
        const int row = int(y * scale);
        for (int x = 0; x < image.width(); ++x) {
            const QColor pixel = image.pixelColor(x, row);
            // A difference of 2 per channel allows for rounding in the premultiplied format. Edge
            // pixels blended further towards the background fall outside it and end the run.
            if (qAbs(pixel.red() - tile.red()) <= 2 && qAbs(pixel.green() - tile.green()) <= 2 &&
                qAbs(pixel.blue() - tile.blue()) <= 2) {
                ++run;
            } else if (run > 0) {
                runs.append(run);
                run = 0;
            }
        }
        // A run that reaches the right edge has no differing pixel after it, so it is closed here.
        if (run > 0) {
            runs.append(run);
        }
        return runs;
    }

    // This fixture starts no node and connects nothing; the account only supplies the model that
    // the avatar's constructor requires.
    HomeAccount account{QStringLiteral("http://127.0.0.1:9"), 441};
    AvatarImageCache avatars;
};

TEST_F(GroupCompositeAvatarTest, TilesFollowTheColumnsAndKeepTheirFractionalSide) {
    struct Case {
        int size;
        int active;
        int inactive;
        QList<QRectF> first; // the first tile of each row
        int tiles;
    };
    // The side of a tile in three columns at size 86: two margins of 6 and two gaps of 3 leave 68,
    // divided by 3.
    const qreal third = 68.0 / 3;
    // Two columns at size 86 leave 86 - 12 - 3 = 71, so a side is 35.5 and the second row starts
    // at 6 + 35.5 + 3 = 44.5. With five members the two rows take about 48.33 in height, so they
    // start at about 18.83. The short row is just as wide and therefore has the same offset from
    // the left.
    const Case cases[] = {
        {86, 4, 0, {QRectF(6, 6, 35.5, 35.5), QRectF(6, 44.5, 35.5, 35.5)}, 4},
        {86,
         5,
         0,
         {QRectF(6, (86 - 2 * third - 3) / 2, third, third),
          // The short second row is centred.
          QRectF((86 - 2 * third - 3) / 2, (86 - 2 * third - 3) / 2 + third + 3, third, third)},
         5},
        {44, 1, 2, {QRectF(4, 4, 36, 36)}, 1},               // small: margin 4, gap 2
        {110, 12, 1, {QRectF(6, 6, 92.0 / 3, 92.0 / 3)}, 9}, // nine at most, inactive skipped
        {86, 0, 3, {}, 0},
    };
    for (const Case& test : cases) {
        SCOPED_TRACE(testing::Message() << test.size << "/" << test.active);
        GroupCompositeAvatar avatar(*account.model, QStringLiteral("g"), test.size, avatars,
                                    members(test.active, test.inactive));
        const QList<QRectF> rects = avatar.tileRects();
        // Has to stop the test on a mismatch, because the loop below indexes into the list.
        ASSERT_EQ(rects.size(), test.tiles);
        // One member fills a single column, two to four share two columns, and five or more use
        // three.
        const int columns = test.active < 2 ? 1 : test.active < 5 ? 2 : 3;
        for (int i = 0; i < test.first.size(); ++i) {
            // Tiles are listed row by row, so row i begins at i * columns; with five members the
            // second row begins at index 3.
            const QRectF& got = rects.at(i * columns);
            const QRectF& want = test.first.at(i);
            // The tight tolerance admits floating-point error only; a tile rounded to whole units
            // would fail.
            EXPECT_NEAR(got.x(), want.x(), 1e-9);
            EXPECT_NEAR(got.y(), want.y(), 1e-9);
            EXPECT_NEAR(got.width(), want.width(), 1e-9);
            EXPECT_NEAR(got.height(), want.height(), 1e-9);
        }
    }
}

TEST_F(GroupCompositeAvatarTest, TheRenderedTilesHaveTheirFractionalWidth) {
    // At six device pixels per point both 35.5 and 68/3 fall on whole pixels.
    struct Case {
        int active;
        QList<int> runs;
    };
    // At scale 6 a side of 35.5 is 213 pixels and 68/3 is 136. The gap of 3 is 18 pixels and
    // separates the runs, so the number of runs is also the number of tiles in the first row.
    const Case cases[] = {{4, {213, 213}}, {5, {136, 136, 136}}};
    for (const Case& test : cases) {
        SCOPED_TRACE(test.active);
        GroupCompositeAvatar avatar(*account.model, QStringLiteral("g"), 86, avatars,
                                    members(test.active));
        const QRectF first = avatar.tileRects().first();
        // A line through the top of the first row, above the person icons.
        EXPECT_EQ(tileRuns(avatar, 6, first.top() + 3), test.runs);
    }
}
