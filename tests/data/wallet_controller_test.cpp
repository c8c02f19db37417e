/*
 * Drives a WalletController through accepting, sealing, locking, opening, converting and clearing
 * an account, and checks its flags, its change signals and the bytes it leaves on disk. The tests
 * work on a real file in a temporary directory, reached through a store that can be told to fail;
 * a fresh controller over the same directory stands for the next program start. The usual order is
 * initialize, confirmRegistration, protectWithPassword, and a new account reaches the file only
 * with the last of them. The flags are folded into one State, so a contradictory combination shows
 * up by name. Where timing or a wrong answer matters, a test replaces the crypto worker with its
 * own.
 */
#include "core/errors.hpp"
#include "crypto/aes_gcm.hpp"
#include "crypto/encoding.hpp"
#include "crypto/hash.hpp"
#include "data/desktop_wallet_key_store.hpp"
#include "data/wallet.hpp"
#include "data/wallet_printers.hpp"
#include "support/async_test.hpp"
#include "support/widget_wait.hpp"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QFutureInterface>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QtConcurrent/QtConcurrentRun>
#include <argon2.h>
#include <functional>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

using namespace tav;

namespace {

// The first word doubles as a marker: tests search the file for "legal" to show that the phrase
// was not written in plain text.
const QString kPhrase =
    QStringLiteral("legal winner thank year wave sausage worth useful legal winner thank yellow");
// A key of 64 hex digits, for accounts that have no phrase.
const QString kRawKey =
    QStringLiteral("4c0883a69102937d6231471b5dbb6204fe5129617082792ae468d01a3f362318");
// 15 code units, inside the accepted range of 8 to 128.
const QString kPassword = QStringLiteral("correct horse 8");

// The real desktop store in a temporary directory, with faults on demand.
class FaultyStore : public WalletKeyStore {
public:
    explicit FaultyStore(const QString& root) : inner(root) {}

    // Counts the attempt before it can be refused, so a refused read still shows up in the
    // counter.
    QCoro::Task<std::optional<QString>> read() override {
        ++reads;
        if (refuseReads) {
            throw FileSystemError(QStringLiteral("权限不足"));
        }
        auto reading = inner.read();
        std::optional<QString> text = co_await std::move(reading);
        // Waits for the first write, so reads made before it come through unaltered and only the
        // read-back is changed. The flag clears itself, which leaves later reads truthful. A
        // missing file would be reported as the text "x".
        if (alterNextReadBack && writes > 0) {
            alterNextReadBack = false;
            co_return text.value_or(QString()) + QStringLiteral("x");
        }
        co_return text;
    }
    // Like reads, refused and failed writes are counted too.
    QCoro::Task<void> write(QString text) override {
        ++writes;
        if (refuseWrites) {
            throw FileSystemError(QStringLiteral("只读文件系统"));
        }
        // Fails once only, so a later write that puts the previous text back can succeed.
        if (failNextWrite) {
            failNextWrite = false;
            // A write that dies half-way: part of the text reached the file.
            auto partial = inner.write(text.left(text.size() / 2));
            co_await std::move(partial);
            throw FileSystemError(QStringLiteral("磁盘已满"));
        }
        auto writing = inner.write(text);
        co_await std::move(writing);
    }
    QCoro::Task<void> remove() override {
        if (failRemove) {
            throw FileSystemError(QStringLiteral("无法删除"));
        }
        auto removing = inner.remove();
        co_await std::move(removing);
    }
    QString location() const override { return inner.location(); }
    // Goes straight to the real store; no fault applies to it.
    QCoro::Task<QString> setAside(QString suffix) override { return inner.setAside(suffix); }

    // Public so that the flags below can be switched by a test at any moment. The refuse flags and
    // failRemove hold until they are reset, while failNextWrite and alterNextReadBack are used up
    // by one call.
    DesktopWalletKeyStore inner;
    int reads = 0;
    int writes = 0;
    bool refuseReads = false;
    bool refuseWrites = false;
    bool failNextWrite = false;
    bool alterNextReadBack = false;
    bool failRemove = false;
};

// Inconsistent stands for every combination of flags that fits none of the other states.
enum class State { Loading, NoAccount, Unusable, Accepted, Unlocked, Locked, Inconsistent };

// Gives names for EXPECT_STREQ, so a failed check prints "Locked" rather than a number.
// Inconsistent leaves the switch and is returned at the end, which also covers a value outside the
// enum.
const char* stateName(State state) {
    switch (state) {
    case State::Loading:
        return "Loading";
    case State::NoAccount:
        return "NoAccount";
    case State::Unusable:
        return "Unusable";
    case State::Accepted:
        return "Accepted";
    case State::Unlocked:
        return "Unlocked";
    case State::Locked:
        return "Locked";
    case State::Inconsistent:
        break;
    }
    return "Inconsistent";
}

// The state as the application root reads it from the flags; any other combination is a
// fault.
State stateOf(const WalletController& wallet) {
    const bool held = wallet.identity().has_value();
    // Loading is decided first and hides the other flags, whatever they say.
    if (wallet.isLoading()) {
        return State::Loading;
    }
    // With no account flag set at all, the unusable record alone tells Unusable from NoAccount.
    // Past this block some account flag is set, and an unusable record beside it is a
    // contradiction.
    if (!held && !wallet.locked() && !wallet.needsProtection() && !wallet.isPasswordProtected()) {
        return wallet.unusableRecord() ? State::Unusable : State::NoAccount;
    }
    if (wallet.unusableRecord()) {
        return State::Inconsistent;
    }
    // The identity is held in memory but not sealed under a password yet.
    if (held && wallet.needsProtection() && !wallet.locked() && !wallet.isPasswordProtected()) {
        return State::Accepted;
    }
    // Also demands that the vault belongs to the held identity. The test of held comes first, so
    // the identity is dereferenced only when there is one.
    if (held && !wallet.needsProtection() && !wallet.locked() && wallet.isPasswordProtected() &&
        wallet.vaultAddress() == wallet.identity()->address()) {
        return State::Unlocked;
    }
    // After locking, the identity must be gone from memory; a locked wallet that still holds one
    // ends up as Inconsistent.
    if (!held && wallet.locked() && !wallet.needsProtection() && wallet.isPasswordProtected()) {
        return State::Locked;
    }
    return State::Inconsistent;
}

struct WalletControllerTest : ::testing::Test {
    // Declared before the store and the controller: the directory exists when they are built and
    // is deleted after they are gone.
    QTemporaryDir root;
    QString filePath() const { return root.filePath(QStringLiteral("wallet/identity.v2")); }

