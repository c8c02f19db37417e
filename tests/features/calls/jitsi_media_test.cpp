/*
 * Checks the exchange between the client and its Jitsi page in both directions, and the words
 * shown when media fail. Reports come in as JSON text and must be well typed to become an event.
 * Commands go out as script text through a function that the attached view supplies, so a list of
 * strings is enough to observe them.
 */
#include "core/errors.hpp"
#include "features/calls/jitsi_media.hpp"

#include <QStringList>
#include <gtest/gtest.h>

namespace tav {
namespace {

// The expected values are type, message, count and value in that order. An explicit null reads the
// same as an absent field, and the unknown field "extra" is ignored.
TEST(JitsiMediaEvent, ReadsTheFieldsOfAPageReport) {
    const struct {
        const char* text;
        JitsiMediaEvent expected;
    } cases[] = {
        {R"({"type":"joined"})", {"joined", {}, {}, {}}},
        {R"({"type":"participants","count":2})", {"participants", {}, 2, {}}},
        {R"({"type":"muted","value":true,"message":null,"count":null})", {"muted", {}, {}, true}},
        {R"({"type":"failed","message":"媒体不可用","extra":[1]})",
         {"failed", "媒体不可用", {}, {}}},
    };
    for (const auto& c : cases)
        EXPECT_EQ(JitsiMediaEvent::fromJson(QString::fromUtf8(c.text)), c.expected) << c.text;
}

// The texts cover a type that is missing or not a string, input that is not an object or not JSON,
// and optional fields of the wrong type. A count of 2.5 is refused, not rounded.
TEST(JitsiMediaEvent, RefusesAnythingButAWellTypedObject) {
    for (const char* text :
         {R"({"type":3})", R"({"count":2})", R"(["joined"])", "joined", "",
          R"({"type":"participants","count":"2"})", R"({"type":"participants","count":2.5})",
          R"({"type":"muted","value":"true"})", R"({"type":"failed","message":7})"}) {
        try {
            JitsiMediaEvent::fromJson(QString::fromUtf8(text));
            ADD_FAILURE() << "accepted " << text;
        } catch (const FormatError& error) {
            // Every refusal carries the same message, whatever was wrong. An exception of another
            // type is not caught here and fails the test.
            EXPECT_EQ(error.message(), QStringLiteral("Invalid Jitsi media event")) << text;
        }
    }
}

TEST(JitsiMediaController, RunsCommandsOnlyWhileAViewIsAttached) {
    JitsiMediaController controller;
    QStringList scripts;
    controller.setMuted(true); // no view: dropped

    // Only the addresses matter: they serve as the identities of two different views.
    int view = 0, otherView = 0;
    controller.attach(&view, [&](const QString& script) { scripts << script; });
    controller.setMuted(true);
    controller.setCameraEnabled(false);
    controller.switchCamera();
    controller.leave();
    controller.detach(&otherView); // a view that is not attached changes nothing
    // Still reaches the script list, which shows that the detach with the other view's address
    // left the first one attached.
    controller.setMuted(false);
    controller.detach(&view);
    controller.leave();

    // Five scripts for the five commands given while &view was attached. The setMuted before it
    // and the leave after it are absent, so commands are not queued for a later view. The ?. makes
    // a script do nothing if the page has no tavelinCall object.
    EXPECT_EQ(scripts,
              (QStringList{"window.tavelinCall?.setMuted(true);",
                           "window.tavelinCall?.setCameraEnabled(false);",
                           "window.tavelinCall?.switchCamera();", "window.tavelinCall?.leave();",
                           "window.tavelinCall?.setMuted(false);"}));
    EXPECT_FALSE(controller.hasView());
}

// The exception name is recognised inside a longer text. Whether the camera or the microphone is
// blamed depends on the rest: a bare NotReadableError means the microphone, while "camera:" or 摄像头
// turns it to the camera. An unlisted name such as TypeError is cut off and the words before it
// stay.
TEST(CallMediaErrorText, BrowserExceptionNamesBecomeTheClientsWords) {
    const std::pair<const char*, const char*> cases[] = {
        {"无法打开麦克风：NotFoundError", "没有找到麦克风"},
        {"NotReadableError", "麦克风被其他程序占用"},
        {"camera: NotReadableError: Could not start video source", "摄像头被其他程序占用"},
        {"无法打开摄像头：NotAllowedError", "没有使用摄像头的权限"},
        {"OverconstrainedError", "没有找到麦克风"},
        {"无法打开麦克风：TypeError", "无法打开麦克风"},
        // Our own words, and other texts, are kept.
        {"没有找到麦克风", "没有找到麦克风"},
        {"连接 Jitsi 超时", "连接 Jitsi 超时"},
        {"", ""},
    };
    for (const auto& [given, shown] : cases) {
        EXPECT_EQ(callMediaErrorText(QString::fromUtf8(given)), QString::fromUtf8(shown)) << given;
    }
}

} // namespace
} // namespace tav
