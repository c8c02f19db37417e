#include "platform/background_sound.hpp"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QObject>
#include <QThread>

#include <atomic>

namespace tav {

namespace {

constexpr qint64 kOutputLookAgainMs = 60000;

class BackgroundSoundClipPlayer final : public SoundClipPlayer {
public:
    BackgroundSoundClipPlayer(std::function<bool()> outputExists,
                              std::function<std::unique_ptr<SoundClipPlayer>()> create)
        : _outputExists(std::move(outputExists)), _create(std::move(create)) {
        _thread.setObjectName(QStringLiteral("tavelin-sound"));
        _clock.start();
    }

    ~BackgroundSoundClipPlayer() override {
        if (_thread.isRunning()) {
            // The clip belongs to the sound thread: it is destroyed there.
            QMetaObject::invokeMethod(
                &_context,
                [this] {
                    _clip.reset();
                    _context.moveToThread(QCoreApplication::instance()->thread());
                },
                Qt::BlockingQueuedConnection);
            _thread.quit();
            _thread.wait();
        }
    }

    bool play() override {
        const State state = _state.load();
        if (state == State::Silent && _clock.elapsed() - _silentAt.load() < kOutputLookAgainMs) {
            return false;
        }
        if (_busy.exchange(true)) {
            // The sound thread is still at the last play: this one joins it.
            return state == State::Ready && _lastStarted.load();
        }
        if (!_thread.isRunning()) {
            _context.moveToThread(&_thread);
            _thread.start();
        }
        if (state != State::Ready) {
            QMetaObject::invokeMethod(
                &_context, [this] { _prepare(); }, Qt::QueuedConnection);
            return false;
        }
        QMetaObject::invokeMethod(
            &_context, [this] { _play(); }, Qt::QueuedConnection);
        return _lastStarted.load();
    }

private:
    enum class State { Unknown, Ready, Silent };

    // On the sound thread.
    void _prepare() {
        bool ready = false;
        try {
            if (_outputExists && _outputExists()) {
                _clip = _create ? _create() : nullptr;
                ready = _clip != nullptr;
            }
        } catch (...) {
            _clip.reset();
        }
        _silentAt = _clock.elapsed();
        _lastStarted = ready;
        _state = ready ? State::Ready : State::Silent;
        _busy = false;
    }
    void _play() {
        bool started = false;
        try {
            started = _clip && _clip->play();
        } catch (...) {
        }
        _lastStarted = started;
        _busy = false;
    }

    std::function<bool()> _outputExists;
    std::function<std::unique_ptr<SoundClipPlayer>()> _create;
    QThread _thread;
    QObject _context;
    std::unique_ptr<SoundClipPlayer> _clip;
    std::atomic<State> _state{State::Unknown};
    std::atomic<bool> _busy{false};
    std::atomic<bool> _lastStarted{false};
    // Started before the sound thread; only read afterwards.
    QElapsedTimer _clock;
    // When the output was last found missing, on _clock.
    std::atomic<qint64> _silentAt{0};
};

} // namespace

std::unique_ptr<SoundClipPlayer>
createBackgroundSoundClipPlayer(std::function<bool()> outputExists,
                                std::function<std::unique_ptr<SoundClipPlayer>()> create) {
    return std::make_unique<BackgroundSoundClipPlayer>(std::move(outputExists), std::move(create));
}

} // namespace tav
