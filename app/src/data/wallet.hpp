#pragma once

#include "core/change_notifier.hpp"
#include "data/wallet_identity.hpp"
#include "data/wallet_key_store.hpp"
#include "data/wallet_vault.hpp"

#include <QCoroTask>
#include <QFuture>
#include <QString>
#include <chrono>
#include <functional>
#include <memory>
#include <optional>

namespace tav {

// Starts a crypto task on a background worker and gives its future. The task's map is its
// only input.
using CryptoWorker = std::function<QFuture<QString>(CryptoTask, CryptoParams)>;

// The one account of this computer and its protection state. States (see the flags):
// loading; no account; accepted but not sealed (`needsProtection`); unlocked (`identity`
// and a vault); locked (a vault, `locked`, no identity).
class WalletController : public ChangeNotifier {
    Q_OBJECT

public:
    explicit WalletController(std::shared_ptr<WalletKeyStore> store, QObject* parent = nullptr);
    ~WalletController() override;

    WalletKeyStore& store() const { return *_store; }
    const std::optional<WalletIdentity>& identity() const { return _identity; }
    bool isLoading() const { return _isLoading; }
    bool locked() const { return _locked; }
    bool needsProtection() const { return _needsProtection; }
    const std::optional<QString>& vault() const { return _vault; }
    const std::optional<QString>& vaultAddress() const { return _vaultAddress; }
    const std::optional<QString>& mnemonicBox() const { return _mnemonicBox; }
    bool isPasswordProtected() const { return _vault.has_value(); }

    // Reads the record file once and sets the state. Never fails; notifies once.
    QCoro::Task<void> initialize();
    // A new 12-word account. Changes nothing.
    QCoro::Task<WalletIdentity> createPending();
    // An account from a typed phrase or key. Changes nothing; throws FormatError.
    QCoro::Task<WalletIdentity> importPrivateKeyPending(QString text);
    // Holds the account in memory, unsealed. Writes nothing and does not notify.
    QCoro::Task<WalletIdentity> confirmRegistration(WalletIdentity identity);
    // Throws FormatError when `password` cannot become a security password (too short or
    // too long).
    static void checkPassword(const QString& password);
    // Seals the held key under `password` and writes the record. On failure the file keeps
    // its previous content and no field changes. Does not notify.
    QCoro::Task<void> protectWithPassword(QString password);
    // Opens the vault. False (and no change) for a wrong password or a damaged record.
    QCoro::Task<bool> unlock(QString password);
    // Forgets the open key; only an account with a vault can be locked.
    void lock();
    // The account's phrase after checking the password; nothing on any failure.
    QCoro::Task<std::optional<QString>> revealMnemonic(QString password);
    // Deletes the file and forgets the account. When the delete fails every field keeps
    // its value. Notifies in both cases.
    QCoro::Task<void> clear();

    // How long the worker may take before the task runs on the calling thread instead.
    void setCryptoTimeout(std::chrono::milliseconds timeout) { _cryptoTimeout = timeout; }
    // The background worker; by default the shared thread pool.
    void setCryptoWorker(CryptoWorker worker);

private:
    void _accept(const QString& privateKey, const std::optional<QString>& mnemonic);
    QCoro::Task<QString> _runCrypto(CryptoTask task, CryptoParams parameters);
    QCoro::Task<void> _readRecord();
    QCoro::Task<void> _restoreFile(std::optional<QString> previous);

    std::shared_ptr<WalletKeyStore> _store;
    std::optional<WalletIdentity> _identity;
    bool _isLoading = true;
    bool _locked = false;
    bool _needsProtection = false;
    std::optional<QString> _vault;
    std::optional<QString> _vaultAddress;
    std::optional<QString> _mnemonicBox;

    std::chrono::milliseconds _cryptoTimeout{3000};
    CryptoWorker _cryptoWorker;
};

} // namespace tav
