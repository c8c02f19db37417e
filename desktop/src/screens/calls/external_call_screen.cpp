#include "screens/calls/external_call_screen.hpp"

#include "core/async.hpp"
#include "core/errors.hpp"
#include "core/timer_source.hpp"
#include "features/calls/call_record.hpp"
#include "features/calls/live_call_controller.hpp"
#include "features/calls/live_call_tone.hpp"
#include "features/home/home_view_model.hpp"
#include "screens/calls/call_window.hpp"
#include "screens/calls/desktop_live_call_dialog.hpp"
#include "widgets/icons.hpp"
#include "widgets/plain_text.hpp"
#include "widgets/transient_notice.hpp"

#include <QActionGroup>
#include <QCloseEvent>
#include <QDialog>
#include <QHBoxLayout>
#include <QLabel>
#include <QMenu>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QTimer>
#include <QToolButton>
#include <QVBoxLayout>
#include <algorithm>

namespace tav {

namespace {

const QString kIcons = QStringLiteral(":/assets/icons/");
constexpr int kPicture = 110;
constexpr int kClockMs = 1000;

const QString kVisitor = QStringLiteral("visitor");
const QString kRinging = QStringLiteral("ringing");
const QString kAccepted = QStringLiteral("accepted");

bool isOver(const QString& state) {
    return state == QLatin1String("ended") || state == QLatin1String("declined") ||
           state == QLatin1String("missed");
}

// The visitor call's window; the escape key and the window's close go through the screen's
// rule.
class ExternalCallDialog : public CallWindow {
public:
    explicit ExternalCallDialog(QWidget* parent) : CallWindow(CallLook::dark(), parent) {
        setAttribute(Qt::WA_DeleteOnClose);
        setObjectName(QStringLiteral("external-call-dialog"));
        setWindowTitle(QStringLiteral("Tavelin语音通话"));
        setFixedSize(460, 570);
    }

    ExternalCallScreen* screen = nullptr;

