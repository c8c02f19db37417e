// The window on the desktop: title and tray with the unread total, the tray menu, closing
// into the tray, and the remembered size and place.

#include "shell/desktop_shell.hpp"
#include "support/screenshot.hpp"
#include "support/widget_wait.hpp"

#include <QAction>
#include <QFile>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QMainWindow>
#include <QMenu>
#include <QScreen>
#include <QSystemTrayIcon>
#include <QTemporaryDir>
#include <gtest/gtest.h>

using namespace tav;
using namespace tav::test;

namespace {

// Shared by the placement table and makeWindow(); the 980 and 640 in the expected rectangles below
// come from here.
const QSize kMinimum(980, 640);

// The caller owns the window while the shell gets a raw pointer, so the tests declare the window
// first and the shell is destroyed before it. 1200x760 lies above the minimum in both directions,
// so the minimum does not change the starting size.
std::unique_ptr<QMainWindow> makeWindow() {
    auto window = std::make_unique<QMainWindow>();
    window->setMinimumSize(kMinimum);
    window->resize(1200, 760);
    return window;
}

} // namespace

TEST(DesktopShell, ARememberedWindowIsPlacedOnAScreenThereIsNow) {
    // The two areas meet at x = 1920 and differ in size, so an expected rectangle shows which of
    // them the window was fitted to.
    const QRect left(0, 0, 1920, 1050);
    const QRect right(1920, 0, 1280, 770);
    const struct {
        const char* what;
        QRect remembered;
        QList<QRect> screens;
        // Empty means there is no place to go back to: either nothing was remembered, or the
        // rectangle touches no present screen, as x = 2000 does when the left one ends at 1920.
        std::optional<QRect> placed;
    } cases[] = {
        {"fits where it was", {100, 80, 1200, 760}, {left}, QRect(100, 80, 1200, 760)},
        {"on the second screen", {2000, 10, 1000, 700}, {left, right}, QRect(2000, 10, 1000, 700)},
        {"the second screen is gone", {2000, 10, 1000, 700}, {left}, std::nullopt},
        {"below the minimum", {50, 50, 300, 200}, {left}, QRect(50, 50, 980, 640)},
        {"larger than its screen", {1920, 0, 2000, 1200}, {left, right}, QRect(1920, 0, 1280, 770)},
        {"hanging off the edge", {1500, 900, 1000, 700}, {left}, QRect(920, 350, 1000, 700)},
        {"mostly on the right one",
         {1800, 100, 1000, 600},
         {left, right},
         QRect(1920, 100, 1000, 640)},
        {"a screen below the minimum",
         {0, 0, 1200, 760},
         {QRect(0, 0, 800, 600)},
         QRect(0, 0, 980, 640)},
        {"nothing remembered", {}, {left}, std::nullopt},
    };
    // The result is raised to the minimum, cut to the screen and then moved inside it. Hanging off
    // the edge: x becomes 1920 - 1000 = 920 and y becomes 1050 - 700 = 350. Mostly on the right:
    // 120 of the 1000 pixels lie left of 1920 and 880 right of it, so the right screen is chosen,
    // x moves to 1920 and the height grows from 600 to 640. On an 800x600 screen the minimum wins
    // over the screen, giving 980x640.
    for (const auto& k : cases) {
        SCOPED_TRACE(k.what);
        EXPECT_EQ(placeRememberedWindow(k.remembered, kMinimum, k.screens), k.placed);
    }
}

