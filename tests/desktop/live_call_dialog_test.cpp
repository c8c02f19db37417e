// The call dialog over a real controller and node. The conference page is a plain widget that
// the test speaks for; tones play on a silent player; the close delay runs on manual timers.

#include "core/theme.hpp"
#include "features/calls/live_call_fixture.hpp"
#include "features/calls/live_call_tone.hpp"
#include "platform/looping_audio_player.hpp"
#include "screens/calls/desktop_live_call_dialog.hpp"
#include "support/friends_rig.hpp"
#include "support/screenshot.hpp"
#include "widgets/transient_notice.hpp"

#include <QLabel>
#include <QMenu>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>
#include <QToolButton>

using namespace tav;
using namespace tav::test;

namespace {

// Builds the page event that counts who is in the room. The fields go by position: event name,
// text, count, flag. The two that this event does not use stay empty, so a new field in the struct
// must not shift them.
JitsiMediaEvent participants(int count) {
    return {QStringLiteral("participants"), std::nullopt, count, std::nullopt};
}

// Searches the whole widget tree under root by object name. It gives null both for an unknown name
// and for a widget of another type, and most callers use the result unchecked, so renaming an
// object in the dialog crashes a test rather than failing it neatly.
template <typename T> T* child(QWidget* root, const char* name) {
    return root->findChild<T*>(QString::fromLatin1(name));
}

} // namespace

// Runs one dialog at a time over the controller of the base fixture. A test rings first, passes
// the session it gets to open(), and then speaks for the page, the peer or the clock, reading the
// result from the named child widgets.
class LiveCallDialogs : public LiveCallFixture {
protected:
    // The dialog goes first because it refers to the controller and its callbacks use the api,
    // both of which come from the base fixture. A test that has already deleted its dialog leaves
    // a null pointer here, and deleting null does nothing.
    void TearDown() override {
        delete dialog.data();
        LiveCallFixture::TearDown();
    }

    // Shows a dialog for the given call. The configured avatar address is only blanks and the
    // loaded one is padded with blanks, so a test that then reads a clean address proves both that
    // blanks count as no avatar and that the result is trimmed.
    DesktopLiveCallDialog* open(const LiveCallController::Session& call) {
        LiveCallDialogConfig config;
        config.avatarUrl = QStringLiteral("  ");
        config.loadAvatarUrl = [](QString) -> QCoro::Task<QString> {
            co_return QStringLiteral(" http://127.0.0.1:9/bob.png ");
        };
        // These callbacks run long after open() has returned, when the call is accepted. They
        // capture the fixture, which outlives the dialog, and no locals.
        config.pageUrl = [this](const CallRoomReservation& room) {
            return api->callMediaPageUrl(room);
        };
        config.authorizationHeader = [this] {
            return api->callMediaAuthorizationHeader();
        };
        config.services = standInServices(pages, toneDir, timers);
        // Assigning to the pointer does not delete a dialog opened before, so a test that opens a
        // second one has to delete the first itself.
        dialog = new DesktopLiveCallDialog(*controller, call, std::move(config));
        dialog->show();
        return dialog;
    }
    // Plays the peer's invitation to a room call. The message is only sent at first; takeIn() has
    // the controller process it, so the session must be read after that. The id names the call,
    // and a later hangup has to carry the same one.
    LiveCallController::Session ringFromRoom(const QString& id, const char* kind = "audio") {
        send("invite", id,
             {{"type", "jitsi-ring"},
              {"room", kRoom.toStdString()},
              {"expires_at", futureIso(600).toStdString()}},
             kind);
        takeIn();
        return controller->session();
    }
    // Asks whether the widget would be visible if the dialog were, so the answer does not depend
    // on the dialog itself being on screen. A widget that was never created also counts as not
    // shown.
    bool shown(const char* name) {
        QWidget* widget = child<QWidget>(dialog, name);
        return widget && widget->isVisibleTo(dialog);
    }
    QString status() { return child<QLabel>(dialog, "desktop-call-status")->text(); }

    ConferencePages pages;
    QTemporaryDir toneDir;
    // Turns null by itself when the dialog is deleted, whoever deletes it.
    QPointer<DesktopLiveCallDialog> dialog;
};

