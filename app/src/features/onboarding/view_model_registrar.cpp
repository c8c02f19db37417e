/*
 * Passes captcha fetches and registrations on to the view model. Both calls clear the stored
 * captcha error first, so an old fetch failure can't hide the view model's own message in
 * currentError().
 */
#include "features/onboarding/view_model_registrar.hpp"

#include "core/errors.hpp"
#include "features/home/home_view_model.hpp"

namespace tav {

QCoro::Task<RegistrationCaptcha> ViewModelAccountRegistrar::registrationCaptcha() {
    _captchaError.reset();
    try {
        auto fetching = _viewModel.registrationCaptcha();
        RegistrationCaptcha captcha = co_await std::move(fetching);
        co_return captcha;
    } catch (const AppError& error) {
        _captchaError = error.message();
        // The text is kept for currentError(), and the caller still gets the exception. Errors
        // that are not an AppError pass through without being stored.
        throw;
    }
}

QCoro::Task<std::optional<WalletRegistrationResult>>
ViewModelAccountRegistrar::registerAccount(WalletIdentity identity, QString captchaToken,
                                           qint64 captchaPosition) {
    _captchaError.reset();
    auto connecting = _viewModel.connectWallet(
        std::move(identity), CaptchaAnswer{std::move(captchaToken), captchaPosition});
    std::optional<WalletRegistrationResult> result = co_await std::move(connecting);
    co_return result;
}

std::optional<QString> ViewModelAccountRegistrar::currentError() const {
    if (_captchaError) {
        return _captchaError;
    }
    return _viewModel.errorMessage();
}

} // namespace tav
