// Two desktop workspaces call each other through the development node: the caller starts from
// the chat pane's call button, the callee's workspace opens the ringing dialog by itself. The
// conference pages are stand-ins that the test speaks for (the web page itself is tried in the
// web tests); each side's ring, connection and close timers move only when the test says.

#include "desktop/live_call_rig.hpp"
#include "widgets/transient_notice.hpp"

using namespace tav;
using namespace tav::test;

namespace {

// The conference page is a stand-in that records how it was made and hands its event sink to
// the test.
struct Side : CallingSide {
    int pagesMade = 0;
    std::function<void(const JitsiMediaEvent&)> report;

    void open() {
        DesktopHomeOptions options;
        options.chatPane.callDialog.conferencePage =
            [this](QWidget* parent, const QUrl&, const QString&, JitsiMediaController&,
                   std::function<void(const JitsiMediaEvent&)> onEvent) {
                ++pagesMade;
                report = std::move(onEvent);
                return new QWidget(parent);
            };
        openWith(std::move(options));
    }
};

} // namespace

class LiveCallDesktops : public TwoCallingDesktops<Side> {
protected:
    void SetUp() override {
        DevnodeTest::SetUp();
        openBoth(611, 612);
    }
};

TEST_F(LiveCallDesktops, ARoomCallRingsIsAnsweredConnectsAndEndsOnBothSides) {
    auto [caller, callee] = ring();
    ASSERT_TRUE(caller && callee);
    auto* callerDialog = static_cast<DesktopLiveCallDialog*>(caller.data());
    auto* calleeDialog = static_cast<DesktopLiveCallDialog*>(callee.data());
    EXPECT_TRUE(waitUntil([&] { return statusOf(caller) == "已发送邀请，等待对方接听…"; }));
    EXPECT_EQ(callerDialog->toneMode(), std::optional<bool>(false)) << "ringback";
    EXPECT_EQ(statusOf(callee), "邀请你进行语音通话");
    EXPECT_EQ(calleeDialog->toneMode(), std::optional<bool>(true)) << "ring tone";
    // The callee names the caller as its contact list does.
    EXPECT_EQ(bob.calls().session()->peerName,
              bob.account->model->contacts().first().displayName().trimmed());

    press(callee, "desktop-call-accept");
    EXPECT_EQ(statusOf(callee), "正在连接语音…");
    EXPECT_TRUE(waitUntil([&] { return statusOf(caller) == "正在连接语音…"; }));
    EXPECT_EQ(alice.pagesMade, 1);
    EXPECT_EQ(bob.pagesMade, 1);
    alice.report({"participants", std::nullopt, 2, std::nullopt});
    bob.report({"participants", std::nullopt, 2, std::nullopt});
    EXPECT_EQ(statusOf(caller), "00:00");
    EXPECT_EQ(statusOf(callee), "00:00");

    press(caller, "desktop-call-hangup");
    EXPECT_EQ(statusOf(caller), "已挂断");
    EXPECT_TRUE(waitUntil([&] { return statusOf(callee) == "对方已挂断"; }));
    alice.timers.advance(kLiveCallCloseDelayMs);
    bob.timers.advance(kLiveCallCloseDelayMs);
    const auto closed = [](const QPointer<QDialog>& dialog) {
        return !dialog || !dialog->isVisible();
    };
    EXPECT_TRUE(waitUntil([&] { return closed(caller) && closed(callee); }))
        << "both dialogs closed";
    EXPECT_FALSE(alice.calls().session());
    EXPECT_FALSE(bob.calls().session());
}

TEST_F(LiveCallDesktops, DeclinedUnansweredAndUnconnectedCallsEndWithTheirReasons) {
    // Declined.
    {
        auto [caller, callee] = ring();
        ASSERT_TRUE(caller && callee);
        press(callee, "desktop-call-decline");
        EXPECT_EQ(statusOf(callee), "已拒绝");
        EXPECT_TRUE(waitUntil([&] { return statusOf(caller) == "对方已拒绝"; }));
        press(caller, "desktop-call-close");
        press(callee, "desktop-call-close");
    }
    // Nobody answers within 40 s.
    {
        auto [caller, callee] = ring();
        ASSERT_TRUE(caller && callee);
        alice.timers.advance(kLiveCallRingMs);
        EXPECT_EQ(statusOf(caller), "无人接听");
        EXPECT_TRUE(waitUntil([&] { return statusOf(callee) == "对方无人接听"; }));
        press(caller, "desktop-call-close");
        press(callee, "desktop-call-close");
    }
    // Accepted, but the pages never meet within 60 s.
    {
        auto [caller, callee] = ring(true);
        ASSERT_TRUE(caller && callee);
        EXPECT_EQ(statusOf(callee), "邀请你进行视频通话");
        press(callee, "desktop-call-accept");
        EXPECT_TRUE(waitUntil([&] { return statusOf(caller) == "正在连接视频…"; }));
        alice.timers.advance(kLiveCallConnectMs);
        EXPECT_EQ(statusOf(caller), "通话连接超时，请重试");
        EXPECT_TRUE(waitUntil([&] { return statusOf(callee) == "通话连接失败"; }));
    }
}

TEST_F(LiveCallDesktops, ACallThatCannotStartIsReportedInThePane) {
    const ContactSummary bobContact = alice.account->model->contacts().first();
    alice.rig->screen->selectConversation(Conversation::contact(bobContact));
    DesktopChatPane* pane = nullptr;
    ASSERT_TRUE(waitUntil([&] {
        pane = alice.rig->screen->findChild<DesktopChatPane*>();
        return pane != nullptr;
    }));
    // The account's calls stopped (as when the wallet locks): the controller refuses.
    alice.calls().stop();
    QTest::mouseClick(pane->findChild<QToolButton*>(QStringLiteral("chat-video-call")),
                      Qt::LeftButton);
    EXPECT_EQ(currentTransientNotice(pane), "无法发起视频通话：Bad state: 请先连接账号");
    EXPECT_FALSE(pane->liveCallDialog());
}
