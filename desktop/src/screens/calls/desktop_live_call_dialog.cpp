/*
 * Drives the window of one live call from a shared session object. The constructor builds widgets
 * for either a voice or a video call, and from then on the session's changed signal leads to
 * _changed, which brings the tone, the video sinks, the conference page and finally the widgets
 * into line with the session. Buttons pass the user's wishes to the controller instead of editing
 * the widgets, so what is shown follows the session. Ending has two stages: a finished session
 * starts a close timer, and done or the destructor then runs _finish, which releases the session's
 * signal, the sinks and the tone once. Coroutines and callbacks that may outlive the window hold a
 * QPointer to it and test that before touching a member. showLiveCallDialog wires all this to a
 * view model and opens the window without blocking.
 */
#include "screens/calls/desktop_live_call_dialog.hpp"

#include "common/avatar_image_cache.hpp"
#include "core/async.hpp"
#include "core/errors.hpp"
#include "core/theme.hpp"
#include "core/timer_source.hpp"
#include "data/vorn_api.hpp"
#include "features/calls/live_call_tone.hpp"
#include "features/contacts/contact_texts.hpp"
#include "features/home/home_view_model.hpp"
#include "screens/calls/video_frame_view.hpp"
#include "widgets/icons.hpp"
#include "widgets/plain_text.hpp"
#include "widgets/transient_notice.hpp"

#include <QActionGroup>
#include <QCloseEvent>
#include <QCoroTimer>
#include <QHBoxLayout>
#include <QLabel>
#include <QMenu>
#include <QPainter>
#include <QPainterPath>
#include <QPushButton>
#include <QTimer>
#include <QToolButton>
#include <QVBoxLayout>
#include <algorithm>
#include <chrono>

