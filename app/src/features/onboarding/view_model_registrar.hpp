#pragma once

#include "features/onboarding/account_registrar.hpp"

namespace tav {

class HomeViewModel;

// Registration through the conversation view model: the puzzle comes from it, and an
// accepted registration also connects the account (contacts, groups, polling).
class ViewModelAccountRegistrar : public AccountRegistrar {
public:
    explicit ViewModelAccountRegistrar(HomeViewModel& viewModel) : _viewModel(viewModel) {}

    QCoro::Task<RegistrationCaptcha> registrationCaptcha() override;
    QCoro::Task<std::optional<WalletRegistrationResult>>
    registerAccount(WalletIdentity identity, QString captchaToken, qint64 captchaPosition) override;
    // A failed puzzle fetch of its own, else the view model's error text.
    std::optional<QString> currentError() const override;

private:
    HomeViewModel& _viewModel;
    std::optional<QString> _captchaError;
};

} // namespace tav
