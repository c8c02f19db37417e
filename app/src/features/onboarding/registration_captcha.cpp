/*
 * Shows the slide-to-fit picture puzzle and hands back its answer for the registration.
 * showRegistrationCaptcha awaits the puzzle, opens the dialog over the given widget and reads the
 * solution from it. Inside the dialog the slider's 0..100 value is the one thing that moves:
 * _setValue passes it to the picture and to the status line, and _verify compares it with the
 * puzzle's target and stores it with the token. The painter derives the whole scene from the token
 * and the target, so the same puzzle always looks the same and the moving piece shows exactly what
 * the gap lacks.
 */
#include "features/onboarding/registration_captcha.hpp"

#include "core/theme.hpp"
#include "features/onboarding/registration_captcha_internal.hpp"
#include "widgets/dialog_wait.hpp"
#include "widgets/icons.hpp"
#include "widgets/plain_text.hpp"
#include "widgets/style_role.hpp"

#include <QHBoxLayout>
#include <QLabel>
#include <QLinearGradient>
#include <QPainter>
#include <QPainterPathStroker>
#include <QPointer>
#include <QPushButton>
#include <QSlider>
#include <QStyle>
#include <QStyleOptionSlider>
#include <QVBoxLayout>
#include <algorithm>
#include <array>
#include <cmath>