TEST_F(LiveCallDialogs, AVoiceRoomCallRingsConnectsBehindItsAvatarAndClosesAfterItEnds) {
    const auto call = ringFromRoom("room-voice");
    open(call);
    EXPECT_EQ(dialog->windowTitle(), "Tavelin语音通话");
    EXPECT_EQ(dialog->size(), QSize(348, 390));
    EXPECT_EQ(status(), "邀请你进行语音通话");
    // True is the ring tone of an incoming call, false the ringback of an outgoing one, and an
    // empty value is silence.
    EXPECT_EQ(dialog->toneMode(), std::optional<bool>(true));
    EXPECT_TRUE(shown("desktop-call-decline"));
    EXPECT_TRUE(shown("desktop-call-accept"));
    EXPECT_FALSE(shown("desktop-call-hangup"));
    EXPECT_FALSE(shown("desktop-call-controls"));
    EXPECT_TRUE(shown("desktop-call-peer-avatar"));
    EXPECT_EQ(child<QLabel>(dialog, "desktop-call-peer-name")->toolTip(), call->peerName);
    // The address comes from a coroutine, so it may arrive after the dialog is already on screen.
    EXPECT_TRUE(waitUntil([&] { return dialog->avatarUrl() == "http://127.0.0.1:9/bob.png"; }));
    saveScreenshot(dialog, "live-call-voice-ringing");

    QTest::mouseClick(child<QPushButton>(dialog, "desktop-call-accept"), Qt::LeftButton);
    EXPECT_EQ(call->status, LiveCallStatus::connecting);
    EXPECT_EQ(status(), "正在连接语音…");
    EXPECT_FALSE(dialog->toneMode()) << "accepting silences the ring";
    EXPECT_EQ(heardUntil("session").last().payload, Json({{"type", "accept"}}));
    // The page runs unseen: an opaque layer covers it and the avatar sits on top.
    ASSERT_EQ(pages.made, 1);
    EXPECT_EQ(pages.url.path(), "/v1/calls/media/" + kRoom);
    EXPECT_EQ(pages.authorization, "Bearer " + api->sessionToken().value_or(""));
    EXPECT_TRUE(shown("desktop-call-page-cover"));
    QWidget* cover = child<QWidget>(dialog, "desktop-call-page-cover");
    // Equal geometry matters: a smaller cover would let part of the running page show through.
    EXPECT_EQ(cover->geometry(), child<QWidget>(dialog, "conference-page")->geometry());
    EXPECT_TRUE(shown("desktop-call-peer-avatar"));
    EXPECT_TRUE(shown("desktop-call-hangup"));
    EXPECT_EQ(child<QPushButton>(dialog, "desktop-call-hangup")->text(), "取消呼叫");

    // Two participants means that both sides are in the room, and this is what moves the call from
    // connecting to connected. Accepting alone does not start the running time.
    pages.report(participants(2));
    EXPECT_EQ(call->status, LiveCallStatus::connected);
    EXPECT_EQ(status(), "00:00");
    EXPECT_TRUE(shown("desktop-call-controls"));
    EXPECT_EQ(child<QPushButton>(dialog, "desktop-call-hangup")->text(), "挂断");
    EXPECT_FALSE(shown("desktop-call-mic-warning"));
    auto* mic = child<QToolButton>(dialog, "desktop-call-mic");
    EXPECT_EQ(mic->toolTip(), "静音");
    QTest::mouseClick(mic, Qt::LeftButton);
    EXPECT_TRUE(call->muted);
    EXPECT_EQ(mic->toolTip(), "取消静音");
    EXPECT_FALSE(shown("desktop-call-output")) << "a room call plays in its page";
    // A voice call has no camera button at all, which is stricter than having a hidden one.
    EXPECT_FALSE(child<QToolButton>(dialog, "desktop-call-camera"));
    saveScreenshot(dialog, "live-call-voice-connected");

    // The hangup must carry the id used in the invitation. The peer's reason is shown with a
    // prefix that tells the user who ended the call.
    send("hangup", "room-voice", {{"reason", "已挂断"}});
    takeIn();
    EXPECT_EQ(status(), "对方已挂断");
    EXPECT_TRUE(shown("desktop-call-close"));
    EXPECT_FALSE(shown("desktop-call-hangup"));
    EXPECT_TRUE(dialog->isClosing());
    saveScreenshot(dialog, "live-call-voice-ended");
    // Stops one millisecond short of the delay to show that the dialog is still there, then takes
    // the last one to show that the timer, and nothing earlier, closes it.
    timers.advance(kLiveCallCloseDelayMs - 1);
    EXPECT_TRUE(dialog->isVisible());
    timers.advance(1);
    EXPECT_FALSE(dialog->isVisible());
    EXPECT_TRUE(waitUntil([&] { return !controller->session(); })) << "closing dismisses the call";
}

