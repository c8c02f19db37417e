// The visitor call window over a real view model and node: a web visitor (speaking the node's
// visitor routes) calls or is called. The window's poll and clock run on manual timers; the
// conference page is a plain widget the test speaks for; the tones play on a silent player.

#include "features/calls/call_record.hpp"
#include "features/calls/external_call_invite.hpp"
#include "screens/calls/external_call_screen.hpp"
#include "screens/chat/message_list_view.hpp"
#include "support/friends_rig.hpp"
#include "support/screenshot.hpp"
#include "support/web_visitor.hpp"
#include "widgets/transient_notice.hpp"

#include <QDialog>
#include <QKeyEvent>
#include <QMenu>
#include <QTimeZone>
#include <nlohmann/json.hpp>

using namespace tav;
using namespace tav::test;

namespace {

// The arguments are ordered by how often the tests need them, while the event is filled in as
// type, message, count, value. Whatever is left out stays empty, which is itself tested: the
// window must cope with reports that lack a value or a message.
JitsiMediaEvent event(const char* type, std::optional<int> count = {},
                      std::optional<bool> value = {}, std::optional<QString> message = {}) {
    return {QString::fromLatin1(type), std::move(message), count, value};
}

// Holds one account, one visitor and one conversation between them for the whole test. The helpers
// work on the shared dialog and screen pointers, so open() must run first, or a test must set the
// pointers itself when the workspace opened the window.
class ExternalCallScreens : public DevnodeTest {
protected:
    void SetUp() override {
        DevnodeTest::SetUp();
        // A failed ASSERT in a called function returns from that function alone, so SetUp has to
        // ask whether it may go on. The same holds after the visitor's open() below.
        ASSERT_FALSE(HasFatalFailure());
        account = std::make_unique<HomeAccount>(node().baseUrl(), 731);
        ASSERT_TRUE(account->connect());
        const auto link = waitTask(account->model->createExternalLink());
        ASSERT_TRUE(link);
        visitor = std::make_unique<WebVisitor>(node().baseUrl(), link->accountHandle());
        visitor->open();
        ASSERT_FALSE(HasFatalFailure());
    }
    // The window and the workspace refer to the account's view model, so both go before the
    // account does, and the node goes last. Deleting a dialog that has already closed is harmless,
    // since the pointer is then null.
    void TearDown() override {
        delete dialog.data();
        rig.reset();
        visitor.reset();
        account.reset();
        DevnodeTest::TearDown();
    }

    // The result points at members of the fixture, so a window built with it must not outlive the
    // fixture. The output list is read when asked for, which lets a test change it between two
    // calls.
    LiveCallDialogServices services() {
        LiveCallDialogServices services = standInServices(pages, toneDir, timers);
        services.clock = &clock;
        services.audioOutputs = [this] {
            return outputs;
        };
        return services;
    }
    HomeViewModel& model() { return *account->model; }
    QString conversationId() const { return visitor->conversationId(); }

