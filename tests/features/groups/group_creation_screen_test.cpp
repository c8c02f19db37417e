/*
 * Drives the two-step group dialog, contacts first and the name second, and reads the draft it
 * returns. The contact helpers build a small fixed list, and Parts gathers the child widgets by
 * object name so that the tests act on them as a user would. Ticks and typed text live in the
 * screen across both steps, so the long first test depends on the order of its actions. The draft
 * arrives through the task returned when the dialog opens.
 */
#include "data/wallet_identity.hpp"
#include "features/contacts/service_account.hpp"
#include "features/groups/group_creation_screen.hpp"
#include "support/async_test.hpp"
#include "support/screenshot.hpp"
#include "support/widget_wait.hpp"

#include <QAccessible>
#include <QApplication>
#include <QDialog>
#include <QInputMethodEvent>
#include <QLabel>
#include <QLineEdit>
#include <QListView>
#include <QPushButton>
#include <QTest>
#include <QToolButton>
#include <gtest/gtest.h>

using namespace tav;
using namespace tav::test;

namespace {

const QString kAnna = QStringLiteral("0x1111111111111111111111111111111111111111");
const QString kBlank = QStringLiteral("0x2222222222222222222222222222222222222222");
const QString kChen = QStringLiteral("0x3333333333333333333333333333333333333333");

ContactSummary contact(const QString& id, const QString& name) {
    return ContactSummary({.accountId = id, .displayName = name});
}

// The order fixes the row numbers used below: with the service account left out, Anna is row 0,
// the blank name row 1 and Chen row 2. Anna's padded name shows that names are trimmed for
// display.
QList<ContactSummary> someContacts() {
    return {contact(kAnna, QStringLiteral(" 安娜 ")),
            contact(QString::fromLatin1(kServiceAccountId), QStringLiteral("Tavelin 助手")),
            contact(kBlank, QStringLiteral("  ")), contact(kChen, QStringLiteral("陈晨"))};
}

// Plain pointers to children of the screen, valid as long as the screen lives. A child that is not
// found is null, and the test without contacts relies on that for the list.
struct Parts {
    GroupCreationScreen* screen;
    QListView* list;
    QLabel* title;
    QLabel* band;
    QPushButton* action;
    QToolButton* back;
    QLineEdit* name;
    QLabel* invite;
};

Parts partsOf(GroupCreationScreen* screen) {
    return {screen,
            screen->findChild<QListView*>("group-creation-contacts"),
            screen->findChild<QLabel*>("group-creation-title"),
            screen->findChild<QLabel*>("group-creation-band"),
            screen->findChild<QPushButton*>("group-creation-action"),
            screen->findChild<QToolButton*>("group-creation-back"),
            screen->findChild<QLineEdit*>("group-creation-name"),
            screen->findChild<QLabel*>("group-creation-invite")};
}

// Item views take mouse events on their viewport, and visualRect uses the viewport's coordinates,
// so the click goes there and not to the list itself. The row has to be scrolled into view.
void clickRow(QListView* list, int row) {
    const QRect rect = list->visualRect(list->model()->index(row, 0));
    QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, rect.center());
}

} // namespace

