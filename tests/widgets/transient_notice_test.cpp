/*
 * Checks the short-lived notice of a window through its whole life, from display through
 * replacement to expiry, and then the light theme's colours, style sheet and bundled icon.
 */
#include "core/theme.hpp"
#include "support/async_test.hpp"
#include "widgets/transient_notice.hpp"

#include <QApplication>
#include <QLabel>
#include <QPixmap>
#include <gtest/gtest.h>

using namespace tav;

TEST(TransientNotice, ShowsAtTheBottomReplacesAndExpires) {
    QWidget window;
    window.resize(800, 600);
    auto* child = new QWidget(&window);
    // The notice is asked for on a child but looked up on the window, which must own it.
    showTransientNotice(child, "第一条", 100);
    showTransientNotice(child, "锁定时间已更新", 100);
    EXPECT_EQ(currentTransientNotice(&window), "锁定时间已更新");
    // One notice per window.
    EXPECT_EQ(window.findChildren<QLabel*>("transient-notice").size(), 1);
    const auto* notice = window.findChild<QLabel*>("transient-notice");
    EXPECT_GT(notice->y(), 600 / 2);
    // Twice the notice's 100 ms, so its timer has surely run out.
    test::spin(200);
    EXPECT_EQ(currentTransientNotice(&window), "");
}

TEST(VornTheme, CarriesTheBrandColoursAndIcon) {
    const VornTheme& theme = VornTheme::light();
    EXPECT_EQ(theme.accent, QColor(0x087F5B));
    EXPECT_EQ(theme.pageBackground, QColor(0xF8FBF9));
    EXPECT_EQ(theme.error, QColor(0xB42318));
    EXPECT_TRUE(theme.styleSheet().contains("#dce8e2"));
    EXPECT_FALSE(QPixmap(":/assets/brand/tav_app_icon.png").isNull());
}