    // The visitor calls; gives the call as the view model's active-call check finds it.
    ExternalCallState visitorCalls() {
        const HttpReply started = visitor->startCall();
        EXPECT_EQ(started.status, 201) << started.body.toStdString();
        // Runs the view model's check now instead of waiting for it to come round.
        waitTask(model().refreshActiveExternalCall());
        EXPECT_TRUE(model().activeExternalCall());
        // EXPECT does not stop the helper, so a missing call is replaced by an empty state. The
        // test then fails on its own checks rather than by reading an empty optional.
        return model().activeExternalCall().value_or(
            ExternalCallState({.call = CallRoomReservation({})}));
    }
    // The account calls the visitor as the conversation's call button does.
    ExternalCallState accountCalls() {
        // Starting a call gives only the reservation of its room; the state the window needs takes
        // a second request.
        const CallRoomReservation room = waitTask(model().startExternalCall(conversationId()));
        return waitTask(model().getExternalCall(conversationId(), room.room()));
    }
    // Gives null when the call is in a state that opens no window, and then both pointers are null
    // too. The context is the widget in which the closing note appears.
    ExternalCallScreen* open(const ExternalCallState& call, QWidget* context = nullptr) {
        dialog = showDesktopExternalCall(context, model(), call, services());
        screen = dialog ? dialog->findChild<ExternalCallScreen*>() : nullptr;
        return screen;
    }
    // The call lines the account's side of the conversation shows, in order.
    QStringList callLines() {
        QStringList lines;
        for (const ExternalChatMessage& message :
             model().externalMessages().value(conversationId())) {
            // Ordinary messages are skipped. A record that cannot be parsed is listed as "?" so
            // that it breaks the comparison instead of dropping out of sight.
            if (message.sender() == QLatin1String(kLocalCallRecordSender)) {
                const auto record = CallRecord::tryParse(message.text());
                lines.append(record ? record->label() : QStringLiteral("?"));
            }
        }
        return lines;
    }
    // Asks the node rather than the window, to show that a decision really got there.
    QString nodeState(const QString& room) {
        return waitTask(model().getExternalCall(conversationId(), room)).state();
    }
    // Three answers: true is the ring for a visitor's call, false the ringback for the account's
    // own call, and empty means that no tone plays.
    std::optional<bool> toneMode() {
        // Starts and stops run one after another; the last one settles first.
        spin(50);
        return screen->tone() ? screen->tone()->mode() : std::nullopt;
    }
    // A widget that does not exist counts as not shown, so a misspelt name would pass an
    // EXPECT_FALSE. Visibility is taken relative to the dialog, whatever the state of the dialog
    // itself.
    bool shown(const char* name) {
        auto* widget = dialog->findChild<QWidget*>(QString::fromLatin1(name));
        return widget && widget->isVisibleTo(dialog);
    }
    QString label(const char* name) {
        return dialog->findChild<QLabel*>(QString::fromLatin1(name))->text();
    }
    // A hidden button fails the test rather than taking a click no user could make. The ASSERT
    // leaves only this helper, so the test goes on after it.
    void click(const char* name) {
        auto* button = dialog->findChild<QToolButton*>(QString::fromLatin1(name));
        ASSERT_TRUE(button && button->isVisibleTo(dialog)) << name;
        QTest::mouseClick(button, Qt::LeftButton);
    }
    // Polls as the two-second timer does and waits for the answer.
    void pollNow() {
        // A poll still on its way (the one at opening, on a loaded machine) would take this
        // one's place and bring an older state.
        waitUntil([&] { return !screen || !screen->isPolling(); });
        timers.advance(kExternalCallPollMs);
        spin(20);
        // The answer may close the window, which clears the screen pointer; the wait has to accept
        // that as an end as well.
        waitUntil([&] { return !screen || (!screen->isDeciding() && !screen->isPolling()); });
    }

    std::unique_ptr<HomeAccount> account;
    std::unique_ptr<WebVisitor> visitor;
    std::unique_ptr<HomeScreenRig> rig;
    // The timers are built on this clock and must be declared after it. Window time moves only
    // when a test advances it and is separate from the node's clock, which has its own admin
    // route.
    ManualClock clock{QDateTime(QDate(2026, 5, 1), QTime(9, 0), QTimeZone::utc())};
    ManualTimers timers{&clock};
    QTemporaryDir toneDir;
    // Stands in for the web page of the conference: it counts the pages made, records the address,
    // authorization and scripts, and report() speaks for the page.
    ConferencePages pages;
    QList<MediaDeviceInfo> outputs;
    // Both clear themselves when Qt deletes the object, which is how a test sees that the window
    // has gone.
    QPointer<QDialog> dialog;
    QPointer<ExternalCallScreen> screen;
};

} // namespace

