#pragma once

#include "data/models.hpp"
#include "data/wallet_identity.hpp"

#include <QCoroTask>
#include <QString>
#include <optional>

namespace tav {

class VornApiClient;

// The node side of getting an account onto this computer: the puzzle and the registration.
// The onboarding screen works only through this, so that whoever owns the node session (the
// conversation view model in the application) performs the registration.
class AccountRegistrar {
public:
    virtual ~AccountRegistrar() = default;

    // A fresh puzzle from the node. Throws the node client's error.
    virtual QCoro::Task<RegistrationCaptcha> registrationCaptcha() = 0;
    // Registers `identity` with the puzzle's answer. Never throws: nothing means it failed,
    // and the reason is then in currentError().
    virtual QCoro::Task<std::optional<WalletRegistrationResult>>
    registerAccount(WalletIdentity identity, QString captchaToken, qint64 captchaPosition) = 0;
    // The reason the latest step failed; nothing when it succeeded.
    virtual std::optional<QString> currentError() const = 0;
};

// Registers straight through the node client, which keeps the session it gets.
class NodeAccountRegistrar : public AccountRegistrar {
public:
    explicit NodeAccountRegistrar(VornApiClient& api) : _api(api) {}

    QCoro::Task<RegistrationCaptcha> registrationCaptcha() override;
    QCoro::Task<std::optional<WalletRegistrationResult>>
    registerAccount(WalletIdentity identity, QString captchaToken, qint64 captchaPosition) override;
    std::optional<QString> currentError() const override { return _error; }

private:
    VornApiClient& _api;
    std::optional<QString> _error;
};

} // namespace tav