    void reject() override {
        if (screen) {
            screen->escape();
        } else {
            QDialog::reject();
        }
    }
    void done(int result) override {
        if (screen) {
            screen->_finish();
        }
        QDialog::done(result);
    }

protected:
    void closeEvent(QCloseEvent* event) override {
        if (screen && !screen->isClosed()) {
            event->ignore();
            screen->escape();
            return;
        }
        if (screen) {
            screen->_finish();
        }
        QDialog::closeEvent(event);
    }
};

} // namespace

ExternalCallScreen::ExternalCallScreen(Config config, QWidget* parent)
    : QWidget(parent), _config(std::move(config)), _viewModel(*_config.viewModel),
      _timers(_config.services.timers ? *_config.services.timers : TimerSource::system()),
      _clock(_config.services.clock ? *_config.services.clock : Clock::system()),
      _call(_config.call), _tone(_config.services.makeTone ? _config.services.makeTone()
                                                           : std::make_unique<LiveCallTone>()) {
    setObjectName(QStringLiteral("external-call-screen"));
    _acceptedHere = _accepted();
    _everAnswered = _acceptedHere;
    _lastState = _call.state();
    _build();
    if (_call.state() == kRinging) {
        // Ring for the visitor's call; the ringback for the account's own.
        detach(_tone->start(_visitorCalling()));
    }
    _schedulePoll();
    _scheduleClock();
    _syncPage();
    _refresh();
    detach(_poll());
}

ExternalCallScreen::~ExternalCallScreen() {
    _finish();
    // The page holds the controller, which goes before the child widgets would.
    delete _page.data();
}

bool ExternalCallScreen::_visitorCalling() const {
    return _call.initiatedBy() == kVisitor;
}

bool ExternalCallScreen::_accepted() const {
    return _call.state() == kAccepted;
}

QString ExternalCallScreen::_duration(const QDateTime& from, const QDateTime& to) {
    const qint64 seconds = std::max<qint64>(0, from.secsTo(to));
    return QStringLiteral("%1:%2")
        .arg(seconds / 60, 2, 10, QChar(u'0'))
        .arg(seconds % 60, 2, 10, QChar(u'0'));
}

QString ExternalCallScreen::statusText() const {
    if (_peerGone) {
        return QStringLiteral("对方已离开通话");
    }
    if (_error) {
        return *_error;
    }
    if (!_accepted()) {
        return _visitorCalling() ? QStringLiteral("邀请你语音通话") : QStringLiteral("正在呼叫…");
    }
    if (!_connectedAt) {
        return QStringLiteral("正在连接语音…");
    }
    return _duration(*_connectedAt, _clock.now());
}

void ExternalCallScreen::_build() {
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(28, 26, 28, 22);
    column->setSpacing(0);

    column->addWidget(callTitle(QStringLiteral("external-call-title"),
                                QStringLiteral("Tavelin语音通话"), _look, this));
    column->addStretch(1);

    _media = new QWidget(this);
    _media->setObjectName(QStringLiteral("external-call-media"));
    _media->setFixedHeight(112);
    _pageHolder = new QWidget(_media);
    _pageHolder->setObjectName(QStringLiteral("external-call-page-holder"));
    _pageHolder->hide();
    // The page of a voice call plays unseen under a layer of the window's ground.
    _pageCover = new QWidget(_media);
    _pageCover->setObjectName(QStringLiteral("external-call-page-cover"));
    _pageCover->setAutoFillBackground(true);
    QPalette cover = _pageCover->palette();
    cover.setColor(QPalette::Window, _look.ground);
    _pageCover->setPalette(cover);
    // The visitor has no picture of its own: a person in a circle.
    _avatar = new CallPicture(QStringLiteral("external-call-avatar"), kPicture, _look, _media);
    _avatar->setAccessibleName(_call.visitorName() + QStringLiteral("的头像"));
    _media->installEventFilter(this);
    column->addWidget(_media);

    column->addSpacing(20);
    _name = new CallNameLabel(QStringLiteral("external-call-name"), _look, this);
    _name->setName(_call.visitorName());
    column->addWidget(_name);
    column->addSpacing(10);
    _status = callStatusLine(QStringLiteral("external-call-status"), _look, this);
    column->addWidget(_status);
    _listenOnly = callWarning(QStringLiteral("external-call-listen-only"),
                              QString::fromUtf16(kListenOnlyText), _look, this);
    column->addWidget(_listenOnly);
    column->addStretch(1);

    _controls = new QWidget(this);
    _controls->setObjectName(QStringLiteral("external-call-controls"));
    _mute = roundCallButton(QStringLiteral("external-call-mute"), _look.control, _look, _controls);
    _output =
        roundCallButton(QStringLiteral("external-call-output"), _look.control, _look, _controls);
    QHBoxLayout* controlRow = callButtonRow({_mute.item, _output.item}, 32);
    controlRow->setContentsMargins(0, 0, 0, 34);
    _controls->setLayout(controlRow);
    connect(_mute.button, &QToolButton::clicked, this, [this] { _toggleMute(); });
    // The sound outputs of the computer, in a menu of the output button.
    _outputMenu = new QMenu(_output.button);
    _outputMenu->setObjectName(QStringLiteral("external-call-output-menu"));
    connect(_output.button, &QToolButton::clicked, this, [this] { _chooseOutput(); });
    column->addWidget(_controls);

    auto* bottom = new QWidget(this);
    bottom->setObjectName(QStringLiteral("external-call-actions"));
    bottom->setFixedHeight(96);
    auto* actions = new QHBoxLayout(bottom);
    actions->setContentsMargins(0, 0, 0, 0);
    actions->setSpacing(0);
    // Answering: both spread evenly (equal room before, between and after); otherwise the
    // one button in the middle.
    _answerRow = new QWidget(bottom);
    _answerRow->setObjectName(QStringLiteral("external-call-answer-row"));
    const RoundCallButton decline =
        roundCallButton(QStringLiteral("external-call-decline"), _look.hangUp, _look, _answerRow);
    showRoundCallButton(decline, QStringLiteral("拒绝"), QStringLiteral("call_end"), _look);
    const RoundCallButton accept =
        roundCallButton(QStringLiteral("external-call-accept"), _look.answer, _look, _answerRow);
    showRoundCallButton(accept, QStringLiteral("接听"), QStringLiteral("call"), _look);
    auto* answering = new QHBoxLayout(_answerRow);
    answering->setContentsMargins(0, 0, 0, 0);
    answering->addStretch(1);
    answering->addWidget(decline.item, 0, Qt::AlignTop);
    answering->addStretch(1);
    answering->addWidget(accept.item, 0, Qt::AlignTop);
    answering->addStretch(1);
    actions->addWidget(_answerRow, 1);
    // The one button keeps the middle whatever the hidden answer row left behind.
    _endRow = new QWidget(bottom);
    _end = roundCallButton(QStringLiteral("external-call-end"), _look.hangUp, _look, _endRow);
    _endRow->setLayout(callButtonRow({_end.item}, 0));
    actions->addWidget(_endRow, 1);
    _declineButton = decline.button;
    _acceptButton = accept.button;
    connect(_declineButton, &QToolButton::clicked, this,
            [this] { detach(_decide(QStringLiteral("decline"))); });
    connect(_acceptButton, &QToolButton::clicked, this,
            [this] { detach(_decide(QStringLiteral("accept"))); });
    connect(_end.button, &QToolButton::clicked, this, [this] {
        if (_peerGone) {
            // The call is over already: the button only closes the window.
            if (_config.onClose) {
                _config.onClose();
            }
            return;
        }
        detach(_decide(QStringLiteral("end")));
    });
    column->addWidget(bottom);
}

void ExternalCallScreen::_refresh() {
    _name->setName(_call.visitorName());
    showCallStatus(_status, statusText(), _error.has_value(), _look);

    const bool accepted = _accepted();
    _controls->setVisible(accepted && _connectedAt.has_value() && !_peerGone);
    _listenOnly->setVisible(accepted && _microphoneUnavailable && !_peerGone);
    showMicrophoneButton(_mute, _muted, _microphoneUnavailable, _look);
    showRoundCallButton(_output, QStringLiteral("声音输出"), QStringLiteral("volume_up"), _look);
    if (!_audioOutput.isEmpty()) {
        _output.button->setToolTip(QStringLiteral("声音输出：") + _audioOutput);
    }
    if (_controls->isVisibleTo(this) && !_outputsLoaded) {
        _outputsLoaded = true;
        _outputs = _config.services.audioOutputs ? _config.services.audioOutputs()
                                                 : _viewModel.callController().audioOutputs();
    }
    // With one output there is nothing to choose.
    _output.item->setVisible(_outputs.size() > 1);

    const bool answering = _visitorCalling() && !accepted;
    _answerRow->setVisible(answering);
    _endRow->setVisible(!answering);
    showRoundCallButton(_end,
                        _peerGone  ? QStringLiteral("关闭")
                        : accepted ? QStringLiteral("挂断")
                                   : QStringLiteral("取消"),
                        _peerGone ? QStringLiteral("close") : QStringLiteral("call_end"), _look);
    for (QToolButton* button : {_declineButton, _acceptButton, _end.button}) {
        button->setEnabled(!_deciding);
    }
    _layoutMedia();
}

void ExternalCallScreen::_syncPage() {
    if (!_accepted() || _page || _finished) {
        return;
    }
    try {
        const QUrl url = _viewModel.callMediaPageUrl(_call.call());
        const QString authorization = _viewModel.callMediaAuthorizationHeader();
        const ConferencePageFactory factory = _config.services.conferencePage
                                                  ? _config.services.conferencePage
                                                  : defaultConferencePage();
        QPointer<ExternalCallScreen> self(this);
        _page = factory(_pageHolder, url, authorization, _mediaController,
                        [self](const JitsiMediaEvent& event) {
                            if (self) {
                                self->_onPageEvent(event);
                            }
                        });
    } catch (...) {
        _error = errorText(std::current_exception());
    }
    if (_page) {
        _page->setParent(_pageHolder);
        _page->show();
        _pageHolder->show();
    }
    _layoutMedia();
}

void ExternalCallScreen::_layoutMedia() {
    const QRect area = _media->rect();
    _pageHolder->setGeometry(area);
    if (_page) {
        _page->setGeometry(_pageHolder->rect());
    }
    _pageCover->setGeometry(area);
    _pageCover->setVisible(!_pageHolder->isHidden());
    _pageCover->raise();
    _avatar->move((area.width() - _avatar->width()) / 2, (area.height() - _avatar->height()) / 2);
    _avatar->raise();
}

bool ExternalCallScreen::eventFilter(QObject* watched, QEvent* event) {
    if (watched == _media && event->type() == QEvent::Resize) {
        _layoutMedia();
    }
    return QWidget::eventFilter(watched, event);
}

void ExternalCallScreen::_schedulePoll() {
    QPointer<ExternalCallScreen> self(this);
    _pollTimer = _timers.schedule(kExternalCallPollMs, [self] {
        if (!self || self->_finished) {
            return;
        }
        self->_schedulePoll();
        detach(self->_poll());
    });
}

void ExternalCallScreen::_scheduleClock() {
    QPointer<ExternalCallScreen> self(this);
    _clockTimer = _timers.schedule(kClockMs, [self] {
        if (!self || self->_finished) {
            return;
        }
        self->_scheduleClock();
        if (self->_connectedAt) {
            self->_refresh();
        }
    });
}

QCoro::Task<void> ExternalCallScreen::_poll() {
    // One request at a time: an answer that arrives late must not undo a newer one.
    if (_deciding || _closed || _polling) {
        co_return;
    }
    _polling = true;
    const int decisions = _decisions;
    QPointer<ExternalCallScreen> self(this);
    HomeViewModel* viewModel = &_viewModel;
    QPointer<HomeViewModel> modelGuard(viewModel);
    std::optional<ExternalCallState> next;
    try {
        auto fetch = viewModel->getExternalCall(_call.conversationId(), _call.call().room());
        next = co_await std::move(fetch);
    } catch (...) {
        // Silent: the next poll tries again.
    }
    if (!self) {
        co_return;
    }
    _polling = false;
    // A decision taken meanwhile answered with a newer state.
    if (!next || _closed || !modelGuard || _deciding || decisions != _decisions) {
        co_return;
    }
    const bool accepted = next->state() == kAccepted;
    _lastState = next->state();
    _everAnswered = _everAnswered || accepted;
    if (accepted && next->initiatedBy() == kVisitor && !_acceptedHere) {
        // Another device of this account answered.
        _close();
        co_return;
    }
    if (accepted) {
        _stopTone();
    }
    if (isOver(next->state())) {
        const QString& state = next->state();
        const bool ownCall = !_visitorCalling();
        if (_everAnswered || _accepted()) {
            _endReason = QStringLiteral("对方已挂断");
        } else if (state == QLatin1String("declined")) {
            _endReason = ownCall ? QStringLiteral("对方已拒绝") : QString();
        } else if (state == QLatin1String("missed")) {
            _endReason = ownCall ? QStringLiteral("对方无人接听") : QStringLiteral("未接来电");
        } else {
            _endReason = ownCall ? QStringLiteral("通话已结束") : QStringLiteral("对方已取消");
        }
        _close();
        co_return;
    }
    _call = std::move(*next);
    _syncPage();
    _refresh();
}

QCoro::Task<void> ExternalCallScreen::_decide(QString action) {
    if (_deciding || _closed) {
        co_return;
    }
    _deciding = true;
    ++_decisions;
    _refresh();
    QPointer<ExternalCallScreen> self(this);
    HomeViewModel* viewModel = &_viewModel;
    std::optional<ExternalCallState> answer;
    std::exception_ptr failure;
    try {
        auto decide =
            viewModel->decideExternalCall(_call.conversationId(), _call.call().room(), action);
        answer = co_await std::move(decide);
    } catch (...) {
        failure = std::current_exception();
    }
    if (!self) {
        co_return;
    }
    _deciding = false;
    if (failure) {
        _error = QStringLiteral("通话操作失败：") + errorText(failure);
        _refresh();
        // Cleared first: a poll does not run while a decision is pending.
        detach(_poll());
        co_return;
    }
    _lastState = answer->state();
    if (action == QLatin1String("accept")) {
        _acceptedHere = true;
        _everAnswered = true;
        _stopTone();
        _call = std::move(*answer);
        _syncPage();
    } else {
        _close();
    }
    _refresh();
}

void ExternalCallScreen::_onPageEvent(const JitsiMediaEvent& event) {
    if (_closed) {
        return;
    }
    if (event.type == QLatin1String("participants")) {
        if (event.count.value_or(0) > 1 && !_connectedAt) {
            _connectedAt = _clock.now();
        }
        _watchPeer(event.count.value_or(0));
    } else if (event.type == QLatin1String(kMicrophoneUnavailableEvent)) {
        _microphoneUnavailable = true;
        _listenOnly->setToolTip(event.message.value_or(QString()));
        _listenOnly->setAccessibleDescription(event.message.value_or(QString()));
    } else if (event.type == QLatin1String("audio-output")) {
        if (event.value.value_or(false)) {
            _audioOutput = event.message.value_or(QString());
        } else {
            // A note that goes by itself: the status line keeps the call's time.
            showTransientNotice(this, QStringLiteral("无法切换音频输出：") +
                                          event.message.value_or(QStringLiteral("输出设备不可用")));
        }
    } else if (event.type == QLatin1String("muted")) {
        _muted = event.value.value_or(_muted);
    } else if (event.type == QLatin1String("failed") ||
               event.type == QLatin1String("disconnected") ||
               event.type == QLatin1String("media-error")) {
        _error = event.message.value_or(QStringLiteral("通话连接已断开"));
    } else {
        return;
    }
    _refresh();
}

void ExternalCallScreen::_watchPeer(int count) {
    if (!_connectedAt || _peerGone) {
        return;
    }
    if (count > 1) {
        _peerGoneTimer.reset();
        return;
    }
    if (_peerGoneTimer) {
        return;
    }
    // The visitor's page went away (closed, asleep, offline): the call ends unless it comes
    // back within the grace.
    QPointer<ExternalCallScreen> self(this);
    _peerGoneTimer = _timers.schedule(kLiveCallPeerGoneMs, [self] {
        if (self && !self->_closed) {
            self->_endPeerGone();
        }
    });
}

void ExternalCallScreen::_endPeerGone() {
    _peerGone = true;
    _peerGoneTimer.reset();
    _pollTimer.reset();
    _stopTone();
    // The media goes now; the node hears that the call is over.
    _mediaController.leave();
    delete _page.data();
    _pageHolder->hide();
    detach(_viewModel.decideExternalCall(_call.conversationId(), _call.call().room(),
                                         QStringLiteral("end")));
    _refresh();
    _closed = true;
    QPointer<ExternalCallScreen> self(this);
    _clockTimer = _timers.schedule(kExternalCallGoneShownMs, [self] {
        if (self && self->window()->isVisible() && self->_config.onClose) {
            self->_config.onClose();
        }
    });
}

void ExternalCallScreen::_toggleMute() {
    try {
        // The button changes when the page reports the new state.
        _mediaController.setMuted(!_muted);
    } catch (...) {
        _error = QStringLiteral("无法切换静音：") + errorText(std::current_exception());
        _refresh();
    }
}

void ExternalCallScreen::_chooseOutput() {
    _outputMenu->clear();
    auto* group = new QActionGroup(_outputMenu);
    for (const MediaDeviceInfo& output : std::as_const(_outputs)) {
        // Device names come from the system: shown as they are, never as markup.
        QAction* action = _outputMenu->addAction(output.label);
        action->setCheckable(true);
        action->setChecked(output.label == _audioOutput);
        group->addAction(action);
        connect(action, &QAction::triggered, this, [this, name = output.label] {
            try {
                // The choice holds once the page says it plays there.
                _mediaController.setAudioOutput(name);
            } catch (...) {
                showTransientNotice(this, QStringLiteral("无法切换音频输出：") +
                                              errorText(std::current_exception()));
            }
        });
    }
    _outputMenu->popup(_output.button->mapToGlobal(QPoint(0, _output.button->height())));
}

void ExternalCallScreen::escape() {
    if (_closed) {
        if (_config.onClose) {
            _config.onClose();
        }
        return;
    }
    const bool declining = _visitorCalling() && !_accepted();
    detach(_decide(declining ? QStringLiteral("decline") : QStringLiteral("end")));
}

void ExternalCallScreen::_close() {
    if (_closed) {
        return;
    }
    _closed = true;
    QPointer<ExternalCallScreen> self(this);
    // After the current frame, and only while the window is still shown.
    QTimer::singleShot(0, this, [self] {
        if (self && self->window()->isVisible() && self->_config.onClose) {
            self->_config.onClose();
        }
    });
}

void ExternalCallScreen::_stopTone() {
    if (_tone) {
        detach(_tone->stop());
    }
}

void ExternalCallScreen::_finish() {
    if (_finished) {
        return;
    }
    _finished = true;
    _closed = true;
    _pollTimer.reset();
    _clockTimer.reset();
    // The tone keeps itself alive until its disposal has run.
    std::shared_ptr<LiveCallTone> tone(std::move(_tone));
    auto disposing = [](std::shared_ptr<LiveCallTone> held) -> QCoro::Task<void> {
        auto stop = held->dispose();
        co_await std::move(stop);
    };
    detach(disposing(tone));
    _mediaController.leave();
    _leaveCallRecord();
}

void ExternalCallScreen::_leaveCallRecord() {
    // A call answered on another device of this account leaves its line there.
    if (_everAnswered && !_acceptedHere && !_connectedAt) {
        return;
    }
    CallRecord record;
    record.incoming = _visitorCalling();
    if (_connectedAt) {
        record.outcome = CallRecord::Outcome::ended;
        record.seconds = std::max<qint64>(0, _connectedAt->secsTo(_clock.now()));
    } else if (_error) {
        record.outcome = CallRecord::Outcome::failed;
    } else if (_lastState == QLatin1String("declined")) {
        record.outcome = CallRecord::Outcome::declined;
    } else if (record.incoming && !_acceptedHere) {
        record.outcome = CallRecord::Outcome::missed;
    } else if (_lastState == QLatin1String("missed")) {
        record.outcome = CallRecord::Outcome::unanswered;
    } else {
        record.outcome = CallRecord::Outcome::cancelled;
    }
    // After the event that closed the window: screens that listen to the view model may be
    // going away with it.
    QPointer<HomeViewModel> model(&_viewModel);
    QMetaObject::invokeMethod(
        model.data(),
        [model, conversation = _call.conversationId(), record, at = _clock.now()] {
            if (model) {
                model->addVisitorCallRecord(conversation, record, at);
            }
        },
        Qt::QueuedConnection);
}

QPointer<QDialog> showDesktopExternalCall(QWidget* context, HomeViewModel& viewModel,
                                          const ExternalCallState& call,
                                          const LiveCallDialogServices& services) {
    if (call.state() != kRinging && call.state() != kAccepted) {
        return nullptr;
    }
    auto* dialog = new ExternalCallDialog(context ? context->window() : nullptr);
    QPointer<QDialog> closing(dialog);
    auto* screen = new ExternalCallScreen(
        ExternalCallScreen::Config{
            .viewModel = &viewModel,
            .call = call,
            .onClose =
                [closing] {
                    if (closing) {
                        closing->done(QDialog::Accepted);
                    }
                },
            .services = services,
        },
        dialog);
    dialog->screen = screen;
    // Why the other side ended it stays on screen a moment after the window went.
    QPointer<QWidget> anchor(context);
    QPointer<ExternalCallScreen> ended(screen);
    QObject::connect(dialog, &QDialog::finished, dialog, [anchor, ended] {
        if (anchor && ended && !ended->endReason().isEmpty()) {
            showTransientNotice(anchor, ended->endReason());
        }
    });
    auto* layout = new QVBoxLayout(dialog);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(screen);
    // Modal to its window: another account's window (tests run two) stays usable.
    dialog->setWindowModality(Qt::WindowModal);
    dialog->show();
    return dialog;
}

} // namespace tav