TEST_F(ExternalCallScreens, AVisitorsCallRingsIsAnsweredConnectsAndHangsUp) {
    const ExternalCallState call = visitorCalls();
    ASSERT_EQ(call.initiatedBy(), "visitor");
    ASSERT_NE(open(call), nullptr);
    EXPECT_EQ(dialog->size(), QSize(460, 570));
    EXPECT_NE(dialog->windowModality(), Qt::NonModal);
    EXPECT_EQ(label("external-call-title"), "Tavelin语音通话");
    EXPECT_EQ(label("external-call-name"), call.visitorName());
    EXPECT_EQ(label("external-call-status"), "邀请你语音通话");
    // The tone starts in the background, so its state is waited for rather than read once.
    EXPECT_TRUE(waitUntil([&] { return toneMode() == std::optional<bool>(true); }));
    EXPECT_TRUE(shown("external-call-decline"));
    EXPECT_TRUE(shown("external-call-accept"));
    EXPECT_FALSE(shown("external-call-end"));
    EXPECT_FALSE(shown("external-call-controls"));
    // No media page may exist while the call is still ringing.
    EXPECT_EQ(pages.made, 0);
    saveScreenshot(dialog, QStringLiteral("external-call-incoming"));

    // Answering stops the ring and opens the room's page with the session's header.
    click("external-call-accept");
    // Accepting is a request to the node. Only when it has been answered and no decision is under
    // way are the page, the labels and the node's state settled enough to check.
    ASSERT_TRUE(waitUntil([&] { return screen->acceptedHere() && !screen->isDeciding(); }));
    EXPECT_EQ(nodeState(call.call().room()), "accepted");
    EXPECT_TRUE(waitUntil([&] { return !toneMode().has_value(); }));
    EXPECT_EQ(pages.made, 1);
    EXPECT_EQ(pages.url, model().callMediaPageUrl(call.call()));
    EXPECT_EQ(pages.authorization, model().callMediaAuthorizationHeader());
    EXPECT_EQ(label("external-call-status"), "正在连接语音…");
    EXPECT_FALSE(shown("external-call-accept"));
    EXPECT_TRUE(shown("external-call-end"));
    EXPECT_EQ(label("external-call-end-label"), "挂断");
    EXPECT_FALSE(shown("external-call-controls"));

    // The visitor's page arrives: the running time shows, minutes not folded into hours.
    pages.report(event("participants", 1));
    // A count of one is this side alone, so the call is not connected yet; the second participant
    // starts the running time.
    EXPECT_FALSE(screen->connectedAt());
    pages.report(event("participants", 2));
    EXPECT_EQ(label("external-call-status"), "00:00");
    EXPECT_TRUE(shown("external-call-controls"));
    // 61 x 60 x 1000 + 5000 = 3,665,000 ms, which is 61 minutes and 5 seconds and must read
    // "61:05", not "1:01:05".
    timers.advance(61 * 60 * 1000 + 5000);
    EXPECT_EQ(label("external-call-status"), "61:05");
    EXPECT_EQ(label("external-call-mute-label"), "静音");
    // No second sound output here: nothing to choose.
    EXPECT_FALSE(shown("external-call-output"));
    saveScreenshot(dialog, QStringLiteral("external-call-connected"));
    // Every control has a name a screen reader can say.
    for (QToolButton* button : dialog->findChildren<QToolButton*>()) {
        EXPECT_FALSE(button->accessibleName().isEmpty()) << button->objectName().toStdString();
    }
    EXPECT_EQ(dialog->findChild<QWidget*>("external-call-avatar")->accessibleName(),
              call.visitorName() + "的头像");

    // The microphone button asks the page; the label follows what the page reports.
    QStringList scripts;
    // Only the address of this variable matters: it tells the controller who is attached.
    // Attaching again with the same address further down replaces the script handler.
    int owner = 0;
    screen->mediaController().attach(&owner, [&](const QString& script) { scripts << script; });
    click("external-call-mute");
    EXPECT_EQ(scripts, QStringList{JitsiMediaController::script("setMuted", "true")});
    // The click has sent the request but the page has not confirmed it, so the label must not
    // change yet.
    EXPECT_EQ(label("external-call-mute-label"), "静音");
    pages.report(event("muted", {}, true));
    EXPECT_EQ(label("external-call-mute-label"), "取消静音");
    // A report without a value says nothing about the state, so the microphone stays muted as it
    // was.
    pages.report(event("muted"));
    EXPECT_TRUE(screen->isMuted());
    screen->mediaController().attach(&owner,
                                     [](const QString&) { throw StateError("页面已关闭"); });
    // The handler now throws, as a closed page would. The error must end up in the status line
    // instead of escaping from the click.
    click("external-call-mute");
    EXPECT_EQ(label("external-call-status"), "无法切换静音：页面已关闭");

    // A page failure shows in amber; the window stays until the user hangs up.
    pages.report(event("disconnected", {}, {}, QStringLiteral("对方网络中断")));
    EXPECT_EQ(label("external-call-status"), "对方网络中断");
    EXPECT_TRUE(dialog->findChild<QLabel*>("external-call-status")
                    ->styleSheet()
                    .contains(QStringLiteral("#ffc86b")));
    // With no message of its own the failure falls back to a fixed text, replacing the one from
    // the report before it.
    pages.report(event("failed"));
    EXPECT_EQ(label("external-call-status"), "通话连接已断开");
    // The node still has the call as accepted, so a poll after a media failure must not close the
    // window.
    pollNow();
    EXPECT_FALSE(gone(dialog));

    click("external-call-end");
    ASSERT_TRUE(waitUntil([&] { return gone(dialog); }));
    EXPECT_EQ(nodeState(call.call().room()), "ended");
    // A timer left behind would fire into a deleted screen, so the poll and the clock have to be
    // stopped with the window.
    EXPECT_EQ(timers.pending(), 0);
}

