// The node's conference page in the browser engine, outside the client: each page here gets
// what the test lets it have of the camera and the microphone, and keeps the events it posts.
// Without a microphone a page joins to listen; without a camera a video call goes on with the
// voice; the page says why in the client's words.

#include "support/devnode_accounts.hpp"
#include "support/devnode_fixture.hpp"
#include "support/widget_wait.hpp"

#include <QEventLoop>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTimer>
#include <QWebEngineHttpRequest>
#include <QWebEnginePage>
#include <QWebEngineProfile>
#include <QWebEngineScript>
#include <QWebEngineScriptCollection>
#include <gtest/gtest.h>
#include <memory>
#include <nlohmann/json.hpp>

namespace tav::test {
namespace {

// One conference page. The microphone is refused when `microphone` is false, as a machine
// that has none (or will not give it) does; the camera is always allowed.
class ConferencePage {
public:
    ConferencePage(const QUrl& url, const QByteArray& sessionToken, bool microphone)
        : _profile(std::make_unique<QWebEngineProfile>()),
          _page(std::make_unique<QWebEnginePage>(_profile.get())) {
        QObject::connect(
            _page.get(), &QWebEnginePage::featurePermissionRequested, _page.get(),
            [page = _page.get(), microphone](const QUrl& origin, QWebEnginePage::Feature feature) {
                const bool granted =
                    feature == QWebEnginePage::MediaVideoCapture ||
                    (microphone && (feature == QWebEnginePage::MediaAudioCapture ||
                                    feature == QWebEnginePage::MediaAudioVideoCapture));
                page->setFeaturePermission(origin, feature,
                                           granted ? QWebEnginePage::PermissionGrantedByUser
                                                   : QWebEnginePage::PermissionDeniedByUser);
            });
        QWebEngineScript channel;
        channel.setSourceCode(
            QStringLiteral("window.TavelinCall = { events: [], postMessage: function (text) {"
                           " this.events.push(JSON.parse(text)); } };"));
        channel.setInjectionPoint(QWebEngineScript::DocumentCreation);
        channel.setWorldId(QWebEngineScript::MainWorld);
        _page->scripts().insert(channel);
        QWebEngineHttpRequest request(url);
        request.setHeader("Authorization", "Bearer " + sessionToken);
        _page->load(request);
    }
    ~ConferencePage() {
        _page.reset(); // before its profile
    }

    // The value of a script expression (JSON-able), or null after a few seconds.
    QVariant run(const QString& expression) {
        QVariant result;
        bool done = false;
        _page->runJavaScript(QStringLiteral("(function () { try { return ") + expression +
                                 QStringLiteral("; } catch (e) { return null; } })()"),
                             [&](const QVariant& value) {
                                 result = value;
                                 done = true;
                             });
        waitUntil([&] { return done; }, 5000);
        return result;
    }
    QJsonArray events() {
        return QJsonDocument::fromJson(
                   run(QStringLiteral("JSON.stringify(window.TavelinCall.events)")).toByteArray())
            .array();
    }
    // The message of the first event of this type, or none.
    std::optional<QString> reported(const QString& type) {
        for (const auto& value : events()) {
            const QJsonObject event = value.toObject();
            if (event.value(QStringLiteral("type")).toString() == type) {
                return event.value(QStringLiteral("message")).toString();
            }
        }
        return std::nullopt;
    }
    int participants() {
        int count = 0;
        for (const auto& value : events()) {
            const QJsonObject event = value.toObject();
            if (event.value(QStringLiteral("type")).toString() == QLatin1String("participants")) {
                count = event.value(QStringLiteral("count")).toInt();
            }
        }
        return count;
    }
    // Whether the other page's track of this kind brings media here.
    bool receives(const QString& kind) {
        return run(QStringLiteral("Array.prototype.some.call("
                                  "document.querySelectorAll('#remote > *'), function (element) {"
                                  " var s = element.srcObject; return !!s && s.getTracks().some("
                                  "function (t) { return t.kind === '%1' && !t.muted; }); })")
                       .arg(kind))
            .toBool();
    }

private:
    std::unique_ptr<QWebEngineProfile> _profile;
    std::unique_ptr<QWebEnginePage> _page;
};

class ConferencePageTest : public DevnodeTest {
protected:
    void SetUp() override {
        DevnodeTest::SetUp();
        ASSERT_FALSE(HasFatalFailure());
        alice = registerAccount(http());
        bob = registerAccount(http());
        makeContacts(http(), alice, bob);
    }
    QUrl roomPage(bool video) {
        const auto reply = http().post("/v1/calls/rooms",
                                       {{"kind", "direct"},
                                        {"target_account_id", bob.account.address},
                                        {"group_id", ""},
                                        {"video", video}},
                                       alice.sessionToken);
        EXPECT_EQ(reply.status, 201) << reply.body.toStdString();
        const std::string room = reply.json()["room"];
        return QUrl(node().baseUrl() + QString::fromStdString("/v1/calls/media/" + room) +
                    (video ? QStringLiteral("?video=true") : QStringLiteral("?video=false")));
    }

