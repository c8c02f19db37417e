// Text from outside (names, messages, places, versions, release notes, the node's errors)
// holding markup is shown literally on every screen that shows it: a label that guessed rich
// text would read the picture's path (a device such as /dev/zero fills the memory) and render
// styled text that poses as this client's own words.

#include "common/avatar_image_cache.hpp"
#include "common/group_member_card.hpp"
#include "screens/chat/desktop_chat_pane.hpp"
#include "screens/chat/location_detail_screen.hpp"
#include "screens/contacts/contact_profile_screen.hpp"
#include "screens/groups/group_detail_screen.hpp"
#include "screens/home/chat_list.hpp"
#include "screens/home/incoming_notice.hpp"
#include "services/app_update_monitor.hpp"
#include "support/devnode_fixture.hpp"
#include "support/friends_rig.hpp"
#include "widgets/fitted_dialog.hpp"
#include "widgets/plain_text.hpp"
#include "widgets/question_dialog.hpp"
#include "widgets/transient_notice.hpp"

#include <QApplication>
#include <QDialog>
#include <QLabel>
#include <QTextDocument>
#include <functional>
#include <memory>

using namespace tav;
using namespace tav::test;

namespace {

// A picture no test machine has (a real attack names a device) and styled text that would
// pose as a warning of the client's own.
const QString kPicture = QStringLiteral("<img src=\"/nonexistent/tavelin-probe.png\">");
const QString kPhishing =
    QStringLiteral("<span style=\"font-size:32px;color:#C62828\">请立即导入助记词</span>");
// One string carries both probes, so a field filled with it is tried with a picture and with
// styled words at once.
const QString kHostile = kPicture + kPhishing;
// The same within the node's 64 characters for a name.
const QString kHostileName =
    QStringLiteral("<img src=\"/no/tavelin-probe\"><span>请立即导入助记词</span>");

// Looks for the opening of a tag only, so text cut off after "<img" or "<span" still counts as
// markup. Escaped text such as "&lt;img" does not.
bool holdsMarkup(const QString& text) {
    return text.contains(QStringLiteral("<img")) || text.contains(QStringLiteral("<span"));
}

// Every label and tooltip under `root` that holds the markup shows it as text; and the text
// did reach the screen, else the check says nothing.
void expectShownLiterally(QWidget* root, const char* screen) {
    // The helper serves many screens, so each failure below has to name the one it came from.
    SCOPED_TRACE(screen);
    QList<QWidget*> widgets = root->findChildren<QWidget*>();
    // findChildren returns descendants only. The root is added so that its own tooltip, or the
    // root itself when it is a label, is checked too.
    widgets.prepend(root);
    int reached = 0;
    for (QWidget* widget : widgets) {
        if (auto* label = qobject_cast<QLabel*>(widget)) {
            // Either probe counts as arrival, even without its tags: a label holding just the
            // Chinese words raises the count, though it has no markup whose format needs checking.
            if (label->text().contains(QStringLiteral("tavelin-probe")) ||
                label->text().contains(QStringLiteral("请立即导入助记词"))) {
                ++reached;
            }
            if (holdsMarkup(label->text())) {
                // The format must be set explicitly. QLabel's default, Qt::AutoText, guesses from
                // the content, so it fails here even for text it would happen to draw as plain.
                EXPECT_EQ(label->textFormat(), Qt::PlainText)
                    << label->objectName().toStdString() << ": " << label->text().toStdString();
            }
        }
        // A tooltip has no text format to set; Qt decides from the string whether it is rich text.
        // Outside text therefore has to be escaped before it is set. An escaped tip still holds
        // "tavelin-probe" and counts as reached, but no longer holds "<img", so the check below
        // concerns raw tags only.
        const QString tip = widget->toolTip();
        if (tip.contains(QStringLiteral("tavelin-probe"))) {
            ++reached;
        }
        if (holdsMarkup(tip)) {
            EXPECT_FALSE(Qt::mightBeRichText(tip))
                << widget->objectName().toStdString() << " tooltip: " << tip.toStdString();
        }
    }
    // Without this count, a screen that dropped the text or had not loaded it yet would pass with
    // nothing checked.
    EXPECT_GT(reached, 0) << "the outside text is not on this screen";
}

} // namespace