    // Shared with the controller, so a test can switch faults on while the controller is using the
    // store.
    std::shared_ptr<FaultyStore> store = std::make_shared<FaultyStore>(root.path());
    std::unique_ptr<WalletController> wallet = std::make_unique<WalletController>(store);

    // An absent file reads as "<missing>", so a comparison of before and after also covers the
    // case in which there was no file and none may appear.
    QByteArray fileBytes() const {
        QFile file(filePath());
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("<missing>");
    }
    // Writes through a separate plain store, so the fixture's faults and counters play no part.
    void putFile(const QString& text) {
        test::waitTask(DesktopWalletKeyStore(root.path()).write(text));
    }
    // Bytes as another program or another version might have left them.
    void putBytes(const QByteArray& bytes) {
        // Works with raw bytes instead of QString because some cases are not valid text.
        ASSERT_TRUE(QDir().mkpath(root.filePath(QStringLiteral("wallet"))));
        QFile file(filePath());
        ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        file.write(bytes);
    }
    static QByteArray bytesOf(const QString& path) {
        QFile file(path);
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("<missing>");
    }
    // A second controller over the same directory, as at the next start.
    std::unique_ptr<WalletController> restart() {
        // Uses the plain store, so what the new controller knows comes from the file alone and not
        // from faults set in the fixture.
        auto next = std::make_unique<WalletController>(
            std::make_shared<DesktopWalletKeyStore>(root.path()));
        test::waitTask(next->initialize());
        return next;
    }
    // Leaves the wallet Unlocked with a sealed file. A test that wants it locked calls lock
    // afterwards.
    void acceptAndProtect(const WalletIdentity& identity, const QString& password = kPassword) {
        test::waitTask(wallet->initialize());
        test::waitTask(wallet->confirmRegistration(identity));
        test::waitTask(wallet->protectWithPassword(password));
    }
};

// Turns a failure into its message, or into "<no error>" when the action completes. Exceptions
// other than AppError pass through and fail the test.
QString errorOf(const std::function<void()>& action) {
    try {
        action();
    } catch (const AppError& error) {
        return error.message();
    }
    return QStringLiteral("<no error>");
}

// The prefix "tav-wallet-v3:" is 14 characters long, so the JSON starts at index 14. If it is not
// JSON, parse throws and the test fails.
nlohmann::json recordJson(const QByteArray& file) {
    EXPECT_TRUE(file.startsWith("tav-wallet-v3:"));
    return nlohmann::json::parse(file.mid(14).toStdString());
}

} // namespace

// The steps run in order on one controller, each starting from the state that the previous one
// left. Moving or removing a step changes what the later ones must expect.
TEST_F(WalletControllerTest, WalksThroughEveryStateTransition) {
    const WalletIdentity account = _identityFromMnemonic(kPhrase);
    // Shared by the steps: the import overwrites what createPending returned, so the account
    // confirmed afterwards is the one of kPhrase.
    std::optional<WalletIdentity> pending;
    QSignalSpy changes(wallet.get(), &ChangeNotifier::changed);
    struct Step {
        const char* action;
        std::function<void()> run;
        State after;
        // The exact number of changed signals during this step alone. Accepting and sealing expect
        // none, while initialize, a real lock or unlock, and clear expect one each.
        int notifications;
        bool fileExists;
    };
    const std::vector<Step> steps = {
        {"initialize without a file", [&] { test::waitTask(wallet->initialize()); },
         State::NoAccount, 1, false},
        {"createPending", [&] { pending = test::waitTask(wallet->createPending()); },
         State::NoAccount, 0, false},
        {"importPrivateKeyPending",
         [&] { pending = test::waitTask(wallet->importPrivateKeyPending(kPhrase)); },
         State::NoAccount, 0, false},
        {"confirmRegistration", [&] { test::waitTask(wallet->confirmRegistration(*pending)); },
         State::Accepted, 0, false},
        {"lock without a password", [&] { wallet->lock(); }, State::Accepted, 0, false},
        {"protectWithPassword", [&] { test::waitTask(wallet->protectWithPassword(kPassword)); },
         State::Unlocked, 0, true},
        {"lock", [&] { wallet->lock(); }, State::Locked, 1, true},
        {"unlock with a wrong password",
         [&] { EXPECT_FALSE(test::waitTask(wallet->unlock(QStringLiteral("wrong password")))); },
         State::Locked, 0, true},
        {"revealMnemonic while locked",
         [&] { EXPECT_EQ(test::waitTask(wallet->revealMnemonic(kPassword)), kPhrase); },
         State::Locked, 0, true},
        {"unlock", [&] { EXPECT_TRUE(test::waitTask(wallet->unlock(kPassword))); }, State::Unlocked,
         1, true},
        {"revealMnemonic with a wrong password",
         [&] {
             // A wrong password gives an empty result instead of an exception, and the account
             // stays unlocked.
             EXPECT_EQ(test::waitTask(wallet->revealMnemonic(QStringLiteral("not the one"))),
                       std::nullopt);
         },
         State::Unlocked, 0, true},
        {"clear", [&] { test::waitTask(wallet->clear()); }, State::NoAccount, 1, false},
        {"unlock without an account",
         [&] { EXPECT_FALSE(test::waitTask(wallet->unlock(kPassword))); }, State::NoAccount, 0,
         false},
    };
    // Until initialize has run, the controller reports that it is loading.
    EXPECT_EQ(stateOf(*wallet), State::Loading);
    for (const Step& step : steps) {
        SCOPED_TRACE(step.action);
        // Drops the signals of earlier steps, so that the count below belongs to this step.
        changes.clear();
        step.run();
        EXPECT_STREQ(stateName(stateOf(*wallet)), stateName(step.after));
        EXPECT_EQ(changes.size(), step.notifications);
        EXPECT_EQ(QFile::exists(filePath()), step.fileExists);
    }
    // The import was given the phrase, not a key, and must have arrived at the same address as
    // deriving the identity directly. The copy in pending outlives clear.
    EXPECT_EQ(pending->address(), account.address());
}