    RegisteredAccount alice, bob;
};

TEST_F(ConferencePageTest, WithoutAMicrophoneAVideoCallKeepsTheCameraAndHearsTheOtherSide) {
    const QUrl url = roomPage(true);
    ConferencePage listening(url, alice.sessionToken, false);
    ConferencePage talking(url, bob.sessionToken, true);
    ASSERT_TRUE(waitUntil(
        [&] {
            return listening.reported(QStringLiteral("local-media-ready")).has_value() &&
                   listening.participants() == 2 && talking.participants() == 2;
        },
        30000));
    EXPECT_EQ(listening.reported(QStringLiteral("microphone-unavailable")),
              std::optional<QString>(QStringLiteral("没有使用麦克风的权限")));
    EXPECT_FALSE(listening.reported(QStringLiteral("camera-unavailable")));
    EXPECT_FALSE(listening.reported(QStringLiteral("media-error")));
    EXPECT_EQ(listening.run(QStringLiteral(
                  "document.getElementById('local').srcObject.getVideoTracks().length")),
              1);
    EXPECT_FALSE(talking.reported(QStringLiteral("microphone-unavailable")));

    // Media flows both ways that exist: the other's voice and picture here, our picture there.
    EXPECT_TRUE(waitUntil([&] { return listening.receives(QStringLiteral("audio")); }, 30000));
    EXPECT_TRUE(listening.receives(QStringLiteral("video")));
    EXPECT_TRUE(waitUntil([&] { return talking.receives(QStringLiteral("video")); }, 30000));
    EXPECT_FALSE(talking.receives(QStringLiteral("audio")));

    // The output the others are heard on: the default one always, an unknown one never.
    talking.run(QStringLiteral("window.tavelinCall.setAudioOutput(''), 0"));
    EXPECT_TRUE(
        waitUntil([&] { return talking.reported(QStringLiteral("audio-output")).has_value(); }));
    talking.run(QStringLiteral("window.TavelinCall.events = [], 0"));
    talking.run(QStringLiteral("window.tavelinCall.setAudioOutput('没有这个输出'), 0"));
    EXPECT_TRUE(waitUntil([&] {
        return talking.reported(QStringLiteral("audio-output")) ==
               std::optional<QString>(QStringLiteral("这个输出设备不能播放通话声音"));
    }));
}

TEST_F(ConferencePageTest, AVoicePageWithoutAMicrophoneOffersToListen) {
    // Whichever page offers (the one with the smaller name), the one without a microphone
    // hears the other: both sides are tried without one.
    for (const bool aliceHasOne : {false, true}) {
        const QUrl room = roomPage(false);
        ConferencePage a(room, alice.sessionToken, aliceHasOne);
        ConferencePage b(room, bob.sessionToken, !aliceHasOne);
        ConferencePage& listening = aliceHasOne ? b : a;
        ASSERT_TRUE(
            waitUntil([&] { return a.participants() == 2 && b.participants() == 2; }, 30000));
        EXPECT_TRUE(listening.reported(QStringLiteral("microphone-unavailable")));
        EXPECT_TRUE(waitUntil([&] { return listening.receives(QStringLiteral("audio")); }, 30000))
            << "alice has the microphone: " << aliceHasOne;
    }
}

// A machine without camera and microphone (the engine runs without its fake devices).
class ConferencePageWithoutMediaDevices : public ConferencePageTest {
protected:
    void SetUp() override {
        if (qgetenv("TAVELIN_WEB_TEST_MEDIA_DEVICES") != "none") {
            GTEST_SKIP() << "runs with TAVELIN_WEB_TEST_MEDIA_DEVICES=none";
        }
        ConferencePageTest::SetUp();
    }
};

TEST_F(ConferencePageWithoutMediaDevices, AVideoCallJoinsToListenAndSaysWhy) {
    const QUrl url = roomPage(true);
    ConferencePage a(url, alice.sessionToken, true);
    ConferencePage b(url, bob.sessionToken, true);
    ASSERT_TRUE(waitUntil([&] { return a.participants() == 2 && b.participants() == 2; }, 30000));
    for (ConferencePage* page : {&a, &b}) {
        EXPECT_TRUE(waitUntil(
            [&] { return page->reported(QStringLiteral("local-media-ready")).has_value(); }));
        EXPECT_EQ(page->reported(QStringLiteral("microphone-unavailable")),
                  std::optional<QString>(QStringLiteral("没有找到麦克风")));
        EXPECT_EQ(page->reported(QStringLiteral("camera-unavailable")),
                  std::optional<QString>(QStringLiteral("没有找到摄像头")));
        EXPECT_FALSE(page->reported(QStringLiteral("media-error")));
    }
}

} // namespace
} // namespace tav::test