TEST(GroupCreation, TicksAreKeptAcrossTheTwoStepsAndMakeTheDraft) {
    QWidget host;
    host.resize(800, 700);
    host.show();
    auto creating = openGroupCreationDialog(&host, someContacts());
    auto* screen = waitForVisible<GroupCreationScreen>(&host, "group-creation-screen");
    ASSERT_TRUE(screen);
    // A desktop dialog around its content: three rows of contacts, not a phone-sized sheet.
    const QSize pickSize = screen->window()->size();
    EXPECT_EQ(pickSize.width(), 480);
    EXPECT_LT(pickSize.height(), 400);
    Parts p = partsOf(screen);
    ASSERT_TRUE(p.list);
    EXPECT_EQ(p.title->text(), QStringLiteral("选择联系人"));
    EXPECT_EQ(p.action->text(), QStringLiteral("下一步"));
    EXPECT_EQ(p.band->text(), QStringLiteral("请从通讯录选择成员"));

    // The service account is not offered; a blank name shows the compact address.
    QAbstractItemModel* model = p.list->model();
    // The checks and clicks below rely on these three rows, so the test stops here if the count
    // differs.
    ASSERT_EQ(model->rowCount(), 3);
    EXPECT_EQ(model->index(0, 0).data().toString(), QStringLiteral("安娜"));
    EXPECT_EQ(model->index(1, 0).data().toString(), compactWalletAddress(kBlank));
    EXPECT_EQ(model->index(2, 0).data().toString(), QStringLiteral("陈晨"));
    EXPECT_GE(p.list->visualRect(model->index(0, 0)).height(), 68);

    clickRow(p.list, 2);
    clickRow(p.list, 0);
    clickRow(p.list, 1);
    clickRow(p.list, 1); // ticked and unticked again
    EXPECT_EQ(p.band->text(), QStringLiteral("已选 2 人"));
    // Ids are listed in the order they were ticked, not by row: Chen at row 2 was clicked before
    // Anna at row 0. The blank contact was ticked and unticked, so it leaves no trace.
    EXPECT_EQ(screen->tickedIds(), QStringList({kChen, kAnna}));
    EXPECT_EQ(model->index(0, 0).data(Qt::AccessibleTextRole).toString(),
              QStringLiteral("安娜，已选择"));
    EXPECT_EQ(model->index(1, 0).data(Qt::AccessibleTextRole).toString(),
              compactWalletAddress(kBlank) + QStringLiteral("，未选择"));
    saveScreenshot(screen->window(), QStringLiteral("group_creation_members"));

    QTest::mouseClick(p.action, Qt::LeftButton);
    EXPECT_EQ(screen->step(), 2);
    EXPECT_EQ(p.title->text(), QStringLiteral("新建群组"));
    EXPECT_EQ(p.action->text(), QStringLiteral("创建"));
    EXPECT_EQ(p.invite->text(), QStringLiteral("将邀请 2 位联系人"));
    EXPECT_EQ(screen->window()->focusWidget(), p.name);
    // The name step is the field alone.
    EXPECT_EQ(screen->window()->width(), 480);
    EXPECT_LT(screen->window()->height(), pickSize.height());
    EXPECT_LT(screen->window()->height(), 260);
    // A name of nothing but spaces counts as empty. The button stays disabled, and Return must not
    // get round it.
    EXPECT_FALSE(p.action->isEnabled());
    QTest::keyClicks(p.name, QStringLiteral("   "));
    EXPECT_FALSE(p.action->isEnabled());
    QTest::keyClick(p.name, Qt::Key_Return);
    EXPECT_EQ(screen->step(), 2);

    // Back to the contacts: the ticks are still there; one more is added.
    QTest::mouseClick(p.back, Qt::LeftButton);
    EXPECT_EQ(screen->step(), 1);
    EXPECT_EQ(p.band->text(), QStringLiteral("已选 2 人"));
    EXPECT_EQ(model->index(2, 0).data(Qt::CheckStateRole).toInt(), Qt::Checked);
    // Space toggles the current row, so the row is made current first. This covers ticking by
    // keyboard next to the mouse clicks above.
    p.list->setCurrentIndex(model->index(1, 0));
    QTest::keyClick(p.list, Qt::Key_Space);
    EXPECT_EQ(p.band->text(), QStringLiteral("已选 3 人"));

    QTest::mouseClick(p.action, Qt::LeftButton);
    // Removes the three spaces typed on the first visit to this step, which were kept while the
    // contacts were shown.
    p.name->clear();
    // Chinese arrives through the input method.
    QInputMethodEvent typed;
    typed.setCommitString(QStringLiteral("  周末爬山小分队 "));
    QApplication::sendEvent(p.name, &typed);
    EXPECT_TRUE(p.action->isEnabled());
    EXPECT_EQ(p.invite->text(), QStringLiteral("将邀请 3 位联系人"));
    // The cross-fade ends and leaves the new step alone.
    auto* fade = screen->findChild<QLabel*>("group-creation-fade");
    ASSERT_TRUE(fade);
    // Waits for the fade to finish, so the screenshot does not catch both steps blended together.
    EXPECT_TRUE(waitUntil([&] { return !fade->isVisible(); }, 2000));
    saveScreenshot(screen->window(), QStringLiteral("group_creation_name"));
    QTest::keyClick(p.name, Qt::Key_Return);

    const auto draft = waitTask(std::move(creating));
    ASSERT_TRUE(draft);
    EXPECT_EQ(draft->name, QStringLiteral("周末爬山小分队"));
    // The blank contact comes last because it was ticked on the second visit, although its row
    // lies between the other two. The name has lost its outer spaces.
    EXPECT_EQ(draft->memberIds, QStringList({kChen, kAnna, kBlank}));
}

// Without contacts the screen shows a message in place of the list, yet the name step can still be
// reached, for a group with no one else in it.
TEST(GroupCreation, BackFromTheFirstStepLeavesWithoutADraft) {
    QWidget host;
    host.show();
    auto creating = openGroupCreationDialog(&host, {});
    auto* screen = waitForVisible<GroupCreationScreen>(&host, "group-creation-screen");
    ASSERT_TRUE(screen);
    Parts p = partsOf(screen);
    EXPECT_FALSE(p.list);
    auto* empty = screen->findChild<QLabel*>("group-creation-empty");
    ASSERT_TRUE(empty);
    EXPECT_EQ(empty->text(), QStringLiteral("通讯录暂无可选联系人"));
    QTest::mouseClick(p.action, Qt::LeftButton);
    EXPECT_EQ(p.invite->text(), QStringLiteral("群内只有你自己"));
    // Two clicks: the first goes from the name step to the contacts, the second closes the dialog
    // and leaves the task without a draft.
    QTest::mouseClick(p.back, Qt::LeftButton);
    QTest::mouseClick(p.back, Qt::LeftButton);
    EXPECT_FALSE(waitTask(std::move(creating)));
}

TEST(GroupCreation, EveryControlAndRowIsNamedForScreenReaders) {
    // Built directly, without the dialog, so the window has to be exposed before visibility can be
    // checked.
    GroupCreationScreen screen(someContacts());
    screen.resize(680, 640);
    screen.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&screen));
    for (QWidget* control : screen.findChildren<QWidget*>()) {
        if (control->isVisible() && control->focusPolicy() != Qt::NoFocus) {
            QAccessibleInterface* face = QAccessible::queryAccessibleInterface(control);
            ASSERT_TRUE(face);
            EXPECT_FALSE(face->text(QAccessible::Name).isEmpty())
                << control->metaObject()->className() << " " << control->objectName().toStdString();
        }
    }
    auto* list = screen.findChild<QListView*>("group-creation-contacts");
    QAccessibleInterface* face = QAccessible::queryAccessibleInterface(list);
    ASSERT_TRUE(face);
    QStringList rows;
    // Accessible children of the list stand for its rows, and a row's name has to carry the tick
    // state as well as the contact's name.
    for (int i = 0; i < face->childCount(); ++i) {
        rows.append(face->child(i)->text(QAccessible::Name));
    }
    EXPECT_TRUE(rows.contains(QStringLiteral("安娜，未选择")));
    EXPECT_TRUE(rows.contains(QStringLiteral("陈晨，未选择")));
}
