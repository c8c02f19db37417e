// The frame of the call windows: moved by its background, resized by its edges when it may
// be, never below its least size.

#include "screens/calls/call_window.hpp"

#include <QApplication>
#include <QMouseEvent>
#include <QVBoxLayout>
#include <gtest/gtest.h>

namespace tav {
namespace {

void send(QWidget* window, QEvent::Type type, QPoint local, Qt::MouseButtons buttons) {
    const QPointF global = window->mapToGlobal(QPointF(local));
    QMouseEvent event(type, QPointF(local), global,
                      type == QEvent::MouseMove ? Qt::NoButton : Qt::LeftButton, buttons,
                      Qt::NoModifier);
    QApplication::sendEvent(window, &event);
}

// Presses at `from` in the window and lets go `by` further.
void drag(QWidget* window, QPoint from, QPoint by) {
    send(window, QEvent::MouseButtonPress, from, Qt::LeftButton);
    send(window, QEvent::MouseMove, from + by, Qt::LeftButton);
    send(window, QEvent::MouseButtonRelease, from + by, Qt::NoButton);
}

TEST(CallWindow, MovesByItsBackgroundAndAResizableOneTakesItsSizeFromItsEdges) {
    struct Case {
        const char* what;
        bool resizable;
        QPoint from;
        QPoint by;
        QRect after;
    };
    // The window starts at (100, 100), 300 × 400, and is at least 200 × 250.
    const Case cases[] = {
        {"the background moves it", true, {150, 200}, {30, -20}, {130, 80, 300, 400}},
        {"the right edge widens it", true, {298, 200}, {40, 0}, {100, 100, 340, 400}},
        {"the left edge keeps its right side", true, {1, 200}, {-30, 0}, {70, 100, 330, 400}},
        {"the top edge keeps its bottom", true, {150, 2}, {0, 20}, {100, 120, 300, 380}},
        {"the corner takes both", true, {297, 397}, {10, 20}, {100, 100, 310, 420}},
        {"never below its least size", true, {150, 398}, {0, -300}, {100, 100, 300, 250}},
        {"the left edge stops there too", true, {1, 200}, {250, 0}, {200, 100, 200, 400}},
        {"a fixed one moves by its edge", false, {298, 200}, {40, 0}, {140, 100, 300, 400}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        CallWindow window(CallLook::dark());
        window.setMinimumSize(200, 250);
        window.setResizable(c.resizable);
        window.setGeometry(100, 100, 300, 400);
        window.show();
        drag(&window, c.from, c.by);
        EXPECT_EQ(window.geometry(), c.after);
    }
}

} // namespace
} // namespace tav
