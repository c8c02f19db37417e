/*
 * Plays a looping ring tone for an incoming or outgoing call, synthesised once into a WAV file and
 * reused from disk. Starting and stopping record the wanted tone in `_mode` at once, then queue
 * the real work on `_chain`, so jobs run one after another. Each start job compares its own tone
 * with `_mode` and gives up if a later call has changed it. When the file or the player fails, a
 * timer repeats the platform alert sound instead.
 */
#include "features/calls/live_call_tone.hpp"

#include "platform/alert_sound.hpp"
#include "platform/looping_audio_player.hpp"

#include <QDir>
#include <QFile>
#include <QTimer>
#include <QtEndian>
#include <algorithm>
#include <cmath>
#include <numbers>

namespace tav {

namespace {

constexpr int kSampleRate = 16000;
// Three seconds of sound: two full 1.5 s chimes, so the incoming rhythm carries on evenly when the
// file loops.
constexpr int kSamples = 48000;

void putU32(QByteArray& bytes, int offset, quint32 value) {
    qToLittleEndian<quint32>(value, bytes.data() + offset);
}
void putU16(QByteArray& bytes, int offset, quint16 value) {
    qToLittleEndian<quint16>(value, bytes.data() + offset);
}

} // namespace

LiveCallTone::LiveCallTone(std::unique_ptr<LoopingAudioPlayer> player, QString directory,
                           std::function<void()> alertSound)
    : _player(player ? std::move(player) : createLoopingAudioPlayer()),
      _directory(directory.isEmpty() ? QDir::tempPath() : std::move(directory)),
      _alertSound(alertSound ? std::move(alertSound)
                             : std::function<void()>(playPlatformAlertSound)) {
    // A player that loads on a thread of its own says afterwards that it cannot play.
    _player->setRefusedHandler([this, alive = _alive] {
        // The refusal can arrive late: after destruction, after a stop, or with the fallback
        // already running. A second fallback would overwrite the pointer to the first timer.
        if (*alive && _mode && !_disposed && !_fallbackTimer) {
            _startFallback();
        }
    });
}

// Queued jobs and the player's handler share `_alive`, so clearing it makes those that run later
// leave the members alone.
LiveCallTone::~LiveCallTone() {
    *_alive = false;
    delete _fallbackTimer;
}

QByteArray LiveCallTone::_callTone(bool incoming) {
    QByteArray bytes(44 + kSamples * 2, '\0');
    std::copy_n("RIFF", 4, bytes.data());
    // The RIFF size leaves out its own 8-byte prefix: 96044 - 8 = 96036.
    putU32(bytes, 4, static_cast<quint32>(bytes.size() - 8));
    std::copy_n("WAVEfmt ", 8, bytes.data() + 8);
    putU32(bytes, 16, 16);
    putU16(bytes, 20, 1);
    putU16(bytes, 22, 1);
    putU32(bytes, 24, kSampleRate);
    putU32(bytes, 28, kSampleRate * 2);
    putU16(bytes, 32, 2);
    putU16(bytes, 34, 16);
    std::copy_n("data", 4, bytes.data() + 36);
    putU32(bytes, 40, kSamples * 2);
    for (int i = 0; i < kSamples; ++i) {
        const double t = static_cast<double>(i) / kSampleRate;
        double f = 0;
        double u = 0;
        double d = 0;
        if (incoming) {
            // A two-note chime every 1.5 s.
            const double m = std::fmod(t, 1.5);
            // At m = 0.5 the second note is 0.12 s in. At m = 1.0 the other branch gives u = 1.0,
            // past d = 0.3, hence silence.
            if (m >= 0.38 && m < 0.76) {
                f = 784;
                u = m - 0.38;
                d = 0.38;
            } else {
                f = 659.25;
                u = m;
                d = 0.3;
            }
        } else {
            f = 440;
            u = t;
            d = 1.1;
        }
        double envelope = 0;
        if (u >= 0 && u < d) {
            // Fades in over 1/45 s (about 22 ms) and out over the last 1/12 s (about 83 ms), so
            // notes don't click at their edges.
            envelope = std::min(1.0, 45 * u) * std::min(1.0, 12 * (d - u));
        }
        const double pi2 = 2 * std::numbers::pi;
        const double value =
            (std::sin(pi2 * f * t) + 0.22 * std::sin(pi2 * 2 * f * t)) * 13500 * envelope;
        // The peak stays below 13500 * 1.22 = 16470, so the clamp only matters if the amplitudes
        // are raised.
        const long rounded = std::clamp<long>(std::lround(value), -32768, 32767);
        qToLittleEndian<qint16>(static_cast<qint16>(rounded), bytes.data() + 44 + i * 2);
    }
    return bytes;
}

QString LiveCallTone::_tonePath(bool incoming) const {
    return _directory + QStringLiteral("/vorn_") +
           (incoming ? QStringLiteral("incoming") : QStringLiteral("outgoing")) +
           QStringLiteral("_ring_v2.wav");
}

QCoro::Task<void> LiveCallTone::_enqueue(std::function<QCoro::Task<void>()> job) {
    auto queued = _chain.run<void>(std::move(job));
    co_await std::move(queued);
}

QCoro::Task<void> LiveCallTone::start(bool incoming) {
    if (_disposed || _mode == incoming) {
        // The tail of the queue: done when everything queued so far is.
        return _enqueue([]() -> QCoro::Task<void> { co_return; });
    }
    // Set before queuing, so an earlier start job still waiting sees that its tone is no longer
    // wanted.
    _mode = incoming;
    std::shared_ptr<bool> alive = _alive;
    return _enqueue([this, alive, incoming]() -> QCoro::Task<void> {
        if (*alive) {
            auto run = _startNow(incoming);
            co_await std::move(run);
        }
    });
}

QCoro::Task<void> LiveCallTone::stop() {
    _mode.reset();
    std::shared_ptr<bool> alive = _alive;
    return _enqueue([this, alive]() -> QCoro::Task<void> {
        if (*alive) {
            auto run = _stopNow();
            co_await std::move(run);
        }
    });
}

QCoro::Task<void> LiveCallTone::dispose() {
    // Permanent: later starts only wait for the queue.
    _disposed = true;
    _mode.reset();
    auto stopping = stop();
    co_await std::move(stopping);
}

QCoro::Task<void> LiveCallTone::_startNow(bool incoming) {
    auto stopping = _stopNow();
    co_await std::move(stopping);
    if (_disposed || _mode != incoming) {
        co_return;
    }
    try {
        const QString path = _tonePath(incoming);
        // An existing file is played unchecked, so a change to the synthesis needs a new name in
        // `_tonePath`.
        if (!QFile::exists(path)) {
            QFile file(path);
            if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate)) {
                throw std::runtime_error("tone file not writable");
            }
            const QByteArray tone = _callTone(incoming);
            if (file.write(tone) != tone.size() || !file.flush()) {
                // A partial file left behind would pass the existence check on the next start.
                file.remove();
                throw std::runtime_error("tone file not written");
            }
        }
        if (_disposed || _mode != incoming) {
            co_return;
        }
        _player->load(path, incoming ? 1.0 : 0.7);
        if (!_disposed && _mode == incoming) {
            _player->play();
        }
    } catch (...) {
        if (_disposed || _mode != incoming) {
            co_return;
        }
        _startFallback();
    }
}

// Sounds once immediately, because the timer first fires only after a full interval. The timer has
// no parent; `_stopNow` or the destructor frees it.
void LiveCallTone::_startFallback() {
    _alertSound();
    _fallbackTimer = new QTimer;
    _fallbackTimer->setInterval(kCallToneFallbackMs);
    QObject::connect(_fallbackTimer, &QTimer::timeout, _fallbackTimer,
                     [sound = _alertSound] { sound(); });
    _fallbackTimer->start();
}

QCoro::Task<void> LiveCallTone::_stopNow() {
    if (_fallbackTimer) {
        _fallbackTimer->stop();
        _fallbackTimer->deleteLater();
        // Lets a later refusal start a new fallback and keeps the destructor from deleting the
        // timer again.
        _fallbackTimer = nullptr;
    }
    try {
        // Errors are swallowed because `_startNow` stops first, outside its own try block, and
        // must still go on to the new tone.
        _player->stop();
    } catch (...) {
    }
    co_return;
}

} // namespace tav
