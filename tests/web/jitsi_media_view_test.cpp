// The page contract of the conference media view: what reaches the page (header, commands,
// permissions, navigations) and what comes back (reports, failures), against small pages served
// on loopback.

#include "screens/calls/jitsi_media_view.hpp"

#include "support/canned_http_server.hpp"
#include "support/widget_wait.hpp"

#include <QJsonArray>
#include <QJsonDocument>
#include <QPainter>
#include <QVBoxLayout>
#include <QWebEngineView>
#include <gtest/gtest.h>

#include <memory>

namespace tav {
namespace {

using test::CannedHttpServer;
using test::waitUntil;

// Leaves `value` at its default, so it suits only events that are told apart by type, message and
// count.
JitsiMediaEvent pageEvent(const QString& type, std::optional<QString> message = {},
                          std::optional<int> count = {}) {
    JitsiMediaEvent event;
    event.type = type;
    event.message = std::move(message);
    event.count = count;
    return event;
}

// A page that speaks the contract: it answers every command with a report and records
// leaving at "/left". `extra` runs after it is set up.
QByteArray contractPage(const QByteArray& extra = {}) {
    // `extra` is the tail of the same script, so `post` and `tavelinCall` are already defined when
    // it runs. The keepalive flag lets the leave request outlive the page that sent it. The image
    // makes the page issue a second request, which the header test needs for comparison.
    return R"html(<!DOCTYPE html><html><body><img src="/picture.png">
<script>
function post(event) { window.TavelinCall.postMessage(JSON.stringify(event)); }
window.tavelinCall = {
  leave: function () { fetch('/left', { method: 'POST', keepalive: true }); },
  setMuted: function (value) { post({ type: 'muted', value: value }); },
  setCameraEnabled: function (value) { post({ type: 'camera', value: value }); },
  switchCamera: function () { post({ type: 'camera-switched' }); }
};
)html" + extra +
           "\n</script></body></html>";
}

// Holds a view in a window that starts hidden and records what it reports. The event callback
// captures `this`, so a rig has to stay at the address where it was built; tests that need to
// control its lifetime put it behind a unique_ptr.
struct ViewRig {
    // The default timeout outlasts the wait in waitForEvent, so a join timeout stays out of the
    // way unless a test passes a shorter one.
    explicit ViewRig(QUrl url, std::chrono::milliseconds timeout = std::chrono::seconds(45)) {
        window.resize(480, 360);
        auto* column = new QVBoxLayout(&window);
        view = new JitsiMediaView(JitsiMediaView::Config{
            .url = std::move(url),
            .authorization = QStringLiteral("Bearer page-secret"),
            .controller = &controller,
            .onEvent = [this](const JitsiMediaEvent& event) { events.append(event); },
            .joinTimeout = timeout,
        });
        // Adding the view to the layout makes it a child of the window, which from then on owns
        // it.
        column->addWidget(view);
    }

    // Looks through the whole history on each check, so an event that came in before the call also
    // counts.
    bool waitForEvent(const QString& type) {
        return waitUntil([&] { return find(type) != nullptr; }, 30000);
    }
    // Gives the first event of that type, or null if there is none. The pointer leads into the
    // list, so it should not be kept across a wait that may append more events.
    const JitsiMediaEvent* find(const QString& type) const {
        for (const JitsiMediaEvent& event : events) {
            if (event.type == type) {
                return &event;
            }
        }
        return nullptr;
    }