namespace tav {

namespace {

const QString kTitle = QStringLiteral("完成安全验证");
const QString kInstruction = QStringLiteral("拖动滑块，将图片拼块放入缺口。");
const QString kCaption = QStringLiteral("拼合图片");
const QString kSliderHint = QStringLiteral("向右滑动，拼合图片");
const QString kAlignedText = QStringLiteral("拼块已对齐，点击验证并继续");
const QString kIdleText = QStringLiteral("将拼块滑到图片中的缺口");
const QString kMissText = QStringLiteral("拼块还没对齐，请再试一次");

// How far the piece may sit from the target and still count as placed.
constexpr double kTolerance = 6;
// Gap and piece travel from 12 to 260 over the slider's 0..100.
constexpr double kSlotStart = 12;
constexpr double kSlotTravel = 248;

constexpr int kDialogWidth = 360;
constexpr int kDialogMargin = 24;
constexpr int kPictureRadius = 12;

// The alpha byte inside `rgb` is ignored, because fromRgb makes an opaque colour; `opacity` (0..1)
// alone decides how much shows through.
QColor withOpacity(QRgb rgb, double opacity) {
    QColor color = QColor::fromRgb(rgb);
    color.setAlphaF(opacity);
    return color;
}

// A soft shadow under `path` as if it were lifted by `elevation`: grown copies of the shape,
// each faint, stacked so that the middle is darkest. Opaque occluder: it is drawn under the
// whole shape, not only around it.
void paintShadow(QPainter& canvas, const QPainterPath& path, QRgb rgb, double elevation) {
    // With elevation 8 the shape drops by 4, and the strokes run from width 12 (i = 6) to 2 (i =
    // 1), so the copies stick out by 6 down to 1 on each side. Six layers at 0.09 add up to about
    // 0.43 opacity in the middle, since 1 - 0.91^6 is 0.43.
    constexpr int kLayers = 6;
    canvas.save();
    canvas.translate(0, elevation / 2);
    const QColor layer = withOpacity(rgb, 0.09);
    for (int i = kLayers; i >= 1; --i) {
        QPainterPathStroker stroker;
        stroker.setWidth(elevation * i / kLayers * 1.5);
        stroker.setJoinStyle(Qt::RoundJoin);
        // The outline and the shape are united before the fill, so one layer tints each point
        // once; filled separately, their overlap would get a darker band.
        canvas.fillPath(stroker.createStroke(path).united(path), layer);
    }
    canvas.restore();
}

} // namespace

// ---- Painter ----

CaptchaPicturePainter::CaptchaPicturePainter(double value, qint64 target, QString token)
    : _value(value), _target(target), _token(std::move(token)) {}

// A plain sum of the UTF-16 units, so the order of the characters does not matter: "AB" and "BA"
// both give 65 + 66 = 131. It only varies the look of the scene and plays no part in checking the
// answer.
quint64 CaptchaPicturePainter::seedOf(const QString& token) {
    quint64 seed = 0;
    for (const QChar unit : token) {
        seed += unit.unicode();
    }
    return seed;
}

// Maps a slider position to the left edge of the piece in scene units: 0 gives 12, 50 gives 12 +
// 124 = 136, 100 gives 260. Positions outside 0..100 are drawn at the nearer end.
double CaptchaPicturePainter::slotX(double position) {
    return kSlotStart + std::clamp(position, 0.0, 100.0) * kSlotTravel / 100;
}

// The outline shared by gap and piece, a 48 by 48 square with a round knob centred on its right
// edge at half height (61 + 24 = 85). The knob adds 8, so the shape is 56 wide; at the largest x,
// 260, it ends at 316 and stays inside the 320 wide scene.
QPainterPath CaptchaPicturePainter::_piecePath(double x) {
    QPainterPath square;
    square.addRoundedRect(QRectF(x, 61, 48, 48), 8, 8);
    QPainterPath knob;
    knob.addEllipse(QPointF(x + 48, 85), 8, 8);
    return square.united(knob);
}

// Draws the full picture without gap or piece. paint() calls it twice, so it must depend on
// nothing but the token: any randomness or state changed here would make the piece's content
// differ from the picture around the gap.
void CaptchaPicturePainter::_paintScene(QPainter& canvas) const {
    static constexpr std::array<QRgb, 3> kDark = {0xFF2F7182, 0xFF416F91, 0xFF537785};
    static constexpr std::array<QRgb, 3> kLight = {0xFFB5DED2, 0xFFBFD7E7, 0xFFD3E2D7};
    const quint64 seed = seedOf(_token);
    // Picks one dark and light pair by the same index; a seed of 131 gives 131 % 3 = 2, the last
    // pair.
    const std::size_t k = seed % 3;

    canvas.save();
    canvas.setPen(Qt::NoPen);

    // The layers go from back to front: sky, disc, far hills, near hills, buildings. Most of them
    // are translucent, so reordering them changes the colours as well as what covers what.
    QLinearGradient sky(QPointF(0, 0), QPointF(kSceneWidth, kSceneHeight));
    sky.setColorAt(0, QColor::fromRgb(kDark[k]));
    sky.setColorAt(1, QColor::fromRgb(kLight[k]));
    canvas.fillRect(QRectF(0, 0, kSceneWidth, kSceneHeight), sky);

    canvas.setBrush(withOpacity(0xFFFFE9B5, 0.78));
    canvas.drawEllipse(QPointF(254, 37), 24, 24);

    QPainterPath farHills(QPointF(0, 107));
    farHills.quadTo(QPointF(54, 78), QPointF(112, 105));
    farHills.quadTo(QPointF(170, 66), QPointF(217, 102));
    farHills.quadTo(QPointF(268, 77), QPointF(320, 105));
    farHills.lineTo(320, 150);
    farHills.lineTo(0, 150);
    farHills.closeSubpath();
    canvas.fillPath(farHills, withOpacity(0xFF4F898A, 0.52));

    QPainterPath nearHills(QPointF(0, 123));
    nearHills.quadTo(QPointF(75, 94), QPointF(142, 122));
    nearHills.quadTo(QPointF(238, 87), QPointF(320, 119));
    nearHills.lineTo(320, 150);
    nearHills.lineTo(0, 150);
    nearHills.closeSubpath();
    canvas.fillPath(nearHills, withOpacity(0xFF205E63, 0.75));

    const QColor building = withOpacity(0xFF183F4D, 0.53);
    const QColor litWindow = withOpacity(0xFFFFEDBE, 0.75);
    const QColor darkWindow = withOpacity(0xFFFFEDBE, 0.25);
    for (quint64 i = 0; i < 8; ++i) {
        // Heights run from 0 to 24, so roofs lie between y 89 and 65 and each block reaches down
        // to the scene's bottom. With seed 131 the first block is 131 % 25 = 6 high (top 83) and
        // the second 138 % 25 = 13 (top 76).
        const double height = static_cast<double>((seed + 7 * i) % 25);
        const double left = 8 + 43 * static_cast<double>(i);
        const double top = 89 - height;
        QPainterPath block;
        block.addRoundedRect(QRectF(left, top, 25, kSceneHeight - top), 3, 3);
        canvas.fillPath(block, building);
        for (quint64 j = 0; j < 4; ++j) {
            for (quint64 c = 0; c < 2; ++c) {
                QPainterPath window;
                window.addRoundedRect(QRectF(left + 5 + 10 * static_cast<double>(c),
                                             top + 8 + 12 * static_cast<double>(j), 4, 5),
                                      1, 1);
                // Lit windows fall on diagonals, as row and column count alike. For seed 131 and
                // the first block, 131 % 3 is 2, so windows with j + c equal to 1 or 4 are lit.
                canvas.fillPath(window, (seed + i + j + c) % 3 == 0 ? litWindow : darkWindow);
            }
        }
    }
    canvas.restore();
}

void CaptchaPicturePainter::paint(QPainter& canvas, const QSizeF& size) const {
    canvas.save();
    canvas.setRenderHint(QPainter::Antialiasing);
    // From here on all coordinates and pen widths are in scene units. The two axes scale
    // separately, so the caller must give a size of the scene's ratio or the picture is stretched.
    canvas.scale(size.width() / kSceneWidth, size.height() / kSceneHeight);
    _paintScene(canvas);

    // Target and slider value go through the same mapping, so equal numbers put the piece exactly
    // over the gap.
    const double holeX = slotX(static_cast<double>(_target));
    const double pieceX = slotX(_value);
    const QPainterPath hole = _piecePath(holeX);
    const QPainterPath piece = _piecePath(pieceX);

    canvas.fillPath(hole, withOpacity(0xFF112F35, 0.57));
    canvas.strokePath(hole, QPen(withOpacity(0xFFFFFFFF, 0.9), 2.2));

    // Drawn over the gap but before the piece's content, which then hides the shadow's middle and
    // leaves only its rim visible.
    paintShadow(canvas, piece, 0xFF102B30, 8);

    canvas.save();
    // The clip is set before the shift, so it stays where the piece is while the scene moves
    // beneath it. With target 50 and value 0 the shift is 12 - 136 = -124, which brings the
    // scene's content at the gap to the piece. The inner save and restore end both clip and shift
    // before the outline is drawn.
    canvas.setClipPath(piece);
    canvas.translate(pieceX - holeX, 0);
    _paintScene(canvas);
    canvas.restore();

    canvas.strokePath(piece, QPen(Qt::white, 3));
    canvas.restore();
}

// Compares everything paint() depends on; a new field that affects the drawing must be added here,
// or setValue will skip needed repaints.
bool CaptchaPicturePainter::shouldRepaint(const CaptchaPicturePainter& old) const {
    return old._value != _value || old._target != _target || old._token != _token;
}

// ---- Picture ----

PictureLabel::PictureLabel(QString text, QWidget* parent)
    : QWidget(parent), _text(std::move(text)) {
    // Mouse events pass through the label to the picture below it.
    setAttribute(Qt::WA_TransparentForMouseEvents);
    QFont small = font();
    small.setPointSizeF(small.pointSizeF() * 0.85);
    setFont(small);
    // No layout manages this label, so it sizes itself, and only after the smaller font is set,
    // because sizeHint measures with the current font.
    resize(sizeHint());
}

QSize PictureLabel::sizeHint() const {
    const QFontMetrics metrics(font());
    return {metrics.horizontalAdvance(_text) + 16, metrics.height() + 6};
}

void PictureLabel::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(Qt::NoPen);
    painter.setBrush(QColor(0, 0, 0, 110));
    painter.drawRoundedRect(QRectF(rect()), 6, 6);
    painter.setPen(Qt::white);
    painter.drawText(rect(), Qt::AlignCenter, _text);
}