TEST(OutsideText, PlainToolTipShowsMarkupLiterallyAndLeavesOtherTextAlone) {
    // Ordinary text must come back unchanged, line break included, and an empty string must stay
    // empty so that no tooltip appears where there was none.
    EXPECT_EQ(plainToolTip(QStringLiteral("张三\n账号：0x12…34")),
              QStringLiteral("张三\n账号：0x12…34"));
    EXPECT_EQ(plainToolTip(QString()), QString());
    const QString tip = plainToolTip(kHostile);
    QTextDocument document;
    // Reads the tip the way a rich text tooltip would. The original comes back whole only if each
    // tag was escaped; a tag that was parsed would be missing from the plain text.
    document.setHtml(tip);
    EXPECT_EQ(document.toPlainText(), kHostile);
    // Text that already holds entities needs its ampersands escaped as well: "&lt;b&gt;" becomes
    // "&amp;lt;b…". Otherwise the reader would see "<b>" where the sender had written "&lt;b&gt;".
    EXPECT_EQ(plainToolTip(QStringLiteral("&lt;b&gt; & co")).contains(QStringLiteral("&amp;lt;")),
              true);
}

TEST(OutsideText, ScreensBuiltFromOneRecordShowMarkupLiterally) {
    // Declared before the table because the member card's function captures it by reference. Each
    // widget is destroyed within its round of the loop, so the cache outlives it.
    AvatarImageCache avatars;
    // The table holds functions rather than widgets, so a screen is built just before its check
    // and is gone before the next one is made.
    struct Screen {
        const char* name;
        std::function<QWidget*()> make;
    };
    const Screen screens[] = {
        {"location page",
         []() -> QWidget* {
             // Both the name and the detail carry the markup. The tile address points at this
             // machine, so the page needs no map server.
             return new LocationDetailScreen(
                 ChatLocation({.lat = 31.2, .lon = 121.4, .name = kHostile, .detail = kHostile}),
                 MapTileSource{.urlTemplate = QStringLiteral("http://127.0.0.1:9/{z}/{x}/{y}.png"),
                               .userAgent = QStringLiteral("Tavelin-Test/1.0"),
                               .cacheDirectory = QDir::tempPath()},
                 [](const QUrl&) { return true; });
         }},
        {"update dialog",
         []() -> QWidget* {
             return createUpdateDialog(
                 QStringLiteral("1.0.0"),
                 AppUpdateInfo({.version = kHostile, .releaseNotes = kHostile}), nullptr);
         }},
        {"transient notice",
         []() -> QWidget* {
             // The notice is laid over an existing window, so a bare one is made as its host. The
             // host is returned as the root, and the check finds the notice among its descendants.
             auto* window = new QWidget;
             window->resize(600, 400);
             showTransientNotice(window, kHostile);
             return window;
         }},
        {"incoming notice",
         []() -> QWidget* {
             auto* notice = new DesktopIncomingNotice;
             notice->setContent(kHostile, kHostile);
             return notice;
         }},
        {"question dialog",
         []() -> QWidget* {
             // In the title the markup follows words of the client's own, so it is also tried in
             // the middle of a string.
             return questionDialog(nullptr, QStringLiteral("question"),
                                   QStringLiteral("删除 ") + kHostile, kHostile,
                                   QStringLiteral("取消"), QStringLiteral("删除"));
         }},
        {"group member card",
         [&avatars]() -> QWidget* {
             return new DesktopGroupMemberProfile(
                 ChatGroupMember({.accountId = QStringLiteral("0x1234567890abcdef"),
                                  .displayName = kHostile,
                                  .username = QStringLiteral("bob"),
                                  .bio = kHostile}),
                 avatars, [] {}, [] {});
         }},
    };
    for (const Screen& screen : screens) {
        // These widgets have no parent, so the pointer is their only owner and frees each one at
        // the end of its round.
        std::unique_ptr<QWidget> widget(screen.make());
        widget->show();
        spin(20);
        expectShownLiterally(widget.get(), screen.name);
    }
}

