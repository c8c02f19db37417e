#pragma once

#include <QMainWindow>
#include <memory>

class QMediaPlayer;
class QAudioOutput;

namespace tav {

class MethodChannels;
class MethodResult;

// The one main window of the process. It registers the host's channel
// "vorn/notification_sound" and plays the alert sound for it.
class MainWindow : public QMainWindow {
    Q_OBJECT
public:
    explicit MainWindow(MethodChannels& channels);
    ~MainWindow() override;

    // Answers of the "vorn/notification_sound" channel.
    MethodResult handleNotificationSound(const QString& method);

private:
    bool playMessage();

    MethodChannels& _channels;
    // The alert sound, created on first use and reused so that a second call restarts it.
    QMediaPlayer* _messageSound = nullptr;
    QAudioOutput* _messageOutput = nullptr;
};

} // namespace tav
