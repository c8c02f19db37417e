// The OpenGL driver and the browser engine come into the process with the first web page, and
// the media libraries (GStreamer, Qt Multimedia) with the first call or sound, not before: the
// real application's window, up to its workspace, holds none of them; a call page shown
// afterwards in the same process still loads, talks to the application and draws, and a sound
// still plays.

#include "app_entry.hpp"
#include "data/desktop_wallet_key_store.hpp"
#include "data/wallet.hpp"
#include "features/calls/webrtc_engine.hpp"
#include "main_window.hpp"
#include "platform/client_options.hpp"
#include "platform/looping_audio_player.hpp"
#include "platform/media_module.hpp"
#include "platform/method_channels.hpp"
#include "screens/calls/jitsi_media_view.hpp"
#include "support/async_test.hpp"
#include "support/canned_http_server.hpp"
#include "support/devnode_fixture.hpp"
#include "support/widget_wait.hpp"

#include <QApplication>
#include <QFile>
#include <QGuiApplication>
#include <QImage>
#include <QLineEdit>
#include <QPushButton>
#include <QTemporaryDir>
#include <QVBoxLayout>
#include <gtest/gtest.h>

namespace tav {
namespace {

using test::waitUntil;

const QString kPassword = QStringLiteral("graphics password 1");

// The mapped files of this process that belong to an OpenGL driver, the browser engine,
// GStreamer or Qt Multimedia (the vendor-neutral dispatch libraries libGLX/libEGL/libOpenGL are Qt
// GUI's own dependencies and are in every Qt window's process).
QStringList heavyMappings() {
    static const char* const kMarks[] = {
        "_dri.so",       "libGLX_mesa", "libEGL_mesa", "libgallium",     "libLLVM",
        "libglapi",      "swrast",      "llvmpipe",    "libGL.so.",      "WebEngine",
        "gstreamer-1.0", "libgst",      "Multimedia",  "libTavelinMedia"};
    QFile maps(QStringLiteral("/proc/self/maps"));
    EXPECT_TRUE(maps.open(QIODevice::ReadOnly));
    QStringList found;
    for (const QByteArray& line : maps.readAll().split('\n')) {
        for (const char* mark : kMarks) {
            const QString path = QString::fromLocal8Bit(line.mid(line.indexOf('/')));
            if (line.contains(mark) && !found.contains(path)) {
                found.append(path);
            }
        }
    }
    return found;
}

bool mapsDriver() {
    for (const QString& path : heavyMappings()) {
        if (path.contains(QLatin1String("_dri.so")) || path.contains(QLatin1String("_mesa"))) {
            return true;
        }
    }
    return false;
}

// Seals a new account in `support` as an earlier run of the program would have.
void sealAccount(const QString& support) {
    WalletController wallet(std::make_shared<DesktopWalletKeyStore>(support));
    test::waitTask(wallet.initialize());
    const WalletIdentity identity = test::waitTask(wallet.createPending());
    test::waitTask(wallet.confirmRegistration(identity));
    test::waitTask(wallet.protectWithPassword(kPassword));
}

// Remembers whether a widget of a class, or one inside it, has been painted.
class PaintWatch : public QObject {
public:
    explicit PaintWatch(const char* className) : _className(className) {}
    bool painted = false;
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (event->type() == QEvent::Paint) {
            for (QObject* at = watched; at && !painted; at = at->parent()) {
                painted = at->inherits(_className);
            }
        }
        return false;
    }

private:
    const char* _className;
};

TEST(GraphicsOnDemand, TheWorkspaceHoldsNoDriverAndACallPageShownLaterStillDraws) {
    ASSERT_EQ(QGuiApplication::platformName(), QStringLiteral("xcb"))
        << "runs on a display that can load an OpenGL driver";
    test::DevnodeProcess node;
    QTemporaryDir support;
    sealAccount(support.path());

    // The application's window, as its main starts it, unlocked to its workspace.
    MethodChannels channels;
    auto window = std::make_unique<MainWindow>(channels);
    ClientOptions options;
    options.dataDirectory = support.path();
    options.nodeUrl = node.baseUrl();
    ASSERT_TRUE(startApplication(window.get(), &channels, options));
    window->show();
    auto* password = test::waitForVisible<QLineEdit>(window.get(), "unlock-password");
    ASSERT_NE(password, nullptr);
    password->setText(kPassword);
    PaintWatch workspace("tav::DesktopHomeScreen");
    qApp->installEventFilter(&workspace);
    window->findChild<QPushButton*>("unlock-button")->click();
    ASSERT_TRUE(waitUntil([&] { return workspace.painted; }, 30000));
    qApp->removeEventFilter(&workspace);
    test::spin(200);
    EXPECT_EQ(heavyMappings().join(u'\n').toStdString(), "");

    // A call page afterwards: the engine and the driver come with it.
    test::CannedHttpServer server;
    server.on("GET", "/call",
              {.status = 200,
               .body = R"html(<!DOCTYPE html>
<html><body style="margin:0;background:#2a7ae2">
<script>window.TavelinCall.postMessage(JSON.stringify({ type: 'joined' }));</script>
</body></html>)html",
               .contentType = "text/html; charset=utf-8"});
    QList<JitsiMediaEvent> events;
    QWidget callWindow;
    callWindow.resize(480, 360);
    auto* column = new QVBoxLayout(&callWindow);
    auto* view = new JitsiMediaView(JitsiMediaView::Config{
        .url = QUrl(server.baseUrl() + QStringLiteral("/call")),
        .authorization = QStringLiteral("Bearer page-secret"),
        .onEvent = [&](const JitsiMediaEvent& event) { events.append(event); },
    });
    column->addWidget(view);
    callWindow.show();
    ASSERT_TRUE(waitUntil([&] { return !events.isEmpty(); }, 60000));
    EXPECT_EQ(events.first().type, QStringLiteral("joined"))
        << events.first().message.value_or(QString()).toStdString();
    auto* web = callWindow.findChild<QWidget*>(QStringLiteral("jitsi-media-web"));
    ASSERT_NE(web, nullptr);
    QColor drawn;
    EXPECT_TRUE(waitUntil(
        [&] {
            drawn = web->grab().toImage().pixelColor(web->width() / 2, web->height() / 2);
            return drawn == QColor(0x2a, 0x7a, 0xe2);
        },
        30000))
        << drawn.name().toStdString();
    EXPECT_TRUE(mapsDriver()) << heavyMappings().join(u'\n').toStdString();

    // The first sound brings the media library.
    EXPECT_FALSE(mediaModuleLoaded());
    const std::unique_ptr<SoundClipPlayer> ping =
        createSoundClipPlayer(QUrl(QStringLiteral("qrc:/host/ping.wav")));
    // It is loaded on the sound's own thread; the first play only prepares.
    EXPECT_FALSE(ping->play());
    EXPECT_TRUE(waitUntil([] { return mediaModuleLoaded(); }, 30000));
    EXPECT_TRUE(heavyMappings().join(u'\n').contains(QLatin1String("libQt6Multimedia")));
    // And the calls' engine reaches GStreamer through it.
    const std::unique_ptr<WebRtcEngine> engine = createWebRtcEngine();
    EXPECT_NO_THROW(test::waitTask(engine->enumerateDevices()));
    EXPECT_TRUE(heavyMappings().join(u'\n').contains(QLatin1String("libgstreamer")));
}

} // namespace
} // namespace tav
