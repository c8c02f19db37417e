// The synthesised tones and the queue of starts and stops, on a recording player.

#include "features/calls/live_call_tone.hpp"
#include "platform/background_sound.hpp"
#include "platform/looping_audio_player.hpp"
#include "support/async_test.hpp"
#include "support/widget_wait.hpp"

#include <QFile>
#include <QTemporaryDir>
#include <QtEndian>
#include <gtest/gtest.h>

using namespace tav;
using namespace tav::test;

namespace {

// Shared between test and player, because the player itself is moved into the tone: through this
// the test reads what was played, and sets `refuse` after the tone has been built.
struct PlayerLog {
    QStringList events;
    bool refuse = false;
    bool playing = false;
};

// Stands in for the audio output: it plays nothing and writes each call into the log in the order
// it arrives.
class RecordingPlayer : public LoopingAudioPlayer {
public:
    explicit RecordingPlayer(std::shared_ptr<PlayerLog> log) : _log(std::move(log)) {}
    void load(const QString& path, double volume) override {
        // The throw comes before the append, so a refused load leaves no "load" entry.
        if (_log->refuse) {
            throw std::runtime_error("refused");
        }
        // Only the last part of the path is kept, because the temporary directory differs on each
        // run.
        _log->events.append(QStringLiteral("load %1 %2").arg(path.section(u'/', -1)).arg(volume));
    }
    void play() override {
        _log->events.append(QStringLiteral("play"));
        _log->playing = true;
    }
    void stop() override {
        _log->playing = false;
        _log->events.append(QStringLiteral("stop"));
    }

private:
    std::shared_ptr<PlayerLog> _log;
};

// Skips the 44-byte header and reads two bytes per sample: index 6081 starts at byte 44 + 12162 =
// 12206. The index is not checked, so callers assert the file size first; 96044 bytes hold indexes
// 0 to 47999.
qint16 sampleAt(const QByteArray& wav, int index) {
    return qFromLittleEndian<qint16>(wav.constData() + 44 + index * 2);
}

} // namespace

class CallTone : public ::testing::Test {
protected:
    std::unique_ptr<LiveCallTone> makeTone() {
        // The alert callback counts on the fixture itself, so a tone has to be destroyed before
        // the fixture; the tests keep theirs in local variables.
        return std::make_unique<LiveCallTone>(std::make_unique<RecordingPlayer>(log), dir.path(),
                                              [this] { ++alerts; });
    }
    std::shared_ptr<PlayerLog> log = std::make_shared<PlayerLog>();
    QTemporaryDir dir;
    int alerts = 0;
};

TEST_F(CallTone, TheFilesAreCanonicalWavesOfTheTwoTones) {
    const QByteArray ring = LiveCallTone::_callTone(true);
    // 3 s at 16000 samples of 2 bytes make 96000 bytes, plus the 44 of the header.
    ASSERT_EQ(ring.size(), 96044);
    EXPECT_EQ(ring.left(4), "RIFF");
    // The RIFF size leaves out its own first 8 bytes: 96044 - 8 = 96036.
    EXPECT_EQ(qFromLittleEndian<quint32>(ring.constData() + 4), 96036u);
    EXPECT_EQ(ring.mid(8, 8), "WAVEfmt ");
    EXPECT_EQ(qFromLittleEndian<quint32>(ring.constData() + 16), 16u);
    EXPECT_EQ(qFromLittleEndian<quint16>(ring.constData() + 20), 1);
    EXPECT_EQ(qFromLittleEndian<quint16>(ring.constData() + 22), 1);
    EXPECT_EQ(qFromLittleEndian<quint32>(ring.constData() + 24), 16000u);
    EXPECT_EQ(qFromLittleEndian<quint32>(ring.constData() + 28), 32000u);
    EXPECT_EQ(qFromLittleEndian<quint16>(ring.constData() + 32), 2);
    EXPECT_EQ(qFromLittleEndian<quint16>(ring.constData() + 34), 16);
    EXPECT_EQ(ring.mid(36, 4), "data");
    EXPECT_EQ(qFromLittleEndian<quint32>(ring.constData() + 40), 96000u);

    // Ring: the first note from 0 to 0.30 s, silence to 0.38 s, the 784 Hz note from there.
    EXPECT_EQ(sampleAt(ring, 0), 0);
    EXPECT_NE(sampleAt(ring, 800), 0);
    // At 16000 samples a second, 0.30 s is sample 4800 and 0.38 s is sample 6080; both ends must
    // be silent.
    for (int i = 4800; i <= 6080; ++i) {
        ASSERT_EQ(sampleAt(ring, i), 0) << i;
    }
    EXPECT_NE(sampleAt(ring, 6081), 0);
    // The chime repeats after 1.5 s, with the phase of the absolute time.
    EXPECT_EQ(sampleAt(ring, 24000), 0);
    EXPECT_NE(sampleAt(ring, 24000 + 6081), 0);

    const QByteArray ringback = LiveCallTone::_callTone(false);
    ASSERT_EQ(ringback.size(), 96044);
    // Equal headers carry the format checks above over to the second tone.
    EXPECT_EQ(ringback.left(44), ring.left(44));
    // Just past 0.5 s, since a sine of a whole number of hertz crosses zero at exactly that point.
    EXPECT_NE(sampleAt(ringback, 8001), 0);
    int loudest = 0;
    for (int i = 0; i < 17600; ++i) {
        // Widened to int, the magnitude of -32768 is 32768, the one sample value that fails the
        // upper bound below.
        loudest = std::max(loudest, std::abs(int(sampleAt(ringback, i))));
    }
    EXPECT_LE(loudest, 32767);
    EXPECT_GT(loudest, 13500) << "the octave adds to the fundamental";
    // The tone sounds for 1.1 s (17600 samples) and is silent for the rest of the 3 s.
    for (int i = 17600; i < 48000; ++i) {
        ASSERT_EQ(sampleAt(ringback, i), 0) << i;
    }
}

