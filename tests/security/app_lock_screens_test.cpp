/*
 * Drives the unlock screen and the lock settings screen as a user would: child widgets are found
 * by object name, clicked and typed into, and their texts are compared with the wallet and the
 * lock controller behind them. The wallet is a real one sealed in a temporary directory, while the
 * lock settings live in an in-memory map. Work started by a click can outlast the click, so the
 * tests spin the event loop until the expected state arrives.
 */
#include "core/async.hpp"
#include "data/desktop_wallet_key_store.hpp"
#include "data/wallet.hpp"
#include "screens/desktop_unlock_screen.hpp"
#include "security/app_lock.hpp"
#include "security/app_lock_settings_screen.hpp"
#include "support/async_test.hpp"
#include "support/screenshot.hpp"
#include "widgets/transient_notice.hpp"

#include <QCheckBox>
#include <QDialog>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QTemporaryDir>
#include <QTest>
#include <gtest/gtest.h>

using namespace tav;

namespace {

const QString kPassword = QStringLiteral("correct horse 7");

// A real wallet sealed under kPassword in a temporary support directory, then locked.
struct SealedWallet {
    // Declared before the wallet because the key store is built from its path, and because members
    // are destroyed in reverse order, so the directory outlives the controller that works in it.
    QTemporaryDir dir;
    WalletController wallet{std::make_shared<DesktopWalletKeyStore>(dir.path())};

    // Each step is waited for before the next begins: confirmRegistration() takes the identity
    // that createPending() returned, and the password is set before lock(), so that unlocking with
    // kPassword is possible afterwards.
    SealedWallet() {
        test::waitTask(wallet.initialize());
        const WalletIdentity identity = test::waitTask(wallet.createPending());
        test::waitTask(wallet.confirmRegistration(identity));
        test::waitTask(wallet.protectWithPassword(kPassword));
        wallet.lock();
    }
};

class MemoryStore : public AppLockPreferenceStore {
public:
    // The key is taken by value, so the coroutine owns its copy for as long as the task lives.
    QCoro::Task<std::optional<QString>> read(QString key) override {
        if (!values.contains(key)) {
            co_return std::nullopt;
        }
        co_return values.value(key);
    }
    QCoro::Task<void> write(QString key, QString value) override {
        values.insert(key, value);
        co_return;
    }
    QMap<QString, QString> values;
};

// Gives up silently after 400 rounds of spin(10). A condition that never comes true is therefore
// reported by the caller's next expectation, not here.
void waitUntil(const std::function<bool()>& condition) {
    for (int i = 0; i < 400 && !condition(); ++i) {
        test::spin(10);
    }
}

} // namespace

TEST(DesktopUnlockScreen, WrongPasswordShowsTheMessageAndTheRightOneUnlocks) {
    SealedWallet sealed;
    ASSERT_TRUE(sealed.wallet.locked());
    DesktopUnlockScreen screen(sealed.wallet);
    screen.show();
    auto* field = screen.findChild<QLineEdit*>("unlock-password");
    auto* button = screen.findChild<QPushButton*>("unlock-button");
    auto* error = screen.findChild<QLabel*>("unlock-error");
    EXPECT_EQ(field->echoMode(), QLineEdit::Password);
    EXPECT_EQ(button->text(), "解锁");

    // An empty field does nothing and shows nothing.
    QTest::mouseClick(button, Qt::LeftButton);
    EXPECT_FALSE(screen.busy());
    EXPECT_TRUE(error->isHidden());

    QTest::keyClicks(field, "wrong password");
    QTest::keyClick(field, Qt::Key_Return);
    // Checked without spinning first, while the attempt is still under way; a wait here could let
    // it finish and restore the button.
    EXPECT_TRUE(screen.busy());
    EXPECT_EQ(button->text(), "正在解锁…");
    EXPECT_FALSE(button->isEnabled());
    waitUntil([&] { return !screen.busy(); });
    EXPECT_EQ(error->text(), "密码不正确，请重试");
    EXPECT_TRUE(sealed.wallet.locked());
    EXPECT_EQ(field->text(), "wrong password"); // the field keeps its text

    screen.resize(1200, 760);
    test::saveScreenshot(&screen, "unlock-screen");
    // setText() replaces the rejected password that is still in the field, where typed keys would
    // be added to it.
    field->setText(kPassword);
    QTest::mouseClick(button, Qt::LeftButton);
    waitUntil([&] { return !screen.busy(); });
    EXPECT_FALSE(sealed.wallet.locked());
    EXPECT_TRUE(sealed.wallet.identity().has_value());
    EXPECT_TRUE(error->isHidden());
}