// The avatar's ground, the refuse button and the round controls take the theme's colours: in
// the dark theme none of them is a light block on the dark card.
TEST_F(LiveCallDialogs, TheCallsControlsAreDrawnInTheCurrentTheme) {
    // The current theme is shared by the whole process, so it is kept here and put back at the end
    // for the tests that follow.
    const VornTheme& before = VornTheme::current();
    for (const VornTheme* theme : {&VornTheme::light(), &VornTheme::dark()}) {
        SCOPED_TRACE(theme->isDark ? "dark" : "light");
        VornTheme::setCurrent(*theme);
        const auto call = ringFromRoom(theme->isDark ? "dark-call" : "light-call");
        open(call);
        // The grabbed image is in device pixels while the points are in logical ones. At a ratio
        // of 2 the point (12, 42) is read at (24, 84); without the scaling the sample would land
        // elsewhere on a dense screen.
        const auto pixel = [](QWidget* widget, QPoint at) {
            return widget->grab().toImage().pixelColor(at * widget->devicePixelRatioF());
        };
        QWidget* avatar = child<QWidget>(dialog, "desktop-call-peer-avatar");
        // Inside the circle, beside the person icon.
        EXPECT_EQ(pixel(avatar, QPoint(12, 42)), theme->callAvatarFill);
        auto* decline = child<QPushButton>(dialog, "desktop-call-decline");
        EXPECT_EQ(pixel(decline, QPoint(24, 6)), theme->dangerTonalFill);
        QTest::mouseClick(child<QPushButton>(dialog, "desktop-call-accept"), Qt::LeftButton);
        pages.report(participants(2));
        ASSERT_TRUE(shown("desktop-call-controls"));
        auto* mic = child<QToolButton>(dialog, "desktop-call-mic");
        EXPECT_EQ(pixel(mic, QPoint(26, 6)), theme->callControl);
        if (theme->isDark) {
            // Lightness runs from 0 to 255, so a value under 90 lies in roughly the darkest third.
            // This checks the theme's own colours, as the pixel tests above would also pass with a
            // light fill that matches its theme.
            EXPECT_LT(theme->callControl.lightness(), 90);
            EXPECT_LT(theme->callAvatarFill.lightness(), 90);
        }
        // Escape ends the call, which brings up the close button for the next click. The dialog is
        // then deleted and the session awaited, so that the next theme's ring starts with no call
        // in progress.
        QTest::keyClick(dialog, Qt::Key_Escape);
        QTest::mouseClick(child<QPushButton>(dialog, "desktop-call-close"), Qt::LeftButton);
        delete dialog;
        ASSERT_TRUE(waitUntil([&] { return !controller->session(); }));
    }
    VornTheme::setCurrent(before);
}

TEST_F(LiveCallDialogs, EscapeHangsUpAndTheCloseButtonClosesAtOnce) {
    const auto call = ringFromRoom("escape");
    open(call);
    // Accepts through the controller and not the button, so the dialog has to follow a change that
    // it did not start.
    waitTask(controller->accept(call));
    QTest::keyClick(dialog, Qt::Key_Escape);
    EXPECT_EQ(call->status, LiveCallStatus::ended);
    EXPECT_EQ(status(), "已挂断");
    EXPECT_TRUE(dialog->isVisible()) << "the dialog stays to show the end";
    EXPECT_EQ(heardUntil("hangup").last().payload, Json({{"reason", "已挂断"}}));
    QTest::mouseClick(child<QPushButton>(dialog, "desktop-call-close"), Qt::LeftButton);
    EXPECT_FALSE(dialog->isVisible());
    EXPECT_EQ(timers.pending(), 0) << "the automatic close was dropped with the dialog";
}

