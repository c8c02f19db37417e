/*
 * Sets up the main window and answers two host channels, one that plays a short sound and one that
 * decodes picture bytes onto the system clipboard. The constructor registers both handlers on the
 * channels object it is given, and the destructor uses that object again, so it must outlive the
 * window. The sound path keeps its player and output between calls as children of the window. The
 * clipboard path is static and needs no window state.
 */
#include "main_window.hpp"

#include "platform/method_channels.hpp"

#include <QAudioOutput>
#include <QClipboard>
#include <QFile>
#include <QGuiApplication>
#include <QImage>
#include <QMediaPlayer>
#include <QPointer>
#include <QScreen>
#include <QUrl>

namespace tav {

namespace {
const QString kSoundChannel = QStringLiteral("vorn/notification_sound");
const QString kClipboardChannel = QStringLiteral("vorn/image_clipboard");
const QString kPingResource = QStringLiteral(":/host/ping.wav");
} // namespace

MainWindow::MainWindow(MethodChannels& channels) : _channels(channels) {
    setMinimumSize(980, 640);
    resize(1200, 760);
    if (const QScreen* screen = QGuiApplication::primaryScreen()) {
        const QRect available = screen->availableGeometry();
        // rect() starts at 0,0, so its centre is the offset from the window's top left corner.
        // With 1920x1040 available at the origin, 959,519 minus 599,379 puts the window at
        // 360,140. This needs the size set by resize() above.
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
    _channels.setHandler(kClipboardChannel, &MainWindow::handleImageClipboard);
    setWindowTitle(QStringLiteral("Tavelin"));
}

MainWindow::~MainWindow() {
    _channels.setHandler(kClipboardChannel, {});
}

MethodResult MainWindow::handleImageClipboard(const QString& method, const QVariant& arguments) {
    if (method != QStringLiteral("copyImage")) {
        return MethodResult::notImplemented();
    }
    if (arguments.typeId() != QMetaType::QByteArray) {
        return MethodResult::value(false);
    }
    const QImage image = QImage::fromData(arguments.toByteArray());
    QClipboard* clipboard = QGuiApplication::clipboard();
    if (image.isNull() || clipboard == nullptr) {
        return MethodResult::value(false);
    }
    clipboard->setImage(image);
    return MethodResult::value(true);
}

MethodResult MainWindow::handleNotificationSound(const QString& method) {
    if (method != QStringLiteral("playMessage")) {
        return MethodResult::notImplemented();
    }
    return MethodResult::value(playMessage());
}

bool MainWindow::playMessage() {
    // Player and output are created together, so one pointer tells for both. A missing resource
    // returns before either exists, and the next call looks again.
    if (!_messageSound) {
        if (!QFile::exists(kPingResource)) {
            return false;
        }
        _messageSound = new QMediaPlayer(this);
        _messageOutput = new QAudioOutput(this);
        _messageSound->setAudioOutput(_messageOutput);
        // The resource path already starts with a colon, so the prefix makes it
        // qrc:/host/ping.wav, the form a URL needs.
        _messageSound->setSource(QUrl(QStringLiteral("qrc") + kPingResource));
    }
    // stop() goes back to the beginning, so a call during playback starts the sound over.
    _messageSound->stop();
    _messageOutput->setVolume(1.0F);
    _messageSound->play();
    return _messageSound->error() == QMediaPlayer::NoError &&
           _messageSound->playbackState() == QMediaPlayer::PlayingState;
}

} // namespace tav