    // Members are destroyed in reverse order: the window goes first and takes the view with it,
    // while the controller and the event list that the view refers to are still alive.
    JitsiMediaController controller;
    QList<JitsiMediaEvent> events;
    QWidget window;
    JitsiMediaView* view = nullptr;
};

// Compares the recorded target as a whole, query included: a request for "/page?video=true" is not
// counted under "/page".
int countRequests(const CannedHttpServer& server, const QByteArray& path) {
    int count = 0;
    for (const auto& request : server.requests()) {
        if (request.target == path) {
            ++count;
        }
    }
    return count;
}

TEST(JitsiMediaView, TheBrowserExistsOnlyOnceShownAndTheFirstRequestAloneCarriesTheHeader) {
    CannedHttpServer server;
    server.on("GET", "/page",
              {.body = contractPage("post({ type: 'joined' });"),
               .contentType = "text/html; charset=utf-8"});
    server.on("GET", "/picture.png", {.status = 404, .body = {}, .contentType = "image/png"});
    ViewRig rig(QUrl(server.baseUrl() + "/page?video=true"));
    // Building the view must start nothing; the browser and the controller's link to it are
    // expected only after the window is shown.
    EXPECT_EQ(rig.view->webView(), nullptr);
    EXPECT_FALSE(rig.controller.hasView());

    rig.window.show();
    ASSERT_TRUE(rig.waitForEvent(QStringLiteral("joined")));
    EXPECT_NE(rig.view->webView(), nullptr);
    EXPECT_TRUE(rig.controller.hasView());
    EXPECT_FALSE(rig.view->joinTimerActive());
    // Waiting for the picture makes sure the loop below sees a request other than the page itself.
    // Without it the check for a missing header could pass with nothing to look at.
    ASSERT_TRUE(waitUntil([&] { return countRequests(server, "/picture.png") == 1; }));

    for (const auto& request : server.requests()) {
        if (request.target == "/page?video=true") {
            EXPECT_EQ(request.header("Authorization"), QByteArray("Bearer page-secret"));
        } else {
            EXPECT_FALSE(request.header("Authorization")) << request.target.constData();
        }
    }
    // A missing picture (an error answer of the server) is no failure of the page.
    EXPECT_EQ(rig.find(QStringLiteral("failed")), nullptr);
}

TEST(JitsiMediaView, CommandsReachThePageAndClosingLeavesAndDetaches) {
    CannedHttpServer server;
    server.on("GET", "/page",
              {.body = contractPage("post({ type: 'joined' });"),
               .contentType = "text/html; charset=utf-8"});
    server.on("POST", "/left", {.status = 204, .body = {}, .contentType = {}});
    auto rig = std::make_unique<ViewRig>(QUrl(server.baseUrl() + "/page"));
    rig->window.show();
    ASSERT_TRUE(rig->waitForEvent(QStringLiteral("joined")));

    rig->controller.setMuted(true);
    rig->controller.setCameraEnabled(false);
    rig->controller.switchCamera();
    // The page answers each command as it arrives, so once the report of the last one is here, the
    // reports of the two before it are in the list as well.
    ASSERT_TRUE(rig->waitForEvent(QStringLiteral("camera-switched")));
    ASSERT_TRUE(rig->find(QStringLiteral("muted")));
    EXPECT_EQ(rig->find(QStringLiteral("muted"))->value, true);
    EXPECT_EQ(rig->find(QStringLiteral("camera"))->value, false);

    JitsiMediaController& controller = rig->controller;
    // Deleting a child widget also takes it out of its window, so the window will not delete it a
    // second time. The rig's pointer is not used after this.
    delete rig->view;
    EXPECT_FALSE(controller.hasView());
    // The request may reach the server some time after the view is gone, hence the wait.
    EXPECT_TRUE(waitUntil([&] { return countRequests(server, "/left") >= 1; }));
}

TEST(JitsiMediaView, PageMessagesThatAreNoEventsReportAFormatFailure) {
    struct Case {
        const char* name;
        QString message;
        JitsiMediaEvent expected;
    };
    const JitsiMediaEvent formatFailure =
        pageEvent(QStringLiteral("failed"), QStringLiteral("通话媒体状态格式不正确"));
    // Three messages break the format in different ways: a type that is no string, text that is no
    // JSON, and a flag given as the string "true" where a boolean belongs. The last one is well
    // formed and shows that the view goes on reporting after failures.
    const std::vector<Case> cases{
        {"numeric type", QStringLiteral(R"({"type":1})"), formatFailure},
        {"not JSON", QStringLiteral("joined"), formatFailure},
        {"text value", QStringLiteral(R"({"type":"muted","value":"true"})"), formatFailure},
        {"participants", QStringLiteral(R"({"type":"participants","count":2})"),
         pageEvent(QStringLiteral("participants"), {}, 2)},
    };
    CannedHttpServer server;
    QJsonArray messages;
    for (const Case& c : cases) {
        messages.append(c.message);
    }
    // The messages are written as a JSON array of strings, which takes care of the quoting inside
    // them. They go straight to postMessage, because the page's own `post` would stringify them
    // again and turn each into valid JSON.
    const QByteArray script = QJsonDocument(messages).toJson(QJsonDocument::Compact) +
                              ".forEach(function (m) { window.TavelinCall.postMessage(m); });";
    server.on("GET", "/page",
              {.body = contractPage(script), .contentType = "text/html; charset=utf-8"});
    ViewRig rig(QUrl(server.baseUrl() + "/page"));
    rig.window.show();
    // One event is expected for each message, in the order sent, so the list can be compared index
    // by index.
    ASSERT_TRUE(waitUntil([&] { return rig.events.size() == qsizetype(cases.size()); }, 30000));
    for (std::size_t i = 0; i < cases.size(); ++i) {
        EXPECT_EQ(rig.events[qsizetype(i)], cases[i].expected) << cases[i].name;
    }
    // A format failure of the page ends waiting for it to join.
    EXPECT_FALSE(rig.view->joinTimerActive());
}

TEST(JitsiMediaView, TheMainFrameMayNotLeaveThePageAddress) {
    CannedHttpServer server;
    // The page tries to leave at once and reports 300 ms later. Had the navigation gone through,
    // the page would have been replaced together with its second timer, and "joined" would never
    // arrive.
    server.on("GET", "/page",
              {.body = contractPage("setTimeout(function () { location.href = '/elsewhere'; }, 0);"
                                    "setTimeout(function () { post({ type: 'joined' }); }, 300);"),
               .contentType = "text/html; charset=utf-8"});
    server.on("GET", "/elsewhere", {.body = "<html></html>", .contentType = "text/html"});
    ViewRig rig(QUrl(server.baseUrl() + "/page"));
    rig.window.show();
    // The page is still there to report after its attempt to leave.
    ASSERT_TRUE(rig.waitForEvent(QStringLiteral("joined")));
    EXPECT_EQ(countRequests(server, "/elsewhere"), 0);
    // A refused navigation is dropped quietly and must not show up as a failure of the call.
    EXPECT_EQ(rig.find(QStringLiteral("failed")), nullptr);
}

TEST(JitsiMediaView, NavigationRule) {
    const QUrl page(QStringLiteral("http://127.0.0.1:9/v1/calls/media/room?video=true"));
    struct Case {
        const char* target;
        bool mainFrame;
        bool allowed;
    };
    // The main frame may only load the exact page address: a changed or missing query, an added
    // fragment or another scheme is enough to refuse it. Frames inside the page may go to another
    // host, as the last case shows.
    const Case cases[] = {
        {"http://127.0.0.1:9/v1/calls/media/room?video=true", true, true},
        {"http://127.0.0.1:9/v1/calls/media/room?video=false", true, false},
        {"http://127.0.0.1:9/v1/calls/media/room", true, false},
        {"http://127.0.0.1:9/v1/calls/media/room?video=true#x", true, false},
        {"https://127.0.0.1:9/v1/calls/media/room?video=true", true, false},
        {"https://meet.example/room", false, true},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(JitsiMediaView::navigationAllowed(page, QUrl(QString::fromLatin1(c.target)),
                                                    c.mainFrame),
                  c.allowed)
            << c.target;
    }
}

TEST(JitsiMediaView, APageThatNeverJoinsTimesOutAndIsToldToLeave) {
    CannedHttpServer server;
    server.on("GET", "/page", {.body = contractPage(), .contentType = "text/html; charset=utf-8"});
    server.on("POST", "/left", {.status = 204, .body = {}, .contentType = {}});
    // The page gets no extra script and so never posts "joined", but it does define `leave`, which
    // the view has to call when the 1500 ms run out.
    ViewRig rig(QUrl(server.baseUrl() + "/page"), std::chrono::milliseconds(1500));
    rig.window.show();
    ASSERT_TRUE(rig.waitForEvent(QStringLiteral("failed")));
    EXPECT_EQ(rig.find(QStringLiteral("failed"))->message, QStringLiteral("连接 Jitsi 超时"));
    EXPECT_TRUE(waitUntil([&] { return countRequests(server, "/left") >= 1; }));
}

TEST(JitsiMediaView, CameraAndMicrophoneAreGrantedAndNothingElse) {
    CannedHttpServer server;
    // The two requests are chained, so the notification answer arrives only if capture was
    // granted. A refused capture ends in the catch branch as "media-error", and the wait for
    // "notifications" then fails.
    server.on("GET", "/page",
              {.body = contractPage(R"js(
navigator.mediaDevices.getUserMedia({ audio: true, video: true }).then(function (stream) {
  post({ type: 'local-media-ready', count: stream.getTracks().length });
  return Notification.requestPermission();
}).then(function (answer) {
  post({ type: 'notifications', message: answer });
}).catch(function (error) { post({ type: 'media-error', message: String(error) }); });
)js"),
               .contentType = "text/html; charset=utf-8"});
    ViewRig rig(QUrl(server.baseUrl() + "/page"));
    rig.window.show();
    ASSERT_TRUE(rig.waitForEvent(QStringLiteral("notifications")));
    ASSERT_NE(rig.find(QStringLiteral("local-media-ready")), nullptr);
    // One audio track and one video track make two.
    EXPECT_EQ(rig.find(QStringLiteral("local-media-ready"))->count, 2);
    EXPECT_EQ(rig.find(QStringLiteral("notifications"))->message, QStringLiteral("denied"));
}

TEST(JitsiMediaView, SetUpAndLoadFailuresAreReported) {
    // Set-up: an address the view cannot open is shown and reported.
    {
        // The ftp scheme is turned down during set-up, so no browser is created, and the text kept
        // in setupError is the same one that was reported.
        ViewRig rig(QUrl(QStringLiteral("ftp://127.0.0.1/page")));
        rig.window.show();
        ASSERT_TRUE(rig.waitForEvent(QStringLiteral("failed")));
        EXPECT_TRUE(rig.find(QStringLiteral("failed"))
                        ->message->startsWith(QStringLiteral("无法打开通话媒体：")));
        EXPECT_EQ(rig.view->setupError(), rig.find(QStringLiteral("failed"))->message);
        EXPECT_EQ(rig.view->webView(), nullptr);
    }
    // Loading: nobody listens at the address.
    quint16 closedPort = 0;
    {
        // The server is opened just to obtain a port number. It is destroyed at the end of the
        // block, which leaves the port without a listener for the load below.
        CannedHttpServer gone;
        closedPort = gone.port();
    }
    ViewRig rig(QUrl(QStringLiteral("http://127.0.0.1:%1/page").arg(closedPort)));
    rig.window.show();
    ASSERT_TRUE(rig.waitForEvent(QStringLiteral("failed")));
    const QString message = *rig.find(QStringLiteral("failed"))->message;
    EXPECT_TRUE(message.startsWith(QStringLiteral("通话媒体页面加载失败：")))
        << message.toStdString();
    // The message must go on after its fixed prefix, so that some reason for the failure is given.
    EXPECT_GT(message.size(), QStringLiteral("通话媒体页面加载失败：").size());
}

// Paints and, while painting, hands the view a report.
class ReportingWhilePainting : public QWidget {
public:
    std::function<void()> duringPaint;

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        painter.fillRect(rect(), Qt::gray);
        // The painter is still active here, so the callback runs in the middle of a paint. It is
        // taken out of the member before it is called, so it runs once however often the widget
        // repaints.
        if (duringPaint) {
            std::exchange(duringPaint, nullptr)();
        }
    }
};

