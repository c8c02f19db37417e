#pragma once

#include "cli_options.hpp"
#include "data/wallet_identity.hpp"

#include <QCoroTask>
#include <QString>
#include <memory>

namespace tav {
class HomeViewModel;
class InstanceLock;
class SecureStore;
class VornApiClient;
class WalletController;
} // namespace tav

namespace tav::cli {

class SecretInput;

// What one command works with, built as the desktop root builds it: the node client, the
// settings, the conversation view model and the wallet, all over one support directory.
class CliSession {
public:
    // Takes the support directory for this process first: CliError when another process
    // holds it, or (usage) when the node address cannot be used.
    CliSession(const Invocation& invocation, const QString& supportDirectory);
    ~CliSession();
    CliSession(const CliSession&) = delete;
    CliSession& operator=(const CliSession&) = delete;

    VornApiClient& api() const { return *_api; }
    HomeViewModel& model() const { return *_model; }
    WalletController& wallet() const { return *_wallet; }
    SecureStore& settings() const { return *_settings; }
    const QString& supportDirectory() const { return _supportDirectory; }

    // Reads the wallet record.
    QCoro::Task<void> loadWallet();
    // Whether this directory holds an account (sealed or not).
    bool hasAccount() const;
    // The account's key: asks for the security password when the record is sealed.
    // CliError when there is no account or the password does not open it.
    QCoro::Task<WalletIdentity> unlock(SecretInput& secrets);
    // Registers with the node and takes in what waits there. When `required`, a node that
    // cannot be used ends the command; otherwise false is returned and the local history
    // stays loaded.
    QCoro::Task<bool> connect(WalletIdentity identity, bool required = true);
    // The reason the last connect failed.
    QString connectFailure() const;
    // Stops polling and waits (bounded) for running refreshes and every started write.
    QCoro::Task<void> close();

private:
    QString _supportDirectory;
    std::unique_ptr<InstanceLock> _lock;
    std::unique_ptr<VornApiClient> _api;
    std::unique_ptr<SecureStore> _settings;
    std::unique_ptr<HomeViewModel> _model;
    std::unique_ptr<WalletController> _wallet;
};

} // namespace tav::cli
