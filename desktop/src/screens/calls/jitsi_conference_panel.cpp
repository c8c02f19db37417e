#include "screens/calls/jitsi_conference_panel.hpp"

#include "core/errors.hpp"
#include "screens/calls/jitsi_media_view.hpp"
#include "widgets/icons.hpp"
#include "widgets/plain_text.hpp"

#include <QFontMetrics>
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

const QColor kGround(0x14, 0x18, 0x1D);
const QColor kAmber(0xFF, 0xD8, 0xA8);
const QColor kStatusGrey(0xC9, 0xD1, 0xCC);
constexpr int kMediaRadius = 22;
constexpr int kButtonSize = 62;

QString twoDigits(qint64 value) {
    return QStringLiteral("%1").arg(value, 2, 10, QLatin1Char('0'));
}

// One line of text, cut with an ellipsis to the width it gets.
class ElidedLabel : public QLabel {
public:
    explicit ElidedLabel(QString text) : _full(std::move(text)) {
        setTextFormat(Qt::PlainText);
        setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
        setMinimumWidth(40);
        setToolTip(plainToolTip(_full));
        setAccessibleName(_full);
    }

protected:
    void resizeEvent(QResizeEvent* event) override {
        QLabel::resizeEvent(event);
        setText(fontMetrics().elidedText(_full, Qt::ElideRight, width()));
    }

private:
    QString _full;
};

// Keeps its content inside rounded corners.
class RoundedFrame : public QWidget {
public:
    using QWidget::QWidget;

protected:
    void resizeEvent(QResizeEvent* event) override {
        QWidget::resizeEvent(event);
        QPainterPath path;
        path.addRoundedRect(QRectF(rect()), kMediaRadius, kMediaRadius);
        setMask(QRegion(path.toFillPolygon().toPolygon()));
    }
};

// A round button with its label beneath.
QWidget* controlColumn(QToolButton*& button, QLabel*& label, const QString& objectName,
                       const QString& iconResource, const QColor& fill, const QString& text) {
    auto* column = new QWidget;
    auto* layout = new QVBoxLayout(column);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(8);
    button = new QToolButton;
    button->setObjectName(objectName);
    button->setFixedSize(kButtonSize, kButtonSize);
    button->setIcon(tintedIcon(iconResource, Qt::white, 28));
    button->setIconSize(QSize(28, 28));
    button->setCursor(Qt::PointingHandCursor);
    button->setAccessibleName(text);
    button->setStyleSheet(QStringLiteral("QToolButton { background: %1; border: none;"
                                         " border-radius: %2px; }"
                                         " QToolButton:hover { background: %3; }")
                              .arg(fill.name(QColor::HexArgb))
                              .arg(kButtonSize / 2)
                              .arg(fill.lighter(125).name(QColor::HexArgb)));
    label = plainLabel(text);
    label->setObjectName(objectName + QStringLiteral("-label"));
    label->setAlignment(Qt::AlignCenter);
    label->setStyleSheet(QStringLiteral("color: #E6ECE8; font-size: 13px;"));
    layout->addWidget(button, 0, Qt::AlignHCenter);
    layout->addWidget(label, 0, Qt::AlignHCenter);
    return column;
}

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
    if (participants < 2) {
        return external ? QStringLiteral("等待对方接听") : QStringLiteral("等待群成员加入");
    }
    const qint64 seconds = std::max<qint64>(0, elapsed.count());
    const QString time = twoDigits(seconds / 60) + QLatin1Char(':') + twoDigits(seconds % 60);
    if (external) {
        return QStringLiteral("通话中 · ") + time;
    }
    return QString::number(participants) + QStringLiteral(" 人通话中 · ") + time;
}