TEST_F(LiveCallDialogs, AReceiveOnlyCallWarnsAndDisablesTheMicrophone) {
    // The only device left is a virtual audio input, which the call does not take for a
    // microphone. The call is still answered, but can only listen.
    engine->devices = {{"audioinput", "BlackHole 2ch", "bh"}};
    const auto call = ringWithOffer("receive-only");
    open(call);
    acceptAndAnswer(call);
    // No real connection exists, so the test reports its state by hand. The controls and the
    // warning are checked once the call counts as connected.
    controller->peerConnection()->onConnectionState(PeerConnectionState::connected);
    EXPECT_TRUE(shown("desktop-call-mic-warning"));
    EXPECT_EQ(child<QLabel>(dialog, "desktop-call-mic-warning")->text(),
              "麦克风不可用，当前仅可收听");
    auto* mic = child<QToolButton>(dialog, "desktop-call-mic");
    EXPECT_FALSE(mic->isEnabled());
    EXPECT_EQ(mic->toolTip(), "麦克风不可用");
    saveScreenshot(dialog, "live-call-receive-only");
    EXPECT_EQ(pages.made, 0) << "a peer-connection call has no page";
}

TEST_F(LiveCallDialogs, AVideoCallShowsItsVideoOrThePageInTheMediaBox) {
    // The second argument makes the offer a video call. Unlike a room call, its media runs over
    // the peer connection, so the dialog draws the streams itself.
    const auto call = ringWithOffer("video-call", true);
    open(call);
    EXPECT_EQ(dialog->windowTitle(), "Tavelin视频通话");
    EXPECT_FALSE(shown("desktop-call-peer-avatar"));
    EXPECT_TRUE(waitUntil([&] { return dialog->videoReady(); }));
    EXPECT_TRUE(shown("desktop-call-camera-placeholder"));
    saveScreenshot(dialog, "live-call-video-ringing");
    acceptAndAnswer(call);
    ASSERT_TRUE(call->localStream);
    EXPECT_TRUE(shown("desktop-call-local-video")) << "own preview over the placeholder";
    auto remote = std::make_shared<FakeStream>("remote", true, true);
    // Hands over the track together with the stream it belongs to; the call must keep that very
    // stream object as its remote one.
    controller->peerConnection()->onTrack(remote->videoTracks().first(), {remote});
    // The two streams get frames of different colours, so the screenshot tells the peer's picture
    // from the preview.
    remote->showFrame(QColor(0x3A, 0x6E, 0xA5));
    static_cast<FakeStream&>(*call->localStream).showFrame(QColor(0xE0, 0xA0, 0x40));
    EXPECT_EQ(call->remoteStream, remote);
    EXPECT_TRUE(shown("desktop-call-remote-video"));
    EXPECT_FALSE(shown("desktop-call-camera-placeholder"));
    controller->peerConnection()->onConnectionState(PeerConnectionState::connected);
    EXPECT_TRUE(shown("desktop-call-camera"));
    EXPECT_EQ(child<QToolButton>(dialog, "desktop-call-camera")->toolTip(), "关闭视频");
    QTest::mouseClick(child<QToolButton>(dialog, "desktop-call-camera"), Qt::LeftButton);
    // Turning the camera off disables the track and leaves it in the stream, so it can be turned
    // on again without a new negotiation.
    EXPECT_FALSE(call->localStream->videoTracks().first()->enabled());
    EXPECT_EQ(child<QToolButton>(dialog, "desktop-call-camera")->toolTip(), "开启视频");
    QTest::mouseClick(child<QToolButton>(dialog, "desktop-call-switch-camera"), Qt::LeftButton);
    // Switching cameras finishes later than the click, hence the wait.
    EXPECT_TRUE(waitUntil([&] { return !call->frontCamera; }));
    saveScreenshot(dialog, "live-call-video-connected");
}

