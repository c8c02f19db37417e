#include "features/onboarding/account_registrar.hpp"

#include "core/errors.hpp"
#include "data/vorn_api.hpp"

namespace tav {

namespace {
QString errorText(std::exception_ptr error) {
    try {
        std::rethrow_exception(error);
    } catch (const AppError& appError) {
        return appError.message();
    } catch (const std::exception& other) {
        return QString::fromUtf8(other.what());
    } catch (...) {
        return QStringLiteral("注册失败");
    }
}
} // namespace

QCoro::Task<RegistrationCaptcha> NodeAccountRegistrar::registrationCaptcha() {
    // A new puzzle starts a new attempt: an older failure no longer describes it.
    _error.reset();
    try {
        auto fetching = _api.registrationCaptcha();
        const RegistrationCaptcha captcha = co_await std::move(fetching);
        co_return captcha;
    } catch (...) {
        _error = errorText(std::current_exception());
        throw;
    }
}

QCoro::Task<std::optional<WalletRegistrationResult>>
NodeAccountRegistrar::registerAccount(WalletIdentity identity, QString captchaToken,
                                      qint64 captchaPosition) {
    _error.reset();
    try {
        auto registering = _api.registerWallet(identity.createRegistrationProof(),
                                               std::move(captchaToken), captchaPosition);
        const WalletRegistrationResult result = co_await std::move(registering);
        co_return result;
    } catch (...) {
        _error = errorText(std::current_exception());
    }
    co_return std::nullopt;
}

} // namespace tav