CaptchaPictureView::CaptchaPictureView(const RegistrationCaptcha& captcha, QWidget* parent)
    : QWidget(parent), _painter(0, captcha.target(), captcha.token()) {
    setObjectName(QStringLiteral("captcha-picture"));
    auto* caption = new PictureLabel(kCaption, this);
    caption->setObjectName(QStringLiteral("captcha-picture-label"));
    caption->move(8, 8);
}

void CaptchaPictureView::setValue(double value) {
    CaptchaPicturePainter next(value, _painter.target(), _painter.token());
    // Compared before the move below, while _painter still holds the old state.
    const bool repaint = next.shouldRepaint(_painter);
    _painter = std::move(next);
    if (repaint) {
        update();
    }
}

void CaptchaPictureView::paintEvent(QPaintEvent*) {
    QPainter canvas(this);
    canvas.setRenderHint(QPainter::Antialiasing);
    QPainterPath rounded;
    rounded.addRoundedRect(QRectF(rect()), kPictureRadius, kPictureRadius);
    // This clip is in widget pixels, set before paint() scales the canvas. Clipping to the piece
    // replaces it for a while, and the restore there brings it back.
    canvas.setClipPath(rounded);
    _painter.paint(canvas, QSizeF(size()));
}

// ---- Dialog ----

