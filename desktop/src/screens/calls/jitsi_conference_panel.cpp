/*
 * Lays out a conference page with its name, status line and call buttons, and keeps them in step
 * with what the page reports. Events come from the media view through handleEvent, which stores
 * them in fields and calls _refresh to redraw from those fields. Button clicks go the other way,
 * through _mediaController to the page, and the mute and camera states change only when an event
 * comes back. A one-second timer calls _refresh after joining so the call time advances.
 */
#include "screens/calls/jitsi_conference_panel.hpp"

#include "core/errors.hpp"
#include "screens/calls/jitsi_media_view.hpp"
#include "widgets/icons.hpp"
#include "widgets/plain_text.hpp"

#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPainterPath>
#include <QResizeEvent>
#include <QStackedLayout>
#include <QTimer>
#include <QToolButton>
#include <QVBoxLayout>

namespace tav {

namespace {

constexpr int kMediaRadius = 22;

QString twoDigits(qint64 value) {
    return QStringLiteral("%1").arg(value, 2, 10, QLatin1Char('0'));
}

// Keeps its content inside rounded corners.
class RoundedFrame : public QWidget {
public:
    using QWidget::QWidget;

protected:
    // A mask does not follow the widget's size, so it is rebuilt on each resize; otherwise a grown
    // frame would stay clipped to its former outline.
    void resizeEvent(QResizeEvent* event) override {
        QWidget::resizeEvent(event);
        QPainterPath path;
        path.addRoundedRect(QRectF(rect()), kMediaRadius, kMediaRadius);
        setMask(QRegion(path.toFillPolygon().toPolygon()));
    }
};

} // namespace

QString conferenceStatusText(const QString& roomKind, const std::optional<QString>& error,
                             bool joined, bool localMediaReady, int participants,
                             std::chrono::seconds elapsed) {
    if (error) {
        return *error;
    }
    if (!joined) {
        return QStringLiteral("正在连接…");
    }
    if (!localMediaReady) {
        return QStringLiteral("正在准备麦克风…");
    }
    const bool external = roomKind == QLatin1String("external");
    // The panel's count starts at 1 before any report, so fewer than two means nobody else is
    // there yet.
    if (participants < 2) {
        return external ? QStringLiteral("等待对方接听") : QStringLiteral("等待群成员加入");
    }
    // The panel measures with the wall clock, which can be set back, so a negative time is shown
    // as zero. Minutes are not split into hours: 125 seconds give "02:05" and 3725 give "62:05".
    const qint64 seconds = std::max<qint64>(0, elapsed.count());
    const QString time = twoDigits(seconds / 60) + QLatin1Char(':') + twoDigits(seconds % 60);
    if (external) {
        return QStringLiteral("通话中 · ") + time;
    }
    return QString::number(participants) + QStringLiteral(" 人通话中 · ") + time;
}

JitsiConferencePanel::JitsiConferencePanel(Config config, QWidget* parent)
    : QWidget(parent), _config(std::move(config)), _look(CallLook::dark()) {
    setObjectName(QStringLiteral("conference-panel"));
    setAttribute(Qt::WA_StyledBackground);
    setStyleSheet(QStringLiteral("#conference-panel { background: %1; }").arg(_look.ground.name()));
    const bool video = _config.reservation.video();

    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(24, 24, 24, 28);
    column->setSpacing(0);

    column->addWidget(
        callTitle(QStringLiteral("conference-title"),
                  video ? QStringLiteral("Tavelin视频通话") : QStringLiteral("Tavelin语音通话"),
                  _look, this));
    column->addSpacing(18);

    auto* media = new RoundedFrame(this);
    media->setObjectName(QStringLiteral("conference-media"));
    auto* mediaStack = new QStackedLayout(media);
    // StackAll keeps both layers visible. In a voice call the covered media view must still count
    // as shown, because it creates its page only after showEvent and while isVisible is true.
    mediaStack->setStackingMode(QStackedLayout::StackAll);
    // The callback ends in _refresh, which uses the labels and buttons built further down. No
    // event arrives before they exist, since the view starts its timer and its page only once it
    // is shown.
    _mediaView = new JitsiMediaView(JitsiMediaView::Config{
        .url = _config.url,
        .authorization = _config.authorization,
        .controller = &_mediaController,
        .onEvent = [this](const JitsiMediaEvent& event) { handleEvent(event); },
        .joinTimeout = _config.joinTimeout,
    });
    if (video) {
        mediaStack->addWidget(_mediaView);
    } else {
        // The page plays the voices underneath; the group's picture covers it.
        auto* mask = new QWidget;
        mask->setObjectName(QStringLiteral("audio-media-mask"));
        mask->setAttribute(Qt::WA_StyledBackground);
        mask->setStyleSheet(
            QStringLiteral("#audio-media-mask { background: %1; }").arg(_look.ground.name()));
        auto* maskLayout = new QVBoxLayout(mask);
        if (_config.avatar) {
            maskLayout->addWidget(_config.avatar, 0, Qt::AlignCenter);
        }
        mediaStack->addWidget(mask);
        mediaStack->addWidget(_mediaView);
        mediaStack->setCurrentWidget(mask);
        mask->raise();
    }
    column->addWidget(media, 1);
    column->addSpacing(18);

    _name = new CallNameLabel(QStringLiteral("conference-name"), _look, this);
    _name->setName(_config.name);
    column->addWidget(_name);
    column->addSpacing(8);
    _status = callStatusLine(QStringLiteral("conference-status"), _look, this);
    column->addWidget(_status);
    _listenOnly = callWarning(QStringLiteral("conference-listen-only"),
                              QString::fromUtf16(kListenOnlyText), _look, this);
    column->addWidget(_listenOnly);
    column->addSpacing(28);

    _mic = roundCallButton(QStringLiteral("conference-mute"), _look.control, _look, this);
    const RoundCallButton hangUp =
        roundCallButton(QStringLiteral("conference-hang-up"), _look.hangUp, _look, this);
    showRoundCallButton(hangUp, QStringLiteral("挂断"), QStringLiteral("call_end"), _look);
    if (video) {
        _camera = roundCallButton(QStringLiteral("conference-camera"), _look.control, _look, this);
        column->addLayout(callButtonRow({_mic.item, _camera.item}, 28));
        column->addSpacing(22);
        column->addLayout(callButtonRow({hangUp.item}, 0));
        connect(_camera.button, &QToolButton::clicked, this, &JitsiConferencePanel::_toggleCamera);
    } else {
        column->addLayout(callButtonRow({_mic.item, hangUp.item}, 42));
    }
    connect(_mic.button, &QToolButton::clicked, this, &JitsiConferencePanel::_toggleMute);
    connect(hangUp.button, &QToolButton::clicked, this, [this] {
        if (_config.onHangUp) {
            _config.onHangUp();
        }
    });

    _clock = new QTimer(this);
    _clock->setInterval(1000);
    connect(_clock, &QTimer::timeout, this, [this] {
        if (_joinedAt) {
            _refresh();
        }
    });
    _clock->start();
    _refresh();
}

// Child widgets are normally deleted by the QWidget destructor, after this class's members are
// gone. The view's destructor still calls detach on _mediaController, so the view is deleted here
// by hand; that also takes it out of its parent, so it is not deleted twice.
JitsiConferencePanel::~JitsiConferencePanel() {
    _clock->stop();
    // The page leaves and lets go of the controller before the controller goes.
    delete _mediaView;
}

QString JitsiConferencePanel::statusText() const {
    const auto elapsed = _joinedAt
                             ? std::chrono::seconds(_joinedAt->secsTo(QDateTime::currentDateTime()))
                             : std::chrono::seconds(0);
    return conferenceStatusText(_config.reservation.kind(), _error, _joined, _localMediaReady,
                                _participants, elapsed);
}

// A type that matches no branch changes no field, and a report without its optional count or value
// keeps the present one.
void JitsiConferencePanel::handleEvent(const JitsiMediaEvent& event) {
    const QString& type = event.type;
    if (type == QLatin1String("joined")) {
        _joined = true;
        // A repeated "joined" keeps the first start time, so the shown call time does not jump
        // back to zero.
        if (!_joinedAt) {
            _joinedAt = QDateTime::currentDateTime();
        }
    } else if (type == QLatin1String("participants")) {
        _participants = event.count.value_or(_participants);
    } else if (type == QLatin1String("local-media-ready")) {
        _localMediaReady = true;
    } else if (type == QLatin1String("muted")) {
        _muted = event.value.value_or(_muted);
    } else if (type == QLatin1String("camera")) {
        _cameraOn = event.value.value_or(_cameraOn);
    } else if (type == QLatin1String("camera-unavailable")) {
        _cameraOn = false;
    } else if (type == QLatin1String(kMicrophoneUnavailableEvent)) {
        _microphoneUnavailable = true;
        _microphoneProblem = event.message.value_or(QString());
    } else if (type == QLatin1String("failed") || type == QLatin1String("disconnected") ||
               type == QLatin1String("media-error")) {
        // Nothing in this class clears _error, and it outranks every other status, so the status
        // line stays on it; a later failure only replaces the text.
        _error = event.message.value_or(QStringLiteral("通话连接已断开"));
    }
    _refresh();
}

void JitsiConferencePanel::_refresh() {
    const QString status = statusText();
    // Has to be compared before showCallStatus updates the label, or the old text would be gone.
    const bool changed = status != _status->text();
    showCallStatus(_status, status, _error.has_value(), _look);
    _listenOnly->setVisible(_microphoneUnavailable && !_error);
    _listenOnly->setToolTip(plainToolTip(_microphoneProblem));
    _listenOnly->setAccessibleDescription(_microphoneProblem);
    showMicrophoneButton(_mic, _muted, _microphoneUnavailable, _look);
    // Only video calls assign _camera, so a null button means a voice call.
    if (_camera.button) {
        showRoundCallButton(
            _camera, _cameraOn ? QStringLiteral("关闭视频") : QStringLiteral("开启视频"),
            _cameraOn ? QStringLiteral("videocam") : QStringLiteral("videocam_off"), _look);
    }
    update();
    // Emitted last, so that a listener finds the panel's widgets already updated.
    if (changed) {
        emit statusChanged(status);
    }
}

// Asks for the opposite of the last reported state and leaves _muted alone until the page's
// "muted" event. Two quick clicks with _muted false therefore both ask for true. An exception
// becomes the panel's error and takes over the status line.
void JitsiConferencePanel::_toggleMute() {
    try {
        _mediaController.setMuted(!_muted);
    } catch (...) {
        _error = QStringLiteral("无法切换静音：") + errorText(std::current_exception());
        _refresh();
    }
}

// Works like _toggleMute, with the "camera" and "camera-unavailable" events changing _cameraOn.
void JitsiConferencePanel::_toggleCamera() {
    try {
        _mediaController.setCameraEnabled(!_cameraOn);
    } catch (...) {
        _error = QStringLiteral("无法切换摄像头：") + errorText(std::current_exception());
        _refresh();
    }
}

} // namespace tav
