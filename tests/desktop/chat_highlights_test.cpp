// Highlights in the bubbles of a group on the development node: mentions of members, of
// everyone and of the user, and the matches of the chat search with the keys that walk them.

#include "core/theme.hpp"
#include "screens/chat/desktop_chat_pane.hpp"
#include "screens/chat/message_list_view.hpp"
#include "support/devnode_fixture.hpp"
#include "support/friends_rig.hpp"
#include "support/screenshot.hpp"

#include <QAccessible>
#include <QApplication>
#include <QClipboard>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QTest>
#include <QToolButton>

using namespace tav;
using namespace tav::test;

namespace tav {
void PrintTo(const TextMarkSpan& span, std::ostream* out) {
    *out << "{" << span.start << ", " << span.length << ", " << int(span.kind) << "}";
}
} // namespace tav

namespace {

// The index of the message whose text is `text`, -1 when none.
int indexOf(const MessageListView* list, const QString& text) {
    for (int i = 0; i < list->count(); ++i) {
        if (list->message(i).text == text) {
            return i;
        }
    }
    return -1;
}

// Pixels of `rect` in `image` within a small distance of `colour`.
int pixelsNear(const QImage& image, const QRect& rect, const QColor& colour) {
    int found = 0;
    const QRect inside = rect.intersected(image.rect());
    for (int y = inside.top(); y <= inside.bottom(); ++y) {
        for (int x = inside.left(); x <= inside.right(); ++x) {
            const QColor pixel = image.pixelColor(x, y);
            if (std::abs(pixel.red() - colour.red()) + std::abs(pixel.green() - colour.green()) +
                    std::abs(pixel.blue() - colour.blue()) <=
                12) {
                ++found;
            }
        }
    }
    return found;
}

class ChatHighlightsTest : public DevnodeTest {
protected:
    void SetUp() override {
        DevnodeTest::SetUp();
        ASSERT_FALSE(HasFatalFailure());
        alice = std::make_unique<HomeAccount>(node().baseUrl(), 611);
        bob = std::make_unique<HomeAccount>(node().baseUrl(), 612);
        carol = std::make_unique<HomeAccount>(node().baseUrl(), 613);
        ASSERT_TRUE(connectFriends(*alice, {bob.get(), carol.get()}));
        ASSERT_TRUE(waitTask(alice->model->setProfileDisplayName(QStringLiteral("阿林"))));
        ASSERT_TRUE(waitTask(bob->model->setProfileDisplayName(QStringLiteral("Bob Lee"))));
        ASSERT_TRUE(waitTask(carol->model->setProfileDisplayName(QStringLiteral("Carol"))));
        waitTask(alice->model->refreshContacts());
        const std::optional<ChatGroup> made = waitTask(
            alice->model->createGroup(QStringLiteral("周末爬山"), {bob->id(), carol->id()}));
        ASSERT_TRUE(made);
        group = *made;
        waitTask(bob->model->refreshGroups());
        waitTask(carol->model->refreshGroups());
        ASSERT_FALSE(bob->model->groups().isEmpty());
        ASSERT_FALSE(carol->model->groups().isEmpty());
    }
    void TearDown() override {
        rig.reset();
        carol.reset();
        bob.reset();
        alice.reset();
        DevnodeTest::TearDown();
    }
    bool send(HomeAccount& from, const QString& text) {
        for (const ChatGroup& listed : from.model->groups()) {
            if (listed.groupId() == group->groupId()) {
                return waitTask(from.model->sendGroupMessage(listed, text));
            }
        }
        return false;
    }
    // Bob's workspace with the group open, its members loaded and `messages` shown.
    DesktopChatPane* openAsBob(int messages) {
        waitTask(bob->model->refreshDirectMessages());
        rig = std::make_unique<HomeScreenRig>(*bob);
        rig->screen->resize(1000, 640);
        rig->screen->show();
        rig->screen->activateWindow();
        if (!QTest::qWaitForWindowActive(rig->screen.get())) {
            ADD_FAILURE() << "no active window";
            return nullptr;
        }
        rig->screen->selectConversation(Conversation::group(bob->model->groups().first()));
        DesktopChatPane* pane = rig->screen->findChild<DesktopChatPane*>();
        if (!pane || !waitUntil([&] {
                return pane->members().size() == 3 && pane->messageList()->count() == messages;
            })) {
            ADD_FAILURE() << "the group did not open with its members and messages";
            return nullptr;
        }
        return pane;
    }
    QImage shot(MessageListView* list) {
        spin(30);
        return list->viewport()->grab().toImage();
    }