RegistrationCaptchaDialog::RegistrationCaptchaDialog(RegistrationCaptcha captcha, QWidget* parent)
    : FittedDialog(kDialogWidth, parent), _captcha(std::move(captcha)) {
    const VornTheme& theme = VornTheme::current();
    setObjectName(QStringLiteral("registration-captcha"));
    setWindowTitle(kTitle);
    setModal(true);

    // The widgets made below without a parent become the dialog's children once their layouts are
    // attached to this one, so the dialog deletes them.
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(kDialogMargin, 22, kDialogMargin, 20);
    column->setSpacing(10);

    auto* titleRow = new QHBoxLayout;
    titleRow->setSpacing(8);
    auto* shield = plainLabel();
    shield->setPixmap(tintedPixmap(QStringLiteral(":/assets/icons/shield.svg"), theme.accent, 24));
    titleRow->addWidget(shield);
    auto* title = plainLabel(kTitle);
    title->setProperty("role", "title");
    titleRow->addWidget(title, 1);
    column->addLayout(titleRow);

    auto* instruction = plainLabel(kInstruction);
    instruction->setProperty("role", "muted");
    instruction->setWordWrap(true);
    column->addWidget(instruction);

    // The picture keeps the scene's 320:150 ratio at the dialog's content width.
    const int pictureWidth = kDialogWidth - 2 * kDialogMargin;
    // The content width is 360 - 2 * 24 = 312, and 312 * 150 / 320 = 146.25 rounds to 146. The
    // fixed size keeps the layout from stretching the picture.
    _picture = new CaptchaPictureView(_captcha);
    _picture->setFixedSize(pictureWidth, qRound(pictureWidth * CaptchaPicturePainter::kSceneHeight /
                                                CaptchaPicturePainter::kSceneWidth));
    column->addSpacing(4);
    column->addWidget(_picture);
    // Room for the value shown over the handle while dragging.
    column->addSpacing(16);

    _slider = new QSlider(Qt::Horizontal);
    _slider->setObjectName(QStringLiteral("captcha-slider"));
    _slider->setAccessibleName(kSliderHint);
    // The range must match the 0..100 that slotX takes and the unit of the target. The slider
    // gives whole numbers, so arrow keys can reach every position.
    _slider->setRange(0, 100);
    _slider->setSingleStep(1);
    _slider->setPageStep(10);
    _slider->setMinimumHeight(28);
    // The handle is a circle: 20 plus two 2px borders is 24 wide, and the -8px margins let it grow
    // from the 8px groove to 24 high, which fits the radius of 12.
    _slider->setStyleSheet(
        QStringLiteral(
            "QSlider::groove:horizontal { height: 8px; background: %1; border-radius: 4px; }"
            "QSlider::sub-page:horizontal { background: %2; border-radius: 4px; }"
            "QSlider::handle:horizontal { background: %3; border: 2px solid %2; width: 20px;"
            " margin: -8px 0; border-radius: 12px; }")
            .arg(theme.cardBorder.name(), theme.accent.name(), theme.surface.name()));
    column->addWidget(_slider);

    auto* hint = plainLabel(kSliderHint);
    hint->setProperty("role", "muted");
    hint->setAlignment(Qt::AlignCenter);
    column->addWidget(hint);

    auto* statusRow = new QHBoxLayout;
    statusRow->setSpacing(6);
    _statusIcon = plainLabel();
    _statusIcon->setFixedSize(18, 18);
    _statusText = plainLabel();
    _statusText->setObjectName(QStringLiteral("captcha-status"));
    _statusText->setWordWrap(true);
    statusRow->addWidget(_statusIcon, 0, Qt::AlignTop);
    statusRow->addWidget(_statusText, 1);
    column->addLayout(statusRow);

    auto* buttons = new QHBoxLayout;
    buttons->addStretch();
    auto* cancel = new QPushButton(QStringLiteral("取消"));
    cancel->setObjectName(QStringLiteral("captcha-cancel"));
    // An auto-default button takes over Enter when it gets the focus; with that off, Enter does
    // not turn into a cancel after tabbing here.
    cancel->setAutoDefault(false);
    auto* verify = new QPushButton(QStringLiteral("验证并继续"));
    verify->setObjectName(QStringLiteral("captcha-verify"));
    verify->setProperty("role", "primary");
    verify->setAutoDefault(false);
    // Enter verifies, Escape cancels.
    verify->setDefault(true);
    buttons->addWidget(cancel);
    buttons->addWidget(verify);
    column->addSpacing(4);
    column->addLayout(buttons);

    // The value shown over the handle while it is dragged.
    _valueBubble = plainLabel({}, this);
    _valueBubble->setObjectName(QStringLiteral("captcha-value"));
    _valueBubble->setAlignment(Qt::AlignCenter);
    _valueBubble->setStyleSheet(QStringLiteral("background: %1; color: white; border-radius: 8px;"
                                               " padding: 2px 8px; font-weight: 600;")
                                    .arg(theme.accent.name()));
    _valueBubble->hide();

    connect(_slider, &QSlider::valueChanged, this, [this](int value) { _setValue(value); });
    // Placed before it is shown, so it does not flash at its last position, and raised above the
    // picture, which it may overlap.
    connect(_slider, &QSlider::sliderPressed, this, [this] {
        _placeValueBubble();
        _valueBubble->show();
        _valueBubble->raise();
    });
    connect(_slider, &QSlider::sliderReleased, _valueBubble, &QWidget::hide);
    connect(cancel, &QPushButton::clicked, this, &QDialog::reject);
    connect(verify, &QPushButton::clicked, this, &RegistrationCaptchaDialog::_verify);
    // Nothing has moved the slider yet, so no valueChanged has filled in the status line; this
    // gives it its first text and icon.
    render();
}

