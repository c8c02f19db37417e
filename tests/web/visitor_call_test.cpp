// Voice calls between a web visitor in a real browser engine page (the node's visitor page)
// and the account's workspace, both joining the node's conference page of the call's room
// with the engine's fake microphone. Tones play on a silent player; the tests read which one
// would sound.

#include "screens/calls/external_call_screen.hpp"
#include "screens/calls/jitsi_media_view.hpp"
#include "support/devnode_fixture.hpp"
#include "support/friends_rig.hpp"
#include "support/screenshot.hpp"
#include "widgets/transient_notice.hpp"

#include <QDialog>
#include <QEventLoop>
#include <QRegularExpression>
#include <QTimer>
#include <QWebEnginePage>
#include <QWebEngineProfile>
#include <QWebEngineSettings>
#include <QWebEngineView>

using namespace tav;
using namespace tav::test;

namespace {

// Tells a connected call, with a status such as 01:23, from the worded phases. The empty text that
// run() gives on a timeout does not match.
bool isRunningTime(const QString& text) {
    static const QRegularExpression time(QStringLiteral("^\\d{2}:\\d{2}$"));
    return time.match(text).hasMatch();
}

// Workspace and visitor page share one process and are driven from one test thread. The waits run
// the event loop, so each side keeps working while the test waits for the other.
class VisitorCallTest : public DevnodeTest {
protected:
    void SetUp() override {
        DevnodeTest::SetUp();
        // A fatal failure in the base SetUp returns from that function alone, so it is checked
        // here before node() is used.
        ASSERT_FALSE(HasFatalFailure());
        account = std::make_unique<HomeAccount>(node().baseUrl(), 741);
        ASSERT_TRUE(account->connect());
        const auto link = waitTask(account->model->createExternalLink());
        ASSERT_TRUE(link);
        handle = link->accountHandle();

        DesktopHomeOptions options;
        // The directory is a fixture member and so outlasts the rig, which TearDown resets.
        options.chatPane.callDialog.makeTone = silentTones(toneDir);
        rig = std::make_unique<HomeScreenRig>(*account, std::move(options));
        rig->screen->show();

        // A profile built without a name is off the record, so no stored visitor conversation
        // carries over from one test to the next.
        profile = std::make_unique<QWebEngineProfile>();
        view = std::make_unique<QWebEngineView>();
        auto* page = new QWebEnginePage(profile.get(), view.get());
        // The tests drive the page by script, not by real input, and expectBothConnected() needs
        // its audio element to be playing.
        page->settings()->setAttribute(QWebEngineSettings::PlaybackRequiresUserGesture, false);
        // The visitor allows the microphone when the page asks.
        QObject::connect(page, &QWebEnginePage::featurePermissionRequested, page,
                         [page](const QUrl& origin, QWebEnginePage::Feature feature) {
                             // Answers for the origin that asked, whatever the feature; a request
                             // left without an answer would keep the page waiting.
                             page->setFeaturePermission(origin, feature,
                                                        QWebEnginePage::PermissionGrantedByUser);
                         });
        view->setPage(page);
        view->resize(800, 640);
        openPage();
    }
    // The rig goes before the account it was built on, and the node's fixture comes last. After a
    // skipped or broken set-up the pointers are null and reset() does nothing.
    void TearDown() override {
        view.reset(); // the page goes before its profile
        profile.reset();
        rig.reset();
        account.reset();
        DevnodeTest::TearDown();
    }

    void openPage() {
        QUrl url(node().baseUrl());
        // Just the path of the share link is used, behind this node's address, so the page comes
        // from the development node whatever host the link names.
        url.setPath(account->model->externalChatUrl(handle).path());
        QEventLoop loop;
        bool loaded = false;
        QObject::connect(view->page(), &QWebEnginePage::loadFinished, &loop, [&](bool ok) {
            loaded = ok;
            loop.quit();
        });
        // Bounds the nested loop: if the load never finishes, loop.exec() returns after 30 seconds
        // with loaded still false, and the assert below fails.
        QTimer::singleShot(30000, &loop, &QEventLoop::quit);
        view->load(url);
        view->show();
        loop.exec();
        ASSERT_TRUE(loaded);
        // A finished load does not mean that the page's script is done with its start; ready is
        // the page's own signal, and clicks wait for it.
        ASSERT_TRUE(waitUntil([&] { return run("document.body.dataset.ready") == "true"; }, 30000));
    }
    // Turns the asynchronous runJavaScript into a plain call by running an event loop until the
    // callback stores the value. Numbers and booleans come back as text, so a length of 1 is "1";
    // a timeout after 20 seconds gives an empty string.
    QString run(const QString& script) {
        QEventLoop loop;
        QVariant result;
        view->page()->runJavaScript(script, [&](const QVariant& value) {
            result = value;
            loop.quit();
        });
        QTimer::singleShot(20000, &loop, &QEventLoop::quit);
        loop.exec();
        return result.toString();
    }
    QString pageCall() { return run("document.body.dataset.call || ''"); }
    QString pageStatus() { return run("document.getElementById('call-status').textContent"); }
    void pageClick(const char* id) {
        run(QStringLiteral("document.getElementById('%1').click()").arg(QLatin1String(id)));
    }

