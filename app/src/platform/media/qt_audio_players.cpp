/*
 * Plays sounds through Qt Multimedia behind two player interfaces: one loops a local file until
 * stopped, the other replays a clip from its start. Each player joins its own output to its media
 * player on construction, before a source is set. The looping player throws on a failed load,
 * while the clip player answers with a bool.
 */
#include "platform/media/qt_audio_players.hpp"

#include "core/errors.hpp"

#include <QAudioDevice>
#include <QAudioOutput>
#include <QMediaDevices>
#include <QMediaPlayer>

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
        // Set last, so after a first load that throws, stop still refuses with StateError.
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
    // Declared before the player and so destroyed after it, because the player keeps a pointer to
    // this output.
    QAudioOutput _output;
    QMediaPlayer _player;
    bool _loaded = false;
};

class QtSoundClipPlayer final : public SoundClipPlayer {
public:
    explicit QtSoundClipPlayer(const QUrl& source) {
        _player.setAudioOutput(&_output);
        _player.setSource(source);
    }

    bool play() override {
        // Stopping resets the position, so a clip that is still sounding starts over instead of
        // carrying on.
        _player.stop();
        _output.setVolume(1.0F);
        _player.play();
        return _player.error() == QMediaPlayer::NoError &&
               _player.playbackState() == QMediaPlayer::PlayingState;
    }

private:
    QAudioOutput _output;
    QMediaPlayer _player;
};

} // namespace

std::unique_ptr<LoopingAudioPlayer> createQtLoopingAudioPlayer() {
    return std::make_unique<QtLoopingAudioPlayer>();
}

std::unique_ptr<SoundClipPlayer> createQtSoundClipPlayer(const QUrl& source) {
    return std::make_unique<QtSoundClipPlayer>(source);
}

bool hasQtAudioOutput() {
    return !QMediaDevices::audioOutputs().isEmpty();
}

} // namespace tav