// Measured in slider units, not in pixels, with both ends included: a target of 40 accepts 34 to
// 46. Six units are 14.88 scene units of travel.
bool RegistrationCaptchaDialog::_aligned() const {
    return std::abs(_value - static_cast<double>(_captcha.target())) <= kTolerance;
}

// Any move withdraws the miss message. _value has to be set before render(), which asks _aligned()
// for the status.
void RegistrationCaptchaDialog::_setValue(double value) {
    _value = value;
    _error.reset();
    _picture->setValue(value);
    if (_valueBubble->isVisible()) {
        _placeValueBubble();
    }
    render();
}

void RegistrationCaptchaDialog::_verify() {
    if (!_aligned()) {
        _error = kMissText;
        render();
        return;
    }
    // The answer is the position the user chose, not the target: with target 40 and the slider at
    // 43, 43 is stored. It is set before accept(), so that it is there when the closed dialog is
    // read.
    _solution = CaptchaSolution{qRound64(_value), _captcha.token()};
    accept();
}

void RegistrationCaptchaDialog::_placeValueBubble() {
    _valueBubble->setText(QStringLiteral("%1%").arg(qRound64(_value)));
    // The size must follow the new text first, as the position below is worked out from the
    // bubble's width and height.
    _valueBubble->adjustSize();
    // The slider offers no public way to ask where its handle is, so the style is asked with an
    // option filled from the slider's state. The rectangle comes back in slider coordinates and is
    // mapped to the dialog, where the bubble lives.
    QStyleOptionSlider option;
    option.initFrom(_slider);
    option.orientation = Qt::Horizontal;
    option.minimum = _slider->minimum();
    option.maximum = _slider->maximum();
    option.sliderPosition = _slider->sliderPosition();
    option.sliderValue = _slider->value();
    option.subControls = QStyle::SC_SliderHandle;
    const QRect handle = _slider->style()->subControlRect(QStyle::CC_Slider, &option,
                                                          QStyle::SC_SliderHandle, _slider);
    const QPoint centre = _slider->mapTo(this, handle.center());
    _valueBubble->move(centre.x() - _valueBubble->width() / 2,
                       _slider->mapTo(this, QPoint(0, 0)).y() - _valueBubble->height() - 2);
}

