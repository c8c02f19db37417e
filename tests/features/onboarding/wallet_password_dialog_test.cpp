/*
 * Drives the password dialog that seals a wallet account, and the screen that opens it for an
 * account read from an old record, with key stores in temporary directories. Each test starts the
 * dialog, waits for it to appear, works its widgets by object name and then waits for the outcome.
 * That outcome is checked in the controller's state and, where a record can be written, in the
 * file on disk.
 */
#include "data/desktop_wallet_key_store.hpp"
#include "data/wallet.hpp"
#include "features/onboarding/wallet_password_dialog.hpp"
#include "features/onboarding/wallet_protection_screen.hpp"
#include "support/async_test.hpp"
#include "support/screenshot.hpp"
#include "support/widget_wait.hpp"

#include <QAction>
#include <QDir>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <gtest/gtest.h>

using namespace tav;

namespace {

const QString kPassword = QStringLiteral("correct horse 7");

QString walletFile(const QTemporaryDir& dir) {
    return dir.filePath(QStringLiteral("wallet/identity.v2"));
}

// A file that is missing or cannot be opened gives an empty string, which fails the callers'
// prefix checks.
QString readAll(const QString& path) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        return {};
    }
    return QString::fromUtf8(file.readAll());
}

// A wallet in a temporary support directory holding a new account in memory, as after a
// registration.
struct HeldAccount {
    // Declared before wallet because wallet's initializer reads its path; destruction runs the
    // other way, so the directory outlives the controller.
    QTemporaryDir dir;
    WalletController wallet{std::make_shared<DesktopWalletKeyStore>(dir.path())};
    std::optional<WalletIdentity> identity;

    HeldAccount() {
        // The order matters: initialize, then create the pending identity, then confirm that same
        // identity. No password is set here, so nothing has been sealed when a test begins.
        test::waitTask(wallet.initialize());
        identity =
            test::waitTask(wallet.confirmRegistration(test::waitTask(wallet.createPending())));
    }
};

// Clears both fields first, so a call replaces earlier input. The text is typed key by key because
// setText would not emit textEdited as real typing does.
void typePasswords(QDialog* dialog, const QString& first, const QString& second) {
    auto* password = dialog->findChild<QLineEdit*>("wallet-password-field");
    auto* repeat = dialog->findChild<QLineEdit*>("wallet-password-repeat");
    password->clear();
    repeat->clear();
    QTest::keyClicks(password, first);
    QTest::keyClicks(repeat, second);
}

} // namespace

TEST(WalletPasswordDialog, WithoutCancelOnlyASealedKeyClosesIt) {
    HeldAccount held;
    QWidget context;
    context.resize(900, 640);
    context.show();
    // The task is kept rather than waited for at once: it ends only when the dialog does, and the
    // test has to work the dialog in between.
    auto asking = showWalletPasswordSetupDialog(&context, held.wallet);
    auto* dialog = test::waitForVisible<QDialog>(&context, "wallet-password-dialog");
    ASSERT_NE(dialog, nullptr);
    EXPECT_EQ(dialog->width(), 360);
    EXPECT_EQ(dialog->findChild<QPushButton*>("wallet-password-cancel"), nullptr);
    auto* password = dialog->findChild<QLineEdit*>("wallet-password-field");
    auto* repeat = dialog->findChild<QLineEdit*>("wallet-password-repeat");
    EXPECT_EQ(dialog->focusWidget(), password);

    // Escape and the title bar's close do not leave it.
    QTest::keyClick(dialog, Qt::Key_Escape);
    dialog->close();
    // Runs the event loop for a moment, so that a close carried out late would still be caught by
    // the next check.
    test::spin(20);
    EXPECT_TRUE(dialog->isVisible());

    // The eye shows and hides both fields together.
    EXPECT_EQ(password->echoMode(), QLineEdit::Password);
    dialog->findChild<QAction*>("wallet-password-eye")->trigger();
    EXPECT_EQ(password->echoMode(), QLineEdit::Normal);
    EXPECT_EQ(repeat->echoMode(), QLineEdit::Normal);
    dialog->findChild<QAction*>("wallet-password-eye")->trigger();
    EXPECT_EQ(repeat->echoMode(), QLineEdit::Password);

    // Enter in the repeat field submits.
    typePasswords(dialog, kPassword, kPassword);
    test::saveScreenshot(dialog, "wallet-password-dialog");
    QTest::keyClick(repeat, Qt::Key_Return);
    // Read straight after the key press, while the sealing is still under way; the task's result
    // follows on the next line.
    EXPECT_EQ(dialog->findChild<QPushButton*>("wallet-password-submit")->text(), "正在加密…");
    EXPECT_TRUE(test::waitTask(std::move(asking)));
    EXPECT_TRUE(held.wallet.isPasswordProtected());
    EXPECT_TRUE(readAll(walletFile(held.dir)).startsWith("tav-wallet-v3:"));
}