JitsiConferencePanel::JitsiConferencePanel(Config config, QWidget* parent)
    : QWidget(parent), _config(std::move(config)) {
    setObjectName(QStringLiteral("conference-panel"));
    setAttribute(Qt::WA_StyledBackground);
    setStyleSheet(QStringLiteral("#conference-panel { background: %1; }").arg(kGround.name()));
    const bool video = _config.reservation.video();

    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(24, 24, 24, 28);
    column->setSpacing(0);

    auto* title =
        plainLabel(video ? QStringLiteral("Tavelin视频通话") : QStringLiteral("Tavelin语音通话"));
    title->setObjectName(QStringLiteral("conference-title"));
    title->setStyleSheet(QStringLiteral("color: #E6ECE8; font-size: 15px; font-weight: 600;"));
    column->addWidget(title);
    column->addSpacing(18);

    auto* media = new RoundedFrame;
    media->setObjectName(QStringLiteral("conference-media"));
    auto* mediaStack = new QStackedLayout(media);
    mediaStack->setStackingMode(QStackedLayout::StackAll);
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
            QStringLiteral("#audio-media-mask { background: %1; }").arg(kGround.name()));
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

    _name = new ElidedLabel(_config.name);
    _name->setObjectName(QStringLiteral("conference-name"));
    _name->setAlignment(Qt::AlignCenter);
    _name->setStyleSheet(QStringLiteral("color: white; font-size: 22px; font-weight: 700;"));
    column->addWidget(_name);
    column->addSpacing(8);
    _status = plainLabel();
    _status->setObjectName(QStringLiteral("conference-status"));
    _status->setAlignment(Qt::AlignCenter);
    _status->setTextFormat(Qt::PlainText);
    _status->setWordWrap(true);
    column->addWidget(_status);
    _listenOnly = new QLabel(QString::fromUtf16(kListenOnlyText));
    _listenOnly->setObjectName(QStringLiteral("conference-listen-only"));
    _listenOnly->setAlignment(Qt::AlignCenter);
    _listenOnly->setTextFormat(Qt::PlainText);
    _listenOnly->setWordWrap(true);
    _listenOnly->setStyleSheet(
        QStringLiteral("color: %1; font-size: 13px; padding-top: 6px;").arg(kAmber.name()));
    _listenOnly->hide();
    column->addWidget(_listenOnly);
    column->addSpacing(28);

    QToolButton* hangUp = nullptr;
    QLabel* hangUpLabel = nullptr;
    QWidget* mic = controlColumn(_micButton, _micLabel, QStringLiteral("conference-mute"),
                                 QStringLiteral(":/assets/icons/mic.svg"),
                                 QColor(255, 255, 255, 40), QStringLiteral("静音"));
    QWidget* hangUpColumn = controlColumn(hangUp, hangUpLabel, QStringLiteral("conference-hang-up"),
                                          QStringLiteral(":/assets/icons/call_end.svg"),
                                          QColor(0xE0, 0x3E, 0x3E), QStringLiteral("挂断"));
    auto* row = new QHBoxLayout;
    row->setSpacing(0);
    row->addStretch();
    row->addWidget(mic);
    if (video) {
        QWidget* camera =
            controlColumn(_cameraButton, _cameraLabel, QStringLiteral("conference-camera"),
                          QStringLiteral(":/assets/icons/videocam.svg"), QColor(255, 255, 255, 40),
                          QStringLiteral("关闭视频"));
        row->addSpacing(28);
        row->addWidget(camera);
        row->addStretch();
        column->addLayout(row);
        column->addSpacing(22);
        auto* hangUpRow = new QHBoxLayout;
        hangUpRow->addStretch();
        hangUpRow->addWidget(hangUpColumn);
        hangUpRow->addStretch();
        column->addLayout(hangUpRow);
        connect(_cameraButton, &QToolButton::clicked, this, &JitsiConferencePanel::_toggleCamera);
    } else {
        row->addSpacing(42);
        row->addWidget(hangUpColumn);
        row->addStretch();
        column->addLayout(row);
    }
    connect(_micButton, &QToolButton::clicked, this, &JitsiConferencePanel::_toggleMute);
    connect(hangUp, &QToolButton::clicked, this, [this] {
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

void JitsiConferencePanel::handleEvent(const JitsiMediaEvent& event) {
    const QString& type = event.type;
    if (type == QLatin1String("joined")) {
        _joined = true;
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
        _error = event.message.value_or(QStringLiteral("通话连接已断开"));
    }
    _refresh();
}

void JitsiConferencePanel::_refresh() {
    const QString status = statusText();
    const bool changed = status != _status->text();
    _status->setText(status);
    _status->setAccessibleName(status);
    _status->setStyleSheet(
        QStringLiteral("color: %1; font-size: 14px;").arg((_error ? kAmber : kStatusGrey).name()));
    _listenOnly->setVisible(_microphoneUnavailable && !_error);
    _listenOnly->setToolTip(plainToolTip(_microphoneProblem));
    _listenOnly->setAccessibleName(_listenOnly->text());
    _listenOnly->setAccessibleDescription(_microphoneProblem);
    // Without a microphone there is nothing to mute.
    const QString micText = _microphoneUnavailable ? QStringLiteral("麦克风不可用")
                            : _muted               ? QStringLiteral("取消静音")
                                                   : QStringLiteral("静音");
    _micLabel->setText(micText);
    _micButton->setAccessibleName(micText);
    _micButton->setEnabled(!_microphoneUnavailable);
    _micButton->setIcon(tintedIcon(_muted || _microphoneUnavailable
                                       ? QStringLiteral(":/assets/icons/mic_off.svg")
                                       : QStringLiteral(":/assets/icons/mic.svg"),
                                   Qt::white, 28));
    if (_cameraButton) {
        const QString cameraText =
            _cameraOn ? QStringLiteral("关闭视频") : QStringLiteral("开启视频");
        _cameraLabel->setText(cameraText);
        _cameraButton->setAccessibleName(cameraText);
        _cameraButton->setIcon(tintedIcon(_cameraOn
                                              ? QStringLiteral(":/assets/icons/videocam.svg")
                                              : QStringLiteral(":/assets/icons/videocam_off.svg"),
                                          Qt::white, 28));
    }
    update();
    if (changed) {
        emit statusChanged(status);
    }
}

void JitsiConferencePanel::_toggleMute() {
    try {
        _mediaController.setMuted(!_muted);
    } catch (...) {
        _error = QStringLiteral("无法切换静音：") + errorText(std::current_exception());
        _refresh();
    }
}

void JitsiConferencePanel::_toggleCamera() {
    try {
        _mediaController.setCameraEnabled(!_cameraOn);
    } catch (...) {
        _error = QStringLiteral("无法切换摄像头：") + errorText(std::current_exception());
        _refresh();
    }
}

} // namespace tav
