// The message sound and the call tones play on threads of their own: a clip or a tone that
// hangs in the audio library never holds up the caller, and without an output nothing is even
// tried.

#include "core/errors.hpp"
#include "platform/background_sound.hpp"
#include "support/widget_wait.hpp"

#include <QMutex>
#include <QSemaphore>
#include <QStringList>
#include <QThread>
#include <gtest/gtest.h>

#include <atomic>
#include <stdexcept>

namespace tav {
namespace {

using test::spin;
using test::waitUntil;

// What the sound thread did, watched from the test.
struct Log {
    std::atomic<int> lookedForOutput{0};
    std::atomic<int> made{0};
    std::atomic<int> played{0};
    std::atomic<bool> waitedInVain{false};
    // Each play of the clip holds the sound thread until the test lets it go, as an audio
    // library waiting for its device does.
    QSemaphore release;
};

class HangingClip final : public SoundClipPlayer {
public:
    explicit HangingClip(Log& log) : _log(log) {}
    bool play() override {
        if (!_log.release.tryAcquire(1, 20000)) {
            _log.waitedInVain = true;
        }
        ++_log.played;
        return true;
    }

private:
    Log& _log;
};

std::unique_ptr<SoundClipPlayer> player(Log& log, bool output, bool failToMake = false) {
    return createBackgroundSoundClipPlayer(
        [&log, output] {
            ++log.lookedForOutput;
            return output;
        },
        [&log, failToMake]() -> std::unique_ptr<SoundClipPlayer> {
            ++log.made;
            if (failToMake) {
                throw std::runtime_error("no such device");
            }
            return std::make_unique<HangingClip>(log);
        });
}

TEST(BackgroundSound, PlaysNeverWaitForTheAudioLibraryAndABurstPlaysOnce) {
    Log log;
    const std::unique_ptr<SoundClipPlayer> sound = player(log, true);
    // The first play prepares on the sound thread and leaves the sound to the caller's
    // fallback.
    EXPECT_FALSE(sound->play());
    // Once prepared, a play starts the clip, which hangs in the library; the caller goes on
    // at once, and the plays that come meanwhile are taken together.
    ASSERT_TRUE(waitUntil([&] { return sound->play(); }));
    EXPECT_EQ(log.made, 1);
    for (int i = 0; i < 20; ++i) {
        EXPECT_TRUE(sound->play());
    }
    log.release.release();
    ASSERT_TRUE(waitUntil([&] { return log.played == 1; }));
    EXPECT_FALSE(log.waitedInVain) << "a play waited for the sound thread";
    spin(100);
    EXPECT_EQ(log.played, 1);

    // Once the clip is done the next play starts it again.
    log.release.release();
    EXPECT_TRUE(sound->play());
    ASSERT_TRUE(waitUntil([&] { return log.played == 2; }));
    EXPECT_EQ(log.made, 1);
    EXPECT_EQ(log.lookedForOutput, 1);
}

TEST(BackgroundSound, WithoutAnOutputOrAPlayerEveryPlayAnswersFalseAtOnce) {
    struct Case {
        const char* what;
        bool output;
        bool failToMake;
        int made;
    };
    const Case cases[] = {
        {"no audio output", false, false, 0},
        {"the player cannot be made", true, true, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Log log;
        const std::unique_ptr<SoundClipPlayer> sound = player(log, c.output, c.failToMake);
        EXPECT_FALSE(sound->play());
        ASSERT_TRUE(waitUntil([&] { return log.lookedForOutput == 1; }));
        spin(50);
        for (int i = 0; i < 5; ++i) {
            EXPECT_FALSE(sound->play());
        }
        spin(50);
        // Looked for once (again only after a minute), nothing played.
        EXPECT_EQ(log.lookedForOutput, 1);
        EXPECT_EQ(log.made, c.made);
        EXPECT_EQ(log.played, 0);
    }
}

// What the tone's thread did.
struct ToneLog {
    QMutex mutex;
    QStringList calls;
    std::atomic<QThread*> thread{nullptr};
    std::atomic<bool> waitedInVain{false};
    // The load holds the tone's thread until the test lets it go, as an audio output that is
    // slow to answer does.
    QSemaphore release;

    void add(const QString& call) {
        QMutexLocker lock(&mutex);
        calls.append(call);
    }
    QStringList taken() {
        QMutexLocker lock(&mutex);
        return calls;
    }
};

class HangingTone final : public LoopingAudioPlayer {
public:
    HangingTone(ToneLog& log, bool refuse) : _log(log), _refuse(refuse) {
        _log.thread = QThread::currentThread();
    }
    void load(const QString& path, double) override {
        if (!_log.release.tryAcquire(1, 20000)) {
            _log.waitedInVain = true;
        }
        _log.add(QStringLiteral("load ") + path);
        if (_refuse) {
            throw std::runtime_error("no output");
        }
    }
    void play() override { _log.add(QStringLiteral("play")); }
    void stop() override { _log.add(QStringLiteral("stop")); }

private:
    ToneLog& _log;
    bool _refuse;
};

TEST(BackgroundTone, LoadPlayAndStopNeverWaitForTheAudioOutputAndRunInTheirOrder) {
    ToneLog log;
    auto tone = createBackgroundLoopingAudioPlayer(
        [&log] { return std::make_unique<HangingTone>(log, false); });
    int refusals = 0;
    tone->setRefusedHandler([&refusals] { ++refusals; });
    // The load hangs on the tone's thread; every call returns at once meanwhile.
    tone->load(QStringLiteral("ring.wav"), 1.0);
    tone->play();
    tone->stop();
    tone->load(QStringLiteral("ringback.wav"), 0.7);
    tone->play();
    EXPECT_TRUE(log.taken().isEmpty());
    log.release.release(2);
    ASSERT_TRUE(waitUntil([&] { return log.taken().size() == 5; }));
    EXPECT_EQ(log.taken(),
              (QStringList{"load ring.wav", "play", "stop", "load ringback.wav", "play"}));
    EXPECT_FALSE(log.waitedInVain) << "a call waited for the tone's thread";
    EXPECT_NE(log.thread.load(), QThread::currentThread());
    EXPECT_EQ(refusals, 0);
    // Dropped while its thread is busy: the caller does not wait for it either.
    tone->load(QStringLiteral("ring.wav"), 1.0);
    tone.reset();
    log.release.release();
    ASSERT_TRUE(waitUntil([&] { return log.taken().size() == 6; }));
}

TEST(BackgroundTone, ARefusedToneIsReportedAfterwardsAndNotTriedAgain) {
    struct Case {
        const char* what;
        bool makeFails;
    };
    for (const Case& c :
         {Case{"the player cannot be made", true}, Case{"the file is refused", false}}) {
        SCOPED_TRACE(c.what);
        ToneLog log;
        log.release.release(10);
        const auto tone =
            createBackgroundLoopingAudioPlayer([&log, c]() -> std::unique_ptr<LoopingAudioPlayer> {
                if (c.makeFails) {
                    throw std::runtime_error("no such library");
                }
                return std::make_unique<HangingTone>(log, true);
            });
        QThread* reportedOn = nullptr;
        tone->setRefusedHandler([&reportedOn] { reportedOn = QThread::currentThread(); });
        tone->load(QStringLiteral("ring.wav"), 1.0);
        tone->play();
        ASSERT_TRUE(waitUntil([&] { return reportedOn != nullptr; }));
        EXPECT_EQ(reportedOn, QThread::currentThread());
        EXPECT_THROW(tone->load(QStringLiteral("ring.wav"), 1.0), StateError);
        spin(50);
        EXPECT_FALSE(log.taken().contains(QStringLiteral("play"))) << "nothing loaded plays";
    }
}

} // namespace
} // namespace tav
