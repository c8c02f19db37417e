// Group calls between two desktop clients of two accounts against the development node: the
// caller starts the call from the group's chat pane, the other member joins from the invitation
// bubble, and both conference pages connect to each other with the browser's fake camera and
// microphone.

#include "features/calls/group_call_invite.hpp"
#include "screens/calls/group_call_dialog.hpp"
#include "screens/calls/jitsi_conference_panel.hpp"
#include "screens/calls/jitsi_media_view.hpp"
#include "screens/chat/desktop_chat_pane.hpp"
#include "screens/chat/message_list_view.hpp"
#include "support/friends_rig.hpp"
#include "widgets/transient_notice.hpp"

#include <QDialog>
#include <QDir>
#include <QGuiApplication>
#include <QLabel>
#include <QScreen>
#include <QTest>
#include <QToolButton>
#include <QWebEnginePage>
#include <QWebEngineView>

using namespace tav;
using namespace tav::test;

namespace {

// Two accounts that share one group, with Alice as its creator. SetUp prepares only the accounts
// and the group; a test opens the screens it needs with openGroup, and the fixture owns them until
// TearDown.
class GroupCallTest : public DevnodeTest {
protected:
    void SetUp() override {
        DevnodeTest::SetUp();
        // A failed ASSERT in the base SetUp only returns from that function, so it has to be
        // checked here before the node is used.
        ASSERT_FALSE(HasFatalFailure());
        alice = std::make_unique<HomeAccount>(node().baseUrl(), 611);
        bob = std::make_unique<HomeAccount>(node().baseUrl(), 612);
        ASSERT_TRUE(connectFriends(*alice, {bob.get()}));
        const auto created =
            waitTask(alice->model->createGroup(QStringLiteral("周末徒步"), {bob->id()}));
        ASSERT_TRUE(created);
        group = *created;
        // openGroup looks the group up in the account's own model, so Bob's list has to be read
        // again after Alice created it.
        waitTask(bob->model->refreshGroups());
    }
    // Each screen was built on an account, so the screens go first, then the accounts, and the
    // node fixture last. Resetting a screen that the test never opened does nothing.
    void TearDown() override {
        aliceScreen.reset();
        bobScreen.reset();
        bob.reset();
        alice.reset();
        DevnodeTest::TearDown();
    }

    // Builds the account's screen into rig, selects the shared group and waits for a visible chat
    // pane. Gives null when none shows within waitUntil's default time; the pane is found among
    // the screen's children, so it must not be used after rig is reset.
    DesktopChatPane* openGroup(std::unique_ptr<HomeScreenRig>& rig, HomeAccount& account) {
        rig = std::make_unique<HomeScreenRig>(account);
        rig->screen->show();
        for (const ChatGroup& listed : account.model->groups()) {
            // Compared by id because each account's model has its own list of groups.
            if (listed.groupId() == group->groupId()) {
                rig->screen->selectConversation(Conversation::group(listed));
            }
        }
        DesktopChatPane* found = nullptr;
        waitUntil([&] {
            for (DesktopChatPane* candidate : rig->screen->findChildren<DesktopChatPane*>()) {
                if (candidate->isVisible()) {
                    found = candidate;
                }
            }
            return found != nullptr;
        });
        return found;
    }

    // The QPointer turns null when its dialog is destroyed, so a call that never opened and one
    // whose window is gone both give null here.
    static JitsiConferencePanel* panelOf(const QPointer<QDialog>& dialog) {
        return dialog ? dialog->findChild<JitsiConferencePanel*>() : nullptr;
    }

    // Whether the page shows (or plays) media that came from the other page.
    static bool receivesRemoteMedia(JitsiConferencePanel* panel, const char* selector) {
        // Without a web view there is nothing to ask, and the answer is simply no.
        QWebEngineView* web = panel->mediaView()->webView();
        if (!web) {
            return false;
        }
        std::optional<bool> answer;
        // With "video" the query becomes '#remote video'. A video element also needs a width above
        // 0, which it has only once the picture's size is known; an audio element passes when it
        // has a source and is not paused.
        const QString script =
            QStringLiteral("(function () { var m = document.querySelector('#remote %1');"
                           " return !!m && m.srcObject !== null && !m.paused &&"
                           " (m.tagName !== 'VIDEO' || m.videoWidth > 0); })()")
                .arg(QLatin1String(selector));
        // The answer comes later through the event loop; the optional keeps "not answered yet"
        // apart from "false".
        web->page()->runJavaScript(script, [&](const QVariant& value) { answer = value.toBool(); });
        waitUntil([&] { return answer.has_value(); }, 5000);
        // Silence after five seconds counts as no, so a caller that polls just asks again.
        return answer.value_or(false);
    }