    std::unique_ptr<HomeAccount> alice;
    std::unique_ptr<HomeAccount> bob;
    std::unique_ptr<HomeAccount> carol;
    std::optional<ChatGroup> group;
    std::unique_ptr<HomeScreenRig> rig;
};

} // namespace

// In Bob's window: "@所有人" and "@Bob Lee" from Alice mention him and stand out on a solid
// chip, "@Carol" is a member's mention in the accent colour; Bob's own "@阿林" is a member's
// mention too. A link and an emoji on the same line stay as they were, and the text (copied,
// read) stays the text.
TEST_F(ChatHighlightsTest, MentionsOfMembersEveryoneAndTheUserAreHighlightedApart) {
    const QString withLink = QStringLiteral("@Carol 记得带 https://example.com/map 😀 "
                                            "地图，@Bob Lee 也是");
    const QString toEveryone = QStringLiteral("@所有人 明早七点集合");
    const QString own = QStringLiteral("@阿林 收到，@Bobby 不是谁");
    ASSERT_TRUE(send(*alice, toEveryone));
    ASSERT_TRUE(send(*alice, withLink));
    ASSERT_TRUE(send(*bob, own));
    DesktopChatPane* pane = openAsBob(3);
    ASSERT_TRUE(pane);
    MessageListView* list = pane->messageList();
    const int first = indexOf(list, toEveryone);
    const int linked = indexOf(list, withLink);
    const int mine = indexOf(list, own);
    ASSERT_TRUE(first >= 0 && linked >= 0 && mine >= 0);

    using K = TextMarkKind;
    EXPECT_EQ(list->textMarks(first), (QList<TextMarkSpan>{{0, 4, K::mentionOfUser}}));
    EXPECT_EQ(list->textMarks(linked),
              (QList<TextMarkSpan>{{0, 6, K::mention},
                                   {withLink.indexOf(u'，') + 1, 8, K::mentionOfUser}}));
    // Written by the user: no mention of the user; "@Bobby" is nobody.
    EXPECT_EQ(list->textMarks(mine), (QList<TextMarkSpan>{{0, 3, K::mention}}));
    saveScreenshot(rig->screen.get(), QStringLiteral("chat-group-mentions"));

    const VornTheme& theme = VornTheme::current();
    const QImage image = shot(list);
    const QRect everyone = list->textMarkRect(first, 0);
    ASSERT_FALSE(everyone.isEmpty());
    EXPECT_GT(pixelsNear(image, everyone, theme.mentionSelfFill), everyone.width());
    const QRect ofBob = list->textMarkRect(linked, 1);
    ASSERT_FALSE(ofBob.isEmpty());
    EXPECT_GT(pixelsNear(image, ofBob, theme.mentionSelfFill), ofBob.width());
    const QRect ofCarol = list->textMarkRect(linked, 0);
    ASSERT_FALSE(ofCarol.isEmpty());
    // A member's mention: its letters in the mention colour, on no solid chip.
    EXPECT_GT(pixelsNear(image, ofCarol, theme.mentionText), 3);
    const qreal tint = theme.mentionFill.alphaF();
    const QColor bubble = theme.otherBubble;
    const QColor onBubble =
        QColor::fromRgbF(bubble.redF() * (1 - tint) + theme.mentionFill.redF() * tint,
                         bubble.greenF() * (1 - tint) + theme.mentionFill.greenF() * tint,
                         bubble.blueF() * (1 - tint) + theme.mentionFill.blueF() * tint);
    EXPECT_GT(pixelsNear(image, ofCarol, onBubble), ofCarol.width());
    // The plain words after "@Carol" keep the text's colour.
    const QRect plain(ofCarol.right() + 8, ofCarol.top(), 30, ofCarol.height());
    EXPECT_EQ(pixelsNear(image, plain, theme.mentionText), 0);
    EXPECT_GT(pixelsNear(image, plain, theme.messageText), 3);
    // The link of the same line is still a link, found where the text has it.
    EXPECT_FALSE(list->linkRect(linked, 0).isEmpty());

    list->runContextAction(linked, QStringLiteral("copy"));
    EXPECT_EQ(QGuiApplication::clipboard()->text(), withLink);
    EXPECT_TRUE(list->accessibleText(linked).endsWith(withLink));
}

