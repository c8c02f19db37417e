// The mention menu's entries: members in order, and one disabled line when nobody is there.

#include "common/avatar_image_cache.hpp"
#include "screens/chat/mention_menu.hpp"

#include <QAbstractItemModel>
#include <QListView>
#include <QSignalSpy>
#include <QTest>
#include <gtest/gtest.h>

using namespace tav;

TEST(MentionMenu, WithoutCandidatesOneDisabledLineAndNoChoice) {
    AvatarImageCache avatars;
    MentionMenu menu({}, avatars);
    QSignalSpy finished(&menu, &MentionMenu::finished);
    QAbstractItemModel* model = menu.view()->model();
    ASSERT_EQ(model->rowCount(), 1);
    EXPECT_EQ(model->index(0, 0).data().toString(), "暂无可提醒的群成员");
    EXPECT_FALSE(model->flags(model->index(0, 0)) & Qt::ItemIsEnabled);
    // Row 0 is the disabled line, not a member, so choosing it must leave the signal count at
    // zero.
    menu.choose(0);
    EXPECT_EQ(finished.count(), 0);
    // Closing without a choice still reports exactly once, with -1, so a listener gets an answer
    // either way.
    menu.show();
    menu.close();
    ASSERT_EQ(finished.count(), 1);
    EXPECT_EQ(finished.first().first().toInt(), -1);
}

TEST(MentionMenu, EnterChoosesTheCurrentEntryOnce) {
    AvatarImageCache avatars;
    // Entry 0 addresses everyone and carries an empty account id; Bob is entry 1.
    MentionMenu menu({{QString(), QStringLiteral("所有人"), QString(), true},
                      {QStringLiteral("0xb"), QStringLiteral("Bob"), QString(), false}},
                     avatars);
    QSignalSpy finished(&menu, &MentionMenu::finished);
    menu.show();
    // Down moves from entry 0 to entry 1, and Return chooses it.
    QTest::keyClick(menu.view(), Qt::Key_Down);
    QTest::keyClick(menu.view(), Qt::Key_Return);
    // One signal in all: the choice is not followed by a second report of -1.
    ASSERT_EQ(finished.count(), 1);
    EXPECT_EQ(finished.first().first().toInt(), 1);
}