    // Saves what the screen shows of `window` when screenshots are asked for (a real display).
    static void saveScreen(QWidget* window, const QString& name) {
        const QString dir = qEnvironmentVariable("TAVELIN_SCREENSHOT_DIR");
        if (dir.isEmpty() || QGuiApplication::platformName() == QLatin1String("offscreen")) {
            return;
        }
        QDir().mkpath(dir);
        spin(1500); // a few frames of the cameras
        // Window 0 stands for the whole screen, which is cropped to the dialog's frame; anything
        // lying over the dialog would be in the picture too.
        const QRect frame = window->frameGeometry();
        QGuiApplication::primaryScreen()
            ->grabWindow(0, frame.x(), frame.y(), frame.width(), frame.height())
            .save(QDir(dir).filePath(name + QStringLiteral(".png")));
    }

    std::unique_ptr<HomeAccount> alice;
    std::unique_ptr<HomeAccount> bob;
    // Set by SetUp once createGroup succeeded; openGroup dereferences it without a check.
    std::optional<ChatGroup> group;
    std::unique_ptr<HomeScreenRig> aliceScreen;
    std::unique_ptr<HomeScreenRig> bobScreen;
};

// One call from start to end, where each stage builds on the one before: Alice starts it, Bob
// receives the invitation text through the node and joins, both see each other, Bob mutes and then
// leaves.
TEST_F(GroupCallTest, TwoMembersMeetMuteAndOneHangsUp) {
    DesktopChatPane* alicePane = openGroup(aliceScreen, *alice);
    ASSERT_NE(alicePane, nullptr);
    waitTask(alicePane->startGroupCall(true));
    JitsiConferencePanel* alicePanel = panelOf(alicePane->groupCallDialog());
    ASSERT_NE(alicePanel, nullptr) << currentTransientNotice(alicePane).toStdString();
    // The list begins with the current text, since changes made before the connection below are
    // not signalled again; the order check further down relies on this first entry.
    QStringList aliceStatuses{alicePanel->statusText()};
    QObject::connect(alicePanel, &JitsiConferencePanel::statusChanged,
                     [&](const QString& text) { aliceStatuses.append(text); });
    EXPECT_EQ(alicePane->groupCallDialog()->size(), QSize(580, 620));

    // The invitation is in the group; Bob's bubble of it joins the same room.
    QString posted;
    alicePane->refresh();
    // tryParse works as the filter here: ordinary messages give nothing, and of several
    // invitations the last one shown is kept.
    for (const DesktopMessage& message : alicePane->shownMessages()) {
        if (message.fromMe && GroupCallInvite::tryParse(message.text)) {
            posted = message.text;
        }
    }
    const auto invite = GroupCallInvite::tryParse(posted);
    ASSERT_TRUE(invite);
    EXPECT_TRUE(invite->video);
    ASSERT_TRUE(waitUntil([&] { return !alice->model->isRefreshingDirect(); }));

    DesktopChatPane* bobPane = openGroup(bobScreen, *bob);
    ASSERT_NE(bobPane, nullptr);
    // The condition does the work itself: each round fetches Bob's messages and refreshes his
    // pane, then looks for the very text Alice posted.
    ASSERT_TRUE(waitUntil(
        [&] {
            waitTask(bob->model->refreshDirectMessages());
            bobPane->refresh();
            for (const DesktopMessage& message : bobPane->shownMessages()) {
                if (message.text == posted) {
                    return true;
                }
            }
            return false;
        },
        30000));
    // Emits the list's signal directly instead of clicking the bubble, so this covers what the
    // pane does with the text, not the hit test. The panel is looked up right away, so the dialog
    // has to open within this call.
    emit bobPane->messageList()->callInvitationOpened(posted);
    JitsiConferencePanel* bobPanel = panelOf(bobPane->groupCallDialog());
    ASSERT_NE(bobPanel, nullptr);
    QStringList bobStatuses{bobPanel->statusText()};
    QObject::connect(bobPanel, &JitsiConferencePanel::statusChanged,
                     [&](const QString& text) { bobStatuses.append(text); });

    // The prefix matches only the first ten seconds of a call: 00:07 fits, 00:12 does not. Both
    // panels must therefore be seen in that span during the same poll.
    const auto inCall = [](JitsiConferencePanel* panel) {
        return panel->statusText().startsWith(QStringLiteral("2 人通话中 · 00:0"));
    };
    ASSERT_TRUE(waitUntil([&] { return inCall(alicePanel) && inCall(bobPanel); }, 60000))
        << alicePanel->statusText().toStdString() << " / " << bobPanel->statusText().toStdString();
    for (const QStringList& statuses : {aliceStatuses, bobStatuses}) {
        // Guards the indexes below; further texts may come between the second and the last.
        ASSERT_GE(statuses.size(), 3) << statuses.join(" | ").toStdString();
        EXPECT_EQ(statuses[0], QStringLiteral("正在连接…"));
        EXPECT_EQ(statuses[1], QStringLiteral("正在准备麦克风…"));
        EXPECT_TRUE(statuses.last().startsWith(QStringLiteral("2 人通话中 · 00:0")));
    }
    // The pages are connected to each other: each shows the other's camera.
    EXPECT_TRUE(waitUntil([&] { return receivesRemoteMedia(alicePanel, "video"); }, 30000));
    EXPECT_TRUE(waitUntil([&] { return receivesRemoteMedia(bobPanel, "video"); }, 30000));
    saveScreen(alicePane->groupCallDialog(), QStringLiteral("group-video-call"));

    // Bob mutes: the page reports it back and only then the button says so.
    auto* mute = bobPanel->findChild<QToolButton*>(QStringLiteral("conference-mute"));
    auto* muteLabel = bobPanel->findChild<QLabel*>(QStringLiteral("conference-mute-label"));
    ASSERT_TRUE(mute && muteLabel);
    EXPECT_EQ(muteLabel->text(), QStringLiteral("静音"));
    QTest::mouseClick(mute, Qt::LeftButton);
    // The label is read as soon as isMuted() turns true, so the panel has to update both together.
    ASSERT_TRUE(waitUntil([&] { return bobPanel->isMuted(); }));
    EXPECT_EQ(muteLabel->text(), QStringLiteral("取消静音"));
    EXPECT_FALSE(alicePanel->isMuted());

    // Bob hangs up: his window closes, and Alice waits for the group again.
    QPointer<QDialog> bobDialog = bobPane->groupCallDialog();
    auto* hangUp = bobPanel->findChild<QToolButton*>(QStringLiteral("conference-hang-up"));
    ASSERT_NE(hangUp, nullptr);
    // The button's rectangle is mapped into the dialog's coordinates to check that all of it lies
    // inside the window; a layout that is too tall would push it out, and the failure prints its
    // y.
    EXPECT_TRUE(bobDialog->rect().contains(
        QRect(hangUp->mapTo(bobDialog.data(), QPoint(0, 0)), hangUp->size())))
        << hangUp->mapTo(bobDialog.data(), QPoint(0, 0)).y();
    QTest::mouseClick(hangUp, Qt::LeftButton);
    // The pointer was taken before the click, so this follows that very window whatever the pane
    // returns afterwards.
    ASSERT_TRUE(waitUntil([&] { return gone(bobDialog); }));
    EXPECT_TRUE(waitUntil(
        [&] { return alicePanel->statusText() == QStringLiteral("等待群成员加入"); }, 30000))
        << alicePanel->statusText().toStdString();
    // Alice herself is counted, so one participant means that she is alone.
    EXPECT_EQ(alicePanel->participants(), 1);
}

// Only Alice opens a screen here, so the call stays at waiting for members and the layout can be
// checked without a second page.
TEST_F(GroupCallTest, AVoiceCallHidesThePageBehindTheGroupPicture) {
    DesktopChatPane* alicePane = openGroup(aliceScreen, *alice);
    ASSERT_NE(alicePane, nullptr);
    waitTask(alicePane->startGroupCall(false));
    QPointer<QDialog> dialog = alicePane->groupCallDialog();
    JitsiConferencePanel* panel = panelOf(dialog);
    ASSERT_NE(panel, nullptr) << currentTransientNotice(alicePane).toStdString();
    EXPECT_EQ(dialog->size(), QSize(420, 480));
    auto* mask = panel->findChild<QWidget*>(QStringLiteral("audio-media-mask"));
    ASSERT_NE(mask, nullptr);
    ASSERT_TRUE(
        waitUntil([&] { return panel->statusText() == QStringLiteral("等待群成员加入"); }, 30000))
        << panel->statusText().toStdString();
    // The page runs underneath (it plays the voices) while the picture covers it.
    ASSERT_NE(panel->mediaView()->webView(), nullptr);
    EXPECT_TRUE(panel->mediaView()->isVisible());
    EXPECT_TRUE(mask->isVisible());
    // Equal geometry, together with both being visible, is what shows that the picture covers the
    // whole page.
    EXPECT_EQ(mask->geometry(), panel->mediaView()->geometry());
    // A voice call has no camera button at all, not just a hidden one: findChild would find a
    // hidden one too.
    EXPECT_EQ(panel->findChild<QToolButton*>(QStringLiteral("conference-camera")), nullptr);
    saveScreen(dialog, QStringLiteral("group-voice-call"));
    dialog->close();
    EXPECT_TRUE(waitUntil([&] { return gone(dialog); }));
}

TEST_F(GroupCallTest, AnExpiredInvitationOpensNoWindow) {
    DesktopChatPane* bobPane = openGroup(bobScreen, *bob);
    ASSERT_NE(bobPane, nullptr);
    // The end lies one second in the past, so the invitation has expired without any waiting. The
    // room name is made up and was never reserved on the node.
    const CallRoomReservation expired =
        GroupCallInvite{.room = QStringLiteral("tavelin-") + QString(48, QLatin1Char('0')),
                        .video = true,
                        .expiresAt = QDateTime::currentDateTimeUtc().addSecs(-1)}
            .toReservation();
    EXPECT_TRUE(showDesktopGroupCall(bobPane, *bob->model, expired, group->name(), group->groupId())
                    .isNull());
    // Other failures could open no window either; the notice shows that expiry was the reason.
    EXPECT_EQ(currentTransientNotice(bobPane), QStringLiteral("这次群通话邀请已过期"));
}

} // namespace
