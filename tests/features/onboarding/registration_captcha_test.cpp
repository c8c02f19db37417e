#include "core/errors.hpp"
#include "features/onboarding/registration_captcha.hpp"
#include "features/onboarding/registration_captcha_internal.hpp"
#include "support/async_test.hpp"
#include "support/screenshot.hpp"
#include "support/widget_wait.hpp"

#include <QLabel>
#include <QPainter>
#include <QPushButton>
#include <QSlider>
#include <QTest>
#include <gtest/gtest.h>

#include <memory>

using namespace tav;

namespace {

QImage render(const CaptchaPicturePainter& painter, QSize size = {320, 150}) {
    QImage image(size, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    QPainter canvas(&image);
    painter.paint(canvas, QSizeF(size));
    return image;
}

QImage renderScene(const QString& token) {
    QImage image(320, 150, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    QPainter canvas(&image);
    CaptchaPicturePainter(0, 50, token)._paintScene(canvas);
    return image;
}

int distance(QRgb a, QRgb b) {
    return std::abs(qRed(a) - qRed(b)) + std::abs(qGreen(a) - qGreen(b)) +
           std::abs(qBlue(a) - qBlue(b));
}

// The first row from y = 62 down at column x where the picture darkens sharply.
int firstEdgeBelowSun(const QImage& image, int x) {
    for (int y = 63; y < 150; ++y) {
        if (distance(image.pixel(x, y), image.pixel(x, y - 1)) > 40) {
            return y;
        }
    }
    return -1;
}

QString tokenWithSeed(int seed) {
    return QString(QChar(static_cast<char16_t>(seed)));
}

} // namespace

TEST(CaptchaPainter, TheTokenAloneDecidesThePicture) {
    const CaptchaPicturePainter first(30, 70, QStringLiteral("tok-12"));
    const CaptchaPicturePainter again(30, 70, QStringLiteral("tok-12"));
    EXPECT_EQ(render(first), render(again));
    EXPECT_EQ(render(first, {640, 300}), render(again, {640, 300}));
    // Only the sum of the code units counts: the same units in another order, same scene.
    EXPECT_EQ(renderScene(QStringLiteral("tok-12")), renderScene(QStringLiteral("21-kot")));
    EXPECT_NE(renderScene(QStringLiteral("tok-12")), renderScene(QStringLiteral("tok-13")));

    // Repaint exactly when one of the three inputs changes.
    EXPECT_FALSE(again.shouldRepaint(first));
    EXPECT_TRUE(CaptchaPicturePainter(31, 70, QStringLiteral("tok-12")).shouldRepaint(first));
    EXPECT_TRUE(CaptchaPicturePainter(30, 71, QStringLiteral("tok-12")).shouldRepaint(first));
    EXPECT_TRUE(CaptchaPicturePainter(30, 70, QStringLiteral("tok-13")).shouldRepaint(first));
}

TEST(CaptchaPainter, TheSeedPicksThePaletteAndTheBuildingHeights) {
    const QRgb dark[3] = {0xFF2F7182, 0xFF416F91, 0xFF537785};
    // Building columns away from the high hill in the middle (buildings 3 and 4).
    const int buildings[] = {0, 1, 2, 5, 6, 7};
    for (int seed : {300, 301, 302, 318, 4000, 0xFFFF}) {
        SCOPED_TRACE(seed);
        const QImage scene = renderScene(tokenWithSeed(seed));
        EXPECT_LE(distance(scene.pixel(0, 0), dark[seed % 3]), 6);
        for (int i : buildings) {
            SCOPED_TRACE(i);
            const int top = 89 - (seed + 7 * i) % 25;
            // Left of the windows; the last building runs past the picture's right edge.
            EXPECT_EQ(firstEdgeBelowSun(scene, 8 + 43 * i + 2), top);
        }
    }
    // A token of several units sums them: "AB" is seed 131, like the single unit 131.
    EXPECT_EQ(renderScene(QStringLiteral("AB")), renderScene(tokenWithSeed(131)));
}

TEST(CaptchaPainter, TargetsOutsideTheRangeDrawTheGapAtTheEnds) {
    const QString token = QStringLiteral("edge");
    EXPECT_EQ(render({30, 140, token}), render({30, 100, token}));
    EXPECT_EQ(render({30, -20, token}), render({30, 0, token}));
    EXPECT_NE(render({30, 50, token}), render({30, 100, token}));
    // The piece, too, stays inside the picture.
    EXPECT_EQ(render({130, 50, token}), render({100, 50, token}));

    // Alignment still compares with the target as given: at 100 a target of 140 is missed,
    // while one of 105 (drawn at the same place as 100) is met.
    struct Case {
        qint64 target;
        int slider;
        bool aligned;
    };
    for (const Case& c :
         {Case{140, 100, false}, Case{-20, 0, false}, Case{105, 100, true}, Case{-5, 0, true}}) {
        SCOPED_TRACE(c.target);
        RegistrationCaptchaDialog dialog(RegistrationCaptcha(token, c.target));
        dialog.findChild<QSlider*>("captcha-slider")->setValue(c.slider);
        EXPECT_EQ(dialog._aligned(), c.aligned);
    }
}

TEST(CaptchaDialog, AcceptsPositionsWithinSixOfTheTarget) {
    const QString token = QStringLiteral("captcha-token-1");
    for (int position = 33; position <= 47; ++position) {
        SCOPED_TRACE(position);
        RegistrationCaptchaDialog dialog(RegistrationCaptcha(token, 40));
        dialog.show();
        auto* slider = dialog.findChild<QSlider*>("captcha-slider");
        auto* status = dialog.findChild<QLabel*>("captcha-status");
        slider->setValue(position);
        const bool inside = position >= 34 && position <= 46;
        EXPECT_EQ(status->text(), inside ? "拼块已对齐，点击验证并继续" : "将拼块滑到图片中的缺口");
        // Enter presses "验证并继续" from the slider, as a click does.
        QTest::keyClick(slider, Qt::Key_Return);
        if (inside) {
            EXPECT_EQ(dialog.result(), QDialog::Accepted);
            ASSERT_TRUE(dialog.solution().has_value());
            EXPECT_EQ(*dialog.solution(), (CaptchaSolution{position, token}));
        } else {
            EXPECT_TRUE(dialog.isVisible());
            EXPECT_FALSE(dialog.solution().has_value());
            EXPECT_EQ(status->text(), "拼块还没对齐，请再试一次");
            // Moving the slider takes the message away; no new puzzle, no limit on tries.
            slider->setValue(position + 1);
            EXPECT_FALSE(dialog.error().has_value());
            EXPECT_NE(status->text(), "拼块还没对齐，请再试一次");
        }
    }
}

TEST(CaptchaDialog, ShowsTheValueWhileDraggedAndLooksRight) {
    RegistrationCaptchaDialog dialog(RegistrationCaptcha(QStringLiteral("screenshot-token"), 62));
    dialog.show();
    auto* slider = dialog.findChild<QSlider*>("captcha-slider");
    auto* bubble = dialog.findChild<QLabel*>("captcha-value");
    slider->setValue(35);
    test::saveScreenshot(&dialog, "captcha-not-aligned");
    dialog.findChild<QPushButton*>("captcha-verify")->click();
    test::saveScreenshot(&dialog, "captcha-miss");

    EXPECT_TRUE(bubble->isHidden());
    slider->setSliderDown(true);
    slider->setValue(60);
    EXPECT_TRUE(bubble->isVisible());
    EXPECT_EQ(bubble->text(), "60%");
    test::saveScreenshot(&dialog, "captcha-aligned");
    slider->setSliderDown(false);
    EXPECT_TRUE(bubble->isHidden());
}

TEST(CaptchaDialog, ShowRegistrationCaptchaGivesTheAnswerOrNothing) {
    auto context = std::make_unique<QWidget>();
    CaptchaLoader loader = []() -> QCoro::Task<RegistrationCaptcha> {
        co_return RegistrationCaptcha(QStringLiteral("tok"), 20);
    };

    // Cancel gives nothing.
    auto cancelled = showRegistrationCaptcha(context.get(), loader);
    auto* dialog = test::waitForVisible<QDialog>(context.get(), "registration-captcha");
    ASSERT_NE(dialog, nullptr);
    dialog->findChild<QPushButton*>("captcha-cancel")->click();
    EXPECT_FALSE(test::waitTask(std::move(cancelled)).has_value());

    // A solved puzzle gives the slid position and the token.
    auto solved = showRegistrationCaptcha(context.get(), loader);
    dialog = test::waitForVisible<QDialog>(context.get(), "registration-captcha");
    ASSERT_NE(dialog, nullptr);
    dialog->findChild<QSlider*>("captcha-slider")->setValue(25);
    dialog->findChild<QPushButton*>("captcha-verify")->click();
    EXPECT_EQ(test::waitTask(std::move(solved)), (CaptchaSolution{25, QStringLiteral("tok")}));

    // The screen going away while the puzzle is open ends the wait with nothing.
    auto orphaned = showRegistrationCaptcha(context.get(), loader);
    ASSERT_NE(test::waitForVisible<QDialog>(context.get(), "registration-captcha"), nullptr);
    context.reset();
    EXPECT_FALSE(test::waitTask(std::move(orphaned)).has_value());

    // A captcha that cannot be fetched fails the call; no puzzle opens.
    QWidget screen;
    CaptchaLoader failing = []() -> QCoro::Task<RegistrationCaptcha> {
        throw VornApiException(QStringLiteral("节点不可用"), 503);
        co_return RegistrationCaptcha(QString(), 0);
    };
    auto refused = showRegistrationCaptcha(&screen, failing);
    EXPECT_THROW(test::waitTask(std::move(refused)), VornApiException);
    EXPECT_EQ(screen.findChild<QDialog*>(), nullptr);
}