// Opens the sealed record by hand with the primitives, which pins down the stored format: a change
// to a prefix, a parameter or the field order fails here, even if the wallet code could still read
// its own output.
TEST_F(WalletControllerTest, SealedRecordHoldsNoPlainSecretAndOpensWithThePasswordAlone) {
    const WalletIdentity account = _identityFromMnemonic(kPhrase);
    acceptAndProtect(account);
    EXPECT_EQ(wallet->identity(), account);
    EXPECT_EQ(wallet->vaultAddress(), account.address());

    const QByteArray file = fileBytes();
    // The key is hex text, so both its lower-case and its upper-case spelling must be absent.
    EXPECT_FALSE(file.contains(account.privateKey().toUtf8()));
    EXPECT_FALSE(file.contains(account.privateKey().toUpper().toUtf8()));
    EXPECT_FALSE(file.contains("legal"));
    EXPECT_FALSE(file.contains(kPassword.toUtf8()));
    const nlohmann::json record = recordJson(file);
    // The vault and the phrase box, and nothing else.
    EXPECT_EQ(record.size(), 2u);
    const QString vault = QString::fromStdString(record["private_vault"].get<std::string>());
    // The 14 characters of the prefix and the two characters {" come first, so the name of the
    // first field starts at 16. The order has to be checked in the text, because nlohmann::json
    // sorts keys when it parses.
    EXPECT_EQ(QString::fromUtf8(file).indexOf("private_vault"), 16); // written first

    // The vault opens with plain Argon2id + AES-GCM, independently of the wallet code.
    ASSERT_TRUE(vault.startsWith("vorn-vault-v1:"));
    // "vorn-vault-v1:" is 14 characters long as well; the rest is base64url with padding.
    const auto body = crypto::base64UrlDecodeStrictPadded(QStringView(vault).sliced(14));
    ASSERT_TRUE(body.has_value());
    EXPECT_TRUE(body->startsWith("{\"version\":1,\"address\":"));
    const nlohmann::json inner = nlohmann::json::parse(body->toStdString());
    EXPECT_EQ(inner["address"].get<std::string>(), account.address().toStdString());
    // A value that does not decode becomes empty and is then caught by the size checks below.
    auto bytes = [&](const char* key) {
        return crypto::base64UrlDecodeStrictPadded(QString::fromStdString(inner[key]))
            .value_or(QByteArray());
    };
    const QByteArray salt = bytes("salt");
    const QByteArray nonce = bytes("nonce");
    const QByteArray ciphertext = bytes("ciphertext");
    EXPECT_EQ(salt.size(), 16);
    EXPECT_EQ(nonce.size(), 12);
    // 64 bytes for the key as hex text and 16 for the GCM tag.
    EXPECT_EQ(ciphertext.size(), 80);
    QByteArray key(32, '\0');
    const QByteArray password = kPassword.toUtf8();
    // Two passes over 19456 KiB (19 MiB) with one lane, giving the 32 bytes of an AES-256 key.
    // Files already sealed depend on these numbers.
    ASSERT_EQ(argon2id_hash_raw(2, 19456, 1, password.data(), password.size(), salt.data(),
                                salt.size(), key.data(), key.size()),
              ARGON2_OK);
    // The address is bound in as associated data, so a ciphertext moved under another address
    // would not open. The plaintext is the key's hex text, not its 32 raw bytes.
    EXPECT_EQ(crypto::aesGcmOpen(key, nonce, ciphertext, account.address().toUtf8()),
              account.privateKey().toUtf8());

    // The phrase box opens under SHA-256 of its label and the key.
    const QByteArray box =
        crypto::base64UrlDecodeStrictPadded(QString::fromStdString(record["mnemonic_box"]))
            .value_or(QByteArray());
    // The box key comes from the private key and not from the password: opening the vault is what
    // makes the phrase readable.
    const QByteArray boxKey =
        crypto::sha256("tav-wallet-mnemonic-v1:" + account.privateKey().toUtf8());
    // The first 12 bytes of the box are the nonce and the rest is ciphertext with its tag. The
    // associated data is the label without the colon that the key derivation adds.
    EXPECT_EQ(crypto::aesGcmOpen(boxKey, box.left(12), box.mid(12), "tav-wallet-mnemonic-v1"),
              kPhrase.toUtf8());

    // At the next start the account is locked and the password alone opens it.
    auto next = restart();
    EXPECT_STREQ(stateName(stateOf(*next)), "Locked");
    // The box can be read while the wallet is locked, as it is still encrypted.
    EXPECT_EQ(next->mnemonicBox(), QString::fromStdString(record["mnemonic_box"]));
    EXPECT_TRUE(test::waitTask(next->unlock(kPassword)));
    EXPECT_EQ(next->identity(), account);
}

