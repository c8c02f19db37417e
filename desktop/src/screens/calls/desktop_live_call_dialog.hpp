#pragma once

// The modal window of a one-to-one call: the other party, the status line, the video or the
// conference page, and the buttons that answer, decline, hang up and control the media. It
// follows one call, plays the ring and ringback tones and closes itself two seconds after the
// call has finished.

#include "common/live_call_dialog_services.hpp"
#include "features/calls/live_call_controller.hpp"
#include "screens/calls/call_window.hpp"

#include <QCoroTask>
#include <QPointer>
#include <QUrl>
#include <functional>
#include <memory>
#include <optional>

class QLabel;
class QMenu;
class QPushButton;
class QTimer;
class QToolButton;
class QWidget;

namespace tav {

class AvatarImageCache;
class Clock;
class HomeViewModel;
class LiveCallTone;
class ScheduledTimer;
class TimerSource;
class VideoFrameView;

struct LiveCallDialogConfig {
    // Initial avatar URL of the other party ("" when none).
    QString avatarUrl;
    // Fetches a fresher avatar URL for an account.
    std::function<QCoro::Task<QString>(QString accountId)> loadAvatarUrl;
    // The node's address: avatar pictures are fetched only from its origin.
    QUrl nodeBaseUrl;
    // The conference page of a room and the header it is loaded with (they may throw).
    std::function<QUrl(const CallRoomReservation&)> pageUrl;
    std::function<QString()> authorizationHeader;
    LiveCallDialogServices services;
};

// How long a finished call stays on screen.
inline constexpr int kLiveCallCloseDelayMs = 2000;

class DesktopLiveCallDialog : public CallWindow {
    Q_OBJECT
public:
    DesktopLiveCallDialog(LiveCallController& controller, LiveCallController::Session session,
                          LiveCallDialogConfig config, QWidget* parent = nullptr);
    ~DesktopLiveCallDialog() override;

    const LiveCallController::Session& session() const { return _session; }
    QString statusText() const;
    // Last tone mode applied: true ring, false ringback, none silent.
    const std::optional<bool>& toneMode() const { return _toneMode; }
    const QString& avatarUrl() const { return _avatarUrl; }
    bool videoReady() const { return _videoReady; }
    bool isClosing() const { return _closing; }
    // The conference page while one is shown.
    QWidget* conferencePage() const { return _page; }

    // "mm:ss" since the call connected; minutes are not folded into hours.
    static QString _duration(const std::optional<QDateTime>& connectedAt, const QDateTime& now);
    // The window size for a call of this kind inside a window of `window` size.
    static QSize _dialogSize(bool video, const QSize& window);

    // Closes only a finished call; otherwise hangs up and stays until the call ended.
    void reject() override;
    void done(int result) override;

protected:
    void closeEvent(QCloseEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void _build();
    void _changed();
    void _syncTone();
    void _syncVideo();
    void _syncPage();
    void _refresh();
    void _layoutMedia();
    QCoro::Task<void> _refreshAvatar();
    void _loadOutputs();
    void _fillOutputMenu();
    QCoro::Task<void> _initializeVideo();
    void _finish();

    LiveCallController& _controller;
    LiveCallController::Session _session;
    LiveCallDialogConfig _config;
    TimerSource& _timers;
    const Clock& _clock;

    std::unique_ptr<LiveCallTone> _tone;
    std::optional<bool> _toneMode;
    bool _videoReady = false;
    QString _avatarUrl;
    QTimer* _durationTimer;
    bool _closing = false;
    bool _finished = false;
    std::unique_ptr<ScheduledTimer> _closeTimer;
    std::shared_ptr<MediaStream> _shownLocal;
    std::shared_ptr<MediaStream> _shownRemote;

    AvatarImageCache* _avatars;
    QLabel* _title = nullptr;
    QWidget* _media = nullptr;
    QWidget* _pageHolder = nullptr;
    QWidget* _page = nullptr;
    QWidget* _pageCover = nullptr;
    QLabel* _cameraIcon = nullptr;
    VideoFrameView* _remoteView = nullptr;
    VideoFrameView* _localView = nullptr;
    QWidget* _avatar = nullptr;
    CallNameLabel* _name = nullptr;
    QLabel* _status = nullptr;
    QLabel* _micWarning = nullptr;
    QLabel* _cameraWarning = nullptr;
    QWidget* _controls = nullptr;
    RoundCallButton _mic;
    RoundCallButton _camera;
    RoundCallButton _switchCamera;
    QToolButton* _outputButton = nullptr;
    QMenu* _outputMenu = nullptr;
    QList<MediaDeviceInfo> _outputs;
    bool _outputsLoaded = false;
    QPushButton* _declineButton = nullptr;
    QPushButton* _acceptButton = nullptr;
    QPushButton* _closeButton = nullptr;
    QPushButton* _hangUpButton = nullptr;
};

// The conference page of the desktop: the web view of the node's page.
ConferencePageFactory defaultConferencePage();

// Opens the call dialog over `parent`'s window, modal, not closed by a click outside, and
// deleted when it closes.
QPointer<DesktopLiveCallDialog> showLiveCallDialog(QWidget* parent, HomeViewModel& viewModel,
                                                   LiveCallController::Session session,
                                                   QString avatarUrl,
                                                   const LiveCallDialogServices& services);

} // namespace tav