    // Null both when the dialog has been deleted, which clears the QPointer, and when it holds no
    // call screen.
    static ExternalCallScreen* screenOf(const QPointer<QDialog>& dialog) {
        return dialog ? dialog->findChild<ExternalCallScreen*>() : nullptr;
    }
    static QString status(ExternalCallScreen* screen) {
        return screen->findChild<QLabel*>(QStringLiteral("external-call-status"))->text();
    }
    // Unlike pageClick() this sends a mouse click to a widget, so the button must be on screen; a
    // button that exists but belongs to another phase of the call fails here by name.
    static void press(ExternalCallScreen* screen, const char* name) {
        auto* button = screen->findChild<QToolButton*>(QString::fromLatin1(name));
        ASSERT_TRUE(button && button->isVisible()) << name;
        QTest::mouseClick(button, Qt::LeftButton);
    }
    // Both sides count two in the room and show the running time.
    void expectBothConnected(ExternalCallScreen* screen) {
        // A running time stands for a connected call on either side. The first wait is the longer
        // one because it takes in loading the conference page and joining the room.
        EXPECT_TRUE(waitUntil([&] { return isRunningTime(status(screen)); }, 60000))
            << status(screen).toStdString();
        EXPECT_TRUE(waitUntil([&] { return isRunningTime(pageStatus()); }, 30000))
            << pageStatus().toStdString();
        auto* page = qobject_cast<JitsiMediaView*>(screen->conferencePage());
        ASSERT_NE(page, nullptr);
        ASSERT_NE(page->webView(), nullptr);
        // The visitor hears the account: the page's audio element plays a remote stream.
        EXPECT_TRUE(waitUntil(
            [&] {
                // The element must exist, hold a stream and not be paused. Without an element the
                // && stops before srcObject is read and the script answers false, so the wait goes
                // on instead of failing in the script.
                return run("(function () { var a = document.querySelector('#remote audio');"
                           " return String(!!a && a.srcObject !== null && !a.paused); })()") ==
                       "true";
            },
            30000));
    }

    // The order matters if TearDown does not run: members are destroyed from the last upwards, the
    // view before its profile and the rig before toneDir and the account.
    std::unique_ptr<HomeAccount> account;
    QString handle;
    QTemporaryDir toneDir;
    std::unique_ptr<HomeScreenRig> rig;
    std::unique_ptr<QWebEngineProfile> profile;
    std::unique_ptr<QWebEngineView> view;
};

} // namespace

TEST_F(VisitorCallTest, AVisitorCallsAndTheAccountAnswers) {
    pageClick("call-start");
    ASSERT_TRUE(waitUntil([&] { return pageCall() == "ringing"; }));
    EXPECT_EQ(pageStatus(), "正在呼叫…");

    // The workspace's active-call check finds the ringing call and opens its window.
    ASSERT_TRUE(waitUntil([&] { return rig->screen->externalCallDialog(); }, 20000));
    // A QPointer, because gone(dialog) is asked after the window has closed, when a raw pointer
    // could dangle.
    QPointer<QDialog> dialog = rig->screen->externalCallDialog();
    ExternalCallScreen* screen = screenOf(dialog);
    ASSERT_NE(screen, nullptr);
    EXPECT_EQ(status(screen), "邀请你语音通话");
    // The mode is true for the ring of an incoming call, false for the ringback of an outgoing
    // one, and empty when nothing plays.
    EXPECT_TRUE(waitUntil([&] { return screen->tone()->mode() == std::optional<bool>(true); }));
    saveScreenshot(dialog, QStringLiteral("visitor-call-incoming"));

    press(screen, "external-call-accept");
    ASSERT_TRUE(waitUntil([&] { return screen->conferencePage() != nullptr; }));
    EXPECT_TRUE(waitUntil([&] { return !screen->tone()->mode().has_value(); }));
    expectBothConnected(screen);
    saveScreenshot(dialog, QStringLiteral("visitor-call-connected"));
    saveScreenshot(view.get(), QStringLiteral("visitor-call-page-connected"));

    // The visitor hangs up: the window closes at its next poll.
    pageClick("call-end");
    EXPECT_TRUE(waitUntil([&] { return gone(dialog); }, 15000));
    EXPECT_TRUE(waitUntil([&] { return pageStatus() == "通话已结束"; }));
}