TEST_F(ExternalCallScreens, TheOutputButtonOffersTheComputersOutputsAndThePageConfirms) {
    // One output: nothing to choose.
    outputs = {{QStringLiteral("audiooutput"), QStringLiteral("内置扬声器"), QStringLiteral("a")}};
    ExternalCallState call = visitorCalls();
    ASSERT_NE(open(call), nullptr);
    click("external-call-accept");
    ASSERT_TRUE(waitUntil([&] { return screen->acceptedHere() && !screen->isDeciding(); }));
    pages.report(event("participants", 2));
    EXPECT_TRUE(shown("external-call-mute"));
    EXPECT_FALSE(shown("external-call-output"));
    // The first call has to be over before the visitor can start another, whose window is then
    // opened with two outputs.
    click("external-call-end");
    ASSERT_TRUE(waitUntil([&] { return gone(dialog); }));

    // The quotes in the name are deliberate: the name is placed inside a script string, and
    // unescaped they would end that string early.
    outputs.append(
        {QStringLiteral("audiooutput"), QStringLiteral("USB 耳机 \"Pro\""), QStringLiteral("b")});
    call = visitorCalls();
    ASSERT_NE(open(call), nullptr);
    click("external-call-accept");
    ASSERT_TRUE(waitUntil([&] { return screen->acceptedHere() && !screen->isDeciding(); }));
    pages.report(event("participants", 2));
    ASSERT_TRUE(shown("external-call-output"));
    EXPECT_EQ(label("external-call-output-label"), "声音输出");
    click("external-call-output");
    auto* menu = dialog->findChild<QMenu*>(QStringLiteral("external-call-output-menu"));
    ASSERT_TRUE(menu);
    ASSERT_EQ(menu->actions().size(), 2);
    EXPECT_EQ(menu->actions()[1]->text(), "USB 耳机 \"Pro\"");
    saveScreenshot(dialog, QStringLiteral("visitor-call-output-menu"));
    saveScreenshot(menu, QStringLiteral("visitor-call-output-menu-list"));
    // Triggers the entry directly, then hides the menu, which would otherwise stay open as a popup
    // over the following steps.
    menu->actions()[1]->trigger();
    menu->hide();
    // The page is asked for the output by its visible name, not by the value "b", with the quotes
    // escaped for JavaScript.
    EXPECT_EQ(pages.scripts.last(),
              QStringLiteral("window.tavelinCall?.setAudioOutput(\"USB 耳机 \\\"Pro\\\"\");"));
    // The choice holds once the page says it plays there.
    EXPECT_EQ(screen->audioOutput(), "");
    pages.report(event("audio-output", {}, true, QStringLiteral("USB 耳机 \"Pro\"")));
    EXPECT_EQ(screen->audioOutput(), "USB 耳机 \"Pro\"");

    // A refusal is a note that goes by itself; the status line keeps the call's time.
    pages.report(event("audio-output", {}, false, QStringLiteral("这个输出设备不能播放通话声音")));
    EXPECT_EQ(currentTransientNotice(screen), "无法切换音频输出：这个输出设备不能播放通话声音");
    EXPECT_EQ(label("external-call-status"), "00:00");
    EXPECT_FALSE(screen->error());
    // The refused change leaves the output that was confirmed before.
    EXPECT_EQ(screen->audioOutput(), "USB 耳机 \"Pro\"");
}

TEST_F(ExternalCallScreens, AVisitorWhoVanishesEndsTheCallAfterTheGrace) {
    const ExternalCallState call = visitorCalls();
    ASSERT_NE(open(call), nullptr);
    click("external-call-accept");
    ASSERT_TRUE(waitUntil([&] { return screen->acceptedHere() && !screen->isDeciding(); }));
    pages.report(event("participants", 2));
    ASSERT_TRUE(screen->connectedAt());

    // A short absence passes.
    pages.report(event("participants", 1));
    timers.advance(kLiveCallPeerGoneMs - 1000);
    pages.report(event("participants", 2));
    // The return at one second before the limit must cancel the countdown. Were it still running,
    // its last 1000 ms would elapse in this step and the call would end with both sides present.
    timers.advance(kLiveCallPeerGoneMs);
    EXPECT_FALSE(screen->peerGone());
    EXPECT_TRUE(screen->conferencePage());

    // A long one ends the call: the media goes, the node hears of it, the window says so.
    pages.report(event("participants", 1));
    timers.advance(kLiveCallPeerGoneMs - 1000);
    EXPECT_FALSE(screen->peerGone());
    // The limit itself counts as gone: nothing has happened at 1000 ms before it, and this step
    // lands exactly on it.
    timers.advance(1000);
    EXPECT_TRUE(screen->peerGone());
    EXPECT_EQ(label("external-call-status"), "对方已离开通话");
    EXPECT_FALSE(screen->conferencePage());
    EXPECT_FALSE(shown("external-call-controls"));
    // Nobody has clicked anything; the window reports the end to the node by itself, and that
    // request runs in the background.
    EXPECT_TRUE(waitUntil([&] { return nodeState(call.call().room()) == "ended"; }));
    EXPECT_EQ(label("external-call-end-label"), "关闭");
    saveScreenshot(dialog, QStringLiteral("visitor-call-peer-gone"));
    // The window keeps the explanation on show for this long and then closes without a click.
    timers.advance(kExternalCallGoneShownMs);
    EXPECT_TRUE(waitUntil([&] { return gone(dialog); }));
}

