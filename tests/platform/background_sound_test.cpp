// The message sound plays on a thread of its own: a clip that hangs in the audio library never
// holds up the caller, and without an output nothing is even tried.

#include "platform/background_sound.hpp"
#include "support/widget_wait.hpp"

#include <QSemaphore>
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

} // namespace
} // namespace tav
