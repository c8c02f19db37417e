#pragma once

// Internal to the onboarding folder (and its tests): the puzzle dialog and its painter.

#include "data/models.hpp"
#include "features/onboarding/registration_captcha.hpp"
#include "widgets/fitted_dialog.hpp"

#include <QDialog>
#include <QPainterPath>
#include <QString>
#include <QWidget>
#include <optional>

class QLabel;
class QPainter;
class QPushButton;
class QSlider;

namespace tav {

// Draws the puzzle picture from the captcha's token: a seeded landscape, the gap at the
// target and the piece at the slider's value, which shows the part of the landscape that
// lies under the gap. Everything is drawn in a 320 × 150 logical space scaled to the area.
class CaptchaPicturePainter {
public:
    static constexpr double kSceneWidth = 320;
    static constexpr double kSceneHeight = 150;

    CaptchaPicturePainter(double value, qint64 target, QString token);

    double value() const { return _value; }
    qint64 target() const { return _target; }
    const QString& token() const { return _token; }

    void paint(QPainter& canvas, const QSizeF& size) const;
    bool shouldRepaint(const CaptchaPicturePainter& old) const;

    // The left edge of a piece for a slider position; positions outside 0..100 are held at
    // the ends, so every gap and piece lies between 12 and 260.
    static double slotX(double position);
    // A rounded 48 × 48 square at `x` with a round knob on the middle of its right edge.
    static QPainterPath _piecePath(double x);
    // The landscape alone: it depends only on the token.
    void _paintScene(QPainter& canvas) const;

    // The sum of the token's UTF-16 code units; it picks the palette and the buildings.
    static quint64 seedOf(const QString& token);

private:
    double _value;
    qint64 _target;
    QString _token;
};

// The small caption over the picture's top left corner.
class PictureLabel : public QWidget {
public:
    PictureLabel(QString text, QWidget* parent);
    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QString _text;
};

// The picture with rounded corners; repaints when its painter says so.
class CaptchaPictureView : public QWidget {
public:
    CaptchaPictureView(const RegistrationCaptcha& captcha, QWidget* parent = nullptr);
    void setValue(double value);
    const CaptchaPicturePainter& painter() const { return _painter; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    CaptchaPicturePainter _painter;
};

// The slider puzzle. Closes with a solution when the piece is within 6 of the target, or
// with nothing on "取消". A miss keeps it open with a message until the slider moves.
class RegistrationCaptchaDialog : public FittedDialog {
    Q_OBJECT
public:
    explicit RegistrationCaptchaDialog(RegistrationCaptcha captcha, QWidget* parent = nullptr);

    // Within 6 of the target as the node gave it, not of the gap as drawn.
    bool _aligned() const;
    const RegistrationCaptcha& captcha() const { return _captcha; }
    double value() const { return _value; }
    const std::optional<QString>& error() const { return _error; }
    const std::optional<CaptchaSolution>& solution() const { return _solution; }

private:
    void _setValue(double value);
    void _verify();
    void _placeValueBubble();
    void render();

    RegistrationCaptcha _captcha;
    double _value = 0;
    std::optional<QString> _error;
    std::optional<CaptchaSolution> _solution;

    CaptchaPictureView* _picture;
    QSlider* _slider;
    QLabel* _valueBubble;
    QLabel* _statusIcon;
    QLabel* _statusText;
};

} // namespace tav
