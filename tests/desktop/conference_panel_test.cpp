// The conference panel's state as its page reports it, without showing the page.

#include "screens/calls/jitsi_conference_panel.hpp"
#include "screens/calls/jitsi_media_view.hpp"
#include "support/screenshot.hpp"

#include <QLabel>
#include <QToolButton>
#include <gtest/gtest.h>

namespace tav {
namespace {

using std::chrono::seconds;

// Checks the conference panel from two sides: the function that turns call state into a status
// line, and a panel that trades commands and reports with its page. PanelRig attaches a recording
// sink where the page would be, so a button click ends up as a script string in a list. Answers
// travel the other way: event() builds a report, and a test feeds it to handleEvent or through the
// media view. A click alone leaves the button labels as they were; a later report moves them.
TEST(ConferenceStatus, FirstMatchingRuleWins) {
    const std::optional<QString> none;
    const std::optional<QString> failed = QStringLiteral("通话连接已断开");
    struct Case {
        const char* kind;
        std::optional<QString> error;
        bool joined;
        bool ready;
        int participants;
        // Minutes are not folded into hours: 61 * 60 + 5 is 3665 seconds and reads 61:05, while 75
        // seconds reads 01:15.
        seconds elapsed;
        const char* expected;
    };
    // The rows follow the order of precedence: an error beats everything, then not joined, then
    // not ready, then being alone, and only then the running time. The third row has two
    // participants and ready media, yet reads as connecting because joined is false.
    const Case cases[] = {
        {"group", failed, false, false, 1, seconds(0), "通话连接已断开"},
        {"group", failed, true, true, 3, seconds(5), "通话连接已断开"},
        {"group", none, false, true, 2, seconds(0), "正在连接…"},
        {"group", none, true, false, 2, seconds(0), "正在准备麦克风…"},
        {"group", none, true, true, 1, seconds(9), "等待群成员加入"},
        {"external", none, true, true, 1, seconds(9), "等待对方接听"},
        {"group", none, true, true, 2, seconds(9), "2 人通话中 · 00:09"},
        {"group", none, true, true, 5, seconds(61 * 60 + 5), "5 人通话中 · 61:05"},
        {"external", none, true, true, 2, seconds(75), "通话中 · 01:15"},
    };
    for (const Case& c : cases) {
        // The expected texts are Chinese and must be decoded as UTF-8; read as Latin-1, each byte
        // would become a character of its own. The kinds are plain ASCII.
        EXPECT_EQ(conferenceStatusText(QString::fromLatin1(c.kind), c.error, c.joined, c.ready,
                                       c.participants, c.elapsed),
                  QString::fromUtf8(c.expected))
            << c.expected;
    }
}

// Arguments left out stay empty optionals, so event("muted") carries no value at all, which
// differs from a value of false.
JitsiMediaEvent event(const char* type, std::optional<bool> value = {},
                      std::optional<int> count = {}, std::optional<QString> message = {}) {
    JitsiMediaEvent result;
    result.type = QString::fromLatin1(type);
    result.value = value;
    result.count = count;
    result.message = std::move(message);
    return result;
}

// The hang-up callback captures this, so a rig has to stay at one address while its panel lives.
struct PanelRig {
    explicit PanelRig(bool video) {
        panel = std::make_unique<JitsiConferencePanel>(JitsiConferencePanel::Config{
            .reservation = CallRoomReservation(
                {.room = QStringLiteral("tavelin-") + QString(48, QLatin1Char('b')),
                 .kind = QStringLiteral("group"),
                 .video = video,
                 .expiresAt = QDateTime::currentDateTimeUtc()}),
            .name = QStringLiteral("周末徒步"),
            .url = QUrl(QStringLiteral("http://127.0.0.1:9/page")),
            .authorization = QStringLiteral("Bearer x"),
            .onHangUp = [this] { ++hangUps; },
        });
        commands = std::make_shared<QStringList>();
        // The sink holds its own share of the list. Members are destroyed in reverse order,
        // commands before panel, so a script sent while the panel goes away still has a list to
        // land in.
        panel->mediaController().attach(
            this, [list = commands](const QString& script) { list->append(script); });
    }
    // The name must belong to an existing QLabel, since the result is used without a null check.
    QString label(const char* name) const {
        return panel->findChild<QLabel*>(QString::fromLatin1(name))->text();
    }