TEST_F(ExternalCallScreens, WithoutAMicrophoneTheWindowListensAndSaysSo) {
    const ExternalCallState call = visitorCalls();
    ASSERT_NE(open(call), nullptr);
    click("external-call-accept");
    ASSERT_TRUE(waitUntil([&] { return screen->acceptedHere() && !screen->isDeciding(); }));
    EXPECT_FALSE(shown("external-call-listen-only"));
    // The report comes before the second participant does, so the state has to survive connecting.
    // It is no error either: the status line below shows the call's time while the separate hint
    // explains the silence.
    pages.report(event("microphone-unavailable", {}, {}, QStringLiteral("没有找到麦克风")));
    pages.report(event("participants", 2));
    EXPECT_TRUE(screen->microphoneUnavailable());
    EXPECT_TRUE(shown("external-call-listen-only"));
    EXPECT_EQ(label("external-call-listen-only"), "麦克风不可用，当前仅可收听");
    EXPECT_EQ(label("external-call-mute-label"), "麦克风不可用");
    EXPECT_FALSE(
        dialog->findChild<QToolButton*>(QStringLiteral("external-call-mute"))->isEnabled());
    EXPECT_EQ(label("external-call-status"), "00:00");
    saveScreenshot(dialog, QStringLiteral("visitor-call-listen-only"));
}

TEST_F(ExternalCallScreens, TheAccountsCallPlaysTheRingbackUntilTheVisitorAnswers) {
    const ExternalCallState call = accountCalls();
    // The side that started the call decides the layout: "owner" leaves out accept and decline and
    // labels the remaining button as cancel.
    ASSERT_EQ(call.initiatedBy(), "owner");
    ASSERT_NE(open(call), nullptr);
    EXPECT_EQ(label("external-call-status"), "正在呼叫…");
    EXPECT_TRUE(waitUntil([&] { return toneMode() == std::optional<bool>(false); }));
    EXPECT_FALSE(shown("external-call-accept"));
    EXPECT_FALSE(shown("external-call-decline"));
    EXPECT_TRUE(shown("external-call-end"));
    EXPECT_EQ(label("external-call-end-label"), "取消");

    // Still ringing at the next poll: nothing changes.
    pollNow();
    EXPECT_EQ(toneMode(), std::optional<bool>(false));
    EXPECT_EQ(pages.made, 0);

    // The visitor answers at the node, and the window hears of it only through the next poll. That
    // poll must then do what the accept click does for a visitor's call: stop the tone and open
    // the page.
    ASSERT_EQ(visitor->decideCall(call.call().room(), "accept").status, 200);
    pollNow();
    ASSERT_TRUE(waitUntil([&] { return pages.made == 1; }));
    EXPECT_TRUE(waitUntil([&] { return !toneMode().has_value(); }));
    EXPECT_EQ(label("external-call-status"), "正在连接语音…");
    EXPECT_EQ(label("external-call-end-label"), "挂断");
    EXPECT_FALSE(gone(dialog));
}

TEST_F(ExternalCallScreens, AVisitorsCallAnsweredOnAnotherDeviceClosesAtTheNextPoll) {
    const ExternalCallState call = visitorCalls();
    ASSERT_NE(open(call), nullptr);
    // The first poll finds the call still ringing, which shows that it is the answer below, not
    // polling as such, that closes the window.
    pollNow();
    EXPECT_FALSE(gone(dialog));

    // The call is answered outside this window, as another device of the account does.
    const HttpReply answered =
        http().post("/v1/external-chats/" + conversationId() + "/calls/" + call.call().room(),
                    {{"action", "accept"}}, account->api.sessionToken().value_or("").toUtf8());
    ASSERT_EQ(answered.status, 200) << answered.body.toStdString();
    pollNow();
    ASSERT_TRUE(waitUntil([&] { return gone(dialog); }));
    // This window only went away; the call goes on on the other computer, which keeps its
    // line.
    EXPECT_EQ(nodeState(call.call().room()), "accepted");
    EXPECT_EQ(pages.made, 0);
    // There is no event to wait for when nothing should happen; the pause gives a wrongly written
    // line time to appear.
    spin(50);
    EXPECT_TRUE(callLines().isEmpty());
}