// The search's matches are marked in the bubbles, the one it is on apart and in view. It
// starts at the newest; Up and Enter go back, Down and Shift+Enter forward, and past either
// end it comes round to the other. The screen reader hears where it is.
TEST_F(ChatHighlightsTest, SearchMatchesAreMarkedAndTheKeysWalkThem) {
    const int matches = 6;
    for (int i = 0; i < matches; ++i) {
        ASSERT_TRUE(send(i % 2 ? *alice : *carol,
                         QStringLiteral("第 %1 条：周末的路线图我们再商量一下，看看大家什么时候"
                                        "方便，顺便把集合地点也定了。Let's meet at eight. ")
                                 .arg(i + 1)
                                 .repeated(3) +
                             QStringLiteral("路线")));
        ASSERT_TRUE(send(*carol, QStringLiteral("无关 %1").arg(i)));
    }
    DesktopChatPane* pane = openAsBob(2 * matches);
    ASSERT_TRUE(pane);
    MessageListView* list = pane->messageList();
    // Everything arrived unread: the divider stands above the first message, but not among
    // search results.
    EXPECT_FALSE(list->newMessagesDividerRect().isEmpty());
    pane->openSearch();
    QLineEdit* field = pane->searchField();
    QKeyEvent typed(QEvent::KeyPress, Qt::Key_unknown, Qt::NoModifier, QStringLiteral("路线"));
    QApplication::sendEvent(field, &typed);
    ASSERT_EQ(list->count(), matches);
    EXPECT_EQ(pane->searchCount()->text(), QStringLiteral("找到 6 条"));
    EXPECT_TRUE(list->newMessagesDividerRect().isEmpty());

    // Where the search is: the message, its place from the newest, its marks, in view.
    const auto expectAt = [&](int index, const QString& position) {
        SCOPED_TRACE(position.toStdString());
        EXPECT_EQ(list->searchCurrentId(), list->message(index).id);
        EXPECT_EQ(pane->searchPosition()->text(), position);
        EXPECT_TRUE(pane->searchPosition()->isVisible());
        EXPECT_TRUE(list->viewport()->rect().intersects(list->itemRect(index)));
        for (int i = 0; i < list->count(); ++i) {
            const QList<TextMarkSpan> marks = list->textMarks(i);
            ASSERT_EQ(marks.size(), 4) << i; // three times in the text, once at its end
            for (const TextMarkSpan& mark : marks) {
                EXPECT_EQ(mark.kind, i == index ? TextMarkKind::currentSearchMatch
                                                : TextMarkKind::searchMatch);
                EXPECT_EQ(list->message(i).text.mid(mark.start, mark.length),
                          QStringLiteral("路线"));
            }
        }
        EXPECT_TRUE(field->accessibleDescription().startsWith(QStringLiteral("第 ") + position +
                                                              QStringLiteral(" 条：")));
        EXPECT_TRUE(field->accessibleDescription().endsWith(list->message(index).text));
        EXPECT_TRUE(field->hasFocus() || !field->window()->isActiveWindow());
    };
    expectAt(5, QStringLiteral("1/6"));
    const VornTheme& theme = VornTheme::current();
    {
        const QImage image = shot(list);
        const QRect current = list->textMarkRect(5, 0);
        EXPECT_GT(pixelsNear(image, current, theme.searchCurrentFill), current.width());
        const QRect other = list->textMarkRect(4, 3);
        if (list->viewport()->rect().contains(other)) {
            EXPECT_GT(pixelsNear(image, other, theme.searchMatchFill), other.width());
            EXPECT_EQ(pixelsNear(image, other, theme.searchCurrentFill), 0);
        }
    }

    struct Step {
        int key;
        Qt::KeyboardModifiers modifiers;
        int index;
        const char* position;
    };
    const Step steps[] = {
        {Qt::Key_Up, Qt::NoModifier, 4, "2/6"},
        {Qt::Key_Return, Qt::NoModifier, 3, "3/6"},
        {Qt::Key_Enter, Qt::KeypadModifier, 2, "4/6"},
        {Qt::Key_Return, Qt::ShiftModifier, 3, "3/6"},
        {Qt::Key_Down, Qt::NoModifier, 4, "2/6"},
        {Qt::Key_Down, Qt::NoModifier, 5, "1/6"},
        {Qt::Key_Down, Qt::NoModifier, 0, "6/6"}, // round from the newest to the oldest
        {Qt::Key_Up, Qt::NoModifier, 5, "1/6"},   // and back
    };
    for (const Step& step : steps) {
        QKeyEvent press(QEvent::KeyPress, step.key, step.modifiers,
                        step.key == Qt::Key_Return || step.key == Qt::Key_Enter
                            ? QStringLiteral("\r")
                            : QString());
        QApplication::sendEvent(field, &press);
        expectAt(step.index, QString::fromLatin1(step.position));
        if (step.index == 0) {
            saveScreenshot(rig->screen.get(), QStringLiteral("chat-search-walk"));
            const QImage image = shot(list);
            const QRect current = list->textMarkRect(0, 0);
            EXPECT_GT(pixelsNear(image, current, theme.searchCurrentFill), current.width());
        }
    }
    EXPECT_EQ(field->text(), QStringLiteral("路线"));

    // A narrower search keeps its place while that still matches; none hides the place.
    QTest::keyClick(field, Qt::Key_Up);
    const QString on = list->searchCurrentId();
    field->setText(QStringLiteral("路"));
    EXPECT_EQ(list->searchCurrentId(), on);
    field->setText(QStringLiteral("不存在"));
    EXPECT_TRUE(list->searchCurrentId().isEmpty());
    EXPECT_FALSE(pane->searchPosition()->isVisible());
    EXPECT_TRUE(field->accessibleDescription().isEmpty());

    // Closing the search takes the marks away.
    field->setText(QStringLiteral("路线"));
    QTest::keyClick(field, Qt::Key_Escape);
    ASSERT_EQ(list->count(), 2 * matches);
    EXPECT_FALSE(list->newMessagesDividerRect().isEmpty());
    for (int i = 0; i < list->count(); ++i) {
        EXPECT_TRUE(list->textMarks(i).isEmpty()) << i;
    }

    // Every control of the search bar has a name for the screen reader.
    pane->openSearch();
    field->setText(QStringLiteral("路线"));
    auto* clear = pane->findChild<QToolButton*>(QStringLiteral("chat-search-clear"));
    ASSERT_TRUE(clear && clear->isVisible());
    for (QAbstractButton* button : pane->findChild<QWidget*>(QStringLiteral("chat-search-bar"))
                                       ->findChildren<QAbstractButton*>()) {
        QAccessibleInterface* reader = QAccessible::queryAccessibleInterface(button);
        ASSERT_TRUE(reader);
        EXPECT_FALSE(reader->text(QAccessible::Name).isEmpty())
            << button->objectName().toStdString();
    }
}
