// Two desktop workspaces place a room-based call through the development node with the real
// conference page in each call dialog: the pages load with each account's session, capture
// the engine's fake microphone and report each other as participants. Each side's ring,
// connection and close timers move only when the test says.

#include "support/friends_rig.hpp"
#include "screens/calls/jitsi_media_view.hpp"
#include "support/screenshot.hpp"

#include <QLabel>
#include <QWebEnginePage>
#include <QWebEngineView>

#include <QRegularExpression>
#include <nlohmann/json.hpp>

using namespace tav;
using namespace tav::test;

namespace {

// The desktop's own conference page, with a record of what it reported.
struct Side : CallingSide {
    // Kept in order of arrival and not cleared between calls, so lookups see all that this side's
    // pages have reported since it opened.
    QList<JitsiMediaEvent> events;

    // Wraps the default page factory instead of replacing it: the page stays the real one and just
    // its event callback is intercepted. The lambdas hold `this`, so a Side has to stay at its
    // address while its dialogs live.
    void open() {
        DesktopHomeOptions options;
        options.chatPane.callDialog.conferencePage =
            [this](QWidget* parent, const QUrl& url, const QString& authorization,
                   JitsiMediaController& controller,
                   std::function<void(const JitsiMediaEvent&)> onEvent) {
                return defaultConferencePage()(parent, url, authorization, controller,
                                               [this, onEvent](const JitsiMediaEvent& event) {
                                                   // Recorded before it is passed on, so a test that
                                                   // waits for an effect of onEvent finds the event
                                                   // already in the list.
                                                   events.append(event);
                                                   onEvent(event);
                                               });
            };
        openWith(std::move(options));
    }
    // An empty message matches any event of the type, while a given one must match exactly. The
    // whole history is searched, so once true the answer stays true, and an expected false covers
    // the entire run.
    bool reported(const QString& type, const QString& message = {}) const {
        for (const JitsiMediaEvent& event : events) {
            if (event.type == type && (message.isEmpty() || event.message == message)) {
                return true;
            }
        }
        return false;
    }
    // Each participants event overwrites the count of the one before: after reports of 1, 2 and 1
    // the result is 1, not the highest. It is 0 before the first report, or when the latest one
    // carries no count.
    int reportedParticipants() const {
        int count = 0;
        for (const JitsiMediaEvent& event : events) {
            if (event.type == "participants") {
                count = event.count.value_or(0);
            }
        }
        return count;
    }
};

} // namespace

class LiveCallRooms : public TwoCallingDesktops<Side> {
protected:
    void SetUp() override {
        DevnodeTest::SetUp();
        openBoth(711, 712);
    }
};

TEST_F(LiveCallRooms, AVoiceCallRingsConnectsBothPagesAndEndsOnBothSides) {
    auto [caller, callee] = ring();
    ASSERT_TRUE(caller && callee);
    EXPECT_EQ(statusOf(callee), "邀请你进行语音通话");
    // The mode is an optional: true is the ring of an incoming call, and an empty one, with no
    // tone at all, would fail the comparison too.
    EXPECT_EQ(static_cast<DesktopLiveCallDialog*>(callee.data())->toneMode(),
              std::optional<bool>(true));

    press(callee, "desktop-call-accept");
    // A page counts itself, so 2 means that it sees its peer. Both sides are asked because one
    // page may see the other before it is seen itself. The long limit is real time for two pages
    // to load and join; the call timers stand still meanwhile.
    ASSERT_TRUE(waitUntil(
        [&] { return alice.reportedParticipants() == 2 && bob.reportedParticipants() == 2; },
        60000))
        << "alice " << alice.reportedParticipants() << ", bob " << bob.reportedParticipants();
    EXPECT_EQ(alice.account->model->callController().session()->status, LiveCallStatus::connected);
    EXPECT_EQ(bob.account->model->callController().session()->status, LiveCallStatus::connected);
    // The page of a voice call plays unseen behind its cover.
    auto* page = callee->findChild<JitsiMediaView*>();
    ASSERT_TRUE(page);
    EXPECT_TRUE(page->webView());
    EXPECT_TRUE(
        callee->findChild<QWidget*>(QStringLiteral("desktop-call-page-cover"))->isVisible());
    // The status line runs the call's time.
    static const QRegularExpression running(QStringLiteral("^\\d\\d:\\d\\d$"));
    EXPECT_TRUE(running.match(statusOf(caller)).hasMatch()) << statusOf(caller).toStdString();
    // The pattern above would also accept a time standing at 00:00, so here the text has to move
    // on from it.
    EXPECT_TRUE(waitUntil([&] { return statusOf(callee) != "00:00"; }));

    press(caller, "desktop-call-hangup");
    // The side that hangs up changes at once and is read without a wait; the other side has to
    // hear of it through the node first.
    EXPECT_EQ(statusOf(caller), "已挂断");
    EXPECT_TRUE(waitUntil([&] { return statusOf(callee) == "对方已挂断"; }));
    // Each side closes its dialog on its own timer, so both are advanced, and only after both
    // statuses show that the call has ended.
    alice.timers.advance(kLiveCallCloseDelayMs);
    bob.timers.advance(kLiveCallCloseDelayMs);
    // A deleted dialog clears its QPointer, a closed one may merely be hidden; the null test comes
    // first so that isVisible() is not called on nothing.
    const auto closed = [](const QPointer<QDialog>& dialog) {
        return !dialog || !dialog->isVisible();
    };
    EXPECT_TRUE(waitUntil([&] { return closed(caller) && closed(callee); }));
}