TEST(WalletPasswordDialog, CancelGivesFalseAndASealFailureIsReportedGenerically) {
    HeldAccount held;
    QWidget context;
    // The third argument adds the cancel button that the test above expects to be missing.
    auto asking = showWalletPasswordSetupDialog(&context, held.wallet, true);
    auto* dialog = test::waitForVisible<QDialog>(&context, "wallet-password-dialog");
    ASSERT_NE(dialog, nullptr);
    dialog->findChild<QPushButton*>("wallet-password-cancel")->click();
    EXPECT_FALSE(test::waitTask(std::move(asking)));
    EXPECT_FALSE(held.wallet.isPasswordProtected());
    // The account was held in memory only, so cancelling must leave no record on disk.
    EXPECT_FALSE(QFile::exists(walletFile(held.dir)));

    // A support "directory" that is a file: the record cannot be written.
    QTemporaryDir dir;
    const QString blocked = dir.filePath(QStringLiteral("support"));
    // Opening for writing creates the empty file, and the temporary QFile closes it at the end of
    // the statement.
    QFile(blocked).open(QIODevice::WriteOnly);
    WalletController wallet(std::make_shared<DesktopWalletKeyStore>(blocked));
    test::waitTask(wallet.confirmRegistration(test::waitTask(wallet.createPending())));
    auto failing = showWalletPasswordSetupDialog(&context, wallet, true);
    dialog = test::waitForVisible<QDialog>(&context, "wallet-password-dialog");
    ASSERT_NE(dialog, nullptr);
    typePasswords(dialog, kPassword, kPassword);
    dialog->findChild<QPushButton*>("wallet-password-submit")->click();
    auto* error = dialog->findChild<QLabel*>("wallet-password-error");
    ASSERT_TRUE(test::waitUntil([&] { return error->isVisible(); }));
    EXPECT_EQ(error->text(), "账号加密失败，请稍后重试");
    // After a failure the dialog stays open for another try and its task is still pending; the
    // cancel click below is what ends it with false.
    EXPECT_TRUE(dialog->findChild<QPushButton*>("wallet-password-submit")->isEnabled());
    EXPECT_FALSE(wallet.isPasswordProtected());
    dialog->findChild<QPushButton*>("wallet-password-cancel")->click();
    EXPECT_FALSE(test::waitTask(std::move(failing)));
}

TEST(WalletPasswordDialog, ProtectionScreenSealsAnAccountFromAnOldRecord) {
    QTemporaryDir dir;
    QDir().mkpath(dir.filePath(QStringLiteral("wallet")));
    {
        // The enclosing block closes the file, which flushes the record to disk before the wallet
        // reads it.
        QFile legacy(walletFile(dir));
        legacy.open(QIODevice::WriteOnly);
        legacy.write("4c0883a69102937d6231471b5dbb6204fe5129617082792ae468d01a3f362318");
    }
    WalletController wallet(std::make_shared<DesktopWalletKeyStore>(dir.path()));
    test::waitTask(wallet.initialize());
    ASSERT_TRUE(wallet.needsProtection());
    // Attached after initialize, so the one notification expected below belongs to the sealing and
    // not to loading the record.
    QSignalSpy notified(&wallet, &WalletController::changed);

    WalletProtectionScreen screen(wallet);
    screen.resize(900, 640);
    screen.show();
    test::saveScreenshot(&screen, "wallet-protection-screen");
    auto* button = screen.findChild<QPushButton*>("wallet-protect-button");
    button->click();
    EXPECT_FALSE(button->isEnabled());
    button->click(); // a second press while the dialog is open starts nothing
    auto* dialog = test::waitForVisible<QDialog>(&screen, "wallet-password-dialog");
    ASSERT_NE(dialog, nullptr);
    // Gives a second dialog time to appear if the extra press had started one; counting at once
    // could miss it.
    test::spin(50);
    EXPECT_EQ(screen.findChildren<QDialog*>("wallet-password-dialog").size(), 1);
    typePasswords(dialog, kPassword, kPassword);
    dialog->findChild<QPushButton*>("wallet-password-submit")->click();
    // Submitting only starts the sealing, so the state and the file are checked once the screen is
    // no longer busy.
    ASSERT_TRUE(test::waitUntil([&] { return !screen.busy(); }));
    EXPECT_EQ(notified.size(), 1);
    EXPECT_FALSE(wallet.needsProtection());
    const QString record = readAll(walletFile(dir));
    EXPECT_TRUE(record.startsWith("tav-wallet-v3:"));
    // The new prefix alone would not show that the old record's text is gone from the file.
    EXPECT_FALSE(
        record.contains("4c0883a69102937d6231471b5dbb6204fe5129617082792ae468d01a3f362318"));
    EXPECT_TRUE(button->isEnabled());
}