TEST_F(WalletControllerTest, PasswordLengthIsCountedInUtf16CodeUnits) {
    const WalletIdentity account = _identityFromTypedText(kRawKey);
    test::waitTask(wallet->initialize());
    test::waitTask(wallet->confirmRegistration(account));
    // Taken after initialize and confirmRegistration, so their own accesses do not count.
    const int accessesBefore = store->reads + store->writes;
    const QString tooShort = QStringLiteral("安全密码至少需要 8 位");
    const QString tooLong = QStringLiteral("安全密码不能超过 128 位");
    // The limits are 8 and 128 code units. An emoji takes two, so three of them make 6; the mixed
    // password has 65 + 64 = 129, one too many.
    const std::pair<QString, QString> refused[] = {
        {QString(7, u'a'), tooShort},
        {QString(129, u'a'), tooLong},
        {QStringLiteral("😀😀😀"), tooShort}, // 6 code units
        {QString(65, QChar(u'密')).append(QString(64, u'a')), tooLong},
        {QStringLiteral("😀").repeated(65), tooLong}, // 65 characters, 130 code units
    };
    for (const auto& [password, message] : refused) {
        EXPECT_EQ(errorOf([&] { test::waitTask(wallet->protectWithPassword(password)); }), message);
    }
    EXPECT_EQ(store->reads + store->writes, accessesBefore) << "refused before any file access";

    // The edges that must pass: 8 letters, 4 emoji (8 code units) and 64 emoji (128). Each round
    // seals again over the record of the round before, which is allowed while the account is held.
    for (const QString& password :
         {QString(8, u'a'), QStringLiteral("😀").repeated(4), QStringLiteral("😀").repeated(64)}) {
        test::waitTask(wallet->protectWithPassword(password));
        EXPECT_TRUE(test::waitTask(wallet->unlock(password)));
    }
    // An account imported from a raw key has no phrase box.
    EXPECT_FALSE(recordJson(fileBytes()).contains("mnemonic_box"));
    EXPECT_EQ(wallet->mnemonicBox(), std::nullopt);

    // Once locked there is no key in memory to seal, so a new password is refused even though it
    // is long enough.
    wallet->lock();
    EXPECT_EQ(errorOf([&] { test::waitTask(wallet->protectWithPassword(kPassword)); }),
              QStringLiteral("钱包尚未解锁"));
}

// Sealing can fail while writing, when the written text is read back, or when the new vault is
// opened as a check. Each failure is tried with and without an earlier file, since undoing means
// restoring a file in one case and leaving none in the other.
TEST_F(WalletControllerTest, FailedProtectionLeavesThePreviousFileExactly) {
    const WalletIdentity previousAccount = _identityFromTypedText(kRawKey);
    const WalletIdentity account = _identityFromMnemonic(kPhrase);
    struct Case {
        const char* fault;
        bool previousFile;
        QString message;
    };
    const Case cases[] = {
        {"write", false, QStringLiteral("磁盘已满")},
        {"write", true, QStringLiteral("磁盘已满")},
        {"read-back", false, QStringLiteral("安全密码保存失败")},
        {"read-back", true, QStringLiteral("安全密码保存失败")},
        {"reopen", false, QStringLiteral("安全密码验证失败")},
        {"reopen", true, QStringLiteral("安全密码验证失败")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.fault) + (c.previousFile ? " over a file" : " without file"));
        // Removes what the previous case left, so each one starts from a known file or from none.
        QFile::remove(filePath());
        if (c.previousFile) {
            // An earlier account sealed on this computer.
            WalletController earlier(std::make_shared<DesktopWalletKeyStore>(root.path()));
            test::waitTask(earlier.initialize());
            test::waitTask(earlier.confirmRegistration(previousAccount));
            test::waitTask(earlier.protectWithPassword(QStringLiteral("earlier password")));
        }
        // "<missing>" when there is no earlier file, which then has to hold after the failure as
        // well.
        const QByteArray before = fileBytes();

        // A new store starts with writes at 0, which the altered read-back relies on to spare the
        // reads before the first write.
        store = std::make_shared<FaultyStore>(root.path());
        wallet = std::make_unique<WalletController>(store);
        test::waitTask(wallet->initialize());
        // Over an earlier file the controller starts locked; confirming another account replaces
        // that in memory and leaves the file as it is.
        test::waitTask(wallet->confirmRegistration(account));
        wallet->setCryptoWorker([&](CryptoTask task, CryptoParams parameters) {
            // Comparing the function pointer singles out the check. Sealing itself still runs for
            // real, so the failure comes after a proper record was written.
            if (std::string(c.fault) == "reopen" && task == &_decryptVault) {
                // A worker that answers with another key than the one sealed.
                return QtConcurrent::run([] { return QString(64, u'1'); });
            }
            return QtConcurrent::run(task, parameters);
        });
        // Armed only now, so that initialize and confirmRegistration run without faults.
        store->failNextWrite = std::string(c.fault) == "write";
        store->alterNextReadBack = std::string(c.fault) == "read-back";

        EXPECT_EQ(errorOf([&] { test::waitTask(wallet->protectWithPassword(kPassword)); }),
                  c.message);
        EXPECT_EQ(fileBytes(), before);
        EXPECT_FALSE(QFile::exists(filePath() + ".pending"));
        // The account is still held, so the user can try another password without registering
        // again.
        EXPECT_STREQ(stateName(stateOf(*wallet)), "Accepted");
        EXPECT_EQ(wallet->vault(), std::nullopt);
    }
}

