/*
 * Fetches the registration puzzle and registers a wallet through the node client, keeping the
 * latest failure as text for currentError(). Each step clears that text first. A failed puzzle
 * request is also rethrown, while a failed registration is not.
 */
#include "features/onboarding/account_registrar.hpp"

#include "core/errors.hpp"
#include "data/vorn_api.hpp"

namespace tav {

QCoro::Task<RegistrationCaptcha> NodeAccountRegistrar::registrationCaptcha() {
    // A new puzzle starts a new attempt: an older failure no longer describes it.
    _error.reset();
    try {
        auto fetching = _api.registrationCaptcha();
        const RegistrationCaptcha captcha = co_await std::move(fetching);
        co_return captcha;
    } catch (...) {
        _error = errorText(std::current_exception(), QStringLiteral("注册失败"));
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
        // The exception stops here and control falls through to the empty result, so the stored
        // text is the caller's only explanation.
        _error = errorText(std::current_exception(), QStringLiteral("注册失败"));
    }
    co_return std::nullopt;
}

} // namespace tav
