/*
 * Implements the looping player with a Qt media player feeding an audio output.
 */
#include "platform/looping_audio_player.hpp"

#include "core/errors.hpp"

#include <QAudioOutput>
#include <QMediaPlayer>
#include <QUrl>

namespace tav {

namespace {

class QtLoopingAudioPlayer final : public LoopingAudioPlayer {
public:
    QtLoopingAudioPlayer() { _player.setAudioOutput(&_output); }

    void load(const QString& path, double volume) override {
        _player.setSource(QUrl::fromLocalFile(path));
        if (_player.error() != QMediaPlayer::NoError) {
            throw FileSystemError(_player.errorString());
        }
        _player.setLoops(QMediaPlayer::Infinite);
        _output.setVolume(static_cast<float>(volume));
        // Reached only when the source raised no error, so stop() keeps throwing until one load
        // has succeeded.
        _loaded = true;
    }
    void play() override { _player.play(); }
    void stop() override {
        if (!_loaded) {
            throw StateError(QStringLiteral("没有可停止的铃声"));
        }
        _player.stop();
    }

private:
    // Declared before the player, so it is destroyed after the player that uses it.
    QAudioOutput _output;
    QMediaPlayer _player;
    bool _loaded = false;
};

} // namespace

std::unique_ptr<LoopingAudioPlayer> createLoopingAudioPlayer() {
    return std::make_unique<QtLoopingAudioPlayer>();
}

} // namespace tav
