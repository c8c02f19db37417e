// Two desktop workspaces place a room-based call through the development node with the real
// conference page in each call dialog: the pages load with each account's session, capture
// the engine's fake microphone and report each other as participants. Each side's ring,
// connection and close timers move only when the test says.

#include "desktop/home_screen_rig.hpp"
#include "features/calls/live_call_controller.hpp"
#include "features/calls/live_call_tone.hpp"
#include "platform/looping_audio_player.hpp"
#include "screens/calls/desktop_live_call_dialog.hpp"
#include "screens/calls/jitsi_media_view.hpp"
#include "screens/chat/desktop_chat_pane.hpp"
#include "support/devnode_fixture.hpp"
#include "support/manual_timers.hpp"

#include <QLabel>
#include <QPushButton>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTest>
#include <QToolButton>
#include <nlohmann/json.hpp>

using namespace tav;
using namespace tav::test;

namespace {

class SilentPlayer : public LoopingAudioPlayer {
public:
    void load(const QString&, double) override {}
    void play() override {}
    void stop() override {}
};

struct Side {
    std::unique_ptr<HomeAccount> account;
    std::unique_ptr<HomeScreenRig> rig;
    ManualTimers timers;
    QTemporaryDir toneDir;
    QList<JitsiMediaEvent> events;

    void open() {
        DesktopHomeOptions options;
        LiveCallDialogServices& services = options.chatPane.callDialog;
        // The desktop's own conference page, with a record of what it reported.
        services.conferencePage = [this](QWidget* parent, const QUrl& url,
                                         const QString& authorization,
                                         JitsiMediaController& controller,
                                         std::function<void(const JitsiMediaEvent&)> onEvent) {
            return defaultConferencePage()(parent, url, authorization, controller,
                                           [this, onEvent](const JitsiMediaEvent& event) {
                                               events.append(event);
                                               onEvent(event);
                                           });
        };
        services.makeTone = [this] {
            return std::make_unique<LiveCallTone>(std::make_unique<SilentPlayer>(), toneDir.path(),
                                                  [] {});
        };
        services.timers = &timers;
        account->model->callController().setTimerSource(timers);
        rig = std::make_unique<HomeScreenRig>(*account, std::move(options));
        rig->screen->show();
    }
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

QString statusOf(QWidget* dialog) {
    return dialog->findChild<QLabel*>(QStringLiteral("desktop-call-status"))->text();
}

void press(QWidget* dialog, const char* name) {
    auto* button = dialog->findChild<QPushButton*>(QString::fromLatin1(name));
    ASSERT_TRUE(button && button->isVisibleTo(dialog)) << name;
    QTest::mouseClick(button, Qt::LeftButton);
}

} // namespace

class LiveCallRooms : public DevnodeTest {
protected:
    void SetUp() override {
        DevnodeTest::SetUp();
        alice.account = std::make_unique<HomeAccount>(node().baseUrl(), 711);
        bob.account = std::make_unique<HomeAccount>(node().baseUrl(), 712);
        ASSERT_TRUE(alice.account->connect());
        ASSERT_TRUE(bob.account->connect());
        ASSERT_EQ(waitTask(bob.account->model->addFriend(alice.account->id())),
                  std::optional<bool>(false));
        waitTask(alice.account->model->refreshContacts());
        waitTask(bob.account->model->refreshContacts());
        alice.open();
        bob.open();
    }
    void TearDown() override {
        for (Side* side : {&alice, &bob}) {
            side->rig.reset();
            side->account.reset();
        }
        DevnodeTest::TearDown();
    }

    // Alice calls Bob from their conversation; gives Alice's dialog and Bob's ringing one.
    std::pair<QPointer<QDialog>, QPointer<QDialog>> ring(bool video = false) {
        alice.rig->screen->selectConversation(
            Conversation::contact(alice.account->model->contacts().first()));
        DesktopChatPane* pane = nullptr;
        waitUntil([&] {
            pane = alice.rig->screen->findChild<DesktopChatPane*>();
            return pane != nullptr;
        });
        QTest::mouseClick(pane->findChild<QToolButton*>(video ? QStringLiteral("chat-video-call")
                                                              : QStringLiteral("chat-voice-call")),
                          Qt::LeftButton);
        QPointer<QDialog> caller = pane->liveCallDialog();
        QPointer<QDialog> callee;
        waitUntil([&] {
            callee = bob.rig->screen->callDialog().data();
            return callee && callee->isVisible();
        });
        return {caller, callee};
    }

    Side alice;
    Side bob;
};

TEST_F(LiveCallRooms, AVoiceCallRingsConnectsBothPagesAndEndsOnBothSides) {
    auto [caller, callee] = ring();
    ASSERT_TRUE(caller && callee);
    EXPECT_EQ(statusOf(callee), "邀请你进行语音通话");
    EXPECT_EQ(static_cast<DesktopLiveCallDialog*>(callee.data())->toneMode(),
              std::optional<bool>(true));

    press(callee, "desktop-call-accept");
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
    EXPECT_TRUE(waitUntil([&] { return statusOf(callee) != "00:00"; }));

    press(caller, "desktop-call-hangup");
    EXPECT_EQ(statusOf(caller), "已挂断");
    EXPECT_TRUE(waitUntil([&] { return statusOf(callee) == "对方已挂断"; }));
    alice.timers.advance(kLiveCallCloseDelayMs);
    bob.timers.advance(kLiveCallCloseDelayMs);
    EXPECT_TRUE(waitUntil([&] { return !caller && !callee; }));
}

TEST_F(LiveCallRooms, DeclinedUnansweredAndUnconnectedCallsEndWithTheirReasons) {
    {
        auto [caller, callee] = ring();
        ASSERT_TRUE(caller && callee);
        press(callee, "desktop-call-decline");
        EXPECT_TRUE(waitUntil([&] { return statusOf(caller) == "对方已拒绝"; }));
        press(caller, "desktop-call-close");
        press(callee, "desktop-call-close");
    }
    {
        auto [caller, callee] = ring();
        ASSERT_TRUE(caller && callee);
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
        auto [caller, callee] = ring();
        ASSERT_TRUE(caller && callee);
        press(callee, "desktop-call-accept");
        ASSERT_TRUE(waitUntil([&] { return statusOf(caller) == "正在连接语音…"; }));
        alice.timers.advance(kLiveCallConnectMs);
        EXPECT_EQ(statusOf(caller), "通话连接超时，请重试");
        EXPECT_TRUE(waitUntil([&] { return statusOf(callee) == "通话连接失败"; }));
    }
}