namespace tav {

namespace {

const QString kIcons = QStringLiteral(":/assets/icons/");

QIcon icon(const QString& name, const QColor& color, int size = 22) {
    return tintedIcon(kIcons + name + QStringLiteral(".svg"), color, size);
}

// Creates one of the bottom-row buttons. The icon colour is found by searching the style text for
// "color: white", so rewording a style, even just its spacing, can change the icon to the tonal
// red. An empty iconName gives a button without an icon.
QPushButton* actionButton(const QString& objectName, const QString& text, const QString& iconName,
                          const QString& style, QWidget* parent) {
    auto* button = new QPushButton(text, parent);
    button->setObjectName(objectName);
    button->setAccessibleName(text);
    if (!iconName.isEmpty()) {
        button->setIcon(icon(iconName,
                             style.contains(QStringLiteral("color: white"))
                                 ? QColor(Qt::white)
                                 : VornTheme::current().dangerTonalText,
                             20));
    }
    // The styles round corners by 22 px, half of this minimum height of 44, which gives fully
    // round ends. Changing one number calls for changing the other.
    button->setMinimumSize(112, 44);
    button->setCursor(Qt::PointingHandCursor);
    button->setStyleSheet(style);
    return button;
}

const QString kFilledRed = QStringLiteral(
    "QPushButton { background: #E5483C; color: white; border: none; border-radius: 22px;"
    " font-weight: 600; padding: 0 22px; } QPushButton:hover { background: #D93A2E; }");
// Built on request because its colours come from the theme in force at that moment; the constant
// styles beside it use fixed colours or none. A button keeps the string it was given, so a later
// theme change does not reach it.
QString tonalRed() {
    const VornTheme& theme = VornTheme::current();
    return QStringLiteral(
               "QPushButton { background: %1; color: %2; border: none; border-radius: 22px;"
               " font-weight: 600; padding: 0 22px; } QPushButton:hover { background: %3; }")
        .arg(theme.dangerTonalFill.name(), theme.dangerTonalText.name(),
             theme.dangerTonalHover.name());
}
const QString kFilledGreen = QStringLiteral(
    "QPushButton { background: #1FA463; color: white; border: none; border-radius: 22px;"
    " font-weight: 600; padding: 0 22px; } QPushButton:hover { background: #188F55; }");
const QString kTextButton = QStringLiteral(
    "QPushButton { background: transparent; border: none; font-weight: 600; padding: 0 16px; }");

// A reservation alone is not enough: while the call is still ringing, or once it is over, the
// answer is false and _syncPage keeps the page hidden.
bool showsPage(const LiveCallSession& call) {
    return call.jitsiReservation &&
           (call.status == LiveCallStatus::connecting || call.status == LiveCallStatus::connected);
}

} // namespace

// The order matters here. _build must come first, since the later steps use its widgets, and the
// signal is connected before the first sync so that no change is lost in between. Services left
// empty in the config fall back to the system timers, the system clock and a real tone. The
// controller is held by reference and has to outlive the dialog.
DesktopLiveCallDialog::DesktopLiveCallDialog(LiveCallController& controller,
                                             LiveCallController::Session session,
                                             LiveCallDialogConfig config, QWidget* parent)
    : CallWindow(CallLook::themed(VornTheme::current()), parent), _controller(controller),
      _session(std::move(session)), _config(std::move(config)),
      _timers(_config.services.timers ? *_config.services.timers : TimerSource::system()),
      _clock(_config.services.clock ? *_config.services.clock : Clock::system()),
      _tone(_config.services.makeTone ? _config.services.makeTone()
                                      : std::make_unique<LiveCallTone>()),
      _avatarUrl(_config.avatarUrl.trimmed()), _durationTimer(new QTimer(this)),
      _avatars(new AvatarImageCache(_config.nodeBaseUrl, this)) {
    setObjectName(QStringLiteral("desktop-live-call-dialog"));
    setWindowTitle(_session->video ? QStringLiteral("Tavelin视频通话")
                                   : QStringLiteral("Tavelin语音通话"));
    // With no parent, a window of 1200 x 800 is assumed, which gives a video call 760 x 700.
    resize(_dialogSize(_session->video, parent ? parent->window()->size() : QSize(1200, 800)));
    setResizable(true);
    _build();

    connect(_avatars, &AvatarImageCache::loaded, this, [this] {
        if (_avatar) {
            _avatar->update();
        }
    });
    detach(_refreshAvatar());
    connect(_session.get(), &ChangeNotifier::changed, this, &DesktopLiveCallDialog::_changed);
    _syncTone();
    if (_session->video) {
        detach(_initializeVideo());
    }
    _durationTimer->setInterval(1000);
    // The timer ticks from the start, but a tick does nothing until connectedAt is set. After that
    // each tick redraws the running time.
    connect(_durationTimer, &QTimer::timeout, this, [this] {
        if (_session->connectedAt) {
            _refresh();
        }
    });
    _durationTimer->start();
    _syncPage();
    _refresh();
    // A session that had already finished may send no further signal, so the close timer is
    // started by hand here.
    if (_session->isFinished()) {
        _changed();
    }
}

// Covers a dialog destroyed without done, for example along with its parent. After done this call
// returns at once.
DesktopLiveCallDialog::~DesktopLiveCallDialog() {
    _finish();
}

// A voice call has a fixed size. A video call leaves 48 px of the window free in each direction,
// up to 760 x 700: a window of 700 x 600 gives 652 x 552. The lower bound of 0 keeps a tiny window
// from producing a negative size.
QSize DesktopLiveCallDialog::_dialogSize(bool video, const QSize& window) {
    if (!video) {
        return QSize(348, 390);
    }
    return QSize(std::clamp(window.width() - 48, 0, 760), std::clamp(window.height() - 48, 0, 700));
}

// A connection time later than now, as after a clock correction, counts as zero. The width of 2 is
// only a minimum: 65 seconds give "01:05", 3725 give "62:05" and 6000 give "100:00".
QString DesktopLiveCallDialog::_duration(const std::optional<QDateTime>& connectedAt,
                                         const QDateTime& now) {
    if (!connectedAt) {
        return QStringLiteral("00:00");
    }
    const qint64 seconds = std::max<qint64>(0, connectedAt->secsTo(now));
    return QStringLiteral("%1:%2")
        .arg(seconds / 60, 2, 10, QChar(u'0'))
        .arg(seconds % 60, 2, 10, QChar(u'0'));
}

// Outgoing, ended and failed calls prefer the session's own message and fall back to a fixed text.
// The connected state ignores the message and shows the time instead.
QString DesktopLiveCallDialog::statusText() const {
    const LiveCallSession& call = *_session;
    switch (call.status) {
    case LiveCallStatus::outgoing:
        return call.message.value_or(QStringLiteral("正在呼叫…"));
    case LiveCallStatus::incoming:
        return call.video ? QStringLiteral("邀请你进行视频通话")
                          : QStringLiteral("邀请你进行语音通话");
    case LiveCallStatus::connecting:
        return call.video ? QStringLiteral("正在连接视频…") : QStringLiteral("正在连接语音…");
    case LiveCallStatus::connected:
        return _duration(call.connectedAt, _clock.now());
    case LiveCallStatus::ended:
        return call.message.value_or(QStringLiteral("通话已结束"));
    case LiveCallStatus::failed:
        return call.message.value_or(QStringLiteral("通话失败"));
    }
    return {};
}

// Creates the widgets once, and which ones exist depends on the kind of call. A voice call has no
// camera icon, frame views or camera buttons; a video call has no page cover or avatar. Those
// pointers stay null, so the session's video flag must not change during the dialog's life:
// _layoutMedia and _refresh use it to decide which pointers to follow.
void DesktopLiveCallDialog::_build() {
    const VornTheme& theme = VornTheme::current();
    const CallLook& look = this->look();
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(24, 24, 24, 24);
    column->setSpacing(0);

    _title = callTitle(QStringLiteral("desktop-call-title"), windowTitle(), look, this);
    column->addWidget(_title);
    column->addStretch(1);

    if (_session->video) {
        _media = new QFrame(this);
        _media->setObjectName(QStringLiteral("desktop-call-media"));
        _media->setStyleSheet(QStringLiteral(
            "QFrame#desktop-call-media { background: #14171C; border-radius: 16px; }"));
        _pageHolder = new QWidget(_media);
        _pageHolder->setObjectName(QStringLiteral("desktop-call-page-holder"));
        _cameraIcon = plainLabel({}, _media);
        _cameraIcon->setObjectName(QStringLiteral("desktop-call-camera-placeholder"));
        _cameraIcon->setAlignment(Qt::AlignCenter);
        _cameraIcon->setPixmap(tintedPixmap(kIcons + QStringLiteral("videocam.svg"),
                                            QColor(0x9A, 0xA3, 0xAF), 56, devicePixelRatioF()));
        _remoteView = new VideoFrameView(VideoFrameView::Fit::cover, _media);
        _remoteView->setObjectName(QStringLiteral("desktop-call-remote-video"));
        _remoteView->setCornerRadius(16);
        _localView = new VideoFrameView(VideoFrameView::Fit::contain, _media);
        _localView->setObjectName(QStringLiteral("desktop-call-local-video"));
        _localView->setCornerRadius(10);
        column->addWidget(_media);
        // The layout sizes _media, but its children are placed by hand. The filter lets
        // _layoutMedia run again whenever that size changes.
        _media->installEventFilter(this);
    } else {
        _media = new QWidget(this);
        _media->setObjectName(QStringLiteral("desktop-call-media"));
        _media->setFixedHeight(84);
        _pageHolder = new QWidget(_media);
        _pageHolder->setObjectName(QStringLiteral("desktop-call-page-holder"));
        // The page of a voice call runs and plays unseen under an opaque layer.
        _pageCover = new QWidget(_media);
        _pageCover->setObjectName(QStringLiteral("desktop-call-page-cover"));
        _pageCover->setAutoFillBackground(true);
        QPalette cover = _pageCover->palette();
        cover.setColor(QPalette::Window, look.ground);
        _pageCover->setPalette(cover);
        // The other party's picture on the theme's ground; a person icon without one.
        _avatar =
            new CallPicture(QStringLiteral("desktop-call-peer-avatar"), 84, look, _media, [this] {
                // Reads _avatarUrl at the time of the call, so _refreshAvatar needs only to
                // replace the URL and request a repaint.
                return _avatarUrl.isEmpty() ? QPixmap() : _avatars->image(_avatarUrl);
            });
        _avatar->setAccessibleName(contactAvatarLabel(_session->peerName));
        column->addWidget(_media);
        _media->installEventFilter(this);
    }

    column->addSpacing(15);
    _name = new CallNameLabel(QStringLiteral("desktop-call-peer-name"), look, this);
    column->addWidget(_name);
    column->addSpacing(7);
    _status = callStatusLine(QStringLiteral("desktop-call-status"), look, this);
    column->addWidget(_status);
    _micWarning = callWarning(QStringLiteral("desktop-call-mic-warning"),
                              QStringLiteral("麦克风不可用，当前仅可收听"), look, this);
    column->addWidget(_micWarning);
    _cameraWarning = callWarning(QStringLiteral("desktop-call-camera-warning"),
                                 QStringLiteral("摄像头不可用，对方看不到你的画面"), look, this);
    column->addWidget(_cameraWarning);
    column->addStretch(1);

    _controls = new QWidget(this);
    _controls->setObjectName(QStringLiteral("desktop-call-controls"));
    const auto control = [&](const char* name) {
        return roundCallButton(QString::fromLatin1(name), look.control, look, _controls,
                               CallButtonSize::small, false);
    };
    _mic = control("desktop-call-mic");
    // The handler asks for the opposite of the session's current state and leaves the button
    // alone; its look is set in _refresh. The camera button works the same way.
    connect(_mic.button, &QToolButton::clicked, this,
            [this] { _controller.setMuted(_session, !_session->muted); });
    QList<QWidget*> row{_mic.item};
    if (_session->video) {
        _camera = control("desktop-call-camera");
        connect(_camera.button, &QToolButton::clicked, this,
                [this] { _controller.setCameraOn(_session, !_session->cameraOn); });
        _switchCamera = control("desktop-call-switch-camera");
        connect(_switchCamera.button, &QToolButton::clicked, this,
                [this] { detach(_controller.switchCamera(_session)); });
        row << _camera.item << _switchCamera.item;
    }
    // The sound output: the computer's outputs to choose from, shown when there are several.
    const RoundCallButton output = control("desktop-call-output");
    _outputButton = output.button;
    showRoundCallButton(output, QStringLiteral("选择声音输出"), QStringLiteral("volume_up"), look);
    row << output.item;
    _outputMenu = new QMenu(this);
    _outputMenu->setObjectName(QStringLiteral("desktop-call-output-menu"));
    _outputMenu->setAccessibleName(QStringLiteral("声音输出"));
    // The menu is filled anew on each click so that the check mark sits on the session's current
    // output, while the device list itself is read only once.
    connect(_outputButton, &QToolButton::clicked, this, [this] {
        _loadOutputs();
        _fillOutputMenu();
        _outputMenu->popup(_outputButton->mapToGlobal(QPoint(0, _outputButton->height())));
    });
    auto* controlRow = new QHBoxLayout(_controls);
    controlRow->setContentsMargins(0, 0, 0, 15);
    controlRow->setSpacing(22);
    controlRow->addStretch(1);
    for (QWidget* item : std::as_const(row)) {
        controlRow->addWidget(item);
    }
    controlRow->addStretch(1);
    column->addWidget(_controls);

    auto* actions = new QHBoxLayout;
    actions->setSpacing(0);
    actions->addStretch(1);
    _declineButton = actionButton(QStringLiteral("desktop-call-decline"), QStringLiteral("拒绝"),
                                  QStringLiteral("call_end"), tonalRed(), this);
    connect(_declineButton, &QPushButton::clicked, this,
            [this] { detach(_controller.decline(_session)); });
    actions->addWidget(_declineButton);
    _acceptButton = actionButton(QStringLiteral("desktop-call-accept"), QStringLiteral("接听"),
                                 QStringLiteral("call"), kFilledGreen, this);
    // "color: white" in the style picks a white icon.
    _acceptButton->setIcon(icon(QStringLiteral("call"), Qt::white, 20));
    connect(_acceptButton, &QPushButton::clicked, this,
            [this] { detach(_controller.accept(_session)); });
    actions->addSpacing(20);
    actions->addWidget(_acceptButton);
    _hangUpButton = actionButton(QStringLiteral("desktop-call-hangup"), QStringLiteral("挂断"),
                                 QStringLiteral("call_end"), kFilledRed, this);
    connect(_hangUpButton, &QPushButton::clicked, this,
            [this] { detach(_controller.hangUp(_session)); });
    actions->addWidget(_hangUpButton);
    _closeButton = actionButton(QStringLiteral("desktop-call-close"), QStringLiteral("关闭"), {},
                                kTextButton, this);
    // Replaces the style set by actionButton. The two QPushButton rules combine, the second adding
    // only the text colour, which has to come from the current theme.
    _closeButton->setStyleSheet(
        kTextButton + QStringLiteral("QPushButton { color: %1; }").arg(theme.accent.name()));
    connect(_closeButton, &QPushButton::clicked, this, [this] { done(Rejected); });
    actions->addWidget(_closeButton);
    actions->addStretch(1);
    column->addLayout(actions);
}

// Applies a session change. The streams and the page are settled before _refresh, because its
// layout step decides from them what is visible. After _finish nothing may run here, since _tone
// has been moved away by then.
void DesktopLiveCallDialog::_changed() {
    if (_finished) {
        return;
    }
    _syncTone();
    _syncVideo();
    _syncPage();
    _refresh();
    // _closing lets the timer be scheduled only once. Without it, another change in a finished
    // session would replace the timer and restart the wait.
    if (_session->isFinished() && !_closing) {
        _closing = true;
        QPointer<DesktopLiveCallDialog> self(this);
        _closeTimer = _timers.schedule(kLiveCallCloseDelayMs, [self] {
            // The window may have been destroyed or hidden during the wait; in either case there
            // is nothing left to close.
            if (self && self->isVisible()) {
                self->done(Rejected);
            }
        });
    }
}

// Turns the call status into one of three wishes: true for incoming, false for outgoing, empty for
// the rest. Acting only on a difference keeps repeated changes from restarting a tone that is
// already playing. When an outgoing call moves on to connecting, the wish goes from false to empty
// and the tone stops.
void DesktopLiveCallDialog::_syncTone() {
    std::optional<bool> wanted;
    if (_session->status == LiveCallStatus::incoming) {
        wanted = true;
    } else if (_session->status == LiveCallStatus::outgoing) {
        wanted = false;
    }
    if (wanted == _toneMode) {
        return;
    }
    _toneMode = wanted;
    // Tests whether a value is present, not what it is: an outgoing call holds false and still has
    // to start its tone.
    if (wanted) {
        detach(_tone->start(*wanted));
    } else {
        detach(_tone->stop());
    }
}

QCoro::Task<void> DesktopLiveCallDialog::_initializeVideo() {
    // The frame views draw on the widget itself: nothing to set up but the first event-loop
    // turn, after which the dialog may already be closed.
    QPointer<DesktopLiveCallDialog> self(this);
    auto turn = QCoro::sleepFor(std::chrono::milliseconds(0));
    co_await std::move(turn);
    // self must be tested first, because reading _finished goes through this, which is dangling if
    // the dialog was deleted during the wait.
    if (!self || _finished) {
        co_return;
    }
    _videoReady = true;
    _syncVideo();
    _refresh();
}

// Connects the session's streams to the two views. It does nothing for a voice call, which has no
// views, or before _initializeVideo has set _videoReady; that coroutine then calls it again to
// pick up streams that arrived earlier.
void DesktopLiveCallDialog::_syncVideo() {
    if (!_videoReady || !_remoteView) {
        return;
    }
    // Swaps the stream behind one view. The same stream is left untouched, so frequent changes do
    // not make the picture flicker. Otherwise the old stream loses its sink first, so that it
    // cannot go on drawing into a view that now belongs to another, and the last frame is cleared.
    // A null stream leaves the view empty.
    auto attach = [](std::shared_ptr<MediaStream>& shown, const std::shared_ptr<MediaStream>& next,
                     VideoFrameView* view) {
        if (shown == next) {
            return;
        }
        if (shown) {
            shown->setVideoSink({});
        }
        shown = next;
        view->clear();
        if (next) {
            // The stream is shared and can outlive the view, so the sink holds a guarded pointer
            // and drops frames once the view is gone.
            QPointer<VideoFrameView> target(view);
            next->setVideoSink([target](const QImage& frame) {
                if (target) {
                    target->setFrame(frame);
                }
            });
        }
    };
    attach(_shownLocal, _session->localStream, _localView);
    attach(_shownRemote, _session->remoteStream, _remoteView);
}

// Creates the page the first time it is wanted and keeps it afterwards: when no longer wanted,
// only its holder is hidden. If creation fails, _page stays null and the next session change tries
// again.
void DesktopLiveCallDialog::_syncPage() {
    const bool wanted = showsPage(*_session);
    if (wanted && !_page) {
        try {
            const QUrl url = _config.pageUrl(*_session->jitsiReservation);
            const QString authorization = _config.authorizationHeader();
            QPointer<DesktopLiveCallDialog> self(this);
            LiveCallController::Session call = _session;
            LiveCallController* controller = &_controller;
            // The event handler owns a share of the session but only borrows the controller, which
            // it uses solely while the dialog still exists.
            auto onEvent = [self, call, controller](const JitsiMediaEvent& event) {
                if (self) {
                    controller->onJitsiMediaEvent(call, event);
                }
            };
            if (_config.services.conferencePage) {
                _page = _config.services.conferencePage(_pageHolder, url, authorization,
                                                        _session->mediaController, onEvent);
            }
        } catch (...) {
            // Without a page the call cannot connect; its timer ends it.
        }
        if (_page) {
            _page->setParent(_pageHolder);
            _page->show();
        }
    }
    _pageHolder->setVisible(wanted && _page);
    _layoutMedia();
}

// Places the children of _media by hand, since they overlap and no layout manages them. It runs on
// a resize and also after state changes, because visibility can change while the size stays the
// same.
void DesktopLiveCallDialog::_layoutMedia() {
    if (!_media) {
        return;
    }
    const QRect area = _media->rect();
    _pageHolder->setGeometry(area);
    if (_page) {
        _page->setGeometry(_pageHolder->rect());
    }
    if (!_session->video) {
        _pageCover->setGeometry(area);
        // isHidden reports whether the holder itself was hidden. isVisible would also be false
        // while the dialog has not been shown yet, as during the constructor, and the cover would
        // then be left out.
        _pageCover->setVisible(!_pageHolder->isHidden());
        _pageCover->raise();
        _avatar->move((area.width() - _avatar->width()) / 2, 0);
        // Has to come after the cover is raised, or the cover would hide the picture. From bottom
        // to top the order is page, cover, picture.
        _avatar->raise();
        return;
    }
    // One thing fills the area at a time: the page if it is shown, else the remote picture, else
    // the camera icon.
    const bool page = !_pageHolder->isHidden();
    const bool remote = !page && _videoReady && _session->remoteStream;
    _cameraIcon->setGeometry(area);
    _cameraIcon->setVisible(!page && !remote);
    _remoteView->setGeometry(area);
    _remoteView->setVisible(remote);
    // A capture without a picture (no camera) leaves no preview.
    const bool local = !page && _videoReady && _session->localStream &&
                       !_session->localStream->videoTracks().isEmpty();
    // The preview sits 12 px from the bottom right corner and shrinks in a low area. In an area of
    // 712 x 390 it measures 128 x 148 and starts at x 572, y 230.
    const QSize preview = area.height() >= 260 ? QSize(128, 148) : QSize(90, 108);
    _localView->setGeometry(area.width() - 12 - preview.width(),
                            area.height() - 12 - preview.height(), preview.width(),
                            preview.height());
    _localView->setMirrored(_session->frontCamera);
    _localView->setVisible(local);
    _localView->raise();
}

// Rewrites the widgets from the session and can be called at any time after _build: on a change,
// on each tick of a connected call and on a resize. Apart from clearing the refused flag and
// reading the outputs once, it leaves no trace, so extra calls do no harm.
void DesktopLiveCallDialog::_refresh() {
    const LiveCallSession& call = *_session;
    _name->setName(call.peerName);
    showCallStatus(_status, statusText(), call.status == LiveCallStatus::failed, look());
    const bool connected = call.status == LiveCallStatus::connected;
    _micWarning->setVisible(connected && call.microphoneUnavailable);
    _cameraWarning->setVisible(connected && call.video && call.cameraUnavailable);

    _controls->setVisible(connected);
    showMicrophoneButton(_mic, call.muted, call.microphoneUnavailable, look());
    // The button is null in a voice call, and the switch button exists only together with it, so
    // one test covers both.
    if (_camera.button) {
        showRoundCallButton(_camera,
                            call.cameraUnavailable ? QStringLiteral("摄像头不可用")
                            : call.cameraOn        ? QStringLiteral("关闭视频")
                                                   : QStringLiteral("开启视频"),
                            call.cameraOn && !call.cameraUnavailable
                                ? QStringLiteral("videocam")
                                : QStringLiteral("videocam_off"),
                            look(), !call.cameraUnavailable);
        _camera.button->setEnabled(!call.cameraUnavailable);
        showRoundCallButton(_switchCamera, QStringLiteral("切换摄像头"),
                            QStringLiteral("cameraswitch"), look(), !call.cameraUnavailable);
        _switchCamera.button->setEnabled(!call.cameraUnavailable);
    }
    // A call over our own peer connection plays where the engine is told, a room call where
    // its page is told; with one output there is nothing to choose.
    if (connected) {
        _loadOutputs();
    }
    _outputButton->setVisible(connected && _outputs.size() > 1);
    if (call.audioOutputRefused) {
        // Cleared before the notice is shown, so that the next tick, a second later, does not
        // report the same refusal again.
        _session->audioOutputRefused = false;
        // A passing note: the status line keeps the call's time.
        showTransientNotice(this, QStringLiteral("无法切换声音输出"));
    }

    // An incoming call offers decline and accept, a finished one close, and all other states a
    // single hang-up button, which reads as cancelling until the call is connected.
    const bool incoming = call.status == LiveCallStatus::incoming;
    const bool finished = call.isFinished();
    _declineButton->setVisible(incoming);
    _acceptButton->setVisible(incoming);
    _closeButton->setVisible(finished);
    _hangUpButton->setVisible(!incoming && !finished);
    _hangUpButton->setText(connected ? QStringLiteral("挂断") : QStringLiteral("取消呼叫"));
    _hangUpButton->setAccessibleName(_hangUpButton->text());

    if (_session->video) {
        // Leaves 300 px for the other rows, within limits: a dialog 700 high gives 390 rather than
        // 400, one 500 high gives 200, and one 400 high gives 150 rather than 100.
        _media->setFixedHeight(std::clamp(height() - 300, 150, 390));
    }
    _layoutMedia();
    update();
}

// Asks the controller once per dialog. A separate flag records this, so an empty answer is
// remembered too and _refresh does not ask again every second.
void DesktopLiveCallDialog::_loadOutputs() {
    if (_outputsLoaded) {
        return;
    }
    _outputsLoaded = true;
    _outputs = _controller.audioOutputs();
}

void DesktopLiveCallDialog::_fillOutputMenu() {
    _outputMenu->clear();
    auto* group = new QActionGroup(_outputMenu);
    for (const MediaDeviceInfo& output : std::as_const(_outputs)) {
        // Device names come from the system: shown as they are, never as markup.
        QAction* action = _outputMenu->addAction(output.label);
        action->setCheckable(true);
        action->setChecked(output.deviceId == _session->audioOutputId);
        action->setData(output.deviceId);
        group->addAction(action);
        // The id is copied into the handler because the loop variable refers to an element of
        // _outputs and is gone by the time an entry is chosen.
        connect(action, &QAction::triggered, this, [this, id = output.deviceId] {
            _controller.setAudioOutput(_session, id);
            // Our own connection answers at once; a room call's page answers later.
            if (!_session->jitsiReservation && _session->audioOutputId != id) {
                showTransientNotice(this, QStringLiteral("无法切换声音输出"));
            }
        });
    }
}

// Looks for a newer picture while the dialog already shows the initial one. A failed load, an
// empty answer or the same URL leaves that picture in place. In a video call only the URL is
// updated, since there is no picture widget.
QCoro::Task<void> DesktopLiveCallDialog::_refreshAvatar() {
    if (!_config.loadAvatarUrl) {
        co_return;
    }
    QPointer<DesktopLiveCallDialog> self(this);
    QString fresh;
    try {
        auto load = _config.loadAvatarUrl(_session->peerAccountId);
        fresh = co_await std::move(load);
    } catch (...) {
        co_return;
    }
    if (!self || _finished) {
        co_return;
    }
    fresh = fresh.trimmed();
    if (!fresh.isEmpty() && fresh != _avatarUrl) {
        _avatarUrl = fresh;
        if (_avatar) {
            _avatar->update();
        }
    }
}

bool DesktopLiveCallDialog::eventFilter(QObject* watched, QEvent* event) {
    if (watched == _media && event->type() == QEvent::Resize) {
        _layoutMedia();
    }
    return CallWindow::eventFilter(watched, event);
}

// The media height of a video call derives from the dialog's height, so a resize needs the full
// refresh and not only a new layout.
void DesktopLiveCallDialog::resizeEvent(QResizeEvent* event) {
    CallWindow::resizeEvent(event);
    _refresh();
}

// Also reached through the Escape key. For a running call it only asks the controller to hang up;
// the window stays until the session reports its end and _changed starts the close timer.
void DesktopLiveCallDialog::reject() {
    if (_session->isFinished()) {
        QDialog::reject();
        return;
    }
    // The dialog closes by itself two seconds after the call has ended.
    detach(_controller.hangUp(_session));
}

// Closing the window follows the same rule as reject. The extra test of _finished lets the window
// go once _finish has run, even if the session has not finished.
void DesktopLiveCallDialog::closeEvent(QCloseEvent* event) {
    if (_session->isFinished() || _finished) {
        QDialog::closeEvent(event);
        return;
    }
    event->ignore();
    detach(_controller.hangUp(_session));
}

void DesktopLiveCallDialog::done(int result) {
    _finish();
    QDialog::done(result);
}

// Releases what ties the dialog to the call, exactly once, whether done or the destructor comes
// first. The flag is set before anything else, so a call that comes back in during the clean-up
// returns at once.
void DesktopLiveCallDialog::_finish() {
    if (_finished) {
        return;
    }
    _finished = true;
    disconnect(_session.get(), &ChangeNotifier::changed, this, nullptr);
    _durationTimer->stop();
    _closeTimer.reset();
    // The streams can live on after the dialog, so their sinks are removed here instead of being
    // left to run without a view.
    if (_shownLocal) {
        _shownLocal->setVideoSink({});
    }
    if (_shownRemote) {
        _shownRemote->setVideoSink({});
    }
    // The tone keeps itself alive until its stop has run.
    std::shared_ptr<LiveCallTone> tone(std::move(_tone));
    // The tone is passed as a parameter because a coroutine keeps its parameters in its own frame.
    // The tone therefore lives until dispose has completed, even if the dialog is destroyed in the
    // meantime.
    auto disposing = [](std::shared_ptr<LiveCallTone> held) -> QCoro::Task<void> {
        auto stop = held->dispose();
        co_await std::move(stop);
    };
    detach(disposing(tone));
    detach(_controller.dismiss(_session));
}

// Returns as soon as the window is shown. The dialog deletes itself on closing, so the caller gets
// a guarded pointer that then turns null.
QPointer<DesktopLiveCallDialog> showLiveCallDialog(QWidget* parent, HomeViewModel& viewModel,
                                                   LiveCallController::Session session,
                                                   QString avatarUrl,
                                                   const LiveCallDialogServices& services) {
    LiveCallDialogConfig config;
    config.avatarUrl = std::move(avatarUrl);
    config.nodeBaseUrl = viewModel.api().baseUrl();
    HomeViewModel* model = &viewModel;
    QPointer<HomeViewModel> guard(model);
    // The closure is stored in the dialog's config and may be destroyed while the profile loads,
    // so guard is not used after the co_await; the result comes from the local profile alone.
    config.loadAvatarUrl = [guard](QString accountId) -> QCoro::Task<QString> {
        if (!guard) {
            co_return QString();
        }
        auto load = guard->loadContactProfile(accountId);
        const UserProfile profile = co_await std::move(load);
        co_return profile.avatarUrl();
    };
    config.pageUrl = [guard](const CallRoomReservation& reservation) {
        if (!guard) {
            // Thrown when the view model is gone. _syncPage catches it and goes on without a page.
            throw StateError(QStringLiteral("账号已断开"));
        }
        return guard->callMediaPageUrl(reservation);
    };
    config.authorizationHeader = [guard] {
        if (!guard) {
            throw StateError(QStringLiteral("账号已断开"));
        }
        return guard->callMediaAuthorizationHeader();
    };
    config.services = services;
    // Only a missing factory is filled in, so a caller can supply its own page.
    if (!config.services.conferencePage) {
        config.services.conferencePage = defaultConferencePage();
    }
    auto* dialog =
        new DesktopLiveCallDialog(viewModel.callController(), std::move(session), std::move(config),
                                  parent ? parent->window() : nullptr);
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    // Modal to its window: another account's window (tests run two) stays usable.
    dialog->setWindowModality(Qt::WindowModal);
    dialog->show();
    return dialog;
}

} // namespace tav