TEST_F(VisitorCallTest, TheAccountCallsAndTheVisitorAnswers) {
    // The visitor writes first, which lists the conversation for the account.
    run("document.getElementById('text').value = '你好'; document.getElementById('send').click()");
    ASSERT_TRUE(
        waitUntil([&] { return run("document.querySelectorAll('.bubble').length") == "1"; }));
    // Refreshed by hand, so the test does not depend on when the workspace next polls; the size
    // check then guards the [0] below.
    waitTask(account->model->refreshExternalConversations());
    ASSERT_EQ(account->model->externalConversations().size(), 1);
    rig->screen->selectConversation(
        Conversation::external(account->model->externalConversations()[0]));
    DesktopChatPane* pane = nullptr;
    ASSERT_TRUE(waitUntil([&] {
        pane = rig->screen->findChild<DesktopChatPane*>();
        return pane != nullptr;
    }));
    auto* callButton = pane->findChild<QToolButton*>(QStringLiteral("chat-voice-call"));
    ASSERT_NE(callButton, nullptr);
    QTest::mouseClick(callButton, Qt::LeftButton);
    ASSERT_TRUE(waitUntil([&] { return pane->externalCallDialog(); }))
        << currentTransientNotice(pane).toStdString();
    QPointer<QDialog> dialog = pane->externalCallDialog();
    ExternalCallScreen* screen = screenOf(dialog);
    EXPECT_EQ(status(screen), "正在呼叫…");
    EXPECT_TRUE(waitUntil([&] { return screen->tone()->mode() == std::optional<bool>(false); }));

    // The page rings; the window keeps calling with the ringback until the visitor answers.
    ASSERT_TRUE(waitUntil([&] { return pageCall() == "ringing"; }));
    EXPECT_EQ(pageStatus(), "邀请你语音通话");
    saveScreenshot(view.get(), QStringLiteral("visitor-call-page-ringing"));
    // A waitUntil would return at once, since the three conditions below already hold. The event
    // loop runs for 2.5 seconds instead, so that a change made too early has time to show.
    spin(2500);
    EXPECT_EQ(status(screen), "正在呼叫…");
    EXPECT_EQ(screen->tone()->mode(), std::optional<bool>(false));
    EXPECT_EQ(screen->conferencePage(), nullptr);

    pageClick("call-answer");
    ASSERT_TRUE(waitUntil([&] { return screen->conferencePage() != nullptr; }, 10000));
    // Read without a wait: once the conference page exists, the ringback must already be off.
    EXPECT_FALSE(screen->tone()->mode().has_value());
    expectBothConnected(screen);

    // The account hangs up; the page says the call is over.
    press(screen, "external-call-end");
    // The screen may go with its dialog after the hang-up, so from here on the test asks only the
    // QPointer.
    EXPECT_TRUE(waitUntil([&] { return gone(dialog); }));
    EXPECT_TRUE(waitUntil([&] { return pageStatus() == "通话已结束"; }));
}

namespace {

class VisitorCallWithoutMediaDevices : public VisitorCallTest {
protected:
    // The skip comes before the base set-up, so no account, rig or page is made, and TearDown
    // meets only null pointers.
    void SetUp() override {
        if (qgetenv("TAVELIN_WEB_TEST_MEDIA_DEVICES") != "none") {
            GTEST_SKIP() << "runs with TAVELIN_WEB_TEST_MEDIA_DEVICES=none";
        }
        VisitorCallTest::SetUp();
    }
};

} // namespace

// Neither side has a microphone: the call still connects, each side hears what the other
// sends (nothing here), and the visitor's page says why it cannot speak.
TEST_F(VisitorCallWithoutMediaDevices, AVisitorWithoutAMicrophoneListensAndIsToldWhy) {
    pageClick("call-start");
    ASSERT_TRUE(waitUntil([&] { return rig->screen->externalCallDialog(); }, 20000));
    QPointer<QDialog> dialog = rig->screen->externalCallDialog();
    ExternalCallScreen* screen = screenOf(dialog);
    ASSERT_NE(screen, nullptr);
    press(screen, "external-call-accept");
    // expectBothConnected() does not fit here, because it waits for remote audio to play and
    // neither side sends any.
    EXPECT_TRUE(waitUntil([&] { return isRunningTime(pageStatus()); }, 60000))
        << pageStatus().toStdString();
    // A hidden note reads as empty whatever text it still holds, so the script answers with what
    // the visitor can see.
    const QString note = QStringLiteral("(function () { var n = document.getElementById("
                                        "'call-note'); return n.hidden ? '' : n.textContent; })()");
    EXPECT_TRUE(
        waitUntil([&] { return run(note) == QStringLiteral("麦克风不可用，当前仅可收听"); }, 30000))
        << run(note).toStdString();
    saveScreenshot(view.get(), QStringLiteral("visitor-call-page-listen-only"));
    pageClick("call-end");
    EXPECT_TRUE(waitUntil([&] { return gone(dialog); }, 15000));
    // The note belongs to the call, not to the page, and has to go when the call ends.
    EXPECT_TRUE(waitUntil([&] { return run(note).isEmpty(); }));
}
