// The onboarding screen against a real development node, with a real wallet in a temporary
// support directory.

#include "common/desktop_mnemonic_dialog.hpp"
#include "data/desktop_wallet_key_store.hpp"
#include "data/vorn_api.hpp"
#include "data/wallet.hpp"
#include "features/onboarding/account_registrar.hpp"
#include "features/onboarding/registration_captcha_internal.hpp"
#include "screens/desktop_onboarding_screen.hpp"
#include "support/async_test.hpp"
#include "support/devnode_fixture.hpp"
#include "support/screenshot.hpp"
#include "support/widget_wait.hpp"

#include <QApplication>
#include <QClipboard>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QSignalSpy>
#include <QSlider>
#include <QTemporaryDir>
#include <QTest>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

using namespace tav;

namespace {

const QString kPassword = QStringLiteral("correct horse 7");

// Registers for real through the node client and counts what the screen asks for.
class CountingRegistrar : public AccountRegistrar {
public:
    explicit CountingRegistrar(VornApiClient& api) : _inner(api) {}

    QCoro::Task<RegistrationCaptcha> registrationCaptcha() override {
        // Counted before forwarding, so a request the node refuses is counted as well.
        ++captchas;
        return _inner.registrationCaptcha();
    }
    QCoro::Task<std::optional<WalletRegistrationResult>>
    registerAccount(WalletIdentity identity, QString token, qint64 position) override {
        // Counts attempts, not accounts: a registration the node turns down still raises it, which
        // is how a test tells a refusal by the node from a request that was never sent.
        ++registrations;
        return _inner.registerAccount(std::move(identity), std::move(token), position);
    }
    std::optional<QString> currentError() const override { return _inner.currentError(); }

    int captchas = 0;
    int registrations = 0;

private:
    NodeAccountRegistrar _inner;
};

// Builds the chain a screen needs, from the node client through the counting registrar and the
// wallet to the screen, fresh for each test. The helpers walk the dialogs in the order the user
// meets them: puzzle, backup notice, password. They find widgets by object name, so renaming one
// in the screen breaks them at run time, not at compile time.
class OnboardingScreenTest : public test::DevnodeTest {
protected:
    void SetUp() override {
        DevnodeTest::SetUp();
        api = std::make_unique<VornApiClient>(node().baseUrl());
        registrar = std::make_unique<CountingRegistrar>(*api);
        wallet = std::make_unique<WalletController>(
            std::make_shared<DesktopWalletKeyStore>(support.path()));
        // The wallet is initialized before the screen is built on it, so the screen never sees a
        // wallet that is still loading.
        test::waitTask(wallet->initialize());
        screen = std::make_unique<DesktopOnboardingScreen>(*wallet, *registrar);
        screen->resize(1200, 760);
        screen->show();
    }

    // Takes things down in the reverse of their construction. The screen was given references to
    // the wallet and the registrar, and the registrar one to the client, so each must go before
    // what it refers to. The short spin lets work the screen left in the event loop run while the
    // wallet still exists.
    void TearDown() override {
        screen.reset();
        test::spin(20);
        wallet.reset();
        registrar.reset();
        api.reset();
        DevnodeTest::TearDown();
    }

    // Null when no child has both this name and this type, so a widget that is not a QPushButton
    // needs its type spelled out.
    template <typename T = QPushButton> T* child(const char* name) {
        return screen->findChild<T*>(name);
    }

    // Reads the record straight from disk, past the wallet, so tests see what was really written.
    // A missing file and an empty one both give an empty string.
    QString walletRecord() const {
        QFile file(support.filePath(QStringLiteral("wallet/identity.v2")));
        return file.open(QIODevice::ReadOnly) ? QString::fromUtf8(file.readAll()) : QString();
    }

    // Null if the puzzle does not show up in time or is of another class; the callers check for
    // that.
    RegistrationCaptchaDialog* waitForPuzzle() {
        return qobject_cast<RegistrationCaptchaDialog*>(
            test::waitForVisible<QDialog>(screen.get(), "registration-captcha"));
    }

