// Two desktop workspaces call each other through the development node: the caller starts from
// the chat pane's call button, the callee's workspace opens the ringing dialog by itself. The
// conference pages are stand-ins that the test speaks for (the web page itself is tried in the
// web tests); each side's ring, connection and close timers move only when the test says.

#include "features/calls/call_record.hpp"
#include "screens/chat/message_list_view.hpp"
#include "support/friends_rig.hpp"
#include "support/screenshot.hpp"
#include "widgets/transient_notice.hpp"

using namespace tav;
using namespace tav::test;

namespace {

// The conference page is a stand-in the test speaks for.
struct Side : CallingSide {
    ConferencePages pages;

    void open() {
        DesktopHomeOptions options;
        options.chatPane.callDialog.conferencePage = pages.factory();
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
    EXPECT_EQ(alice.pages.made, 1);
    EXPECT_EQ(bob.pages.made, 1);
    alice.pages.report({"participants", std::nullopt, 2, std::nullopt});
    bob.pages.report({"participants", std::nullopt, 2, std::nullopt});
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
        EXPECT_TRUE(waitUntil(
            [&] { return statusOf(callee) == "对方通话连接失败：通话连接超时，请重试"; }));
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

// Every call leaves one line in the conversation on each side, kept only in the local
// history; the callee's missed call calls back when its line is tapped.
TEST_F(LiveCallDesktops, EachCallLeavesOneLocalLineAndAMissedCallsLineCallsBack) {
    const auto lines = [](CallingSide& side, const QString& peer) {
        QStringList labels;
        for (const ChatEntry& entry : side.account->model->directMessages().value(peer)) {
            const auto record = CallRecord::tryParse(entry.text());
            labels.append(record && entry.fromMe() ? record->label() : "not a call line");
        }
        return labels;
    };
    const auto closeBoth = [](QPointer<QDialog> caller, QPointer<QDialog> callee) {
        press(caller, "desktop-call-close");
        press(callee, "desktop-call-close");
    };
    // Nobody answers.
    {
        auto [caller, callee] = ring();
        ASSERT_TRUE(caller && callee);
        alice.timers.advance(kLiveCallRingMs);
        EXPECT_TRUE(waitUntil([&] { return statusOf(callee) == "对方无人接听"; }));
        closeBoth(caller, callee);
    }
    // Answered and connected, then hung up.
    {
        auto [caller, callee] = ring();
        ASSERT_TRUE(caller && callee);
        press(callee, "desktop-call-accept");
        EXPECT_TRUE(waitUntil([&] { return statusOf(caller) == "正在连接语音…"; }));
        alice.pages.report({"participants", std::nullopt, 2, std::nullopt});
        bob.pages.report({"participants", std::nullopt, 2, std::nullopt});
        press(caller, "desktop-call-hangup");
        EXPECT_TRUE(waitUntil([&] { return statusOf(callee) == "对方已挂断"; }));
        closeBoth(caller, callee);
    }
    // Declined.
    {
        auto [caller, callee] = ring(true);
        ASSERT_TRUE(caller && callee);
        press(callee, "desktop-call-decline");
        EXPECT_TRUE(waitUntil([&] { return statusOf(caller) == "对方已拒绝"; }));
        closeBoth(caller, callee);
    }
    const QString aliceId = alice.account->id();
    const QString bobId = bob.account->id();
    EXPECT_TRUE(waitUntil([&] { return lines(bob, aliceId).size() == 3; }));
    EXPECT_TRUE(waitUntil([&] { return lines(alice, bobId).size() == 3; }));
    const QStringList calleeLines = lines(bob, aliceId);
    const QStringList callerLines = lines(alice, bobId);
    ASSERT_EQ(calleeLines.size(), 3);
    ASSERT_EQ(callerLines.size(), 3);
    EXPECT_EQ(calleeLines[0], "未接来电");
    EXPECT_EQ(callerLines[0], "对方未接听");
    EXPECT_TRUE(calleeLines[1].startsWith("通话时长 00:0")) << calleeLines[1].toStdString();
    EXPECT_TRUE(callerLines[1].startsWith("通话时长 00:0")) << callerLines[1].toStdString();
    EXPECT_EQ(calleeLines[2], "已拒绝");
    EXPECT_EQ(callerLines[2], "已拒绝");
    // Nothing of it was sent: neither mailbox brought the other side a message.
    spin(100);
    waitTask(bob.account->model->refreshDirectMessages());
    EXPECT_EQ(lines(bob, aliceId).size(), 3);

    // Bob's conversation shows the lines as notices; the missed call's calls back.
    bob.rig->screen->selectConversation(
        Conversation::contact(bob.account->model->contacts().first()));
    DesktopChatPane* pane = nullptr;
    ASSERT_TRUE(waitUntil([&] {
        pane = bob.rig->screen->findChild<DesktopChatPane*>();
        return pane && pane->messageList()->count() >= 3;
    }));
    MessageListView* list = pane->messageList();
    int missed = -1;
    for (int i = 0; i < list->count(); ++i) {
        if (list->message(i).isSystem && list->message(i).text.startsWith("未接来电")) {
            missed = i;
        }
    }
    ASSERT_GE(missed, 0);
    EXPECT_TRUE(list->message(missed).callBack);
    ASSERT_TRUE(waitUntil([&] {
        return list->isVisible() && !list->itemRect(missed).isEmpty() &&
               list->viewport()->rect().contains(list->itemRect(missed).center());
    }));
    saveScreenshot(bob.rig->screen.get(), "call-lines-in-conversation");
    QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, list->itemRect(missed).center());
    ASSERT_TRUE(waitUntil([&] { return bob.calls().session() != nullptr; }));
    EXPECT_FALSE(bob.calls().session()->incoming);
    EXPECT_EQ(bob.calls().session()->peerAccountId, aliceId);
    EXPECT_FALSE(bob.calls().session()->video);
}
