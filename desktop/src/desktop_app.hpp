#pragma once

#include "services/app_update_monitor.hpp"

#include <QPointer>
#include <QWidget>
#include <memory>

class QStackedLayout;

namespace tav {

class AccountRegistrar;
class AppActivityMonitor;
class AppLockController;
class Clock;
class DesktopAppLockPreferenceStore;
class HomeViewModel;
class MethodChannels;
class SecureStore;
class VornApiClient;
class WalletController;
class WalletKeyStore;

// What the root is built over. The defaults are the platform's; tests point them at
// temporary directories and a local node.
struct DesktopAppOptions {
    QString nodeBaseUrl;                      // empty: the build's default node
    QString supportDirectory;                 // empty: the platform's data directory
    std::shared_ptr<SecureStore> secureStore; // null: the system keychain
    bool startUpdateMonitor = true;
    const MethodChannels* channels = nullptr; // the host's; null: none (copying pictures fails)
};

// The root view: owns the node client, the update monitor, the conversation view model,
// the wallet controller and the app-lock controller for the life of the window, ties the
// view model's session to the wallet's state and shows the one screen the wallet's state
// calls for.
class VornDesktopApp : public QWidget {
    Q_OBJECT
public:
    explicit VornDesktopApp(DesktopAppOptions options = {}, QWidget* parent = nullptr);
    ~VornDesktopApp() override;

    // The screen now shown: "progress", "unusable-record", "onboarding", "protection",
    // "unlock" or "workspace".
    QString currentScreen() const { return _currentScreen; }
    // The page shown in the workspace's content area ("lock-settings", "about"), empty when
    // none. Pages close with the workspace, so a lock never leaves one showing.
    QString currentPage() const;
    // Shows `page` in the workspace's content area, with a way back. Takes ownership (and
    // deletes it when no workspace shows).
    void openPage(const QString& name, const QString& title, QWidget* page);
    // Closes every page of the workspace.
    void closePage();

    VornApiClient& api() const { return *_api; }
    HomeViewModel& viewModel() const { return *_viewModel; }
    WalletController& wallet() const { return *_wallet; }
    AppLockController& appLock() const { return *_appLock; }
    AppUpdateMonitor* updateMonitor() const { return _updateMonitor; }

    void didChangeAppLifecycleState(int state);

    // The unread total the window shows: the workspace's, none while another screen shows.
    int unreadTotalShown() const;
    // Opens the conversation a notification named ("direct:<account>", "group:<group>") in the
    // workspace, over any page shown there. False when no workspace shows or the
    // conversation is not known (any more).
    bool openConversation(const QString& target);
    // Builds the screen shown again, after a change of theme: the workspace comes back with
    // the same section and conversation.
    void restyle();

private:
    void _initializeSecurity();
    void _syncWallet();
    void build();
    void show(const QString& name, QWidget* screen);
    void _retire(QWidget* widget);

    DesktopAppOptions _options;
    std::unique_ptr<VornApiClient> _api;
    QPointer<AppUpdateMonitor> _updateMonitor;
    std::shared_ptr<SecureStore> _secureStore;
    std::unique_ptr<HomeViewModel> _viewModel;
    std::unique_ptr<AccountRegistrar> _registrar;
    std::unique_ptr<WalletController> _wallet;
    std::unique_ptr<DesktopAppLockPreferenceStore> _appLockStore;
    std::unique_ptr<AppLockController> _appLock;
    AppActivityMonitor* _activityMonitor = nullptr;
    QStackedLayout* _stack = nullptr;
    QPointer<QWidget> _screen;
    QString _currentScreen;
    // Screens and pages replaced but not yet deleted (they may be replaced from inside one of
    // their own handlers, so they go at the next turn of the event loop, or with the window).
    QList<QPointer<QWidget>> _retired;
    QMetaObject::Connection _walletListener;
    QMetaObject::Connection _lifecycleListener;
};

} // namespace tav