    // Slides the open puzzle onto its gap and confirms.
    void solvePuzzle(RegistrationCaptchaDialog* puzzle) {
        // A fatal assertion leaves just this helper, not the test that called it. The test goes on
        // and stops at its own next check.
        ASSERT_NE(puzzle, nullptr);
        // The answer comes from the captcha the dialog holds. The slider takes whole numbers, so
        // the fraction of the target is cut off: 123.7 would become 123.
        puzzle->findChild<QSlider*>("captcha-slider")->setValue(int(puzzle->captcha().target()));
        puzzle->findChild<QPushButton*>("captcha-verify")->click();
    }

    // After the puzzle: the backup notice (its title checked), then the password dialog,
    // which is given matching passwords. Returns the password dialog.
    QDialog* passBackupNotice(const QString& expectedTitle) {
        QDialog* backup = test::waitForVisible<QDialog>(screen.get(), "backup-dialog");
        EXPECT_NE(backup, nullptr);
        // ASSERT macros cannot be used in a function that returns a value, so a missing dialog is
        // reported by EXPECT and handed on as null for the caller to assert on.
        if (!backup) {
            return nullptr;
        }
        EXPECT_EQ(backup->findChild<QLabel*>("backup-title")->text(), expectedTitle);
        // Nothing is on disk before a password seals the key.
        EXPECT_TRUE(walletRecord().isEmpty());
        // Escape rejects a plain QDialog. This one has to stay open, since the account behind it
        // is not sealed yet.
        QTest::keyClick(backup, Qt::Key_Escape);
        test::spin(20);
        EXPECT_TRUE(backup->isVisible()); // only its button closes it
        test::saveScreenshot(backup, "onboarding-backup-dialog");
        backup->findChild<QPushButton*>("backup-continue")->click();
        return test::waitForVisible<QDialog>(screen.get(), "wallet-password-dialog");
    }

    // Returns as soon as the button is pressed. Sealing goes on in the event loop, so callers wait
    // for the error text or for the screen to stop being busy.
    void enterPasswords(QDialog* dialog, const QString& first, const QString& second) {
        auto* password = dialog->findChild<QLineEdit*>("wallet-password-field");
        auto* repeat = dialog->findChild<QLineEdit*>("wallet-password-repeat");
        password->setText(first);
        repeat->setText(second);
        dialog->findChild<QPushButton*>("wallet-password-submit")->click();
    }

    QTemporaryDir support;
    std::unique_ptr<VornApiClient> api;
    std::unique_ptr<CountingRegistrar> registrar;
    std::unique_ptr<WalletController> wallet;
    std::unique_ptr<DesktopOnboardingScreen> screen;
};

} // namespace

TEST_F(OnboardingScreenTest, CreatePressedTwiceStartsOneSequenceAndAClosedPuzzleLeavesTheCardIdle) {
    test::spin(30);
    test::saveScreenshot(screen.get(), "onboarding-create");
    auto* create = child("onboarding-create");
    EXPECT_EQ(create->text(), "创建新账号");
    QTest::mouseClick(create, Qt::LeftButton);
    // Comes before the first sequence has got as far as its puzzle. The counts below, one captcha
    // and one dialog, show that it started nothing.
    QTest::mouseClick(create, Qt::LeftButton);
    EXPECT_FALSE(create->isEnabled());
    EXPECT_EQ(create->text(), "正在创建…");
    EXPECT_FALSE(child("onboarding-import-mode")->isEnabled());

    RegistrationCaptchaDialog* puzzle = waitForPuzzle();
    ASSERT_NE(puzzle, nullptr);
    // Gives a wrongly started second sequence time to reach the registrar; without the pause the
    // counts of 1 would prove little.
    test::spin(300);
    EXPECT_EQ(registrar->captchas, 1);
    EXPECT_EQ(screen->findChildren<QDialog*>("registration-captcha").size(), 1);
    test::saveScreenshot(puzzle, "onboarding-puzzle");

    puzzle->findChild<QPushButton*>("captcha-cancel")->click();
    // Cancelling is not an error: the card returns to its first state without a message, and no
    // registration was tried.
    ASSERT_TRUE(test::waitUntil([&] { return !screen->busy(); }));
    EXPECT_TRUE(create->isEnabled());
    EXPECT_EQ(create->text(), "创建新账号");
    EXPECT_FALSE(screen->message().has_value());
    EXPECT_TRUE(child<QLabel>("onboarding-create-error")->isHidden());
    EXPECT_EQ(registrar->registrations, 0);
    EXPECT_FALSE(wallet->identity().has_value());
    EXPECT_TRUE(walletRecord().isEmpty());
}

