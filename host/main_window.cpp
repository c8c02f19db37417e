#include "main_window.hpp"

#include "platform/method_channels.hpp"

#include <QAudioOutput>
#include <QFile>
#include <QGuiApplication>
#include <QMediaPlayer>
#include <QPointer>
#include <QScreen>
#include <QUrl>

namespace tav {

namespace {
const QString kSoundChannel = QStringLiteral("vorn/notification_sound");
const QString kPingResource = QStringLiteral(":/host/ping.wav");
} // namespace

MainWindow::MainWindow(MethodChannels& channels) : _channels(channels) {
    setMinimumSize(980, 640);
    resize(1200, 760);
    if (const QScreen* screen = QGuiApplication::primaryScreen()) {
        const QRect available = screen->availableGeometry();
        move(available.center() - rect().center());
    }
    // The handler holds the window weakly: after the window is gone it answers false.
    QPointer<MainWindow> self(this);
    _channels.setHandler(kSoundChannel, [self](const QString& method, const QVariant&) {
        if (method != QStringLiteral("playMessage")) {
            return MethodResult::notImplemented();
        }
        if (!self) {
            return MethodResult::value(false);
        }
        return self->handleNotificationSound(method);
    });
    setWindowTitle(QStringLiteral("Tavelin"));
}

MainWindow::~MainWindow() = default;

MethodResult MainWindow::handleNotificationSound(const QString& method) {
    if (method != QStringLiteral("playMessage")) {
        return MethodResult::notImplemented();
    }
    return MethodResult::value(playMessage());
}

bool MainWindow::playMessage() {
    if (!_messageSound) {
        if (!QFile::exists(kPingResource)) {
            return false;
        }
        _messageSound = new QMediaPlayer(this);
        _messageOutput = new QAudioOutput(this);
        _messageSound->setAudioOutput(_messageOutput);
        _messageSound->setSource(QUrl(QStringLiteral("qrc") + kPingResource));
    }
    _messageSound->stop();
    _messageOutput->setVolume(1.0F);
    _messageSound->play();
    return _messageSound->error() == QMediaPlayer::NoError &&
           _messageSound->playbackState() == QMediaPlayer::PlayingState;
}

} // namespace tav
