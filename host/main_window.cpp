/*
 * Centres the window and ties two method channels to it. A call on the sound channel passes
 * through a weakly held window to a player that is created for the first alert and then kept; a
 * clipboard call goes to a static function that needs no window. Both answer notImplemented for a
 * method they do not know, and false when the work cannot be done. The channels object is held by
 * reference and used again in the destructor, so it must outlive the window.
 */
#include "main_window.hpp"

#include "platform/looping_audio_player.hpp"
#include "platform/method_channels.hpp"

#include <QClipboard>
#include <QFile>
#include <QGuiApplication>
#include <QImage>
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
        // Needs the size set above: at 1200x760, rect().center() is (599, 379), so a screen area
        // of 1920x1040 at the origin, centre (959, 519), puts the corner at (360, 140).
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
    if (!_messageSound) {
        if (!QFile::exists(kPingResource)) {
            return false;
        }
        // QFile wants the ":/" form and QUrl the "qrc" scheme, so the prefix gives
        // "qrc:/host/ping.wav".
        _messageSound = createSoundClipPlayer(QUrl(QStringLiteral("qrc") + kPingResource));
    }
    return _messageSound->play();
}

} // namespace tav