TEST(AppLockSettingsScreen, FollowsTheControllerAndValidatesCustomTimes) {
    SealedWallet sealed;
    test::waitTask(sealed.wallet.unlock(kPassword));
    MemoryStore store;
    ManualClock clock(QDateTime::currentDateTimeUtc());
    int locks = 0;
    AppLockController appLock([&] { ++locks; }, store, clock);
    test::waitTask(appLock.initialize());
    // Declared after the controller, the store and the wallet, so it is destroyed before them and
    // takes the screen, its child, along while the objects the screen refers to still exist.
    QWidget window;
    auto* screen = new AppLockSettingsScreen(appLock, sealed.wallet, &window);
    window.resize(900, 700);
    screen->resize(900, 700);

    auto* toggle = screen->findChild<QCheckBox*>("app-lock-switch");
    auto* custom = screen->findChild<QPushButton*>("app-lock-custom");
    auto* customLine = screen->findChild<QLabel*>("app-lock-custom-line");
    auto* lockNow = screen->findChild<QPushButton*>("app-lock-now");
    // Off: presets and the custom row are inactive.
    EXPECT_EQ(screen->findChild<QLabel*>("app-lock-switch-line")->text(),
              "当前不会因为无操作自动锁定");
    EXPECT_FALSE(screen->findChild<QRadioButton*>("app-lock-preset-30")->isEnabled());
    EXPECT_FALSE(custom->isEnabled());
    EXPECT_TRUE(lockNow->isHidden());

    toggle->click();
    waitUntil([&] { return appLock.enabled(); });
    EXPECT_EQ(currentTransientNotice(screen), "软件密码锁已开启");
    EXPECT_EQ(store.values.value(kAppLockEnabledKey), "true");
    EXPECT_EQ(screen->findChild<QLabel*>("app-lock-switch-line")->text(),
              "无操作 15 秒 后自动锁定");
    EXPECT_TRUE(screen->findChild<QRadioButton*>("app-lock-preset-15")->isChecked());
    EXPECT_EQ(customLine->text(), "5 秒至 24 小时");

    // Opens the dialog, replaces the field's content and saves. The ASSERT needs a function
    // returning void and leaves only this lambda, so a missing dialog does not end the test.
    auto enterCustom = [&](const QString& text) {
        custom->click();
        auto* dialog = screen->findChild<QDialog*>("app-lock-custom-dialog");
        ASSERT_NE(dialog, nullptr);
        auto* field = dialog->findChild<QLineEdit*>("app-lock-custom-field");
        field->selectAll();
        QTest::keyClicks(field, text);
        dialog->findChild<QPushButton*>("app-lock-custom-save")->click();
        test::spin(20);
    };
    // One second below the lower limit of 5, so the time-out stays at 15.
    enterCustom("4");
    EXPECT_EQ(currentTransientNotice(screen), "锁定时间无效或保存失败");
    EXPECT_EQ(appLock.timeoutSeconds(), 15);
    // The upper limit itself is accepted: 86400 seconds are exactly 24 hours.
    enterCustom("86400");
    EXPECT_EQ(currentTransientNotice(screen), "锁定时间已更新");
    EXPECT_EQ(customLine->text(), "24 小时");
    enterCustom("45");
    EXPECT_EQ(customLine->text(), "45 秒");
    // 45 is not a preset, so no button may stay checked, including the one for 15 that was checked
    // after switching on.
    for (int preset : kAppLockPresets) {
        EXPECT_FALSE(
            screen->findChild<QRadioButton*>(QStringLiteral("app-lock-preset-%1").arg(preset))
                ->isChecked());
    }

    window.show();
    test::saveScreenshot(&window, "app-lock-settings");
    lockNow->click();
    EXPECT_EQ(locks, 1);
}

// The wallet is initialised but never given a password, so the switch stays disabled and its line
// tells the user what to do first.
TEST(AppLockSettingsScreen, RefusesToSwitchOnWithoutASecurityPassword) {
    QTemporaryDir dir;
    WalletController wallet(std::make_shared<DesktopWalletKeyStore>(dir.path()));
    test::waitTask(wallet.initialize());
    MemoryStore store;
    AppLockController appLock([] {}, store, Clock::system());
    test::waitTask(appLock.initialize());
    AppLockSettingsScreen screen(appLock, wallet);
    auto* toggle = screen.findChild<QCheckBox*>("app-lock-switch");
    EXPECT_FALSE(toggle->isEnabled());
    EXPECT_EQ(screen.findChild<QLabel*>("app-lock-switch-line")->text(),
              "请先在安全设置中设置本机安全密码");
}
