/*
 * Keeps one wallet account in memory and in a record file: it loads the file at start, seals a
 * held key under a password, opens and closes it again, and deletes or moves the file.
 * initialize() turns the stored text into an open identity, a locked vault or an unusable-record
 * mark, and the other methods move between those states. Key derivation goes through _runCrypto,
 * which tries a background worker first and the calling thread second. The methods are coroutines,
 * so after suspending they test a QPointer before they touch a field, and they hold the store by
 * their own shared_ptr.
 */
#include "data/wallet.hpp"

#include "core/errors.hpp"
#include "core/json_reader.hpp"

#include <QCoroFuture>
#include <QCoroSignal>
#include <QDateTime>
#include <QFutureWatcher>
#include <QPointer>
#include <QtConcurrent/QtConcurrentRun>
#include <nlohmann/json.hpp>

namespace tav {

namespace {

const QString kPasswordTooShort = QStringLiteral("安全密码至少需要 8 位");
const QString kPasswordTooLong = QStringLiteral("安全密码不能超过 128 位");
const QString kNotUnlocked = QStringLiteral("钱包尚未解锁");
const QString kSaveFailed = QStringLiteral("安全密码保存失败");
const QString kVerifyFailed = QStringLiteral("安全密码验证失败");
const QString kRecordMismatch = QStringLiteral("钱包记录不一致");
const QString kControllerGone = QStringLiteral("钱包已关闭");
// The %1 here takes the read error's text; in the next message it takes the record's location.
const QString kUnreadableRecord = QStringLiteral("无法读取账号文件：%1");
const QString kUnrecognisedRecord = QStringLiteral("账号文件无法识别，请先移走它：%1");
const QString kNothingToSetAside = QStringLiteral("没有需要移走的账号文件");
const QString kUnknownReadError = QStringLiteral("未知错误");

// Both bounds are inclusive and count UTF-16 code units, as QString::size() does: 8 and 128 pass,
// 7 and 129 throw in checkPassword.
constexpr int kMinimumPasswordLength = 8;
constexpr int kMaximumPasswordLength = 128;

// Overwrites a text this code owns that held key material.
void wipe(QString& text) {
    // Clearing alone would only release the buffer, so the characters are written over first. A
    // QString that shares its buffer detaches before the write, which leaves the other holder's
    // text intact.
    text.fill(QChar(u'\0'));
    text.clear();
}

void wipe(std::optional<QString>& text) {
    if (text) {
        wipe(*text);
    }
    text.reset();
}

// A key read from an old unsealed record: surrounding blanks, letter case and one "0x"
// prefix are tolerated; the stored form is 64 lower-case digits.
WalletIdentity identityFromStoredKey(const QString& text,
                                     const std::optional<QString>& mnemonic = std::nullopt) {
    // Lower-casing comes before the prefix test, so "0X" is dropped as well. Only one prefix goes:
    // "0x0x" plus 64 digits still fails the length check in _identityFromPrivateKey.
    QString key = text.trimmed().toLower();
    if (key.startsWith(QLatin1String("0x"))) {
        key.remove(0, 2);
    }
    WalletIdentity identity = _identityFromPrivateKey(key, mnemonic);
    wipe(key);
    return identity;
}

// What a record file holds, in any of the forms this version reads.
struct StoredRecord {
    // Either vault or identity is set after a successful read, never both; initialize() picks the
    // locked or the open state by that.
    std::optional<QString> vault;
    std::optional<QString> vaultAddress;
    // Stays empty for a bare vault record, which carries nothing but the vault text.
    std::optional<QString> mnemonicBox;
    // An unsealed account.
    std::optional<WalletIdentity> identity;
    // The sealed record that replaces an older two-part one.
    std::optional<QString> converted;
};

// Throws for a text in no form this version understands. Changes nothing.
StoredRecord readStoredRecord(const QString& text) {
    // A text with none of the known prefixes ends in the last branch as a raw key. Junk and an
    // empty text fail the 64-digit check there and throw, which is how a file counts as not
    // understood.
    StoredRecord stored;
    if (text.startsWith(QLatin1String(kSealedWalletPrefix))) {
        SealedWalletRecord record = _readSealedWalletRecord(text);
        // The address has to be read before the next line moves the vault text out of the record.
        stored.vaultAddress = tav::_vaultAddress(record.vault);
        stored.vault = std::move(record.vault);
        stored.mnemonicBox = std::move(record.mnemonicBox);
    } else if (text.startsWith(QLatin1String(kLegacyAppWalletPrefix))) {
        json::Json object =
            json::parse(QStringView(text).sliced(qstrlen(kLegacyAppWalletPrefix)).toUtf8());
        std::optional<QString> privateKey = json::readOptionalString(object, "private_key");
        std::optional<QString> mnemonic = json::readOptionalString(object, "mnemonic");
        const std::optional<QString> vault = json::readOptionalString(object, "private_vault");
        // Releases the parsed tree, which holds the plain key, as soon as the three values have
        // been copied out.
        object = json::Json();
        // The phrase is optional in this form; the key and the vault are both required, since the
        // converted record is built from the two together.
        if (!privateKey || !vault) {
            wipe(privateKey);
            wipe(mnemonic);
            throw FormatError(QStringLiteral("钱包格式错误"));
        }
        const QString address = tav::_vaultAddress(*vault);
        const WalletIdentity identity = identityFromStoredKey(*privateKey, mnemonic);
        wipe(privateKey);
        wipe(mnemonic);
        // The plain key and the vault must belong to one account. Without this test the converted
        // record could join one account's vault to another account's phrase.
        if (identity.address() != address) {
            throw FormatError(kRecordMismatch);
        }
        // The derived identity is not kept: the account starts locked.
        stored.converted = _sealedWalletRecord(identity.privateKey(), *vault, identity.mnemonic());
        stored.vault = *vault;
        stored.vaultAddress = address;
        // Taken from the converted text instead of being built a second time, so the box in memory
        // is the one that initialize() writes to the file.
        stored.mnemonicBox = _readSealedWalletRecord(*stored.converted).mnemonicBox;
    } else if (text.startsWith(QLatin1String(kVaultPrefix))) {
        stored.vaultAddress = tav::_vaultAddress(text);
        stored.vault = text;
    } else {
        const QString mnemonicPrefix = QString::fromLatin1(kLegacyMnemonicPrefix);
        stored.identity = text.startsWith(mnemonicPrefix)
                              ? _identityFromMnemonic(text.sliced(mnemonicPrefix.size()))
                              : identityFromStoredKey(text);
    }
    return stored;
}

// Runs the complete read, key derivation included, and drops the result. protectWithPassword uses
// it to decide whether a file may be replaced.
bool isUnderstood(const QString& text) {
    try {
        readStoredRecord(text);
        return true;
    } catch (...) {
        return false;
    }
}

// The error a worker reported, without QtConcurrent's wrapper.
std::exception_ptr unwrapWorkerError(std::exception_ptr error) {
    // An exception_ptr can only be inspected by rethrowing it, so it must not be null here.
    try {
        std::rethrow_exception(error);
    } catch (const QUnhandledException& wrapped) {
        // The wrapper may carry no inner exception; the wrapper itself is then the best error
        // there is.
        return wrapped.exception() ? wrapped.exception() : error;
    } catch (...) {
        return error;
    }
}

bool isAuthenticationFailure(std::exception_ptr error) {
    try {
        std::rethrow_exception(error);
    } catch (const AuthenticationError&) {
        return true;
    } catch (...) {
        return false;
    }
}

// Runs on Qt's global thread pool. The parameters are moved into the task, so the worker needs
// nothing from the controller and may outlive it.
QFuture<QString> runOnThreadPool(CryptoTask task, CryptoParams parameters) {
    return QtConcurrent::run(task, std::move(parameters));
}

} // namespace

WalletController::WalletController(std::shared_ptr<WalletKeyStore> store, QObject* parent)
    : ChangeNotifier(parent), _store(std::move(store)), _cryptoWorker(&runOnThreadPool) {}

WalletController::~WalletController() = default;

void WalletController::setCryptoWorker(CryptoWorker worker) {
    // An empty function brings the default back, so _runCrypto has a callable worker in every
    // case.
    _cryptoWorker = worker ? std::move(worker) : CryptoWorker(&runOnThreadPool);
}

QString UnusableRecord::message() const {
    return readError ? kUnreadableRecord.arg(*readError) : kUnrecognisedRecord.arg(location);
}

QCoro::Task<void> WalletController::initialize() {
    // The controller can be deleted while the read is pending. The QPointer shows that, and the
    // shared_ptr keeps the store alive for the rest of the coroutine.
    QPointer<WalletController> self(this);
    std::shared_ptr<WalletKeyStore> store = _store;
    std::optional<QString> text;
    std::optional<QString> readError;
    try {
        auto reading = store->read();
        text = co_await std::move(reading);
    } catch (const AppError& error) {
        readError = error.message();
    } catch (...) {
        readError = kUnknownReadError;
    }
    if (!self) {
        wipe(text);
        co_return;
    }
    // Noted before the text is wiped, because wiping also empties the optional. It separates a
    // file that was not understood from no file at all.
    const bool present = text.has_value();
    std::optional<StoredRecord> stored;
    if (text) {
        try {
            stored = readStoredRecord(*text);
        } catch (...) {
            // Told apart below: the file is there but says nothing this version knows.
        }
        // For a bare vault record stored->vault shares this buffer; the wipe detaches first, so
        // the vault text survives.
        wipe(text);
    }
    if (readError || (present && !stored)) {
        _unusableRecord = UnusableRecord{store->location(), readError};
    } else if (!stored) {
        // No account.
    } else if (stored->identity) {
        // An unsealed record opens at once without a password. _vault stays empty, so lock() does
        // nothing until the account has been sealed.
        _identity = std::move(stored->identity);
        _needsProtection = true;
    } else {
        _vault = stored->vault;
        _vaultAddress = stored->vaultAddress;
        _mnemonicBox = stored->mnemonicBox;
        _locked = true;
        if (stored->converted) {
            // The account starts locked from the converted record even when writing it
            // fails; the old file is then converted again at the next start.
            try {
                auto writing = store->write(*stored->converted);
                co_await std::move(writing);
            } catch (...) {
            }
            if (!self) {
                co_return;
            }
        }
    }
    // Loading ends only after a converted record's write has been tried, so listeners are told
    // once, with the final state.
    _isLoading = false;
    notifyListeners();
}

QCoro::Task<WalletIdentity> WalletController::createPending() {
    co_return _newAccountIdentity();
}

QCoro::Task<WalletIdentity> WalletController::importPrivateKeyPending(QString text) {
    co_return _identityFromTypedText(text);
}

// Looks only at the mark left by initialize(). protectWithPassword also reads the file again
// before it writes, since the file may have changed since then.
void WalletController::requireReplaceableRecord() const {
    if (_unusableRecord) {
        throw StateError(_unusableRecord->message());
    }
}

QCoro::Task<WalletIdentity> WalletController::confirmRegistration(WalletIdentity identity) {
    requireReplaceableRecord();
    _accept(identity.privateKey(), identity.mnemonic());
    // A copy: QCoro 0.8 moves from a non-const lvalue given to co_return.
    co_return WalletIdentity(*_identity);
}

// The identity is derived anew from the key, so the address is not taken from the caller. This
// comes first because it throws for a bad key, and the fields then keep their values. Emptying the
// vault fields drops the former account's seal from memory only; the file stays as it is until
// protectWithPassword runs.
void WalletController::_accept(const QString& privateKey, const std::optional<QString>& mnemonic) {
    _identity = _identityFromPrivateKey(privateKey, mnemonic);
    _locked = false;
    _needsProtection = true;
    _vault.reset();
    _vaultAddress.reset();
    _mnemonicBox.reset();
}

void WalletController::checkPassword(const QString& password) {
    if (password.size() < kMinimumPasswordLength) {
        throw FormatError(kPasswordTooShort);
    }
    if (password.size() > kMaximumPasswordLength) {
        throw FormatError(kPasswordTooLong);
    }
}

// The order is: seal, read the old file, write, read back, open with the same password, and only
// then change the fields. A failure before the write leaves the file untouched; from the write on,
// a failure inside the try block puts the old content back.
QCoro::Task<void> WalletController::protectWithPassword(QString password) {
    checkPassword(password);
    requireReplaceableRecord();
    if (!_identity) {
        throw StateError(kNotUnlocked);
    }
    QPointer<WalletController> self(this);
    std::shared_ptr<WalletKeyStore> store = _store;
    // A copy, because lock(), clear() or another registration may change _identity while this
    // coroutine is suspended.
    const WalletIdentity identity = *_identity;

    const CryptoParams sealing = {{QStringLiteral("privateKey"), identity.privateKey()},
                                  {QStringLiteral("address"), identity.address()},
                                  {QStringLiteral("password"), password}};
    auto encrypting = _runCrypto(&_encryptVault, sealing);
    const QString vault = co_await std::move(encrypting);
    if (!self) {
        throw StateError(kControllerGone);
    }
    const QString record = _sealedWalletRecord(identity.privateKey(), vault, identity.mnemonic());

    // Read after the slow sealing and right before the write, so the content kept for a restore is
    // as recent as possible.
    auto readingPrevious = store->read();
    const std::optional<QString> previous = co_await std::move(readingPrevious);
    if (!self) {
        throw StateError(kControllerGone);
    }
    // The check stands before the first write, so throwing here needs no restore.
    if (previous && !isUnderstood(*previous)) {
        throw StateError(kUnrecognisedRecord.arg(store->location()));
    }

    std::exception_ptr failure;
    try {
        auto writing = store->write(record);
        co_await std::move(writing);
        auto readingBack = store->read();
        const std::optional<QString> written = co_await std::move(readingBack);
        // An absent file gives an empty optional, which differs from the record too, so a write
        // that left nothing behind also fails here.
        if (written != record) {
            throw FileSystemError(kSaveFailed);
        }
        // Tested inside the try block so that a vanished controller also leads to the restore, and
        // because _runCrypto is a member that must not be called on a deleted object.
        if (!self) {
            throw StateError(kControllerGone);
        }
        const CryptoParams opening = {{QStringLiteral("record"), vault},
                                      {QStringLiteral("password"), password}};
        auto decrypting = _runCrypto(&_decryptVault, opening);
        std::optional<QString> reopened;
        // Holding the error as a value lets the wipe below run in both cases, and turns any
        // decryption error into kVerifyFailed.
        std::exception_ptr openFailure;
        try {
            reopened = co_await std::move(decrypting);
        } catch (...) {
            openFailure = std::current_exception();
        }
        const bool same = !openFailure && reopened == identity.privateKey();
        wipe(reopened);
        if (!same) {
            throw StateError(kVerifyFailed);
        }
    } catch (...) {
        // Kept for later because co_await is not allowed inside a catch handler, and the restore
        // has to be awaited.
        failure = std::current_exception();
    }
    if (failure) {
        // Put the file back as it was; a failure to do so must not hide the first error.
        // The controller may be gone by now: the restore uses only the store.
        try {
            auto restoring = _restoreFile(store, previous);
            co_await std::move(restoring);
        } catch (...) {
        }
        std::rethrow_exception(failure);
    }
    // The decryption suspended once more, so the controller is tested again before its fields are
    // written.
    if (!self) {
        throw StateError(kControllerGone);
    }
    // The fields change together and only after the written record has proved to open. _identity
    // stays, so the account remains unlocked after sealing.
    _vault = vault;
    _needsProtection = false;
    _vaultAddress = identity.address();
    _mnemonicBox = _readSealedWalletRecord(record).mnemonicBox;
}

// With no earlier file, restoring means removing the new one; otherwise a first attempt that
// failed would leave a record behind. It is static so that it works without a controller.
QCoro::Task<void> WalletController::_restoreFile(std::shared_ptr<WalletKeyStore> store,
                                                 std::optional<QString> previous) {
    if (previous) {
        auto writing = store->write(*previous);
        co_await std::move(writing);
    } else {
        auto removing = store->remove();
        co_await std::move(removing);
    }
}

QCoro::Task<bool> WalletController::unlock(QString password) {
    // Without a vault there is no password to check; the answer is just whether an unsealed
    // account is held.
    if (!_vault) {
        co_return _identity.has_value();
    }
    QPointer<WalletController> self(this);
    // The copies keep this attempt consistent while it is suspended and are compared with the
    // current fields afterwards.
    const QString vault = *_vault;
    const std::optional<QString> box = _mnemonicBox;
    const std::optional<QString> expectedAddress = _vaultAddress;
    try {
        const CryptoParams opening = {{QStringLiteral("record"), vault},
                                      {QStringLiteral("password"), password}};
        auto decrypting = _runCrypto(&_decryptVault, opening);
        QString privateKey = co_await std::move(decrypting);
        // The phrase box opens with the private key, not with the password, so the vault has to be
        // opened first.
        std::optional<QString> phrase = _openMnemonicBox(privateKey, box);
        WalletIdentity identity = _identityFromPrivateKey(privateKey, phrase);
        wipe(privateKey);
        wipe(phrase);
        // The account may have been cleared or replaced while the key was derived.
        if (!self || _vault != vault || identity.address() != expectedAddress) {
            co_return false;
        }
        _identity = std::move(identity);
        _locked = false;
        _needsProtection = false;
    } catch (...) {
        // A wrong password, a damaged record and a failed derivation all end here. The fields are
        // assigned after the last step that can fail, so they are still unchanged.
        co_return false;
    }
    // Outside the try block, so that an exception from a listener is not taken for a wrong
    // password.
    notifyListeners();
    co_return true;
}

void WalletController::lock() {
    // Dropping an identity that has no vault could lose a key that is stored nowhere else.
    if (!_vault) {
        return;
    }
    _identity.reset();
    _locked = true;
    notifyListeners();
}

QCoro::Task<std::optional<QString>> WalletController::revealMnemonic(QString password) {
    if (!_vault) {
        co_return _identity ? _identity->mnemonic() : std::optional<QString>();
    }
    QPointer<WalletController> self(this);
    const QString vault = *_vault;
    const std::optional<QString> box = _mnemonicBox;
    // While the account is locked there is no identity to compare with, so the vault's address
    // stands in for it.
    const std::optional<QString> expectedAddress =
        _identity ? std::optional<QString>(_identity->address()) : _vaultAddress;
    // Saved before the suspension, because lock() may drop the identity meanwhile. It is the
    // answer for a vault that has no phrase box.
    const std::optional<QString> heldPhrase =
        _identity ? _identity->mnemonic() : std::optional<QString>();
    try {
        const CryptoParams opening = {{QStringLiteral("record"), vault},
                                      {QStringLiteral("password"), password}};
        auto decrypting = _runCrypto(&_decryptVault, opening);
        QString privateKey = co_await std::move(decrypting);
        const std::optional<QString> phrase = box ? _openMnemonicBox(privateKey, box) : heldPhrase;
        const WalletIdentity identity = _identityFromPrivateKey(privateKey, phrase);
        wipe(privateKey);
        // No field changes here, so unlike unlock() this does not compare the vault; it is enough
        // that the opened key belongs to the expected account.
        if (!self || identity.address() != expectedAddress) {
            co_return std::nullopt;
        }
        co_return phrase;
    } catch (...) {
        co_return std::nullopt;
    }
}

QCoro::Task<QString> WalletController::setAsideUnusableRecord() {
    if (!_unusableRecord) {
        throw StateError(kNothingToSetAside);
    }
    QPointer<WalletController> self(this);
    std::shared_ptr<WalletKeyStore> store = _store;
    // The suffix holds local time down to the second, so files set aside at different seconds keep
    // separate names.
    const QString suffix = QStringLiteral(".unreadable-") +
                           QDateTime::currentDateTime().toString(QStringLiteral("yyyyMMdd-HHmmss"));
    auto moving = store->setAside(suffix);
    // A failed move throws here, before the mark is reset, so new accounts stay blocked. If the
    // controller is gone, the new location is still returned.
    const QString movedTo = co_await std::move(moving);
    if (self) {
        _unusableRecord.reset();
        notifyListeners();
    }
    co_return movedTo;
}

QCoro::Task<void> WalletController::clear() {
    QPointer<WalletController> self(this);
    std::shared_ptr<WalletKeyStore> store = _store;
    // The fields are emptied only after the file is gone; otherwise the account would seem
    // forgotten and come back at the next start.
    bool removed = false;
    try {
        auto removing = store->remove();
        co_await std::move(removing);
        removed = true;
    } catch (...) {
        // The caller sees the failure in the account still being held.
    }
    if (!self) {
        co_return;
    }
    if (removed) {
        _unusableRecord.reset();
        _identity.reset();
        _locked = false;
        _needsProtection = false;
        _vault.reset();
        _vaultAddress.reset();
        _mnemonicBox.reset();
    }
    notifyListeners();
}

// The worker's result is used if it arrives in time. A worker that cannot start, runs late, gives
// no result or fails by anything but AuthenticationError leads to a second run on the calling
// thread. A task may therefore run twice, but only one result is returned.
QCoro::Task<QString> WalletController::_runCrypto(CryptoTask task, CryptoParams parameters) {
    // Copied because the controller may be deleted during the wait; after the suspension only
    // locals and parameters are used.
    const std::chrono::milliseconds timeout = _cryptoTimeout;
    QFuture<QString> future;
    bool started = false;
    try {
        // The parameters are passed as a copy, since the fallback at the end still needs them.
        future = _cryptoWorker(task, parameters);
        started = true;
    } catch (...) {
        // A worker that cannot start counts as a failed worker.
    }
    if (started) {
        // A finished future is read at once, without going through the event loop.
        if (!future.isFinished()) {
            QFutureWatcher<QString> watcher;
            watcher.setFuture(future);
            if (!future.isFinished()) {
                // Resumes on the signal or at the time limit, whichever comes first. The outcome
                // is not read here; isFinished() below decides.
                auto finishing = qCoro(&watcher, &QFutureWatcherBase::finished, timeout);
                co_await std::move(finishing);
            }
        }
        // Past the limit the worker keeps running; its late result is dropped with `future`.
        if (future.isFinished()) {
            std::exception_ptr error;
            try {
                // Does not block on a finished future, but rethrows the exception the task ended
                // with. A cancelled future may have no result, so the count is tested before
                // result() is called.
                future.waitForFinished();
                if (future.resultCount() > 0) {
                    co_return future.result();
                }
            } catch (...) {
                error = unwrapWorkerError(std::current_exception());
            }
            // A tag that does not verify is the answer itself (wrong password, altered
            // record): running the same derivation again would only repeat it.
            if (error && isAuthenticationFailure(error)) {
                std::rethrow_exception(error);
            }
        }
    }
    // Blocks the calling thread for the whole derivation. An exception from the task goes straight
    // to the awaiting caller.
    co_return task(parameters);
}

} // namespace tav
