/*
 * Sends calls through a MethodChannels object to a real MainWindow and reads the MethodResult that
 * comes back. Two outcomes are kept apart: a channel or method nobody handles is not implemented,
 * while a handled call that could not do its work is implemented and answers false. Both tests
 * make the channels before the window, so the channels outlive it.
 */
#include "main_window.hpp"
#include "platform/method_channels.hpp"

#include <QBuffer>
#include <QClipboard>
#include <QGuiApplication>
#include <QImage>

#include <gtest/gtest.h>

using namespace tav;

TEST(MainWindow, HasItsSizeLimitsTitleAndSoundChannel) {
    MethodChannels channels;
    {
        MainWindow window(channels);
        EXPECT_EQ(window.minimumSize(), QSize(980, 640));
        EXPECT_EQ(window.size(), QSize(1200, 760));
        EXPECT_EQ(window.windowTitle(), "Tavelin");

        // One call has a wrong method on the right channel, the other a wrong channel, so both
        // names have to match.
        EXPECT_FALSE(channels.invoke("vorn/notification_sound", "playAlarm").isImplemented());
        EXPECT_FALSE(channels.invoke("vorn/other", "playMessage").isImplemented());
        // The sound plays on a thread of its own: the first call prepares it and answers
        // false, so that the caller's own sound plays instead; later ones answer whether it
        // started (never, here, without an audio output).
        const MethodResult first = channels.invoke("vorn/notification_sound", "playMessage");
        const MethodResult second = channels.invoke("vorn/notification_sound", "playMessage");
        ASSERT_TRUE(first.isImplemented());
        EXPECT_EQ(first.value(), QVariant(false));
        EXPECT_EQ(second.value().typeId(), QMetaType::Bool);
    }
    // The handler holds the window weakly.
    const MethodResult gone = channels.invoke("vorn/notification_sound", "playMessage");
    // The channel stays registered after the window is destroyed at the end of the block, so a
    // late call gets false instead of reaching a dead window.
    ASSERT_TRUE(gone.isImplemented());
    EXPECT_FALSE(gone.value().toBool());
}

TEST(MainWindow, PutsEncodedPicturesOnTheClipboard) {
    MethodChannels channels;
    MainWindow window(channels);
    QImage picture(48, 32, QImage::Format_RGB32);
    picture.fill(QColor(0x12, 0x80, 0x5B));
    QByteArray png;
    QBuffer buffer(&png);
    buffer.open(QIODevice::WriteOnly);
    picture.save(&buffer, "PNG");

    const struct {
        const char* what;
        QString method;
        QVariant argument;
        bool implemented;
        bool answer;
    } cases[] = {
        {"encoded picture", "copyImage", png, true, true},
        {"bytes that are no picture", "copyImage", QByteArray("not a picture"), true, false},
        {"no bytes at all", "copyImage", QStringLiteral("picture.png"), true, false},
        {"another method", "pasteImage", png, false, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // Without this, the picture copied by one case could still be there when the next case is
        // checked.
        QGuiApplication::clipboard()->clear();
        const MethodResult result = channels.invoke("vorn/image_clipboard", c.method, c.argument);
        ASSERT_EQ(result.isImplemented(), c.implemented);
        if (!c.implemented) {
            continue;
        }
        EXPECT_EQ(result.value().toBool(), c.answer);
        const QImage copied = QGuiApplication::clipboard()->image();
        EXPECT_EQ(copied.isNull(), !c.answer);
        if (c.answer) {
            EXPECT_EQ(copied.size(), QSize(48, 32));
            // PNG is lossless, so the colour can be compared exactly.
            EXPECT_EQ(copied.pixelColor(10, 10), QColor(0x12, 0x80, 0x5B));
        }
    }
}
