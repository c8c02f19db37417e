// The workspace's sections fit the smallest window the program opens at (980 × 640) as well as
// a large one: the window keeps the size it is given, the list and the content area keep a
// usable width, and no control is pushed out of its parent by a layout squeezed below its
// minimum. Run with TAVELIN_SCREENSHOT_DIR to keep a picture of each section at both sizes
// (with TAVELIN_TEST_THEME=dark for the dark theme).
#include "screens/chat/desktop_chat_pane.hpp"
#include "support/devnode_fixture.hpp"
#include "support/friends_rig.hpp"
#include "support/screenshot.hpp"

#include <QAbstractScrollArea>
#include <QTest>

using namespace tav;
using namespace tav::test;

namespace {

// Whether `widget` lies inside a scroll area's viewport, where a child larger than what
// shows is what scrolling is for.
bool scrolled(const QWidget* widget, const QWidget* top) {
    for (const QWidget* parent = widget->parentWidget(); parent && parent != top;
         parent = parent->parentWidget()) {
        if (const auto* area = qobject_cast<const QAbstractScrollArea*>(parent->parentWidget());
            area && area->viewport() == parent) {
            return true;
        }
    }
    return false;
}

// The visible widgets under `top` that reach outside their parent, by name and geometry.
QStringList overflowing(QWidget* top) {
    QStringList found;
    for (QWidget* widget : top->findChildren<QWidget*>()) {
        QWidget* parent = widget->parentWidget();
        if (!widget->isVisible() || widget->isWindow() || !parent || scrolled(widget, top)) {
            continue;
        }
        // A scroll area's own viewport and bars are placed by it.
        if (qobject_cast<QAbstractScrollArea*>(parent)) {
            continue;
        }
        const QRect inside = parent->rect().adjusted(-1, -1, 1, 1);
        if (!inside.contains(widget->geometry())) {
            const QRect g = widget->geometry();
            found << QStringLiteral("%1 (%2) in %3: %4,%5 %6x%7 of %8x%9")
                         .arg(widget->objectName(), widget->metaObject()->className(),
                              parent->objectName())
                         .arg(g.x())
                         .arg(g.y())
                         .arg(g.width())
                         .arg(g.height())
                         .arg(parent->width())
                         .arg(parent->height());
        }
    }
    return found;
}

} // namespace

class WorkspaceSizesTest : public DevnodeTest {
protected:
    void SetUp() override {
        DevnodeTest::SetUp();
        ASSERT_FALSE(HasFatalFailure());
        alice = std::make_unique<HomeAccount>(node().baseUrl(), 481);
        bob = std::make_unique<HomeAccount>(node().baseUrl(), 482);
        ASSERT_TRUE(connectFriends(*alice, {bob.get()}));
        ASSERT_TRUE(waitTask(bob->model->setProfileDisplayName(QStringLiteral("王小波"))));
        waitTask(alice->model->refreshContacts());
        ASSERT_TRUE(waitTask(bob->model->sendDirectMessage(
            alice->id(), QStringLiteral("周六早上八点在地铁站见，记得带水和外套。"))));
        waitTask(alice->model->refreshDirectMessages());
    }
    void TearDown() override {
        bob.reset();
        alice.reset();
        DevnodeTest::TearDown();
    }

    std::unique_ptr<HomeAccount> alice;
    std::unique_ptr<HomeAccount> bob;
};

TEST_F(WorkspaceSizesTest, EverySectionFitsTheSmallestAndALargeWindow) {
    std::optional<ContactSummary> friendOfAlice;
    for (const ContactSummary& contact : alice->model->contacts()) {
        if (contact.accountId() == bob->id()) {
            friendOfAlice = contact;
        }
    }
    ASSERT_TRUE(friendOfAlice.has_value());
    for (const QSize size : {QSize(980, 640), QSize(1600, 1000)}) {
        SCOPED_TRACE(size.width());
        HomeScreenRig rig(*alice);
        QWidget* screen = rig.screen.get();
        screen->resize(size);
        screen->show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(screen));

        struct Place {
            QString name;
            std::function<void()> open;
            bool list;
        };
        const std::vector<Place> places = {
            {QStringLiteral("chats"), [&] { rig.screen->selectSection(0); }, true},
            {QStringLiteral("chat"),
             [&] { rig.screen->selectConversation(Conversation::contact(*friendOfAlice)); }, true},
            {QStringLiteral("contacts"), [&] { rig.screen->selectSection(1); }, true},
            {QStringLiteral("discover"), [&] { rig.screen->selectSection(2); }, false},
            {QStringLiteral("profile"), [&] { rig.screen->selectSection(3); }, false},
        };
        for (const Place& place : places) {
            SCOPED_TRACE(place.name.toStdString());
            place.open();
            QCoreApplication::sendPostedEvents(nullptr, QEvent::LayoutRequest);
            spin(50);
            // The layouts' minimum fits: the window was not grown past the size it was given.
            EXPECT_EQ(screen->size(), size);
            EXPECT_LE(screen->minimumSizeHint().width(), 980);
            EXPECT_LE(screen->minimumSizeHint().height(), 640);
            auto* list = screen->findChild<QWidget*>("desktop-list-column");
            auto* content = screen->findChild<QWidget*>("desktop-content");
            ASSERT_TRUE(list && content);
            EXPECT_EQ(list->isVisible(), place.list);
            if (place.list) {
                EXPECT_GE(list->width(), 240);
            }
            EXPECT_GE(content->width(), 560);
            EXPECT_EQ(content->mapTo(screen, content->rect().bottomRight()).x(),
                      screen->width() - 1);
            const QStringList outside = overflowing(screen);
            EXPECT_TRUE(outside.isEmpty()) << outside.join(QStringLiteral("\n")).toStdString();
            saveScreenshot(screen, QStringLiteral("workspace-%1-%2x%3")
                                       .arg(place.name)
                                       .arg(size.width())
                                       .arg(size.height()));
        }
    }
}