TEST_F(LiveCallDialogs, AVideoCallWithoutACameraWarnsAndStillShowsThePeer) {
    // The camera is the last device in the fixture's list, so removing it leaves the microphone in
    // place, as the checks at the end confirm.
    engine->devices.removeLast();
    const auto call = ringWithOffer("video-no-camera", true);
    open(call);
    acceptAndAnswer(call);
    auto remote = std::make_shared<FakeStream>("remote", true, true);
    controller->peerConnection()->onTrack(remote->videoTracks().first(), {remote});
    remote->showFrame(QColor(0x3A, 0x6E, 0xA5));
    controller->peerConnection()->onConnectionState(PeerConnectionState::connected);
    EXPECT_TRUE(waitUntil([&] { return dialog->videoReady(); }));
    EXPECT_TRUE(shown("desktop-call-remote-video"));
    EXPECT_FALSE(shown("desktop-call-local-video")) << "no picture of ours to preview";
    EXPECT_TRUE(shown("desktop-call-camera-warning"));
    EXPECT_EQ(child<QLabel>(dialog, "desktop-call-camera-warning")->text(),
              "摄像头不可用，对方看不到你的画面");
    EXPECT_FALSE(shown("desktop-call-mic-warning"));
    auto* camera = child<QToolButton>(dialog, "desktop-call-camera");
    EXPECT_FALSE(camera->isEnabled());
    EXPECT_EQ(camera->toolTip(), "摄像头不可用");
    // Without a camera there is nothing to switch either, so both buttons are off while the
    // microphone stays usable.
    EXPECT_FALSE(child<QToolButton>(dialog, "desktop-call-switch-camera")->isEnabled());
    EXPECT_TRUE(child<QToolButton>(dialog, "desktop-call-mic")->isEnabled());
    saveScreenshot(dialog, "live-call-video-no-camera");
}

// The output control lists the computer's outputs and plays the call on the one chosen;
// with a single output there is nothing to choose and it is hidden.
TEST_F(LiveCallDialogs, TheOutputControlPlaysTheCallOnTheChosenOutput) {
    // The markup in the name is deliberate input: the menu has to show it letter for letter and
    // not as bold text.
    engine->outputs.append({"audiooutput", "USB Headset <b>Pro</b>", "usb"});
    const auto call = ringWithOffer("outputs");
    open(call);
    acceptAndAnswer(call);
    controller->peerConnection()->onConnectionState(PeerConnectionState::connected);
    ASSERT_TRUE(shown("desktop-call-output"));
    auto* output = child<QToolButton>(dialog, "desktop-call-output");
    EXPECT_EQ(output->accessibleName(), "选择声音输出");
    saveScreenshot(dialog, "live-call-output-choice");
    // The menu has to open without blocking. If it ran its own event loop, this click would not
    // return and the test would hang.
    QTest::mouseClick(output, Qt::LeftButton);
    auto* menu = child<QMenu>(dialog, "desktop-call-output-menu");
    ASSERT_TRUE(menu);
    const QList<QAction*> actions = menu->actions();
    ASSERT_EQ(actions.size(), 2);
    EXPECT_EQ(actions[0]->text(), "Built-in Speakers");
    EXPECT_EQ(actions[1]->text(), "USB Headset <b>Pro</b>");
    EXPECT_FALSE(actions[1]->isChecked());
    EXPECT_TRUE(waitUntil([&] { return menu->isVisible(); }));
    saveScreenshot(menu, "live-call-output-menu");
    // Triggering an action from code does not close the menu as a real click would, so the test
    // hides it afterwards.
    actions[1]->trigger();
    EXPECT_EQ(engine->outputRequests, QStringList{"usb"});
    EXPECT_EQ(call->audioOutputId, "usb");
    menu->hide();

    // An output that refuses leaves the call where it plays and says so for a moment.
    engine->outputRoutes = false;
    QTest::mouseClick(output, Qt::LeftButton);
    // The pointer from the first opening is used again, so the dialog must keep one menu object
    // and not make a new one for each click.
    menu->actions().first()->trigger();
    EXPECT_EQ(call->audioOutputId, "usb");
    EXPECT_EQ(currentTransientNotice(dialog), "无法切换声音输出");
    EXPECT_NE(status(), "无法切换声音输出") << "the status line keeps the call's time";
    menu->hide();
    // Hanging up ends the call and dismissing it lets the controller drop the session. Both are
    // needed, along with deleting the dialog, before a second call can ring.
    waitTask(controller->hangUp(call));
    waitTask(controller->dismiss(call));
    delete dialog.data();

    engine->outputs.removeLast();
    const auto single = ringWithOffer("one-output");
    open(single);
    acceptAndAnswer(single);
    controller->peerConnection()->onConnectionState(PeerConnectionState::connected);
    EXPECT_TRUE(shown("desktop-call-controls"));
    EXPECT_FALSE(shown("desktop-call-output"));
}