TEST_F(LiveCallRooms, DeclinedUnansweredAndUnconnectedCallsEndWithTheirReasons) {
    {
        auto [caller, callee] = ring();
        ASSERT_TRUE(caller && callee);
        press(callee, "desktop-call-decline");
        EXPECT_TRUE(waitUntil([&] { return statusOf(caller) == "对方已拒绝"; }));
        // Both dialogs are dismissed by button, without moving the close timers, so the next
        // ring() starts with no ended call on screen.
        press(caller, "desktop-call-close");
        press(callee, "desktop-call-close");
    }
    {
        auto [caller, callee] = ring();
        ASSERT_TRUE(caller && callee);
        // Only the caller's timers move, so it is the caller who gives up; the callee learns the
        // outcome from the node and words it from its own side.
        alice.timers.advance(kLiveCallRingMs);
        EXPECT_EQ(statusOf(caller), "无人接听");
        EXPECT_TRUE(waitUntil([&] { return statusOf(callee) == "对方无人接听"; }));
        press(caller, "desktop-call-close");
        press(callee, "desktop-call-close");
    }
    {
        // The pages are held back by the node, so they never meet.
        ASSERT_EQ(
            http()
                .post("/admin/faults",
                      {{"path_prefix", "/v1/calls/media/"}, {"count", 20}, {"delay_ms", 20000}})
                .status,
            200);
        // The delay is planted before the call, so even the first media requests wait 20 seconds.
        // Its path prefix covers media alone, and the acceptance still gets through.
        auto [caller, callee] = ring();
        ASSERT_TRUE(caller && callee);
        press(callee, "desktop-call-accept");
        // The acceptance must have reached the caller before its timers move; advanced sooner, the
        // step would fall into the ringing phase.
        ASSERT_TRUE(waitUntil([&] { return statusOf(caller) == "正在连接语音…"; }));
        alice.timers.advance(kLiveCallConnectMs);
        EXPECT_EQ(statusOf(caller), "通话连接超时，请重试");
        // Bob's timers have not moved, so this text is Alice's failure reason, passed on behind a
        // prefix.
        EXPECT_TRUE(waitUntil(
            [&] { return statusOf(callee) == "对方通话连接失败：通话连接超时，请重试"; }));
    }
}

