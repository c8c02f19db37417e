#pragma once

#include "data/models.hpp"

#include <QCoroTask>
#include <QString>
#include <functional>
#include <optional>

class QWidget;

namespace tav {

// The answer to the slider puzzle: the slid position (0 to 100) and the captcha's token
// unchanged. The registration request carries both.
struct CaptchaSolution {
    qint64 position = 0;
    QString token;

    bool operator==(const CaptchaSolution&) const = default;
};

// Fetches a registration captcha from the node.
using CaptchaLoader = std::function<QCoro::Task<RegistrationCaptcha>()>;

// Fetches a captcha and shows the slider puzzle over `context`. Gives the solution, or
// nothing when the user cancels or `context` is gone by the time the captcha arrives. The
// loader's errors pass to the caller and the puzzle does not open.
QCoro::Task<std::optional<CaptchaSolution>> showRegistrationCaptcha(QWidget* context,
                                                                    CaptchaLoader loadCaptcha);

} // namespace tav