TEST_F(CallTone, StartsAndStopsRunInTurnAndRepeatsAreDropped) {
    auto tone = makeTone();
    auto first = tone->start(true);
    // Asked for before the first start is awaited; the single stop, load and play below show that
    // the repeat added nothing.
    auto again = tone->start(true);
    waitTask(std::move(first));
    waitTask(std::move(again));
    EXPECT_EQ(log->events, QStringList({"stop", "load vorn_incoming_ring_v2.wav 1", "play"}));
    EXPECT_TRUE(QFile::exists(dir.filePath("vorn_incoming_ring_v2.wav")));
    EXPECT_EQ(QFile(dir.filePath("vorn_incoming_ring_v2.wav")).size(), 96044);

    log->events.clear();
    waitTask(tone->start(false));
    EXPECT_EQ(log->events, QStringList({"stop", "load vorn_outgoing_ring_v2.wav 0.7", "play"}));

    // A start followed at once by a stop ends silent.
    log->events.clear();
    // Only the end state is checked, not the events in between.
    auto ring = tone->start(true);
    auto silence = tone->stop();
    waitTask(std::move(ring));
    waitTask(std::move(silence));
    EXPECT_FALSE(log->playing);
    EXPECT_FALSE(tone->mode());

    waitTask(tone->dispose());
    // Cleared after the disposal, so that anything it logged itself does not count against the
    // start that follows.
    log->events.clear();
    waitTask(tone->start(true));
    EXPECT_TRUE(log->events.isEmpty()) << "a disposed tone never plays";
}

TEST_F(CallTone, AnExistingFileIsReusedAndARefusedOneFallsBackToTheAlertSound) {
    QFile old(dir.filePath("vorn_outgoing_ring_v2.wav"));
    ASSERT_TRUE(old.open(QIODevice::WriteOnly));
    // Four bytes that are no wave: the size still being 4 after the start shows that the file was
    // not written again.
    old.write("kept");
    old.close();
    auto tone = makeTone();
    waitTask(tone->start(false));
    EXPECT_EQ(QFile(dir.filePath("vorn_outgoing_ring_v2.wav")).size(), 4);

    log->refuse = true;
    // The refusal does not reach the caller: the task completes normally and the first alert has
    // already sounded.
    waitTask(tone->start(true));
    EXPECT_EQ(alerts, 1) << "at once, then every 3 s";
    EXPECT_TRUE(tone->fallbackRunning());
    waitTask(tone->stop());
    EXPECT_FALSE(tone->fallbackRunning());
}

// The desktop's tones load on a thread of their own and learn afterwards that they cannot
// play: the alert sound takes over then, unless the tone was stopped meanwhile.
TEST_F(CallTone, AToneRefusedOnItsOwnThreadFallsBackOnceItIsTold) {
    log->refuse = true;
    for (const bool stoppedMeanwhile : {false, true}) {
        SCOPED_TRACE(stoppedMeanwhile ? "stopped meanwhile" : "still ringing");
        // Both passes share one fixture, so the count starts afresh for each.
        alerts = 0;
        auto tone =
            std::make_unique<LiveCallTone>(createBackgroundLoopingAudioPlayer([this] {
                                               return std::make_unique<RecordingPlayer>(log);
                                           }),
                                           dir.path(), [this] { ++alerts; });
        auto ring = tone->start(true);
        if (stoppedMeanwhile) {
            // Requested before the start is awaited, so the stop is already queued when the
            // refusal may arrive.
            auto silence = tone->stop();
            waitTask(std::move(ring));
            waitTask(std::move(silence));
            // Leaves time for a late refusal to come in; checked at once, the zero would prove
            // nothing.
            spin(200);
            EXPECT_EQ(alerts, 0);
            EXPECT_FALSE(tone->fallbackRunning());
            continue;
        }
        waitTask(std::move(ring));
        // The start can finish before the refusal is reported, so the first alert is waited for.
        ASSERT_TRUE(waitUntil([&] { return alerts == 1; }));
        EXPECT_TRUE(tone->fallbackRunning());
        waitTask(tone->stop());
        EXPECT_FALSE(tone->fallbackRunning());
    }
}