TEST_F(OnboardingScreenTest, ImportOfAnythingButAPhraseOrKeyIsRefusedBeforeThePuzzle) {
    child("onboarding-import-mode")->click();
    ASSERT_TRUE(screen->importMode());
    auto* field = child<QPlainTextEdit>("onboarding-import-field");
    ASSERT_TRUE(field->isVisible());
    EXPECT_FALSE(child<QWidget>("onboarding-create-card")->isVisible());

    QTest::keyClicks(field, "hello world");
    child("onboarding-import")->click();
    // Time for a puzzle to open by mistake, so that the zero captchas below mean the text was
    // refused locally.
    test::spin(100);
    EXPECT_EQ(screen->message(), "请输入 12 个单词的助记词");
    EXPECT_EQ(child<QLabel>("onboarding-import-error")->text(), "请输入 12 个单词的助记词");
    EXPECT_TRUE(child<QLabel>("onboarding-import-error")->isVisible());
    EXPECT_EQ(registrar->captchas, 0);
    EXPECT_EQ(screen->findChild<QDialog*>("registration-captcha"), nullptr);
    EXPECT_TRUE(child("onboarding-import")->isEnabled());
    EXPECT_EQ(child("onboarding-import")->text(), "导入并登录");

    // Paste replaces the whole text with the trimmed clipboard; an empty clipboard does
    // nothing.
    QApplication::clipboard()->setText(QStringLiteral("  0xabc \n"));
    child("onboarding-paste")->click();
    EXPECT_EQ(field->toPlainText(), "0xabc");
    // With the cursor at the end, typing goes on after the pasted text.
    EXPECT_TRUE(field->textCursor().atEnd());
    // Spaces alone are empty once trimmed, so the field must keep the earlier "0xabc".
    QApplication::clipboard()->setText(QStringLiteral("   "));
    child("onboarding-paste")->click();
    EXPECT_EQ(field->toPlainText(), "0xabc");
    test::spin(30);
    test::saveScreenshot(screen.get(), "onboarding-import");

    // A short window scrolls the card instead of squeezing it.
    auto* scroll = screen->findChild<QScrollArea*>();
    ASSERT_NE(scroll, nullptr);
    // At the fixture's height of 760 the card fits and there is nothing to scroll. At 420 the
    // range must grow above zero while the text field still has room for six lines.
    EXPECT_EQ(scroll->verticalScrollBar()->maximum(), 0);
    screen->resize(1000, 420);
    test::spin(30);
    EXPECT_GT(scroll->verticalScrollBar()->maximum(), 0);
    EXPECT_GE(field->height(), 6 * field->fontMetrics().lineSpacing());

    // The message belongs to the screen, not to a card.
    child("onboarding-back")->click();
    EXPECT_FALSE(screen->importMode());
    EXPECT_EQ(child<QLabel>("onboarding-create-error")->text(), "请输入 12 个单词的助记词");
    EXPECT_TRUE(child<QLabel>("onboarding-create-error")->isVisible());
}