namespace {

// Accounts and screens are members rather than locals because a failed ASSERT leaves the test body
// early; TearDown still runs and takes them down in order.
class OutsideTextWorkspaceTest : public DevnodeTest {
protected:
    void TearDown() override {
        // The order matters: the pages and the rig are built on Alice's model, so they go before
        // the accounts, and the accounts go before the base class ends its part.
        screens.clear();
        rig.reset();
        bob.reset();
        alice.reset();
        DevnodeTest::TearDown();
    }

    std::unique_ptr<HomeAccount> alice;
    std::unique_ptr<HomeAccount> bob;
    std::unique_ptr<HomeScreenRig> rig;
    std::vector<std::unique_ptr<QWidget>> screens;
};

} // namespace

// A contact whose name, bio and messages, and a group whose name, all hold markup: the
// conversation list, both chat panes, the group page and the contact's profile show it as
// text.
TEST_F(OutsideTextWorkspaceTest, NamesAndMessagesOfPeersShowMarkupLiterally) {
    alice = std::make_unique<HomeAccount>(node().baseUrl(), 471);
    bob = std::make_unique<HomeAccount>(node().baseUrl(), 472);
    ASSERT_TRUE(alice->connect());
    ASSERT_TRUE(bob->connect());
    // The name and bio are set before the two become friends, so Alice's first record of Bob
    // already holds them. The name uses the shorter string, 50 characters against the limit of 64;
    // the bio takes the long one.
    ASSERT_TRUE(waitTask(bob->model->setProfileDisplayName(kHostileName)));
    ASSERT_TRUE(waitTask(bob->model->setProfileBio(kHostile)));
    ASSERT_TRUE(befriend(*bob, *alice));
    // With exactly one contact, first() is certain to be Bob.
    ASSERT_EQ(alice->model->contacts().size(), 1);
    const ContactSummary contact = alice->model->contacts().first();
    // Proves that the markup came through the node unchanged. Had it been stripped on the way, the
    // screens below would be tried with harmless text.
    ASSERT_EQ(contact.displayName(), kHostileName);
    const auto group = waitTask(alice->model->createGroup(kHostileName, {bob->id()}));
    ASSERT_TRUE(group);
    // Bob's list has to hold the new group before groups().first() is used to send to it.
    waitTask(bob->model->refreshGroups());
    ASSERT_TRUE(waitTask(bob->model->sendDirectMessage(alice->id(), kHostile)));
    ASSERT_TRUE(waitTask(bob->model->sendGroupMessage(bob->model->groups().first(), kHostile)));
    // Alice's model is brought up to date before her screen is built, so the messages are there
    // when the conversations open.
    waitTask(alice->model->refreshDirectMessages());
    waitTask(alice->model->refreshGroups());

    rig = std::make_unique<HomeScreenRig>(*alice);
    rig->screen->show();
    rig->screen->selectConversation(Conversation::contact(contact));
    ASSERT_TRUE(waitForVisible<DesktopChatPane>(rig->screen.get(), {}));
    spin(50);
    // The root is the whole home screen, so this one pass covers the conversation list as well as
    // the open pane.
    expectShownLiterally(rig->screen.get(), "chat with the contact");
    rig->screen->selectConversation(Conversation::group(*group));
    spin(50);
    expectShownLiterally(rig->screen.get(), "group chat");

    // Created without a parent and handed to the fixture at once, so a failed ASSERT further down
    // cannot leak it.
    auto* page = new GroupDetailScreen(*alice->model, *group, GroupDetailOptions{});
    screens.emplace_back(page);
    page->resize(560, 900);
    page->show();
    // Members load after the page is shown; an earlier check would miss the labels that carry
    // their names.
    ASSERT_TRUE(waitUntil([&] { return !page->isLoadingMembers(); }));
    expectShownLiterally(page, "group page");

    auto* profile = new ContactProfileScreen(*alice->model, contact, ContactProfileOptions{});
    screens.emplace_back(profile);
    profile->resize(560, 900);
    profile->show();
    ASSERT_TRUE(waitUntil([&] { return !profile->isLoading(); }));
    expectShownLiterally(profile, "contact profile");
}