TEST_F(ExternalCallScreens, EscapeDeclinesARingingVisitorCallAndEndsAnyOther) {
    struct Case {
        const char* name;
        bool visitorCalling;
        bool answerFirst;
        const char* expected;
        const char* line;
    };
    // All cases run in the same conversation and each closed call adds one line, so the expected
    // count grows and only the last line belongs to the current case.
    int lines = 0;
    // Declining is possible only while a visitor's call is ringing. Once it is answered, or when
    // the account itself is calling, the same key ends the call, and the node's state and the line
    // in the conversation differ accordingly.
    for (const Case& c : {Case{"visitor's call ringing", true, false, "declined", "已拒绝"},
                          Case{"visitor's call answered", true, true, "ended", "已取消"},
                          Case{"own call ringing", false, false, "ended", "已取消"}}) {
        SCOPED_TRACE(c.name);
        const ExternalCallState call = c.visitorCalling ? visitorCalls() : accountCalls();
        ASSERT_NE(open(call), nullptr);
        if (c.answerFirst) {
            click("external-call-accept");
            ASSERT_TRUE(waitUntil([&] { return screen->acceptedHere() && !screen->isDeciding(); }));
        }
        QKeyEvent escape(QEvent::KeyPress, Qt::Key_Escape, Qt::NoModifier);
        // Sent straight to the dialog, so the result does not depend on which window has the
        // keyboard focus.
        QApplication::sendEvent(dialog, &escape);
        ASSERT_TRUE(waitUntil([&] { return gone(dialog); }));
        EXPECT_EQ(nodeState(call.call().room()), QString::fromLatin1(c.expected));
        ++lines;
        EXPECT_TRUE(waitUntil([&] { return callLines().size() == lines; }));
        EXPECT_EQ(callLines().last(), QString::fromUtf8(c.line));
    }
}

TEST_F(ExternalCallScreens, AMissedCallClosesTheWindow) {
    const ExternalCallState call = visitorCalls();
    ASSERT_NE(open(call), nullptr);
    // Nobody answers within the node's ringing time.
    ASSERT_EQ(http().post("/admin/clock/advance", {{"seconds", 61}}).status, 200);
    // The step above moved the node's clock, not the window's timers, so the window learns of the
    // missed call through this poll.
    pollNow();
    ASSERT_TRUE(waitUntil([&] { return gone(dialog); }));
    EXPECT_EQ(nodeState(call.call().room()), "missed");
    // The conversation keeps a line of it, also when its messages are read again.
    EXPECT_TRUE(waitUntil([&] { return callLines() == QStringList{"未接来电"}; }));
    // The line is the account's own record of the call, so reading the messages from the node
    // again must neither drop nor double it.
    waitTask(model().loadExternalMessages(conversationId()));
    EXPECT_EQ(callLines(), QStringList{"未接来电"});
}

TEST_F(ExternalCallScreens, TheCallerLearnsWhyTheOtherSideEndedTheCall) {
    // The note has to outlast the call window, so it is shown in this widget, which stays open
    // through all cases.
    QWidget context;
    context.resize(600, 400);
    context.show();
    struct Case {
        bool visitorCalls;
        const char* visitorAction; // nullptr: nobody answers
        const char* note;
    };
    // The account's call is declined, then left to ring until the node gives up on it; the last is
    // a visitor's call withdrawn while it rings. Each needs its own wording.
    const Case cases[] = {
        {false, "decline", "对方已拒绝"},
        {false, nullptr, "对方无人接听"},
        {true, "end", "对方已取消"},
    };
    // The notice's last text, also once its few seconds are over: a loaded machine may take
    // longer than that to come round to the check.
    const auto lastNotice = [&context] {
        auto* notice = context.findChild<QLabel*>(QStringLiteral("transient-notice"),
                                                  Qt::FindDirectChildrenOnly);
        return notice ? notice->text() : QString();
    };
    for (const Case& c : cases) {
        if (auto* notice = context.findChild<QLabel*>(QStringLiteral("transient-notice"),
                                                      Qt::FindDirectChildrenOnly)) {
            // Empties the label left from the previous case, whose text could otherwise satisfy
            // the wait below before the new note arrives.
            notice->clear();
        }
        const ExternalCallState call = c.visitorCalls ? visitorCalls() : accountCalls();
        ASSERT_NE(open(call, &context), nullptr);
        if (c.visitorAction) {
            ASSERT_EQ(visitor->decideCall(call.call().room(), QString::fromLatin1(c.visitorAction))
                          .status,
                      200);
        } else {
            ASSERT_EQ(http().post("/admin/clock/advance", {{"seconds", 61}}).status, 200);
        }
        pollNow();
        ASSERT_TRUE(waitUntil([&] { return gone(dialog); })) << c.note;
        EXPECT_TRUE(waitUntil([&] { return lastNotice() == QString::fromUtf8(c.note); }, 5000))
            << c.note << " / " << lastNotice().toStdString();
    }
}

