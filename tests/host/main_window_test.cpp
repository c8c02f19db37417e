#include "main_window.hpp"
#include "platform/method_channels.hpp"

#include <gtest/gtest.h>

using namespace tav;

TEST(MainWindow, HasItsSizeLimitsTitleAndSoundChannel) {
    MethodChannels channels;
    {
        MainWindow window(channels);
        EXPECT_EQ(window.minimumSize(), QSize(980, 640));
        EXPECT_EQ(window.size(), QSize(1200, 760));
        EXPECT_EQ(window.windowTitle(), "Tavelin");

        EXPECT_FALSE(channels.invoke("vorn/notification_sound", "playAlarm").isImplemented());
        EXPECT_FALSE(channels.invoke("vorn/other", "playMessage").isImplemented());
        // Two quick calls restart the same sound; both report that playback began.
        const MethodResult first = channels.invoke("vorn/notification_sound", "playMessage");
        const MethodResult second = channels.invoke("vorn/notification_sound", "playMessage");
        ASSERT_TRUE(first.isImplemented());
        EXPECT_TRUE(first.value().toBool());
        EXPECT_TRUE(second.value().toBool());
    }
    // The handler holds the window weakly.
    const MethodResult gone = channels.invoke("vorn/notification_sound", "playMessage");
    ASSERT_TRUE(gone.isImplemented());
    EXPECT_FALSE(gone.value().toBool());
}