TEST_F(OnboardingScreenTest, RefusalsOfTheNodeShowTheNodesMessage) {
    // No puzzle to be had: the card says why, and no dialog opens.
    ASSERT_EQ(http()
                  .post("/admin/faults", {{"path_prefix", "/v1/registration/captcha"},
                                          {"status", 503},
                                          {"body", {{"error", {{"message", "节点维护中"}}}}}})
                  .status,
              200);
    child("onboarding-create")->click();
    // The injected 503 ends the sequence before a dialog opens. It is used up by this one request,
    // so the second attempt below gets its puzzle without the fault being removed.
    ASSERT_TRUE(test::waitUntil([&] { return !screen->busy(); }));
    EXPECT_EQ(screen->message(), "节点维护中");
    EXPECT_EQ(screen->findChild<QDialog*>("registration-captcha"), nullptr);

    // The next attempt starts without the old message.
    child("onboarding-create")->click();
    // Read directly after the click: the old message has to go when an attempt starts, not when it
    // ends.
    EXPECT_FALSE(screen->message().has_value());
    RegistrationCaptchaDialog* puzzle = waitForPuzzle();
    ASSERT_NE(puzzle, nullptr);
    // The puzzle outlives its captcha on the node.
    ASSERT_EQ(http().post("/admin/clock/advance", {{"seconds", 600}}).status, 200);
    // The slider position is right, but the node's clock has moved ten minutes on while the dialog
    // stayed open. The registration is therefore sent, counted once, and refused by the node.
    solvePuzzle(puzzle);
    ASSERT_TRUE(test::waitUntil([&] { return !screen->busy(); }));
    EXPECT_EQ(registrar->registrations, 1);
    EXPECT_EQ(screen->message(), "滑动验证已失效，请重新验证");
    EXPECT_EQ(child<QLabel>("onboarding-create-error")->text(), "滑动验证已失效，请重新验证");
    // A refused registration must leave no trace: no backup notice, no identity in the wallet, and
    // a button ready for another try.
    EXPECT_EQ(screen->findChild<QDialog*>("backup-dialog"), nullptr);
    EXPECT_FALSE(wallet->identity().has_value());
    EXPECT_TRUE(child("onboarding-create")->isEnabled());
}

TEST_F(OnboardingScreenTest, ANewAccountIsRegisteredAndEndsSealedUnderTheSecurityPassword) {
    // Watches when the wallet announces the account. The count must still be 0 while the identity
    // is unsealed and reach 1 with the accepted password, so listeners do not act on an account
    // that is not on disk.
    QSignalSpy notified(wallet.get(), &WalletController::changed);
    int imported = 0;
    screen->onImported = [&imported](const QString&) {
        ++imported;
    };
    child("onboarding-create")->click();
    solvePuzzle(waitForPuzzle());
    QDialog* password = passBackupNotice(QStringLiteral("创建成功"));
    ASSERT_NE(password, nullptr);
    ASSERT_TRUE(wallet->identity().has_value());
    // A copy, kept to compare the sealed record and the node's answer with the key, phrase and
    // account the wallet held before sealing.
    const WalletIdentity identity = *wallet->identity();
    ASSERT_TRUE(identity.mnemonic().has_value());
    auto* error = password->findChild<QLabel*>("wallet-password-error");

    // Two different passwords: refused before the wallet is asked.
    enterPasswords(password, kPassword, kPassword + "!");
    EXPECT_EQ(error->text(), "两次输入的密码不一致");
    // The mismatch text is there at once; the pause is for a sealing that should not have started,
    // which would leave a record behind.
    test::spin(300);
    EXPECT_TRUE(walletRecord().isEmpty());
    EXPECT_FALSE(wallet->isPasswordProtected());

    // Seven characters: the wallet's length rule, and the dialog stays.
    enterPasswords(password, "1234567", "1234567");
    // This refusal comes from the wallet and not from the dialog's own comparison, so it is waited
    // for.
    ASSERT_TRUE(test::waitUntil([&] { return error->text() == "安全密码至少需要 8 位"; }));
    EXPECT_TRUE(password->isVisible());
    EXPECT_TRUE(walletRecord().isEmpty());
    EXPECT_EQ(notified.size(), 0);

    enterPasswords(password, kPassword, kPassword);
    ASSERT_TRUE(test::waitUntil([&] { return !screen->busy(); }));
    EXPECT_EQ(notified.size(), 1);
    // The import callback belongs to the import path and must stay silent for a created account.
    EXPECT_EQ(imported, 0);
    EXPECT_FALSE(screen->message().has_value());
    EXPECT_TRUE(wallet->isPasswordProtected());
    EXPECT_FALSE(wallet->needsProtection());
    const QString record = walletRecord();
    // The marker inside the file is what tells the format; the file name says v2 while the content
    // starts with v3.
    EXPECT_TRUE(record.startsWith("tav-wallet-v3:"));
    EXPECT_FALSE(record.contains(identity.privateKey()));
    EXPECT_FALSE(record.contains(*identity.mnemonic()));
    EXPECT_TRUE(record.contains("\"mnemonic_box\""));
    // The node knows the account under the session the registration opened.
    EXPECT_EQ(test::waitTask(api->accountProfile()).accountId(), identity.vornId());
}

