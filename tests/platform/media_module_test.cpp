// The media library is loaded by the first call or sound; one that is missing or is no library
// makes each of them fail with its reason (a call), or stay silent (a sound), and nothing else.

#include "core/errors.hpp"
#include "features/calls/webrtc_engine.hpp"
#include "platform/looping_audio_player.hpp"
#include "platform/media_module.hpp"
#include "support/async_test.hpp"
#include "support/files.hpp"
#include "support/widget_wait.hpp"

#include <QTemporaryDir>
#include <gtest/gtest.h>

namespace tav {
namespace {

TEST(MediaModule, AMissingOrBrokenLibraryFailsCallsAndSilencesSounds) {
    if (mediaModuleLoaded()) {
        GTEST_SKIP() << "an earlier test of this process loaded the library";
    }
    QTemporaryDir dir;
    const QString missing = dir.filePath(QStringLiteral("libTavelinMedia.so"));
    const QString notALibrary = test::writeNotALibrary(QDir(dir.path()));
    struct Case {
        QString file;
        QString message;
    };
    const Case cases[] = {
        {missing, QStringLiteral("找不到媒体组件 ") + missing},
        {notALibrary, QStringLiteral("无法加载媒体组件：")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.file.toStdString());
        setMediaModuleFile(c.file);
        const std::unique_ptr<WebRtcEngine> engine = createWebRtcEngine();
        try {
            test::waitTask(engine->enumerateDevices());
            ADD_FAILURE() << "devices were listed without the library";
        } catch (const StateError& error) {
            EXPECT_TRUE(error.message().startsWith(c.message)) << error.message().toStdString();
        }
        EXPECT_FALSE(engine->setSpeakerphoneOn(true));
        // A tone loads on a thread of its own and says afterwards that it cannot play.
        const std::unique_ptr<LoopingAudioPlayer> tone = createLoopingAudioPlayer();
        bool refused = false;
        tone->setRefusedHandler([&refused] { refused = true; });
        tone->load(dir.filePath(QStringLiteral("tone.wav")), 0.5);
        tone->play();
        tone->stop();
        EXPECT_TRUE(test::waitUntil([&] { return refused; }));
        EXPECT_THROW(tone->load(dir.filePath(QStringLiteral("tone.wav")), 0.5), StateError)
            << "a refused tone is not tried again";
        EXPECT_FALSE(createSoundClipPlayer(QUrl(QStringLiteral("qrc:/host/ping.wav")))->play());
        EXPECT_FALSE(mediaModuleLoaded());
    }
    setMediaModuleFile({});
}

} // namespace
} // namespace tav
