#pragma once

#include <QMainWindow>
#include <memory>

namespace tav {

class MethodChannels;
class MethodResult;
class SoundClipPlayer;

// The one main window of the process. It registers the host's channels:
// "vorn/notification_sound" plays the alert sound, "vorn/image_clipboard" puts pictures on
// the system clipboard.
class MainWindow : public QMainWindow {
    Q_OBJECT
public:
    explicit MainWindow(MethodChannels& channels);
    ~MainWindow() override;

    // Answers of the "vorn/notification_sound" channel.
    MethodResult handleNotificationSound(const QString& method);
    // Answers of the "vorn/image_clipboard" channel: "copyImage" with the encoded picture's
    // bytes answers true once the picture is on the clipboard, false when the bytes are no
    // picture.
    static MethodResult handleImageClipboard(const QString& method, const QVariant& arguments);

private:
    bool playMessage();

    MethodChannels& _channels;
    // The alert sound, created on first use and reused so that a second call restarts it.
    std::unique_ptr<SoundClipPlayer> _messageSound;
};

} // namespace tav