// An imported phrase is one its owner has: the screen says so, and the workspace will not
// remind of a backup. A new account's phrase is not seen yet.
TEST_F(OnboardingScreenTest, AnImportedPhraseCountsAsSeenAndANewOneDoesNot) {
    QStringList seen;
    screen->onImported = [&seen](const QString& address) {
        seen.append(address);
    };
    child("onboarding-import-mode")->click();
    child<QPlainTextEdit>("onboarding-import-field")
        ->setPlainText(QStringLiteral("abandon abandon abandon abandon abandon abandon abandon "
                                      "abandon abandon abandon abandon about"));
    child("onboarding-import")->click();
    solvePuzzle(waitForPuzzle());
    QDialog* password = passBackupNotice(QStringLiteral("导入成功"));
    ASSERT_NE(password, nullptr);
    ASSERT_TRUE(wallet->identity().has_value());
    // The callback has already run while the password dialog is still open. Comparing the whole
    // list also shows that it ran exactly once.
    EXPECT_EQ(seen, QStringList{wallet->identity()->address()});
    enterPasswords(password, kPassword, kPassword);
    ASSERT_TRUE(test::waitUntil([&] { return !screen->busy(); }));
}

TEST_F(OnboardingScreenTest, AnAccountImportedFromARawKeyHasNoPhraseToShow) {
    const QString key =
        QStringLiteral("0x4C0883A69102937D6231471B5DBB6204FE5129617082792AE468D01A3F362318");
    child("onboarding-import-mode")->click();
    child<QPlainTextEdit>("onboarding-import-field")->setPlainText(key);
    child("onboarding-import")->click();
    // Like the create button, the import button shows its busy text within the click.
    EXPECT_EQ(child("onboarding-import")->text(), "正在导入…");
    solvePuzzle(waitForPuzzle());
    QDialog* password = passBackupNotice(QStringLiteral("导入成功"));
    ASSERT_NE(password, nullptr);
    enterPasswords(password, kPassword, kPassword);
    ASSERT_TRUE(test::waitUntil([&] { return !screen->busy(); }));
    ASSERT_TRUE(wallet->isPasswordProtected());
    const QString record = walletRecord();
    EXPECT_TRUE(record.startsWith("tav-wallet-v3:"));
    // The key was typed in capitals and may be stored in another case, so the search ignores case.
    // Dropping "0x" also finds the bare digits.
    EXPECT_FALSE(record.contains(key.mid(2), Qt::CaseInsensitive));
    // A raw key does not lead back to a phrase, so the record has no box for one.
    EXPECT_FALSE(record.contains("mnemonic_box"));

    // The right password and a wrong one end the same way.
    DesktopMnemonicDialog phrase(*wallet);
    phrase.show();
    auto* field = phrase.findChild<QLineEdit*>("mnemonic-password");
    auto* error = phrase.findChild<QLabel*>("mnemonic-error");
    for (const QString& attempt : {kPassword, QStringLiteral("wrong password")}) {
        SCOPED_TRACE(attempt.toStdString());
        field->setText(attempt);
        phrase.findChild<QPushButton*>("mnemonic-verify")->click();
        // Waits for the end of verification and not for a phrase, because neither attempt shows
        // one. Both get the same text, so it does not tell whether the password was right.
        ASSERT_TRUE(test::waitUntil([&] { return !phrase.verifying(); }));
        EXPECT_FALSE(phrase.phraseShown());
        EXPECT_EQ(error->text(), "密码不正确，或当前账号没有可用助记词");
    }
}