TEST(DesktopShell, TitleAndTrayCarryTheUnreadTotal) {
    // Zero and a negative count both give the bare title, and 120 is written out in full rather
    // than capped.
    const struct {
        int unread;
        QString title;
    } titles[] = {{0, "Tavelin"}, {3, "Tavelin (3)"}, {120, "Tavelin (120)"}, {-1, "Tavelin"}};
    for (const auto& k : titles) {
        EXPECT_EQ(windowTitleWithUnread(k.unread), k.title);
    }

    QTemporaryDir dir;
    auto window = makeWindow();
    DesktopShell shell(window.get(), dir.path());
    EXPECT_EQ(DesktopShell::instance(), &shell);
    EXPECT_EQ(window->windowTitle(), "Tavelin");
    // QIcon has no comparison of its own, so the icons are compared as 64 pixel images. The one
    // taken before any unread message is the reference that must come back, pixel for pixel, once
    // the total is zero again.
    const QImage none = shell.trayIcon()->icon().pixmap(64).toImage();
    shell.setUnreadTotal(3);
    EXPECT_EQ(window->windowTitle(), "Tavelin (3)");
    EXPECT_TRUE(shell.trayIcon()->toolTip().contains("3"));
    const QImage three = shell.trayIcon()->icon().pixmap(64).toImage();
    EXPECT_NE(three, none);
    shell.setUnreadTotal(0);
    EXPECT_EQ(window->windowTitle(), "Tavelin");
    EXPECT_EQ(shell.trayIcon()->icon().pixmap(64).toImage(), none);
    EXPECT_EQ(shell.trayIcon()->contextMenu(), shell.trayMenu());
    // Only the two ends of the menu are fixed here, so entries may be added between them without
    // touching this test.
    EXPECT_EQ(shell.trayMenu()->actions().first(), shell.openAction());
    EXPECT_EQ(shell.trayMenu()->actions().last(), shell.quitAction());

    QWidget strip;
    auto* row = new QHBoxLayout(&strip);
    // This part checks nothing and only makes a picture of the icon with no number, one digit and
    // three digits. The labels become children of the strip through its layout and are deleted
    // with it.
    for (const int unread : {0, 3, 120}) {
        auto* label = new QLabel;
        label->setPixmap(DesktopShell::trayIconFor(unread).pixmap(64));
        row->addWidget(label);
    }
    saveScreenshot(&strip, "tray-icons");
}

TEST(DesktopShell, ClosingKeepsTheProgramOnlyWhenAskedAndThereIsATray) {
    // The window refuses to close in one row out of four, where both conditions hold. Without a
    // tray, keeping the program running would leave no icon to bring the window back with.
    const struct {
        bool keep;
        bool trayAvailable;
        bool closes;
    } cases[] = {
        {false, true, true}, {false, false, true}, {true, true, false}, {true, false, true}};
    for (const auto& k : cases) {
        SCOPED_TRACE(testing::Message() << "keep " << k.keep << " tray " << k.trayAvailable);
        QTemporaryDir dir;
        auto window = makeWindow();
        DesktopShell shell(window.get(), dir.path());
        // Replaces the question to the system, so the result does not depend on whether the test
        // machine has a tray. The lambda holds a reference to the loop variable, which is fine
        // because the shell dies in the same pass.
        shell.setTrayAvailable([&] { return k.trayAvailable; });
        shell.setKeepInTray(k.keep);
        window->show();
        EXPECT_EQ(window->close(), k.closes);
        // close() returns false when the close event is ignored, and Qt then leaves the window
        // showing. The shell therefore has to hide it itself in the kept case.
        EXPECT_FALSE(window->isVisible());
        // The tray's "open" brings it back either way.
        shell.openAction()->trigger();
        EXPECT_TRUE(window->isVisible());
    }
}

TEST(DesktopShell, KeepingInTheTrayIsOffUntilTurnedOnAndRemembered) {
    QTemporaryDir dir;
    {
        auto window = makeWindow();
        DesktopShell shell(window.get(), dir.path());
        EXPECT_FALSE(shell.keepInTray());
        // The shell and its window are gone at the end of this block, so the second shell can
        // learn the value only from the directory.
        shell.setKeepInTray(true);
    }
    auto window = makeWindow();
    DesktopShell shell(window.get(), dir.path());
    EXPECT_TRUE(shell.keepInTray());
    // Both bits are masked together, so read access for either the group or others is enough to
    // fail.
    EXPECT_EQ(QFile(dir.filePath("settings/desktop.json")).permissions() &
                  (QFile::ReadGroup | QFile::ReadOther),
              0);
}