TEST_F(ExternalCallScreens, AFailedDecisionShowsItsNoteAndTheWindowStays) {
    const ExternalCallState call = visitorCalls();
    ASSERT_NE(open(call), nullptr);
    // Lets the opening poll finish first. The fault applies to any request under that path, and a
    // poll still on its way would use it up in place of the click.
    pollNow();
    ASSERT_EQ(http()
                  .post("/admin/faults",
                        {
                            {"path_prefix", "/v1/external-chats/"},
                            {"status", 503},
                        })
                  .status,
              200);
    click("external-call-accept");
    ASSERT_TRUE(waitUntil([&] { return !screen->isDeciding(); }));
    EXPECT_EQ(label("external-call-status"), "通话操作失败：模拟故障");
    EXPECT_FALSE(screen->acceptedHere());
    EXPECT_FALSE(gone(dialog));
    // After a failure the button has to be usable again, or the user could neither retry nor get
    // out of the half-made decision.
    EXPECT_TRUE(dialog->findChild<QToolButton*>("external-call-accept")->isEnabled());
    EXPECT_EQ(nodeState(call.call().room()), "ringing");
    // The second try goes through.
    click("external-call-accept");
    ASSERT_TRUE(waitUntil([&] { return screen->acceptedHere(); }));
    EXPECT_EQ(nodeState(call.call().room()), "accepted");
}

TEST_F(ExternalCallScreens, OnlyRingingAndAnsweredCallsOpenAWindow) {
    const ExternalCallState call = visitorCalls();
    // The state held in the test still says ringing, so the call is read again to get the ended
    // one that open() has to turn down.
    ASSERT_EQ(visitor->decideCall(call.call().room(), "end").status, 200);
    const ExternalCallState ended =
        waitTask(model().getExternalCall(conversationId(), call.call().room()));
    EXPECT_EQ(ended.state(), "ended");
    EXPECT_EQ(open(ended), nullptr);
    EXPECT_TRUE(dialog.isNull());
}

// ---- The workspace: incoming windows, the call button and the invitation bubble ----

TEST_F(ExternalCallScreens, TheWorkspaceOpensOneWindowPerRingingCallAndForgetsItAfterClosing) {
    DesktopHomeOptions options;
    options.chatPane.callDialog = services();
    // The workspace measures its pause after a closed call on this clock, which lets the test step
    // over the pause instead of waiting.
    options.clock = &clock;
    rig = std::make_unique<HomeScreenRig>(*account, options);
    rig->screen->show();

    const ExternalCallState first = visitorCalls();
    ASSERT_TRUE(waitUntil([&] { return rig->screen->externalCallDialog(); }));
    // The workspace opened this window, not open(), so the shared pointers are set by hand for
    // click() and label() to work on.
    dialog = rig->screen->externalCallDialog();
    screen = dialog->findChild<ExternalCallScreen*>();
    EXPECT_EQ(screen->call().call().room(), first.call().room());
    // Further changes of the view model open no second window.
    waitTask(model().refreshActiveExternalCall());
    model().notifyListeners();
    spin(50);
    EXPECT_EQ(rig->screen->findChildren<ExternalCallScreen*>().size(), 1);

    click("external-call-decline");
    ASSERT_TRUE(waitUntil([&] { return gone(dialog); }));
    // The view model must have let go of the declined call first, or the next check could still
    // find the old room.
    ASSERT_TRUE(waitUntil([&] { return !model().activeExternalCall(); }));

    // The visitor calls again at once: it rings only in the conversation, no window.
    const ExternalCallState second = visitorCalls();
    ASSERT_NE(second.call().room(), first.call().room());
    model().notifyListeners();
    spin(300);
    EXPECT_FALSE(rig->screen->externalCallDialog());
    EXPECT_TRUE(rig->screen->findChildren<ExternalCallScreen*>().isEmpty());
    EXPECT_EQ(nodeState(second.call().room()), "ringing");
    // The second call is ended and the view model refreshed, so that the third one gets a room of
    // its own and the new window cannot be for the second.
    ASSERT_EQ(visitor->decideCall(second.call().room(), QStringLiteral("end")).status, 200);
    waitTask(model().refreshActiveExternalCall());

    // After the pause: a new room, a new window.
    clock.advanceMs(kVisitorCallQuietMs);
    const ExternalCallState third = visitorCalls();
    ASSERT_TRUE(waitUntil([&] { return rig->screen->externalCallDialog(); }));
    dialog = rig->screen->externalCallDialog();
    EXPECT_EQ(dialog->findChild<ExternalCallScreen*>()->call().call().room(), third.call().room());
}