// Sets text, icon and role together from _error and the alignment. The error is looked at first
// because a miss happens only while the piece is not aligned, where the idle text would otherwise
// hide it.
void RegistrationCaptchaDialog::render() {
    const VornTheme& theme = VornTheme::current();
    QString icon;
    QColor colour;
    if (_error) {
        icon = QStringLiteral(":/assets/icons/info.svg");
        colour = theme.error;
        _statusText->setText(*_error);
        setStyleRole(_statusText, "error");
    } else if (_aligned()) {
        icon = QStringLiteral(":/assets/icons/check_circle.svg");
        colour = theme.accent;
        _statusText->setText(kAlignedText);
        setStyleRole(_statusText, "accent");
    } else {
        icon = QStringLiteral(":/assets/icons/touch.svg");
        colour = theme.mutedText;
        _statusText->setText(kIdleText);
        setStyleRole(_statusText, "muted");
    }
    _statusIcon->setPixmap(tintedPixmap(icon, colour, 18));
}

// ---- Entry ----

QCoro::Task<std::optional<CaptchaSolution>> showRegistrationCaptcha(QWidget* context,
                                                                    CaptchaLoader loadCaptcha) {
    // The widget may be destroyed while the puzzle loads; the QPointer then turns null and the
    // answer is nothing, instead of a dialog opening on a dead parent. An error thrown by the
    // loader passes on to the caller.
    QPointer<QWidget> screen(context);
    auto loading = loadCaptcha();
    const RegistrationCaptcha captcha = co_await std::move(loading);
    if (!screen) {
        co_return std::nullopt;
    }
    auto reading = openAndRead(new RegistrationCaptchaDialog(captcha, screen),
                               [](RegistrationCaptchaDialog& dialog) { return dialog.solution(); });
    co_return co_await std::move(reading);
}

} // namespace tav