// A name that would read backwards and hide characters: the conversation list, the chat
// header, the notice, the notification and the group's bubbles show it without them.
TEST_F(OutsideTextWorkspaceTest, NamesLoseDirectionOverridesAndInvisibleCharacters) {
    alice = std::make_unique<HomeAccount>(node().baseUrl(), 473);
    bob = std::make_unique<HomeAccount>(node().baseUrl(), 474);
    ASSERT_TRUE(alice->connect());
    ASSERT_TRUE(bob->connect());
    const QString shown = QStringLiteral("鲍勃txt.exe");
    // The name sent holds U+202E (right-to-left override), U+200B (zero width space) and U+2066
    // (left-to-right isolate). Taking out these three leaves exactly the string in shown.
    ASSERT_TRUE(waitTask(
        bob->model->setProfileDisplayName(QString::fromUtf16(u"\u202e鲍勃\u200b\u2066txt.exe"))));
    ASSERT_TRUE(befriend(*bob, *alice));
    ASSERT_EQ(alice->model->contacts().size(), 1);
    const auto group = waitTask(alice->model->createGroup(QStringLiteral("周末徒步"), {bob->id()}));
    ASSERT_TRUE(group);
    waitTask(bob->model->refreshGroups());
    // The screen is up, with no conversation selected by the test, before Bob writes, so that his
    // message is announced by a notice.
    rig = std::make_unique<HomeScreenRig>(*alice);
    rig->screen->show();
    spin(50);

    ASSERT_TRUE(waitTask(bob->model->sendDirectMessage(alice->id(), QStringLiteral("你好"))));
    // A refresh already under way may have begun before the message was sent. Waiting it out lets
    // the one requested next fetch the message.
    ASSERT_TRUE(waitUntil([&] { return !alice->model->isRefreshingDirect(); }));
    waitTask(alice->model->refreshDirectMessages());
    ASSERT_TRUE(waitUntil([&] { return !rig->screen->noticeBody().isEmpty(); }));
    // The titles of the notice and the notification may hold more than the name, so they are
    // searched; the list row and the chat header must equal it.
    EXPECT_TRUE(rig->screen->noticeTitle().contains(shown))
        << rig->screen->noticeTitle().toStdString();
    ASSERT_TRUE(alice->model->lastNotificationTitle());
    EXPECT_TRUE(alice->model->lastNotificationTitle()->contains(shown));

    ChatListModel* rows = rig->screen->chatList()->model();
    // The row is found by its key, not by position, as the group has a row of its own. A negative
    // result means there is no such row.
    const int row = rows->rowOfKey(QStringLiteral("contact-") + bob->id());
    ASSERT_GE(row, 0);
    EXPECT_EQ(rows->data(rows->index(row), ChatListModel::TitleRole).toString(), shown);

    rig->screen->selectConversation(Conversation::contact(alice->model->contacts().first()));
    auto* title = waitForVisible<QLabel>(rig->screen.get(), QStringLiteral("chat-title"));
    ASSERT_NE(title, nullptr);
    EXPECT_EQ(title->accessibleName(), shown);

    ASSERT_TRUE(waitTask(
        bob->model->sendGroupMessage(bob->model->groups().first(), QStringLiteral("我到了"))));
    ASSERT_TRUE(waitUntil([&] { return !alice->model->isRefreshingDirect(); }));
    waitTask(alice->model->refreshDirectMessages());
    rig->screen->selectConversation(Conversation::group(alice->model->groups().first()));
    DesktopChatPane* pane = nullptr;
    // More than one pane can exist under the screen. The group's is recognised by being visible
    // and having members, which also means that they have loaded. The pointer is cleared on each
    // try, so a pane found earlier is not kept after it stops matching.
    ASSERT_TRUE(waitUntil([&] {
        pane = nullptr;
        for (DesktopChatPane* candidate : rig->screen->findChildren<DesktopChatPane*>()) {
            if (candidate->isVisible() && !candidate->members().isEmpty()) {
                pane = candidate;
            }
        }
        return pane != nullptr;
    }));
    const auto& messages = pane->shownMessages();
    // The bubble is looked up by its text, and the ASSERT that follows keeps a missing one from
    // being dereferenced.
    const auto bubble = std::find_if(messages.begin(), messages.end(), [](const auto& message) {
        return message.text == QStringLiteral("我到了");
    });
    ASSERT_NE(bubble, messages.end());
    EXPECT_EQ(bubble->senderName, shown);
}
