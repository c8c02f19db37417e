#pragma once

// The window of a web visitor's voice call. The node keeps the call's state, so the window
// polls it every two seconds, sends this side's decisions (answer, decline, hang up) and, once
// the call is answered, joins the room's conference page under the visitor's picture. It rings
// for a visitor's call, plays the ringback for the account's own call, and closes itself when
// the node reports the call over or answered on another device.

#include "common/live_call_dialog_services.hpp"
#include "data/models.hpp"
#include "features/calls/jitsi_media.hpp"
#include "screens/calls/call_window.hpp"

#include <QCoroTask>
#include <QDateTime>
#include <QPointer>
#include <QWidget>
#include <functional>
#include <memory>
#include <optional>

class QDialog;
class QLabel;
class QMenu;
class QToolButton;

namespace tav {

class Clock;
class HomeViewModel;
class LiveCallTone;
class ScheduledTimer;
class TimerSource;

// How often the window asks the node for the call's state.
inline constexpr int kExternalCallPollMs = 2000;
// After a visitor's call was declined or missed, a new call from the same visitor within this
// pause rings only in the conversation instead of opening the window again.
inline constexpr qint64 kVisitorCallQuietMs = 60000;
// How long the window shows that the visitor left before it closes.
inline constexpr int kExternalCallGoneShownMs = 2500;

class ExternalCallScreen : public QWidget {
    Q_OBJECT
public:
    struct Config {
        HomeViewModel* viewModel = nullptr;
        // The state the window opens with.
        ExternalCallState call;
        // Closes the window.
        std::function<void()> onClose;
        LiveCallDialogServices services;
    };

    explicit ExternalCallScreen(Config config, QWidget* parent = nullptr);
    // Cancels the timers, silences the tone and tells the page to leave.
    ~ExternalCallScreen() override;

    const ExternalCallState& call() const { return _call; }
    QString statusText() const;
    bool isDeciding() const { return _deciding; }
    // A state request is on its way.
    bool isPolling() const { return _polling; }
    bool isClosed() const { return _closed; }
    bool acceptedHere() const { return _acceptedHere; }
    bool isMuted() const { return _muted; }
    // The name of the output the call plays on, as the page confirmed it (empty: the default).
    const QString& audioOutput() const { return _audioOutput; }
    // The outputs the output button offers; the button shows only with two or more.
    const QList<MediaDeviceInfo>& audioOutputs() const { return _outputs; }
    const std::optional<QDateTime>& connectedAt() const { return _connectedAt; }
    const std::optional<QString>& error() const { return _error; }
    // The page joined to listen only: no microphone could be opened.
    bool microphoneUnavailable() const { return _microphoneUnavailable; }
    // The visitor's page went away and did not come back in time: the call ended here.
    bool peerGone() const { return _peerGone; }
    // The last state the node reported, and whether this call was ever answered (here or on
    // another device): a window closed on a call that never was is a call declined or missed.
    const QString& lastState() const { return _lastState; }
    bool everAnswered() const { return _everAnswered; }
    // Why the other side ended the call, when the node said so and this window did not end it
    // itself ("对方已拒绝", "对方无人接听", "对方已挂断", ...); empty otherwise.
    const QString& endReason() const { return _endReason; }
    // The tone while the window is open (null afterwards).
    LiveCallTone* tone() const { return _tone.get(); }
    // The conference page once the call is answered.
    QWidget* conferencePage() const { return _page; }
    JitsiMediaController& mediaController() { return _mediaController; }

    // The system's back or escape gesture: closes a window that is already closing, otherwise
    // declines a visitor's call that is still ringing here and ends every other call.
    void escape();
    // Runs the decisions "accept", "decline" and "end"; ignored while one runs or after close.
    QCoro::Task<void> _decide(QString action);
    QCoro::Task<void> _poll();
    // A state report of the conference page.
    void _onPageEvent(const JitsiMediaEvent& event);
    // Stops everything the window runs; safe to call more than once.
    void _finish();

    // "mm:ss" from `from` to `to`; minutes are not folded into hours.
    static QString _duration(const QDateTime& from, const QDateTime& to);

private:
    void _build();
    void _refresh();
    void _syncPage();
    void _layoutMedia();
    void _close();
    void _stopTone();
    void _schedulePoll();
    void _scheduleClock();
    void _toggleMute();
    void _chooseOutput();
    void _watchPeer(int count);
    void _endPeerGone();
    // The call's line in the visitor conversation, once the window is done with the call.
    void _leaveCallRecord();
    bool _visitorCalling() const;
    bool _accepted() const;
    bool eventFilter(QObject* watched, QEvent* event) override;

    Config _config;
    HomeViewModel& _viewModel;
    TimerSource& _timers;
    const Clock& _clock;
    ExternalCallState _call;
    std::unique_ptr<LiveCallTone> _tone;
    JitsiMediaController _mediaController;
    std::unique_ptr<ScheduledTimer> _pollTimer;
    std::unique_ptr<ScheduledTimer> _clockTimer;
    bool _deciding = false;
    bool _polling = false;
    int _decisions = 0;
    bool _closed = false;
    bool _finished = false;
    bool _acceptedHere = false;
    bool _muted = false;
    QString _audioOutput;
    QList<MediaDeviceInfo> _outputs;
    bool _outputsLoaded = false;
    std::optional<QDateTime> _connectedAt;
    std::optional<QString> _error;
    bool _microphoneUnavailable = false;
    bool _peerGone = false;
    bool _everAnswered = false;
    QString _lastState;
    QString _endReason;
    std::unique_ptr<ScheduledTimer> _peerGoneTimer;

    CallLook _look = CallLook::dark();
    QWidget* _media = nullptr;
    QWidget* _pageHolder = nullptr;
    QPointer<QWidget> _page;
    QWidget* _pageCover = nullptr;
    QWidget* _avatar = nullptr;
    CallNameLabel* _name = nullptr;
    QLabel* _status = nullptr;
    QLabel* _listenOnly = nullptr;
    QWidget* _controls = nullptr;
    RoundCallButton _mute;
    RoundCallButton _output;
    QMenu* _outputMenu = nullptr;
    QWidget* _answerRow = nullptr;
    QWidget* _endRow = nullptr;
    QToolButton* _declineButton = nullptr;
    QToolButton* _acceptButton = nullptr;
    RoundCallButton _end;
};

// Opens the visitor call window over `context`'s window for `call` when its state is "ringing"
// or "accepted" (otherwise gives null): a modal 460 × 570 window with rounded corners that a
// click outside does not close. It deletes itself when it closes; its `finished` signal tells
// the caller.
QPointer<QDialog> showDesktopExternalCall(QWidget* context, HomeViewModel& viewModel,
                                          const ExternalCallState& call,
                                          const LiveCallDialogServices& services = {});

} // namespace tav
