#pragma once

// Accounts with their own view model against one development node, and the workspace screen
// over one of them, for the workspace tests.

#include "data/desktop_app_lock_preferences.hpp"
#include "data/desktop_wallet_key_store.hpp"
#include "data/vorn_api.hpp"
#include "data/wallet.hpp"
#include "features/home/home_test_support.hpp"
#include "features/home/home_view_model.hpp"
#include "platform/desktop_notifier.hpp"
#include "security/app_lock.hpp"
#include "services/system_notifications.hpp"
#include "support/widget_wait.hpp"
#include "workspace/desktop_home_screen.hpp"

#include <QTemporaryDir>

#include <memory>

namespace tav::test {

// Takes every notification without showing it.
class SilentNotifier : public DesktopNotifier {
public:
    QCoro::Task<bool> initialize() override { co_return true; }
    QCoro::Task<std::optional<bool>> requestPermission() override { co_return true; }
    QCoro::Task<void> show(DesktopNotification) override { co_return; }
};

// One person: an identity, a node client, a support directory and a view model of their own.
struct HomeAccount {
    HomeAccount(const QString& node, int number)
        : identity(identityNumber(number)), api(node),
          notifications(std::make_unique<SilentNotifier>(), nullptr) {
        makeModel();
    }
    // A new view model over the same files, as after a restart of the program.
    void makeModel() {
        model.reset();
        model = std::make_unique<HomeViewModel>(api, keychain, Clock::system(), files.path());
        model->setNotificationService(&notifications);
        model->setAlertSound([] {});
    }
    bool connect() { return waitTask(model->connectWallet(identity)).has_value(); }
    QString id() const { return identity.vornId(); }

    WalletIdentity identity;
    HistoryFiles files;
    MemorySecureStore keychain;
    VornApiClient api;
    SystemNotificationService notifications;
    std::unique_ptr<HomeViewModel> model;
};

// The workspace over an account's view model, with a wallet holding that account.
struct HomeScreenRig {
    explicit HomeScreenRig(HomeAccount& account, DesktopHomeOptions options = {})
        : wallet(std::make_shared<DesktopWalletKeyStore>(walletDir.path())),
          lockStore(walletDir.path()), appLock([] {}, lockStore, Clock::system()) {
        waitTask(wallet.initialize());
        waitTask(wallet.confirmRegistration(
            waitTask(wallet.importPrivateKeyPending(account.identity.privateKey()))));
        waitTask(appLock.initialize());
        if (options.supportDirectory.isEmpty()) {
            options.supportDirectory = account.files.path();
        }
        screen = std::make_unique<DesktopHomeScreen>(*account.model, wallet, appLock,
                                                     std::move(options));
        screen->resize(1100, 720);
    }
    ~HomeScreenRig() { screen.reset(); }

    QTemporaryDir walletDir;
    WalletController wallet;
    DesktopAppLockPreferenceStore lockStore;
    AppLockController appLock;
    std::unique_ptr<DesktopHomeScreen> screen;
};

} // namespace tav::test