TEST(JitsiMediaView, ReportsDuringAPaintArriveAfterItAndNotAfterTheViewIsGone) {
    CannedHttpServer server;
    server.on("GET", "/page", {.body = contractPage(), .contentType = "text/html; charset=utf-8"});
    auto rig = std::make_unique<ViewRig>(QUrl(server.baseUrl() + "/page"));
    auto* painted = new ReportingWhilePainting;
    // Without a height the layout could leave the widget no area, and it would then get no paint
    // event.
    painted->setMinimumHeight(40);
    rig->window.layout()->addWidget(painted);
    rig->window.show();
    ASSERT_TRUE(waitUntil([&] { return rig->view->webView() != nullptr; }));

    // Minus one means that the callback has not run yet; the expected result, zero events during
    // the paint, has to be distinguishable from that.
    qsizetype seenDuringPaint = -1;
    painted->duringPaint = [&] {
        rig->view->report(pageEvent(QStringLiteral("participants"), {}, 3));
        // Counted right after the report and still inside the paint, so a view that delivered at
        // once would give 1 instead of 0.
        seenDuringPaint = rig->events.size();
    };
    painted->update();
    ASSERT_TRUE(waitUntil([&] { return seenDuringPaint >= 0; }));
    EXPECT_EQ(seenDuringPaint, 0);
    ASSERT_TRUE(waitUntil([&] { return rig->events.size() == 1; }));
    EXPECT_EQ(rig->events.first().count, 3);

    // A report deferred by a paint is dropped when the view goes before it is delivered.
    QList<JitsiMediaEvent>* events = &rig->events;
    // Clearing the rig's pointer serves as the sign that the callback has run, and the wait below
    // looks for it.
    painted->duringPaint = [&] {
        rig->view->report(pageEvent(QStringLiteral("joined")));
        delete rig->view;
        rig->view = nullptr;
    };
    painted->update();
    ASSERT_TRUE(waitUntil([&] { return rig->view == nullptr; }));
    // Nothing is expected to happen, so there is no condition to wait for. Running the event loop
    // for a while gives a report that was wrongly kept the chance to arrive; the list must still
    // hold just the one event from before.
    test::spin(100);
    EXPECT_EQ(events->size(), 1);
}

} // namespace
} // namespace tav
