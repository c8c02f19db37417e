#pragma once

#include "core/async.hpp"
#include "platform/looping_audio_player.hpp"

#include <QByteArray>
#include <QCoroTask>
#include <QString>
#include <functional>
#include <memory>
#include <optional>

class QTimer;

namespace tav {

// Repeats the alert sound while the tone cannot play.
inline constexpr int kCallToneFallbackMs = 3000;

// The ring tone of an incoming call and the ringback of an outgoing one, synthesised into the
// temporary directory once and looped. Starts and stops run one after another, each after the
// previous one finished; one that finds the mode changed meanwhile does nothing.
class LiveCallTone {
public:
    // `directory` empty: the platform's temporary directory. `alertSound` empty: the
    // platform's alert beep.
    explicit LiveCallTone(std::unique_ptr<LoopingAudioPlayer> player = nullptr,
                          QString directory = {}, std::function<void()> alertSound = {});
    ~LiveCallTone();
    LiveCallTone(const LiveCallTone&) = delete;
    LiveCallTone& operator=(const LiveCallTone&) = delete;

    // true: ring tone; false: ringback.
    QCoro::Task<void> start(bool incoming);
    QCoro::Task<void> stop();
    QCoro::Task<void> dispose();

    const std::optional<bool>& mode() const { return _mode; }
    bool isDisposed() const { return _disposed; }
    bool fallbackRunning() const { return _fallbackTimer != nullptr; }

    // The 3 s mono 16 kHz 16-bit WAV file of a tone.
    static QByteArray _callTone(bool incoming);
    QString _tonePath(bool incoming) const;

private:
    QCoro::Task<void> _startNow(bool incoming);
    // The alert sound now and every few seconds, while the tone cannot play.
    void _startFallback();
    QCoro::Task<void> _stopNow();
    QCoro::Task<void> _enqueue(std::function<QCoro::Task<void>()> job);

    std::unique_ptr<LoopingAudioPlayer> _player;
    QString _directory;
    std::function<void()> _alertSound;
    QTimer* _fallbackTimer = nullptr;
    SerialQueue _chain;
    std::optional<bool> _mode;
    bool _disposed = false;
    // Set while this object lives; queued jobs check it before touching the object.
    std::shared_ptr<bool> _alive = std::make_shared<bool>(true);
};

} // namespace tav