TEST_F(LiveCallRooms, APeerThatVanishesEndsTheCallAfterTheGrace) {
    auto [caller, callee] = ring();
    ASSERT_TRUE(caller && callee);
    press(callee, "desktop-call-accept");
    ASSERT_TRUE(waitUntil(
        [&] { return alice.reportedParticipants() == 2 && bob.reportedParticipants() == 2; },
        60000));

    // Bob's page loses the network: its requests never come back, and it never says goodbye.
    auto* page = callee->findChild<JitsiMediaView*>();
    ASSERT_TRUE(page && page->webView());
    // The replaced fetch returns a promise that neither resolves nor rejects, so the page gets no
    // error to act on. The desktop client around the page keeps its own connection.
    page->webView()->page()->runJavaScript(
        QStringLiteral("window.fetch = function () { return new Promise(function () {}); };"));
    // Past the node's presence window, Alice's page sees her alone.
    ASSERT_EQ(http().post("/admin/clock/advance", {{"seconds", 11}}).status, 200);
    // This works because the latest report counts: Alice's number falls from 2 back to 1.
    ASSERT_TRUE(waitUntil([&] { return alice.reportedParticipants() == 1; }, 30000));
    EXPECT_EQ(alice.account->model->callController().session()->status, LiveCallStatus::connected);
    // The two steps add up to exactly kLiveCallPeerGoneMs: one second short of it the call must
    // still stand, and the last 1000 ms end it.
    alice.timers.advance(kLiveCallPeerGoneMs - 1000);
    EXPECT_EQ(alice.account->model->callController().session()->status, LiveCallStatus::connected);
    alice.timers.advance(1000);
    EXPECT_TRUE(waitUntil([&] { return statusOf(caller) == "对方已离开通话"; }));
    EXPECT_EQ(alice.account->model->callController().session()->status, LiveCallStatus::ended);
    // Bob's client still hears of it, and the room is over.
    EXPECT_TRUE(waitUntil([&] { return statusOf(callee) == "对方已离开通话"; }));
    saveScreenshot(caller, QStringLiteral("live-call-peer-gone"));
}

// A machine without camera and microphone (the engine runs without its fake devices).
class LiveCallRoomsWithoutMediaDevices : public LiveCallRooms {
protected:
    // GTEST_SKIP returns from here, so the base set-up does not run, and GoogleTest leaves out the
    // test body. An unset variable reads as empty and skips as well.
    void SetUp() override {
        if (qgetenv("TAVELIN_WEB_TEST_MEDIA_DEVICES") != "none") {
            GTEST_SKIP() << "runs with TAVELIN_WEB_TEST_MEDIA_DEVICES=none";
        }
        LiveCallRooms::SetUp();
    }
};

TEST_F(LiveCallRoomsWithoutMediaDevices, AVoiceCallConnectsAndBothSidesListen) {
    auto [caller, callee] = ring();
    ASSERT_TRUE(caller && callee);
    press(callee, "desktop-call-accept");
    ASSERT_TRUE(waitUntil(
        [&] { return alice.reportedParticipants() == 2 && bob.reportedParticipants() == 2; },
        60000))
        << "alice " << alice.reportedParticipants() << ", bob " << bob.reportedParticipants();
    for (Side* side : {&alice, &bob}) {
        const auto& call = side->account->model->callController().session();
        EXPECT_EQ(call->status, LiveCallStatus::connected);
        EXPECT_TRUE(call->microphoneUnavailable);
        // A missing microphone has to arrive as an event of its own beside local-media-ready. The
        // two error types must be absent from the whole history, not just from the end of it.
        EXPECT_TRUE(side->reported(QString::fromLatin1(kMicrophoneUnavailableEvent),
                                   QStringLiteral("没有找到麦克风")));
        EXPECT_TRUE(side->reported(QStringLiteral("local-media-ready")));
        EXPECT_FALSE(side->reported(QStringLiteral("media-error")));
        EXPECT_FALSE(side->reported(QStringLiteral("failed")));
    }
    for (QDialog* dialog : {caller.data(), callee.data()}) {
        auto* warning = dialog->findChild<QLabel*>(QStringLiteral("desktop-call-mic-warning"));
        ASSERT_TRUE(warning);
        EXPECT_TRUE(warning->isVisible());
        EXPECT_EQ(warning->text(), "麦克风不可用，当前仅可收听");
    }
    saveScreenshot(callee, QStringLiteral("live-call-listen-only"));
    press(caller, "desktop-call-hangup");
    EXPECT_TRUE(waitUntil([&] { return statusOf(callee) == "对方已挂断"; }));
}