TEST_F(WalletControllerTest, OlderFilesAreReadAndNeverKeepAPlainSecret) {
    const WalletIdentity account = _identityFromMnemonic(kPhrase);
    // Sealed once and used by several cases; a converted file must carry this same vault
    // unchanged.
    const QString vault = _encryptVault({{"privateKey", account.privateKey()},
                                         {"address", account.address()},
                                         {"password", kPassword}});
    // ordered_json keeps the fields in the order in which they are added here.
    auto appWallet = [&](const QString& key, const QString& vaultText) {
        nlohmann::ordered_json json;
        json["private_key"] = key.toStdString();
        json["mnemonic"] = kPhrase.toStdString();
        json["private_vault"] = vaultText.toStdString();
        return QStringLiteral("vorn-app-wallet-v2:") + QString::fromStdString(json.dump());
    };
    const WalletIdentity other = _identityFromTypedText(kRawKey);
    struct Case {
        const char* name;
        QString file;
        State state;
        bool rewritten;                        // converted to the sealed format at start
        std::optional<QString> unlockedPhrase; // after unlock or as held
    };
    // At start no password is known, so a plain key can be matched to the vault only by address.
    // The spelling of the key does not matter, but a key of another account makes the whole record
    // unusable.
    const Case cases[] = {
        {"sealed key beside its plain key", appWallet(account.privateKey(), vault), State::Locked,
         true, kPhrase},
        {"plain key in upper case beside its vault",
         appWallet(account.privateKey().toUpper(), vault), State::Locked, true, kPhrase},
        {"plain key that is not the sealed one", appWallet(other.privateKey(), vault),
         State::Unusable, false, std::nullopt},
        {"bare vault", vault, State::Locked, false, std::nullopt},
        {"plain phrase", QStringLiteral("vorn-mnemonic-v1:") + kPhrase, State::Accepted, false,
         kPhrase},
        {"plain key", account.privateKey(), State::Accepted, false, std::nullopt},
        {"plain key with a line break", account.privateKey() + QStringLiteral("\n"),
         State::Accepted, false, std::nullopt},
        {"unreadable text", QStringLiteral("not a wallet"), State::Unusable, false, std::nullopt},
        {"sealed record with a damaged vault",
         QStringLiteral("tav-wallet-v3:{\"private_vault\":\"vorn-vault-v1:AAAA\"}"),
         State::Unusable, false, std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        putFile(c.file);
        auto controller = restart();
        EXPECT_STREQ(stateName(stateOf(*controller)), stateName(c.state));
        const QByteArray file = fileBytes();
        if (c.rewritten) {
            EXPECT_TRUE(file.startsWith("tav-wallet-v3:"));
            // The file is lowered first because one case stores the key in upper case.
            EXPECT_FALSE(file.toLower().contains(account.privateKey().toUtf8()));
            EXPECT_FALSE(file.contains("legal"));
            // The conversion has no password and therefore cannot seal again; it takes the
            // existing vault over as it is.
            EXPECT_EQ(QString::fromStdString(recordJson(file)["private_vault"]), vault);
        } else {
            EXPECT_EQ(file, c.file.toUtf8()) << "only the two-part record is rewritten at start";
        }
        // A converted or bare vault must still tell a wrong password from the right one. The
        // unlock also provides the identity that is checked next.
        if (c.state == State::Locked) {
            EXPECT_FALSE(test::waitTask(controller->unlock(QStringLiteral("wrong password"))));
            EXPECT_TRUE(test::waitTask(controller->unlock(kPassword)));
        }
        if (c.state != State::NoAccount && c.state != State::Unusable) {
            ASSERT_TRUE(controller->identity().has_value());
            EXPECT_EQ(controller->identity()->address(), account.address());
            // Empty for a bare vault and for a plain key, since neither carries a phrase.
            EXPECT_EQ(controller->identity()->mnemonic(), c.unlockedPhrase);
        }
        if (c.state == State::Accepted) {
            // The password step turns an old unsealed file into the sealed format.
            test::waitTask(controller->protectWithPassword(kPassword));
            EXPECT_TRUE(fileBytes().startsWith("tav-wallet-v3:"));
            EXPECT_FALSE(fileBytes().contains(account.privateKey().toUtf8()));
            EXPECT_FALSE(fileBytes().contains("legal"));
        }
    }
}

// The vault stays intact in each case, so the password itself is right and only the phrase box
// stands in the way. Such a wallet stays locked instead of opening without its phrase.
TEST_F(WalletControllerTest, DamagedPhraseBoxMakesEveryUnlockFail) {
    const WalletIdentity account = _identityFromMnemonic(kPhrase);
    acceptAndProtect(account);
    const QByteArray sealed = fileBytes();
    const nlohmann::json record = recordJson(sealed);
    const QByteArray box =
        crypto::base64UrlDecodeStrictPadded(QString::fromStdString(record["mnemonic_box"]))
            .value_or(QByteArray());
    QByteArray flipped = box;
    // Byte 20 lies behind the 12-byte nonce, in the ciphertext, so one flipped bit makes the GCM
    // tag fail. The second damage keeps 28 bytes, which is a nonce and the length of a tag with no
    // room for a phrase.
    flipped[20] = static_cast<char>(flipped[20] ^ 0x01);
    const QByteArray damages[] = {flipped, box.left(28), QByteArray("not base64 !")};
    for (const QByteArray& damaged : damages) {
        nlohmann::ordered_json altered;
        altered["private_vault"] = record["private_vault"];
        // This one goes in as it stands; encoding it would turn it into valid base64.
        altered["mnemonic_box"] = damaged == "not base64 !"
                                      ? std::string("not base64 !")
                                      : crypto::base64UrlEncodePadded(damaged).toStdString();
        putFile(QStringLiteral("tav-wallet-v3:") + QString::fromStdString(altered.dump()));
        auto controller = restart();
        EXPECT_FALSE(test::waitTask(controller->unlock(kPassword)));
        // A second try must fail as well: the first may not leave anything behind that lets the
        // next one skip the box.
        EXPECT_FALSE(test::waitTask(controller->unlock(kPassword)));
        EXPECT_STREQ(stateName(stateOf(*controller)), "Locked");
        EXPECT_EQ(test::waitTask(controller->revealMnemonic(kPassword)), std::nullopt);
    }
    // The same short box opened directly, with the right key, to see the message that unlock turns
    // into false.
    EXPECT_EQ(errorOf([&] {
                  _openMnemonicBox(account.privateKey(),
                                   crypto::base64UrlEncodePadded(box.left(28)));
              }),
              QStringLiteral("助记词记录无效"));
}

TEST_F(WalletControllerTest, VaultDecodingNamesWhatIsWrong) {
    // Wraps JSON text as a vault, so a case can be wrong in its content while its prefix and
    // encoding are right.
    auto vaultOf = [](const char* json) {
        return QStringLiteral("vorn-vault-v1:") + crypto::base64UrlEncodePadded(json);
    };
    // The checks run from the outside in: prefix and encoding, then version, then address. Version
    // 2 with the bad address "0x" is therefore reported as a version error. JSON that is not an
    // object counts as an unsupported version, and a missing address as an invalid one.
    const std::pair<QString, QString> cases[] = {
        {QStringLiteral("vorn-vault-v2:e30="), QStringLiteral("钱包格式错误")},
        {QStringLiteral("vorn-vault-v1:***"), QStringLiteral("钱包格式错误")},
        {vaultOf("[1]"), QStringLiteral("钱包版本不受支持")},
        {vaultOf("{\"version\":2,\"address\":\"0x\"}"), QStringLiteral("钱包版本不受支持")},
        {vaultOf("{\"version\":1,\"address\":\"0x12\"}"), QStringLiteral("钱包地址无效")},
        {vaultOf("{\"version\":1}"), QStringLiteral("钱包地址无效")},
    };
    for (const auto& [text, message] : cases) {
        SCOPED_TRACE(text.toStdString());
        EXPECT_EQ(errorOf([&] { _vaultAddress(text); }), message);
    }
}

TEST_F(WalletControllerTest, TasksFallBackToTheCallingThreadWhenTheWorkerFails) {
    const WalletIdentity account = _identityFromTypedText(kRawKey);
    acceptAndProtect(account);
    wallet->lock();

    // A worker that never answers: after the limit the task runs here instead, and the
    // worker's late answer changes nothing.
    QFutureInterface<QString> stuck;
    // Started but not finished, so whoever waits on this future gets no answer until the test
    // supplies one.
    stuck.reportStarted();
    wallet->setCryptoTimeout(std::chrono::milliseconds(50));
    wallet->setCryptoWorker([&](CryptoTask, CryptoParams) { return stuck.future(); });
    EXPECT_TRUE(test::waitTask(wallet->unlock(kPassword), 20000));
    EXPECT_EQ(wallet->identity(), account);
    // The late answer is a different key; if it were still used, the identity would change.
    stuck.reportResult(QString(64, u'2'));
    stuck.reportFinished();
    // Gives the late result time to be delivered before the identity is checked again.
    test::spin(20);
    EXPECT_EQ(wallet->identity(), account);

    // A worker that fails, and one that cannot even start.
    wallet->setCryptoTimeout(std::chrono::seconds(3));
    // The first worker fails through the future it returned, the second throws before there is a
    // future. Both have to lead to the same fallback.
    const std::function<QFuture<QString>(CryptoTask, CryptoParams)> broken[] = {
        [](CryptoTask, CryptoParams) {
            return QtConcurrent::run([]() -> QString { throw StateError("worker lost"); });
        },
        [](CryptoTask, CryptoParams) -> QFuture<QString> { throw std::runtime_error("no thread"); },
    };
    for (const auto& worker : broken) {
        // Locks again so that each worker meets an unlock that has to open the vault.
        wallet->lock();
        wallet->setCryptoWorker(worker);
        // A lost worker must not be mistaken for a wrong password or for a right one: the fallback
        // has to give the true answer both ways.
        EXPECT_FALSE(test::waitTask(wallet->unlock(QStringLiteral("wrong password"))));
        EXPECT_TRUE(test::waitTask(wallet->unlock(kPassword)));
        EXPECT_EQ(wallet->identity(), account);
    }
}

TEST_F(WalletControllerTest, ClearKeepsTheAccountWhenTheFileCannotBeDeleted) {
    acceptAndProtect(_identityFromTypedText(kRawKey));
    wallet->lock();
    QSignalSpy changes(wallet.get(), &ChangeNotifier::changed);
    // The failed removal does not come out of clear as an exception, since waitTask would pass it
    // on and fail the test.
    store->failRemove = true;
    test::waitTask(wallet->clear());
    // Listeners are told once even though the account stayed.
    EXPECT_EQ(changes.size(), 1);
    EXPECT_STREQ(stateName(stateOf(*wallet)), "Locked");
    EXPECT_TRUE(QFile::exists(filePath()));

    store->failRemove = false;
    test::waitTask(wallet->clear());
    // The spy is not cleared in between, so this is one signal for each call of clear.
    EXPECT_EQ(changes.size(), 2);
    EXPECT_STREQ(stateName(stateOf(*wallet)), "NoAccount");
    EXPECT_FALSE(QFile::exists(filePath()));
}

TEST_F(WalletControllerTest, ConversionThatCannotBeWrittenStillStartsLocked) {
    const WalletIdentity account = _identityFromMnemonic(kPhrase);
    nlohmann::ordered_json json;
    json["private_key"] = account.privateKey().toStdString();
    json["mnemonic"] = kPhrase.toStdString();
    json["private_vault"] = _encryptVault({{"privateKey", account.privateKey()},
                                           {"address", account.address()},
                                           {"password", kPassword}})
                                .toStdString();
    const QString oldFile =
        QStringLiteral("vorn-app-wallet-v2:") + QString::fromStdString(json.dump());
    putFile(oldFile);
    // Set before initialize, because the conversion to the sealed format happens there. Its
    // failure must not stop the start.
    store->refuseWrites = true;
    test::waitTask(wallet->initialize());
    EXPECT_STREQ(stateName(stateOf(*wallet)), "Locked");
    EXPECT_EQ(fileBytes(), oldFile.toUtf8()) << "converted again at the next start";
    EXPECT_TRUE(test::waitTask(wallet->unlock(kPassword)));
    EXPECT_EQ(wallet->identity(), account);
    // The phrase is available after unlocking although the sealed record never reached the file.
    EXPECT_EQ(wallet->identity()->mnemonic(), kPhrase);
}

TEST_F(WalletControllerTest, AnOperationOutlivingTheControllerTouchesNothing) {
    acceptAndProtect(_identityFromTypedText(kRawKey));
    wallet->lock();
    QFutureInterface<QString> stuck;
    stuck.reportStarted();
    // Long enough that the fallback on the calling thread does not step in: the unlock has to be
    // still waiting for the worker when the controller goes.
    wallet->setCryptoTimeout(std::chrono::minutes(1));
    wallet->setCryptoWorker([&](CryptoTask, CryptoParams) { return stuck.future(); });
    // Empty means that the coroutine has not finished, which differs from an unlock that returned
    // false.
    std::optional<bool> unlocked;
    // The lambda must outlive its coroutine, which refers to its captures.
    auto unlockAndRecord = [&]() -> QCoro::Task<void> {
        auto unlocking = wallet->unlock(kPassword);
        unlocked = co_await std::move(unlocking);
    };
    // A QCoro task starts when it is called, so this runs up to the wait for the worker. Keeping
    // the task in a variable keeps the running operation.
    auto waiting = unlockAndRecord();
    wallet.reset();
    stuck.reportResult(QString(64, u'2'));
    stuck.reportFinished();
    test::spin(50);
    // An empty optional is not equal to false, so this also shows that the operation came to its
    // end.
    EXPECT_EQ(unlocked, false);
}

// A record this version cannot use may be someone's only copy of a key: neither a new nor an
// imported account replaces it, and setting it aside keeps every byte.
TEST_F(WalletControllerTest, AnUnusableRecordSurvivesCreateAndImportUntilSetAside) {
    const QString unrecognised = QStringLiteral("账号文件无法识别，请先移走它：") + filePath();
    struct Case {
        const char* name;
        QByteArray bytes;
        // The store refuses the read although the file is there, so the message gives the cause of
        // the refusal.
        bool readRefused;
        QString message;
    };
    // The length 8 is given for the second case because its bytes contain a zero, at which a plain
    // C string would end.
    const Case cases[] = {
        {"a later format", "tav-wallet-v9:{\"vault\":\"from a later version\"}", false,
         unrecognised},
        {"bytes that are not text", QByteArray("\xff\xfe\x00\x01 key", 8), false, unrecognised},
        {"a cut-off sealed record", "tav-wallet-v3:{\"private_vault\":", false, unrecognised},
        {"a file that cannot be read", "vorn-mnemonic-v1:whatever", true,
         QStringLiteral("无法读取账号文件：权限不足")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Also takes away the file set aside by the previous case. removeRecursively succeeds when
        // the directory does not exist, as at the first case.
        ASSERT_TRUE(QDir(root.filePath(QStringLiteral("wallet"))).removeRecursively());
        putBytes(c.bytes);
        store = std::make_shared<FaultyStore>(root.path());
        store->refuseReads = c.readRefused;
        wallet = std::make_unique<WalletController>(store);
        test::waitTask(wallet->initialize());
        EXPECT_STREQ(stateName(stateOf(*wallet)), "Unusable");
        ASSERT_TRUE(wallet->unusableRecord().has_value());
        EXPECT_EQ(wallet->unusableRecord()->location, filePath());
        EXPECT_EQ(wallet->unusableRecord()->message(), c.message);

        // Preparing an account still works beside an unusable record; it is accepting one that is
        // refused.
        const WalletIdentity created = test::waitTask(wallet->createPending());
        const WalletIdentity imported = test::waitTask(wallet->importPrivateKeyPending(kPhrase));
        for (const WalletIdentity& account : {created, imported}) {
            EXPECT_EQ(errorOf([&] { test::waitTask(wallet->confirmRegistration(account)); }),
                      c.message);
            // After the refused registration no account is held, yet the message still names the
            // file that has to be moved.
            EXPECT_EQ(errorOf([&] { test::waitTask(wallet->protectWithPassword(kPassword)); }),
                      c.message);
        }
        EXPECT_STREQ(stateName(stateOf(*wallet)), "Unusable");
        EXPECT_EQ(fileBytes(), c.bytes);

        // Set aside beside itself, byte for byte; then an account can take the place.
        store->refuseReads = false;
        // Created only now, so it counts the signal of setting aside and none from initialize.
        QSignalSpy changes(wallet.get(), &ChangeNotifier::changed);
        const QString movedTo = test::waitTask(wallet->setAsideUnusableRecord());
        EXPECT_EQ(changes.size(), 1);
        // Only the start of the name is fixed; what follows the hyphen is left open.
        EXPECT_TRUE(QFileInfo(movedTo).fileName().startsWith("identity.v2.unreadable-"))
            << movedTo.toStdString();
        EXPECT_EQ(QFileInfo(movedTo).dir(), QFileInfo(filePath()).dir());
        EXPECT_EQ(bytesOf(movedTo), c.bytes);
        EXPECT_STREQ(stateName(stateOf(*wallet)), "NoAccount");
        // The account prepared before the move can still be used, so the user does not have to
        // import again.
        test::waitTask(wallet->confirmRegistration(imported));
        test::waitTask(wallet->protectWithPassword(kPassword));
        EXPECT_TRUE(fileBytes().startsWith("tav-wallet-v3:"));
        // Sealing the new account must leave the moved file alone.
        EXPECT_EQ(bytesOf(movedTo), c.bytes);
    }
    // Nothing is left to set aside.
    EXPECT_EQ(errorOf([&] { test::waitTask(wallet->setAsideUnusableRecord()); }),
              QStringLiteral("没有需要移走的账号文件"));
}

// Another program may write the file after this one looked: sealing does not replace what
// it cannot understand.
TEST_F(WalletControllerTest, SealingRefusesToReplaceAFileThatAppearedMeanwhile) {
    test::waitTask(wallet->initialize());
    test::waitTask(wallet->confirmRegistration(_identityFromMnemonic(kPhrase)));
    // Placed after initialize, which found no file; sealing therefore has to look again just
    // before it writes.
    putBytes("written meanwhile by another program");
    EXPECT_EQ(errorOf([&] { test::waitTask(wallet->protectWithPassword(kPassword)); }),
              QStringLiteral("账号文件无法识别，请先移走它：") + filePath());
    EXPECT_EQ(fileBytes(), "written meanwhile by another program");
    // The account stays in memory, so sealing can be repeated once the file has been moved.
    EXPECT_STREQ(stateName(stateOf(*wallet)), "Accepted");
}

// A sealing whose check fails after the controller was destroyed still puts the previous
// file back, and touches nothing of the controller on the way.
TEST_F(WalletControllerTest, AFailedSealingOutlivingTheControllerRestoresTheFile) {
    acceptAndProtect(_identityFromTypedText(kRawKey), QStringLiteral("earlier password"));
    const QByteArray before = fileBytes();
    // A second controller on the same store takes over from the first. It finds the earlier
    // account's file and then accepts a different one, so there is a file to lose.
    wallet = std::make_unique<WalletController>(store);
    test::waitTask(wallet->initialize());
    test::waitTask(wallet->confirmRegistration(_identityFromMnemonic(kPhrase)));
    QFutureInterface<QString> stuck;
    stuck.reportStarted();
    // Set when the check reaches the worker, which happens after the new record was written.
    bool checking = false;
    wallet->setCryptoTimeout(std::chrono::minutes(1));
    wallet->setCryptoWorker([&](CryptoTask task, CryptoParams parameters) {
        // Only the check is held back; the encryption runs for real.
        if (task == &_decryptVault) {
            checking = true;
            return stuck.future();
        }
        return QtConcurrent::run(task, parameters);
    });
    // Stays empty until the coroutine ends, so the wait below can tell "not finished" from
    // "finished without an error".
    std::optional<QString> error;
    // The lambda must outlive its coroutine, which refers to its captures.
    auto protectAndRecord = [&]() -> QCoro::Task<void> {
        try {
            auto sealing = wallet->protectWithPassword(kPassword);
            co_await std::move(sealing);
            error = QStringLiteral("<no error>");
        } catch (const AppError& failure) {
            error = failure.message();
        }
    };
    auto waiting = protectAndRecord();
    ASSERT_TRUE(test::waitUntil([&] { return checking; }));
    EXPECT_NE(fileBytes(), before) << "the new record is written before it is checked";
    // Destroys the controller while the sealing is suspended on the check. The locals that the
    // worker lambda refers to live on until the test ends.
    wallet.reset();
    // The check opens the vault to another key than the one sealed.
    stuck.reportResult(QString(64, u'1'));
    stuck.reportFinished();
    ASSERT_TRUE(test::waitUntil([&] { return error.has_value(); }));
    EXPECT_EQ(error, QStringLiteral("安全密码验证失败"));
    // The earlier account's record is back byte for byte, even though no controller exists any
    // more.
    EXPECT_EQ(fileBytes(), before);
}