    std::unique_ptr<JitsiConferencePanel> panel;
    std::shared_ptr<QStringList> commands;
    int hangUps = 0;
};

TEST(ConferencePanel, ButtonsAskThePageAndFollowOnlyItsReports) {
    PanelRig rig(true);
    auto* mute = rig.panel->findChild<QToolButton*>(QStringLiteral("conference-mute"));
    auto* camera = rig.panel->findChild<QToolButton*>(QStringLiteral("conference-camera"));
    mute->click();
    camera->click();
    // The panel starts unmuted with its camera on, so the first clicks ask for true and false. The
    // ?. makes a script do nothing on a page that has no tavelinCall.
    EXPECT_EQ(*rig.commands,
              (QStringList{QStringLiteral("window.tavelinCall?.setMuted(true);"),
                           QStringLiteral("window.tavelinCall?.setCameraEnabled(false);")}));
    // Nothing changes until the page says so.
    EXPECT_EQ(rig.label("conference-mute-label"), QStringLiteral("静音"));
    EXPECT_EQ(rig.label("conference-camera-label"), QStringLiteral("关闭视频"));

    rig.panel->handleEvent(event("muted", true));
    rig.panel->handleEvent(event("camera", false));
    EXPECT_EQ(rig.label("conference-mute-label"), QStringLiteral("取消静音"));
    EXPECT_EQ(rig.label("conference-camera-label"), QStringLiteral("开启视频"));
    // A report without its value keeps the state.
    rig.panel->handleEvent(event("muted"));
    EXPECT_TRUE(rig.panel->isMuted());
    // Turns the camera on again first; it was already off, so the next report would otherwise
    // prove nothing.
    rig.panel->handleEvent(event("camera", true));
    rig.panel->handleEvent(event("camera-unavailable"));
    EXPECT_FALSE(rig.panel->isCameraOn());

    rig.panel->findChild<QToolButton*>(QStringLiteral("conference-hang-up"))->click();
    EXPECT_EQ(rig.hangUps, 1);
}

TEST(ConferencePanel, ReportsMoveTheStatusLine) {
    PanelRig rig(false);
    // An audio call has no camera button at all, which is why tests that click it build the rig
    // with video.
    EXPECT_EQ(rig.panel->findChild<QToolButton*>(QStringLiteral("conference-camera")), nullptr);
    EXPECT_NE(rig.panel->findChild<QWidget*>(QStringLiteral("audio-media-mask")), nullptr);
    struct Step {
        JitsiMediaEvent event;
        const char* status;
    };
    // The steps run on one panel and build on each other: the participant count shows only after
    // joined and local-media-ready. A participants report without a count keeps the 2, and a count
    // of 1 returns to waiting.
    const Step steps[] = {
        {event("joined"), "正在准备麦克风…"},
        {event("local-media-ready"), "等待群成员加入"},
        {event("participants", {}, 2), "2 人通话中 · 00:0"},
        {event("participants"), "2 人通话中 · 00:0"},
        {event("participants", {}, 1), "等待群成员加入"},
        {event("disconnected"), "通话连接已断开"},
        {event("media-error", {}, {}, QStringLiteral("无法打开麦克风：NotFoundError")),
         "无法打开麦克风：NotFoundError"},
    };
    EXPECT_EQ(rig.label("conference-status"), QStringLiteral("正在连接…"));
    for (const Step& step : steps) {
        rig.panel->handleEvent(step.event);
        // Compares only the start, because the clock runs during the test: "00:0" fits 00:00 to
        // 00:09.
        EXPECT_TRUE(rig.label("conference-status").startsWith(QString::fromUtf8(step.status)))
            << step.event.type.toStdString() << ": "
            << rig.label("conference-status").toStdString();
    }
}

TEST(ConferencePanel, WithoutAMicrophoneThePanelListensAndSaysWhyInItsOwnWords) {
    PanelRig rig(false);
    auto* note = rig.panel->findChild<QLabel*>(QStringLiteral("conference-listen-only"));
    auto* mute = rig.panel->findChild<QToolButton*>(QStringLiteral("conference-mute"));
    ASSERT_TRUE(note && mute);
    EXPECT_TRUE(note->isHidden());
    // The page's reports pass through its view, as they do in a call.
    JitsiMediaView* view = rig.panel->mediaView();
    view->report(event("joined"));
    view->report(
        event("microphone-unavailable", {}, {}, QStringLiteral("无法打开麦克风：NotFoundError")));
    view->report(event("local-media-ready"));
    view->report(event("participants", {}, 2));
    // A missing microphone does not hold up the call: the status below still reaches the
    // participant count.
    EXPECT_TRUE(rig.panel->microphoneUnavailable());
    EXPECT_FALSE(note->isHidden());
    EXPECT_EQ(note->text(), QStringLiteral("麦克风不可用，当前仅可收听"));
    EXPECT_EQ(note->toolTip(), QStringLiteral("没有找到麦克风"));
    EXPECT_FALSE(mute->isEnabled());
    EXPECT_EQ(rig.label("conference-mute-label"), QStringLiteral("麦克风不可用"));
    EXPECT_TRUE(rig.label("conference-status").startsWith(QStringLiteral("2 人通话中")));
    rig.panel->resize(420, 480);
    test::saveScreenshot(rig.panel.get(), QStringLiteral("group-call-listen-only"));

    // A media failure is never shown as the browser's exception name.
    view->report(event("media-error", {}, {}, QStringLiteral("无法打开麦克风：NotReadableError")));
    EXPECT_EQ(rig.label("conference-status"), QStringLiteral("麦克风被其他程序占用"));
}

TEST(ConferencePanel, AFailingCommandIsShown) {
    PanelRig rig(true);
    // This sink throws in place of recording. The panel has to catch the exception and show its
    // text behind the name of the failed action; the second failure replaces the first.
    rig.panel->mediaController().attach(
        &rig, [](const QString&) { throw std::runtime_error("page gone"); });
    rig.panel->findChild<QToolButton*>(QStringLiteral("conference-mute"))->click();
    EXPECT_EQ(rig.label("conference-status"), QStringLiteral("无法切换静音：page gone"));
    rig.panel->findChild<QToolButton*>(QStringLiteral("conference-camera"))->click();
    EXPECT_EQ(rig.label("conference-status"), QStringLiteral("无法切换摄像头：page gone"));
}

} // namespace
} // namespace tav
