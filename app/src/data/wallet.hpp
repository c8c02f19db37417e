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

// A record file that is there but cannot be used.
struct UnusableRecord {
    QString location;
    // Set when the file could not be read at all; otherwise its text is in no form this
    // version understands.
    std::optional<QString> readError;

    // "无法读取账号文件：…" or "账号文件无法识别，请先移走它：<location>".
    QString message() const;
};

// The one account of this computer and its protection state. States (see the flags):
// loading; no account; a record that cannot be used (`unusableRecord`); accepted but not
// sealed (`needsProtection`); unlocked (`identity` and a vault); locked (a vault, `locked`,
// no identity).
//
// A record that exists but cannot be read or understood may be someone's only copy of a
// key: no account replaces it until it has been set aside.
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
    const std::optional<UnusableRecord>& unusableRecord() const { return _unusableRecord; }

    // Reads the record file once and sets the state. Never fails; notifies once.
    QCoro::Task<void> initialize();
    // A new 12-word account. Changes nothing.
    QCoro::Task<WalletIdentity> createPending();
    // An account from a typed phrase or key. Changes nothing; throws FormatError.
    QCoro::Task<WalletIdentity> importPrivateKeyPending(QString text);
    // Throws StateError with the record's message while there is an unusable record.
    void requireReplaceableRecord() const;
    // Holds the account in memory, unsealed. Writes nothing and does not notify. Throws
    // StateError while there is an unusable record.
    QCoro::Task<WalletIdentity> confirmRegistration(WalletIdentity identity);
    // Throws FormatError when `password` cannot become a security password (too short or
    // too long).
    static void checkPassword(const QString& password);
    // Seals the held key under `password` and writes the record. On failure the file keeps
    // its previous content and no field changes. Does not notify. A file found there that
    // is in no known form is never replaced: StateError.
    QCoro::Task<void> protectWithPassword(QString password);
    // Opens the vault. False (and no change) for a wrong password or a damaged record.
    QCoro::Task<bool> unlock(QString password);
    // Forgets the open key; only an account with a vault can be locked.
    void lock();
    // The account's phrase after checking the password; nothing on any failure.
    QCoro::Task<std::optional<QString>> revealMnemonic(QString password);
    // Renames an unusable record to "identity.v2.unreadable-<time>" beside it and goes on
    // without an account; gives the new location. Notifies. Throws StateError when there is
    // no unusable record, or the store's error when the file cannot be moved (then nothing
    // changes).
    QCoro::Task<QString> setAsideUnusableRecord();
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
    static QCoro::Task<void> _restoreFile(std::shared_ptr<WalletKeyStore> store,
                                          std::optional<QString> previous);

    std::shared_ptr<WalletKeyStore> _store;
    std::optional<WalletIdentity> _identity;
    bool _isLoading = true;
    bool _locked = false;
    bool _needsProtection = false;
    std::optional<QString> _vault;
    std::optional<QString> _vaultAddress;
    std::optional<QString> _mnemonicBox;
    std::optional<UnusableRecord> _unusableRecord;

    std::chrono::milliseconds _cryptoTimeout{3000};
    CryptoWorker _cryptoWorker;
};

} // namespace tav