// A room call plays in its page: the choice goes to the page by the output's name and holds
// once the page says it plays there.
TEST_F(LiveCallDialogs, ARoomCallPlaysOnTheOutputItsPageIsToldOf) {
    engine->outputs.append({"audiooutput", "USB Headset", "usb"});
    const auto call = ringFromRoom("room-output");
    open(call);
    QTest::mouseClick(child<QPushButton>(dialog, "desktop-call-accept"), Qt::LeftButton);
    pages.report(participants(2));
    ASSERT_EQ(call->status, LiveCallStatus::connected);
    ASSERT_TRUE(shown("desktop-call-output"));
    QTest::mouseClick(child<QToolButton>(dialog, "desktop-call-output"), Qt::LeftButton);
    auto* menu = child<QMenu>(dialog, "desktop-call-output-menu");
    ASSERT_TRUE(menu);
    ASSERT_EQ(menu->actions().size(), 2);
    menu->actions()[1]->trigger();
    menu->hide();
    ASSERT_FALSE(pages.scripts.isEmpty());
    // The page receives the output's name as a quoted script string and not the id "usb", which
    // belongs to the engine's own list.
    EXPECT_EQ(pages.scripts.last(),
              JitsiMediaController::script("setAudioOutput", "\"USB Headset\""));
    EXPECT_EQ(call->audioOutputId, "") << "not before the page plays there";
    // The page answers with the name and a true flag. The controller matches "USB Headset" back to
    // its device and only then records "usb" as the output.
    pages.report(
        {QStringLiteral("audio-output"), QStringLiteral("USB Headset"), std::nullopt, true});
    EXPECT_EQ(call->audioOutputId, "usb");

    // The page cannot play on the other one: a passing note, the call stays where it plays.
    QTest::mouseClick(child<QToolButton>(dialog, "desktop-call-output"), Qt::LeftButton);
    menu->actions()[0]->trigger();
    menu->hide();
    // With a false flag the text is the page's reason, not a device name. The user sees the
    // general notice instead of that text, and the recorded output stays as it was.
    pages.report({QStringLiteral("audio-output"), QStringLiteral("这个输出设备不能播放通话声音"),
                  std::nullopt, false});
    EXPECT_EQ(call->audioOutputId, "usb");
    EXPECT_EQ(currentTransientNotice(dialog), "无法切换声音输出");
    EXPECT_NE(status(), "无法切换声音输出");
}

// Checks the two pure helpers directly, without a dialog, a controller or a node.
TEST(LiveCallDialogText, RunningTimeAndSizes) {
    const QDateTime start(QDate(2026, 1, 1), QTime(8, 0), Qt::UTC);
    struct Time {
        std::optional<QDateTime> connectedAt;
        qint64 later;
        QString shown;
    };
    // Minutes are not carried into hours: 61 * 60 + 5 seconds gives 61:05, and 6000 seconds gives
    // 100:00. Without a connection time the display stays at 00:00, however late it is.
    for (const Time& t :
         {Time{std::nullopt, 30, "00:00"}, Time{start, 0, "00:00"}, Time{start, 65, "01:05"},
          Time{start, 61 * 60 + 5, "61:05"}, Time{start, 100 * 60, "100:00"}}) {
        EXPECT_EQ(DesktopLiveCallDialog::_duration(t.connectedAt, start.addSecs(t.later)), t.shown);
    }
    struct Size {
        bool video;
        QSize window;
        QSize dialog;
    };
    // A video dialog takes the window less 48 in each direction, up to 760 by 700. A 600 by 500
    // window gives 552 by 452, while 1200 by 800 would give 1152 by 752 and is capped. For 30 by
    // 20 the difference is negative and becomes 0, so the size is never invalid.
    for (const Size& s :
         {Size{false, QSize(1200, 800), QSize(348, 390)},
          Size{true, QSize(1200, 800), QSize(760, 700)},
          Size{true, QSize(600, 500), QSize(552, 452)}, Size{true, QSize(30, 20), QSize(0, 0)}}) {
        EXPECT_EQ(DesktopLiveCallDialog::_dialogSize(s.video, s.window), s.dialog);
    }
}
