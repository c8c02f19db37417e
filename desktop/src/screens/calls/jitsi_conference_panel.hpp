#pragma once

// The content of a group call window: the conference page (or, for a voice call, the group's
// picture over it), the group's name, a status line and the call controls. Its state follows
// only what the page reports; the buttons ask the page and wait for its answer.

#include "data/models.hpp"
#include "features/calls/jitsi_media.hpp"
#include "screens/calls/call_window.hpp"

#include <QDateTime>
#include <QUrl>
#include <QWidget>
#include <chrono>
#include <functional>
#include <optional>

class QLabel;
class QTimer;
class QToolButton;

namespace tav {

class JitsiMediaView;

class JitsiConferencePanel : public QWidget {
    Q_OBJECT
public:
    struct Config {
        CallRoomReservation reservation;
        // Shown under the media area: the group's name.
        QString name;
        QUrl url;
        QString authorization;
        std::function<void()> onHangUp;
        // Shown over a voice call; the panel takes it. May be null.
        QWidget* avatar = nullptr;
        // How long the page has to join.
        std::chrono::milliseconds joinTimeout = std::chrono::seconds(45);
    };

    explicit JitsiConferencePanel(Config config, QWidget* parent = nullptr);
    ~JitsiConferencePanel() override;

    // What the page reported, as the panel keeps it.
    void handleEvent(const JitsiMediaEvent& event);

    // ---- For tests ----
    QString statusText() const;
    JitsiMediaController& mediaController() { return _mediaController; }
    JitsiMediaView* mediaView() const { return _mediaView; }
    bool isMuted() const { return _muted; }
    bool isCameraOn() const { return _cameraOn; }
    // The page joined to listen only: no microphone could be opened.
    bool microphoneUnavailable() const { return _microphoneUnavailable; }
    int participants() const { return _participants; }
    const std::optional<QString>& error() const { return _error; }

signals:
    // The status line shows another text.
    void statusChanged(const QString& text);

private:
    void _refresh();
    void _toggleMute();
    void _toggleCamera();

    Config _config;
    JitsiMediaController _mediaController;
    QTimer* _clock = nullptr;
    std::optional<QDateTime> _joinedAt;
    int _participants = 1;
    bool _joined = false;
    bool _muted = false;
    bool _cameraOn = true;
    bool _localMediaReady = false;
    bool _microphoneUnavailable = false;
    // Why the microphone did not open, in the client's words.
    QString _microphoneProblem;
    std::optional<QString> _error;

    CallLook _look;
    JitsiMediaView* _mediaView = nullptr;
    CallNameLabel* _name = nullptr;
    QLabel* _status = nullptr;
    QLabel* _listenOnly = nullptr;
    RoundCallButton _mic;
    RoundCallButton _camera;
};

// The status line of a conference panel, first match wins: the error, "正在连接…" until joined,
// "正在准备麦克风…" until the microphone is ready, waiting with fewer than two participants,
// else the participant count (not for visitor rooms) and the call time.
QString conferenceStatusText(const QString& roomKind, const std::optional<QString>& error,
                             bool joined, bool localMediaReady, int participants,
                             std::chrono::seconds elapsed);

} // namespace tav
