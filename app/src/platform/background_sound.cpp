#include "platform/background_sound.hpp"

#include "core/errors.hpp"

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

// What the looping player and the jobs it gave the sound thread share; the jobs keep it while
// they wait, so that a player dropped meanwhile leaves them something to finish on.
struct LoopingShared {
    std::function<std::unique_ptr<LoopingAudioPlayer>()> create;
    QThread* thread = nullptr;
    QObject* context = nullptr;
    // On the sound thread.
    std::unique_ptr<LoopingAudioPlayer> player;
    bool loaded = false;
    // Set on the sound thread, read by the caller.
    std::atomic<bool> refused{false};
    // On the application's thread.
    std::function<void()> onRefused;
};

class BackgroundLoopingAudioPlayer final : public LoopingAudioPlayer {
public:
    explicit BackgroundLoopingAudioPlayer(
        std::function<std::unique_ptr<LoopingAudioPlayer>()> create)
        : _shared(std::make_shared<LoopingShared>()) {
        _shared->create = std::move(create);
    }

    ~BackgroundLoopingAudioPlayer() override {
        _shared->onRefused = {};
        if (!_shared->thread) {
            return;
        }
        // Nothing waits here: the player goes on the sound thread once the jobs before are
        // done, then the thread ends and goes.
        QThread* thread = _shared->thread;
        QObject::connect(thread, &QThread::finished, thread, &QObject::deleteLater);
        QObject* context = _shared->context;
        QObject* home = QCoreApplication::instance();
        QMetaObject::invokeMethod(
            context,
            [shared = _shared, context, home, thread] {
                shared->player.reset();
                if (home) {
                    context->moveToThread(home->thread());
                    context->deleteLater();
                }
                thread->quit();
            },
            Qt::QueuedConnection);
    }

    void load(const QString& path, double volume) override {
        if (_shared->refused) {
            throw StateError(QStringLiteral("铃声无法播放"));
        }
        _post([path, volume](LoopingShared& shared) {
            try {
                if (!shared.player) {
                    shared.player = shared.create ? shared.create() : nullptr;
                }
                if (!shared.player) {
                    throw StateError(QStringLiteral("没有可用的铃声播放器"));
                }
                shared.player->load(path, volume);
                shared.loaded = true;
            } catch (...) {
                shared.loaded = false;
                shared.refused = true;
                return true;
            }
            return false;
        });
    }
    void play() override {
        _post([](LoopingShared& shared) {
            try {
                if (shared.player && shared.loaded) {
                    shared.player->play();
                }
            } catch (...) {
            }
            return false;
        });
    }
    void stop() override {
        _post([](LoopingShared& shared) {
            try {
                if (shared.player) {
                    shared.player->stop();
                }
            } catch (...) {
                // Nothing was playing.
            }
            return false;
        });
    }
    void setRefusedHandler(std::function<void()> refused) override {
        _shared->onRefused = std::move(refused);
    }

private:
    // Runs `job` on the sound thread after the jobs before it; a job that answers true
    // reports a refusal back to this side.
    void _post(std::function<bool(LoopingShared&)> job) {
        if (!_shared->thread) {
            _shared->thread = new QThread;
            _shared->thread->setObjectName(QStringLiteral("tavelin-tone"));
            _shared->context = new QObject;
            _shared->context->moveToThread(_shared->thread);
            _shared->thread->start();
        }
        QMetaObject::invokeMethod(
            _shared->context,
            [shared = _shared, job = std::move(job)] {
                if (!job(*shared) || !QCoreApplication::instance()) {
                    return;
                }
                // A player dropped meanwhile has no handler any more.
                QMetaObject::invokeMethod(
                    QCoreApplication::instance(),
                    [shared] {
                        if (shared->onRefused) {
                            shared->onRefused();
                        }
                    },
                    Qt::QueuedConnection);
            },
            Qt::QueuedConnection);
    }

    std::shared_ptr<LoopingShared> _shared;
};

} // namespace

std::unique_ptr<LoopingAudioPlayer>
createBackgroundLoopingAudioPlayer(std::function<std::unique_ptr<LoopingAudioPlayer>()> create) {
    return std::make_unique<BackgroundLoopingAudioPlayer>(std::move(create));
}

std::unique_ptr<SoundClipPlayer>
createBackgroundSoundClipPlayer(std::function<bool()> outputExists,
                                std::function<std::unique_ptr<SoundClipPlayer>()> create) {
    return std::make_unique<BackgroundSoundClipPlayer>(std::move(outputExists), std::move(create));
}

} // namespace tav