TEST(DesktopShell, TheWindowComesBackAsItWasLeft) {
    QTemporaryDir dir;
    const QRect available = QGuiApplication::primaryScreen()->availableGeometry();
    // Built from the real screen so that the rectangle fits wherever the test runs; otherwise
    // restoring would move or shrink it and the comparison would fail.
    const QRect placed(available.topLeft() + QPoint(20, 30), QSize(400, 300));
    {
        auto window = std::make_unique<QMainWindow>();
        // The minimum must stay below 400x300, or the window would be enlarged and never have the
        // geometry compared later.
        window->setMinimumSize(200, 150);
        DesktopShell shell(window.get(), dir.path());
        window->setGeometry(placed);
        window->show();
        window->close();
    }
    {
        auto window = std::make_unique<QMainWindow>();
        window->setMinimumSize(200, 150);
        DesktopShell shell(window.get(), dir.path());
        ASSERT_TRUE(shell.rememberedWindow().has_value());
        shell.restoreWindow();
        EXPECT_EQ(window->geometry(), placed);
        EXPECT_FALSE(window->windowState() & Qt::WindowMaximized);
        window->show();
        // Maximising comes on top of the restored rectangle, so two things have to survive this
        // close: the maximised state and the normal geometry underneath it.
        window->showMaximized();
        window->close();
    }
    auto window = std::make_unique<QMainWindow>();
    window->setMinimumSize(200, 150);
    DesktopShell shell(window.get(), dir.path());
    shell.restoreWindow();
    EXPECT_TRUE(window->windowState() & Qt::WindowMaximized);
    // The size to come back to from maximised is the one it had before.
    EXPECT_EQ(shell.rememberedWindow()->geometry, placed);
}

TEST(DesktopShell, UnreadableSettingsAreTheDefaults) {
    // Three ways to be bad: no JSON at all, JSON that is not an object, and an object whose fields
    // have a wrong type or a negative width. The last must not yield a window with some fields
    // filled in.
    for (const QByteArray& content :
         {QByteArray("not json"), QByteArray("[1,2]"),
          QByteArray(R"({"keepInTray":"yes","window":{"x":1,"y":2,"width":-5,"height":9}})")}) {
        SCOPED_TRACE(content.toStdString());
        QTemporaryDir dir;
        // QFile::open creates no parent directories, and the file has to be in place before the
        // shell is constructed.
        QDir().mkpath(dir.filePath("settings"));
        QFile file(dir.filePath("settings/desktop.json"));
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(content);
        file.close();
        auto window = makeWindow();
        DesktopShell shell(window.get(), dir.path());
        EXPECT_FALSE(shell.keepInTray());
        EXPECT_FALSE(shell.rememberedWindow().has_value());
        // Turning the setting on replaces the bad file with a good one.
        shell.setKeepInTray(true);
        // The first shell is still alive when the second one reads, so the setting has to be
        // written when it is changed, not when the shell is destroyed.
        auto again = makeWindow();
        DesktopShell reread(again.get(), dir.path());
        EXPECT_TRUE(reread.keepInTray());
    }
}

// A first start has no place to come back to: the window takes its default size in the middle
// of the primary screen, and no more of it than the screen holds.
TEST(DesktopShell, AFirstStartKeepsTheWindowOnThePrimaryScreen) {
    const QRect screen = QGuiApplication::primaryScreen()->availableGeometry();
    // Half the screen must merely be centred; the second size is 400 wider and 300 higher than the
    // screen and must be cut down first. The small minimum of 100x100 leaves room for that.
    for (const QSize& size : {screen.size() / 2, screen.size() + QSize(400, 300)}) {
        SCOPED_TRACE(size.width());
        QTemporaryDir dir;
        QMainWindow window;
        window.setMinimumSize(100, 100);
        window.resize(size);
        DesktopShell shell(&window, dir.path());
        ASSERT_FALSE(shell.rememberedWindow().has_value());
        shell.restoreWindow();
        EXPECT_TRUE(screen.contains(window.geometry()))
            << window.geometry().x() << "," << window.geometry().y() << " "
            << window.geometry().width() << "x" << window.geometry().height();
        EXPECT_EQ(window.geometry().center(), screen.center());
    }
}
