/*
 * Drives the recovery phrase dialog from a freshly sealed wallet in a temporary directory to its
 * closing, without a node. One wallet and one dialog serve the whole test, so each step starts
 * from the state the previous one left: an empty attempt, a wrong password, the right one, two
 * copies, then Enter. Verification and clipboard expiry finish later in the event loop, which is
 * why the test waits on conditions there instead of checking at once.
 */
#include "common/desktop_mnemonic_dialog.hpp"
#include "data/desktop_wallet_key_store.hpp"
#include "data/wallet.hpp"
#include "support/async_test.hpp"
#include "support/screenshot.hpp"
#include "support/widget_wait.hpp"
#include "widgets/transient_notice.hpp"

#include <QApplication>
#include <QClipboard>
#include <QLabel>
#include <QLineEdit>
#include <QMimeData>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>
#include <gtest/gtest.h>

using namespace tav;

namespace {

const QString kPassword = QStringLiteral("correct horse 7");
const QString kNoPhrase = QStringLiteral("密码不正确，或当前账号没有可用助记词");

} // namespace

TEST(MnemonicDialog, ShowsThePhraseOnlyAfterThePasswordAndCopiesItForAWhile) {
    QTemporaryDir dir;
    WalletController wallet(std::make_shared<DesktopWalletKeyStore>(dir.path()));
    test::waitTask(wallet.initialize());
    const WalletIdentity identity =
        test::waitTask(wallet.confirmRegistration(test::waitTask(wallet.createPending())));
    test::waitTask(wallet.protectWithPassword(kPassword));
    ASSERT_TRUE(identity.mnemonic().has_value());

    DesktopMnemonicDialog dialog(wallet);
    // A tenth of a second here puts the expiry well inside the 2000 ms wait further down.
    dialog.setClipboardLifetime(std::chrono::milliseconds(100));
    dialog.show();
    auto* field = dialog.findChild<QLineEdit*>("mnemonic-password");
    auto* verify = dialog.findChild<QPushButton*>("mnemonic-verify");
    auto* error = dialog.findChild<QLabel*>("mnemonic-error");
    auto* phrase = dialog.findChild<QLabel*>("mnemonic-phrase");
    EXPECT_EQ(dialog.width(), 460);
    EXPECT_EQ(dialog.focusWidget(), field);
    EXPECT_EQ(dialog.findChild<QLabel*>("mnemonic-title")->text(), "验证安全密码");

    verify->click(); // empty: nothing happens
    EXPECT_FALSE(dialog.verifying());
    EXPECT_TRUE(error->isHidden());

    QTest::keyClicks(field, "not the password");
    QTest::keyClick(field, Qt::Key_Return);
    // Checked straight after Return, with no wait in between: the dialog must enter its busy state
    // within the key press itself.
    EXPECT_EQ(verify->text(), "验证中…");
    EXPECT_FALSE(verify->isEnabled());
    ASSERT_TRUE(test::waitUntil([&] { return !dialog.verifying(); }));
    EXPECT_EQ(error->text(), kNoPhrase);
    EXPECT_FALSE(phrase->isVisible());
    test::saveScreenshot(&dialog, "mnemonic-verify");

    field->setText(kPassword);
    verify->click();
    ASSERT_TRUE(test::waitUntil([&] { return dialog.phraseShown(); }));
    EXPECT_EQ(phrase->text(), *identity.mnemonic());
    EXPECT_TRUE(phrase->isVisible());
    EXPECT_EQ(dialog.findChild<QLabel*>("mnemonic-title")->text(), "助记词管理");
    EXPECT_FALSE(verify->isVisible());
    EXPECT_TRUE(dialog.findChild<QPushButton*>("mnemonic-close")->isVisible());
    // The typed password must not stay behind in the field once it has served.
    EXPECT_TRUE(field->text().isEmpty());

    QClipboard* clipboard = QApplication::clipboard();
    dialog.findChild<QPushButton*>("mnemonic-copy")->click();
    EXPECT_EQ(clipboard->text(), *identity.mnemonic());
    // KDE's clipboard manager reads this hint and leaves content marked "secret" out of its
    // history.
    EXPECT_EQ(clipboard->mimeData()->data("x-kde-passwordManagerHint"), "secret");
    EXPECT_EQ(currentTransientNotice(&dialog), "助记词已复制，请妥善保管");
    test::spin(50); // let the dialog fit its new content
    test::saveScreenshot(&dialog, "mnemonic-phrase");
    // The phrase leaves the clipboard after its lifetime...
    ASSERT_TRUE(test::waitUntil([&] { return clipboard->text().isEmpty(); }, 2000));
    // ...but something copied since stays.
    dialog.findChild<QPushButton*>("mnemonic-copy")->click();
    // Replaces the phrase before its 100 ms run out. The 300 ms spin then passes the deadline, and
    // the later text must survive it.
    clipboard->setText(QStringLiteral("copied later"));
    test::spin(300);
    EXPECT_EQ(clipboard->text(), "copied later");

    // Enter presses the phrase page's own button and closes the dialog.
    EXPECT_TRUE(dialog.findChild<QPushButton*>("mnemonic-close")->isDefault());
    QTest::keyClick(&dialog, Qt::Key_Return);
    EXPECT_FALSE(dialog.isVisible());
    EXPECT_EQ(dialog.result(), QDialog::Rejected);
}
