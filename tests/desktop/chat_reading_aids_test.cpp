// The workspace over two accounts on the development node: what opening a conversation puts
// in front of the user (the cursor in the composer, the draft left there).

#include "desktop/home_screen_rig.hpp"
#include "screens/chat/desktop_chat_pane.hpp"
#include "screens/chat/desktop_composer.hpp"
#include "screens/home/chat_list.hpp"
#include "screens/home/list_header.hpp"
#include "support/devnode_fixture.hpp"
#include "support/screenshot.hpp"

#include <QApplication>
#include <QLineEdit>
#include <QTest>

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
        ASSERT_TRUE(alice->connect());
        for (HomeAccount* friendOf : {bob.get(), carol.get()}) {
            ASSERT_TRUE(friendOf->connect());
            ASSERT_EQ(waitTask(friendOf->model->addFriend(alice->id())),
                      std::optional<bool>(false));
        }
        waitTask(alice->model->refreshContacts());
        ASSERT_EQ(alice->model->contacts().size(), 2);
    }
    void TearDown() override {
        rig.reset();
        carol.reset();
        bob.reset();
        alice.reset();
        DevnodeTest::TearDown();
    }
    void showWorkspace() {
        rig = std::make_unique<HomeScreenRig>(*alice);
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