TEST_F(ExternalCallScreens, AnAnsweredCallDoesNotQuietTheVisitor) {
    DesktopHomeOptions options;
    options.chatPane.callDialog = services();
    options.clock = &clock;
    rig = std::make_unique<HomeScreenRig>(*account, options);
    rig->screen->show();
    const ExternalCallState first = visitorCalls();
    ASSERT_TRUE(waitUntil([&] { return rig->screen->externalCallDialog(); }));
    dialog = rig->screen->externalCallDialog();
    screen = dialog->findChild<ExternalCallScreen*>();
    click("external-call-accept");
    ASSERT_TRUE(waitUntil([&] { return screen->acceptedHere() && !screen->isDeciding(); }));
    click("external-call-end");
    ASSERT_TRUE(waitUntil([&] { return gone(dialog); }));
    ASSERT_TRUE(waitUntil([&] { return !model().activeExternalCall(); }));

    // The manual clock has not moved since the first call, so a pause started by hanging up would
    // still be running and would suppress this window. That it opens shows that only an
    // unanswered, declined call starts the pause.
    const ExternalCallState second = visitorCalls();
    ASSERT_NE(second.call().room(), first.call().room());
    EXPECT_TRUE(waitUntil([&] { return rig->screen->externalCallDialog(); }));
}

TEST_F(ExternalCallScreens, TheConversationCallsTheVisitorAndItsInvitationJoinsTheCall) {
    DesktopHomeOptions options;
    options.chatPane.callDialog = services();
    rig = std::make_unique<HomeScreenRig>(*account, options);
    rig->screen->show();
    // A message from the visitor gives the conversation something to show, and the refresh brings
    // it into the list from which it is selected.
    visitor->sendSealed(QStringLiteral("在吗"));
    waitTask(model().refreshExternalConversations());
    ASSERT_EQ(model().externalConversations().size(), 1);
    rig->screen->selectConversation(Conversation::external(model().externalConversations()[0]));
    DesktopChatPane* pane = nullptr;
    ASSERT_TRUE(waitUntil([&] {
        pane = rig->screen->findChild<DesktopChatPane*>();
        return pane != nullptr;
    }));
    // Calls with a web visitor are voice only, so the video button must be missing altogether, not
    // merely hidden.
    EXPECT_EQ(pane->findChild<QToolButton*>("chat-video-call"), nullptr);
    auto* call = pane->findChild<QToolButton*>("chat-voice-call");
    ASSERT_NE(call, nullptr);
    QTest::mouseClick(call, Qt::LeftButton);
    // If no window comes, the notice in the pane is printed, since that is where the reason for a
    // failed start would be found.
    ASSERT_TRUE(waitUntil([&] { return pane->externalCallDialog(); }))
        << currentTransientNotice(pane).toStdString();
    dialog = pane->externalCallDialog();
    screen = dialog->findChild<ExternalCallScreen*>();
    EXPECT_EQ(label("external-call-status"), "正在呼叫…");
    const QString room = screen->call().call().room();

    // The node's invitation is in the conversation, labelled as a voice call.
    pane->refresh();
    QString invitation;
    for (const DesktopMessage& message : pane->shownMessages()) {
        if (const auto invite = ExternalCallInvite::tryParse(message.text)) {
            EXPECT_EQ(invite->room, room);
            invitation = message.text;
        }
    }
    ASSERT_FALSE(invitation.isEmpty());
    // The conversation list is refreshed in the background after the call started.
    EXPECT_TRUE(waitUntil([&] {
        return model().externalConversations()[0].lastMessagePreview() == "[语音通话]";
    })) << model().externalConversations()[0].lastMessagePreview().toStdString();

    // Closing this window (escape ends the call) and tapping the bubble: an ended call
    // opens nothing; a call that runs opens its window again.
    QKeyEvent escape(QEvent::KeyPress, Qt::Key_Escape, Qt::NoModifier);
    QApplication::sendEvent(dialog, &escape);
    ASSERT_TRUE(waitUntil([&] { return gone(dialog); }));
    // Emits the signal a tap on the bubble leads to, which avoids finding the bubble's place on
    // screen. The text is the whole input: the room is read out of the invitation.
    emit pane->messageList()->callInvitationOpened(invitation);
    spin(300);
    EXPECT_TRUE(pane->externalCallDialog().isNull());

    const HttpReply again = visitor->startCall();
    // The node's answer carries the message it put into the conversation, so the invitation can be
    // taken from there without reading the messages again.
    ASSERT_EQ(again.status, 201);
    const QString ringing =
        QString::fromStdString(again.json()["message"]["text"].get<std::string>());
    ASSERT_TRUE(ExternalCallInvite::tryParse(ringing));
    emit pane->messageList()->callInvitationOpened(ringing);
    ASSERT_TRUE(waitUntil([&] { return pane->externalCallDialog(); }));
    dialog = pane->externalCallDialog();
    // The same kind of bubble now leads to the ringing view of a visitor's call: the layout
    // follows the state fetched for the room, not the side that opened the window.
    EXPECT_EQ(label("external-call-status"), "邀请你语音通话");
}
