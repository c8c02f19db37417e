/*
 * Owns the application's controllers and shows exactly one top-level screen, chosen from the state
 * of the wallet. Each change of the wallet first updates the view model and then runs build, which
 * replaces the screen only when a different one is wanted. Wallet and lock are loaded from the
 * event loop after construction. Screens hold references to the controllers, so the destructor
 * stops the signals, lets pending work settle and deletes the screens before the controllers go.
 */
#include "desktop_app.hpp"

#include "core/async.hpp"
#include "data/desktop_app_lock_preferences.hpp"
#include "data/desktop_wallet_key_store.hpp"
#include "data/vorn_api.hpp"
#include "data/wallet.hpp"
#include "features/calls/live_call_controller.hpp"
#include "features/home/home_view_model.hpp"
#include "features/onboarding/view_model_registrar.hpp"
#include "features/onboarding/wallet_protection_screen.hpp"
#include "platform/app_lifecycle.hpp"
#include "platform/media_module.hpp"
#include "platform/secure_store.hpp"
#include "screens/desktop_onboarding_screen.hpp"
#include "screens/desktop_unlock_screen.hpp"
#include "screens/desktop_unusable_record_screen.hpp"
#include "screens/home/backup_reminder.hpp"
#include "screens/profile/desktop_about_page.hpp"
#include "security/app_activity_monitor.hpp"
#include "security/app_lock.hpp"
#include "security/app_lock_settings_screen.hpp"
#include "services/app_update_monitor.hpp"
#include "workspace/desktop_home_screen.hpp"

#include <QEventLoop>
#include <QGuiApplication>
#include <QLabel>
#include <QPainter>
#include <QPushButton>
#include <QStackedLayout>
#include <QStandardPaths>
#include <QTimer>
#include <QVBoxLayout>

namespace tav {

namespace {

// How long closing the window waits for a mailbox read to store what it took in.
constexpr int kSettleLimitMs = 5000;

// Failures are swallowed because the waiting loop has to end in any case. The pointers refer to
// locals of settleBeforeClosing, which does not return before `done` is set.
QCoro::Task<void> settleThenQuit(HomeViewModel* model, QEventLoop* loop, bool* done) {
    try {
        auto settling = model->settle(kSettleLimitMs);
        co_await std::move(settling);
    } catch (...) {
    }
    *done = true;
    loop->quit();
}

// Runs the event loop until the view model has stored what it holds.
void settleBeforeClosing(HomeViewModel& model) {
    QEventLoop loop;
    bool done = false;
    detach(settleThenQuit(&model, &loop, &done));
    // If settling finishes without suspending, quit() has already been called on a loop that was
    // not running and has no effect. Entering exec() then would wait forever, so the flag is
    // tested first.
    if (!done) {
        loop.exec();
    }
}

// A thin circular indicator that turns while the wallet loads. Its timer runs only while it
// is on screen: a page kept behind the workspace must not wake the process.
class ProgressIndicator : public QWidget {
public:
    explicit ProgressIndicator(QWidget* parent = nullptr) : QWidget(parent), _timer(this) {
        setFixedSize(36, 36);
        _timer.setInterval(16);
        connect(&_timer, &QTimer::timeout, this, [this] {
            // At 12 degrees every 16 ms a full turn takes 30 ticks, about half a second.
            _angle = (_angle + 12) % 360;
            update();
        });
    }

    bool turning() const { return _timer.isActive(); }

protected:
    void showEvent(QShowEvent*) override { _timer.start(); }
    void hideEvent(QHideEvent*) override { _timer.stop(); }

    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        QPen pen(palette().color(QPalette::Highlight), 2);
        pen.setCapStyle(Qt::RoundCap);
        painter.setPen(pen);
        // Qt counts arcs in sixteenths of a degree, anticlockwise. The negated start makes the arc
        // turn clockwise, and a span of 270 degrees leaves a quarter open.
        painter.drawArc(rect().adjusted(3, 3, -3, -3), -_angle * 16, 270 * 16);
    }

private:
    QTimer _timer;
    int _angle = 0;
};

// Centres `content` on a new page, which becomes its parent. The page itself has no parent until
// show puts it into the stack.
QWidget* pageWith(QWidget* content) {
    auto* page = new QWidget;
    page->setObjectName(QStringLiteral("page"));
    page->setAttribute(Qt::WA_StyledBackground);
    auto* column = new QVBoxLayout(page);
    column->addStretch();
    column->addWidget(content, 0, Qt::AlignHCenter);
    column->addStretch();
    return page;
}

} // namespace

VornDesktopApp::VornDesktopApp(DesktopAppOptions options, QWidget* parent)
    : QWidget(parent), _options(std::move(options)) {
    setObjectName(QStringLiteral("vorn-desktop-app"));
    _stack = new QStackedLayout(this);
    _stack->setContentsMargins(0, 0, 0, 0);

    // 1. The single node client.
    _api = _options.nodeBaseUrl.isEmpty() ? std::make_unique<VornApiClient>()
                                          : std::make_unique<VornApiClient>(_options.nodeBaseUrl);
    // 2. The update monitor opens its dialog over this window.
    QPointer<VornDesktopApp> self(this);
    // The callback holds a guarded pointer and gives null while this window is hidden or once it
    // is gone.
    _updateMonitor = new AppUpdateMonitor(
        *_api,
        [self]() -> QWidget* { return self && self->isVisible() ? self->window() : nullptr; },
        this);
    // 3. The conversation state; node information and the retention cleanup start now.
    _secureStore = _options.secureStore ? _options.secureStore
                                        : std::shared_ptr<SecureStore>(makeKeychainSecureStore());
    _viewModel = std::make_unique<HomeViewModel>(*_api, *_secureStore, Clock::system(),
                                                 _options.supportDirectory);
    // Calls that arrive with an SDP offer are answered on GStreamer's WebRTC stack, which is
    // loaded with the first such call.
    _viewModel->callController().setMediaEngine(createWebRtcEngine());
    detach(_viewModel->refreshNode());
    _registrar = std::make_unique<ViewModelAccountRegistrar>(*_viewModel);
    _viewModel->startLocalRetentionScheduler();
    // 4. The wallet, listened to before anything loads.
    const QString support = _options.supportDirectory.isEmpty()
                                ? QStandardPaths::writableLocation(QStandardPaths::AppDataLocation)
                                : _options.supportDirectory;
    _wallet = std::make_unique<WalletController>(std::make_shared<DesktopWalletKeyStore>(support));
    // The order in the handler matters: the view model learns of the account before build creates
    // a workspace that reads from it.
    _walletListener = connect(_wallet.get(), &WalletController::changed, this, [this] {
        _syncWallet();
        build();
    });
    // 5. The app lock, whose action locks the wallet.
    _appLockStore = std::make_unique<DesktopAppLockPreferenceStore>(support);
    // The lock action keeps a plain pointer to the wallet controller, so that controller has to
    // outlive any use of the lock.
    WalletController* wallet = _wallet.get();
    _appLock = std::make_unique<AppLockController>([wallet] { wallet->lock(); }, *_appLockStore,
                                                   Clock::system());
    // Input anywhere in the application counts as activity.
    _activityMonitor = new AppActivityMonitor(_appLock.get(), this);
    HomeViewModel* model = _viewModel.get();
    _activityMonitor->setActivityListener([model] { model->registerUserActivity(); });
    // The lifecycle signal reports changes only, so the state at start has to be passed on by
    // hand.
    model->setWindowActive(QGuiApplication::applicationState() == Qt::ApplicationActive);
    // 6. Security state loads in the background, after the first frame: the progress page
    //    shows meanwhile.
    QTimer::singleShot(0, this, [this] { _initializeSecurity(); });
    // 7. Coming back to the foreground checks for a new version at once.
    _lifecycleListener = connect(
        &AppLifecycle::instance(), &AppLifecycle::stateChanged, this,
        [this](AppLifecycleState state) { didChangeAppLifecycleState(static_cast<int>(state)); });
    // 8. After the first frame the update monitor starts.
    if (_options.startUpdateMonitor) {
        QTimer::singleShot(0, this, [this] {
            if (_updateMonitor) {
                _updateMonitor->start();
            }
        });
    }
    // Nothing has signalled a change yet, so the first screen is chosen here.
    build();
}

// Both listeners are cut before the controllers are disposed of, so nothing they emit on the way
// down can build a new screen. Settling runs an event loop, so it takes place while the
// controllers and the node client still exist; the client is closed last.
VornDesktopApp::~VornDesktopApp() {
    disconnect(_lifecycleListener);
    if (_updateMonitor) {
        _updateMonitor->dispose();
    }
    disconnect(_walletListener);
    _appLock->dispose();
    _viewModel->dispose();
    settleBeforeClosing(*_viewModel);
    // Screens and pages refer to the controllers, which go before the child widgets do: also
    // those replaced that wait for their deferred deletion.
    for (const QPointer<QWidget>& retired : std::as_const(_retired)) {
        // The guarded pointer is null for a screen whose deferred deletion has already happened,
        // and deleting null does nothing.
        delete retired.data();
    }
    if (_screen) {
        delete _screen;
    }
    _api->close();
}

int VornDesktopApp::unreadTotalShown() const {
    // On any other screen, such as the unlock screen, the total is zero, so no unread count shows
    // from behind it.
    return _currentScreen == u"workspace" ? _viewModel->unreadChatCount() : 0;
}

// Accepts "direct:" plus an account id or "group:" plus a group id: "group:g1" looks for the group
// "g1". Ids are compared exactly. Without a workspace, with another prefix or with an unknown id
// it returns false and leaves the view unchanged.
bool VornDesktopApp::openConversation(const QString& target) {
    auto* home = qobject_cast<DesktopHomeScreen*>(_screen.data());
    if (_currentScreen != u"workspace" || home == nullptr) {
        return false;
    }
    std::optional<Conversation> conversation;
    if (target.startsWith(u"direct:")) {
        const QString accountId = target.mid(7);
        for (const ContactSummary& contact : _viewModel->contacts()) {
            if (contact.accountId() == accountId) {
                conversation = Conversation::contact(contact);
                break;
            }
        }
    } else if (target.startsWith(u"group:")) {
        const QString groupId = target.mid(6);
        for (const ChatGroup& group : _viewModel->groups()) {
            if (group.groupId() == groupId) {
                conversation = Conversation::group(group);
                break;
            }
        }
    }
    if (!conversation) {
        return false;
    }
    home->showConversation(*conversation);
    return true;
}

// Replaces the current screen with a new one of the same kind, so that colours read during
// construction are taken from the current theme. Section and conversation are copied out first,
// because build retires the screen that holds them. Outside the workspace there is nothing to
// carry over.
void VornDesktopApp::restyle() {
    auto* home = qobject_cast<DesktopHomeScreen*>(_screen.data());
    const int section = home ? home->section() : 0;
    const std::optional<Conversation> selected = home ? home->selectedConversation() : std::nullopt;
    // Without clearing the name, build would find the wanted screen already shown and return.
    _currentScreen.clear();
    build();
    if (auto* rebuilt = qobject_cast<DesktopHomeScreen*>(_screen.data())) {
        // A conversation is restored only in section 0; otherwise the section number alone is
        // enough.
        if (section == 0 && selected) {
            rebuilt->selectConversation(*selected);
        } else {
            rebuilt->selectSection(section);
        }
    }
}

// `state` is an AppLifecycleState passed as an int. The view model hears of each change, but only
// Resumed triggers an update check.
void VornDesktopApp::didChangeAppLifecycleState(int state) {
    _viewModel->setWindowActive(static_cast<AppLifecycleState>(state) ==
                                AppLifecycleState::Resumed);
    if (static_cast<AppLifecycleState>(state) == AppLifecycleState::Resumed && _updateMonitor) {
        detach(_updateMonitor->checkNow());
    }
}

void VornDesktopApp::_initializeSecurity() {
    // The coroutine takes parameters rather than captures: parameters are copied into its frame,
    // while captures would vanish with the lambda when this method returns.
    auto run = [](QPointer<VornDesktopApp> self, WalletController* wallet,
                  AppLockController* appLock) -> QCoro::Task<void> {
        auto loadingWallet = wallet->initialize();
        co_await std::move(loadingWallet);
        // The window may be destroyed while the coroutine is suspended, and the two plain pointers
        // die with it. That is why `self` is tested after a wait before either is used again.
        if (!self) {
            co_return;
        }
        // The lock is loaded after the wallet because the check that follows needs the state of
        // both.
        auto loadingLock = appLock->initialize();
        co_await std::move(loadingLock);
        if (!self) {
            co_return;
        }
        // The lock is never left on for an account without a security password.
        if (appLock->enabled() && !wallet->isPasswordProtected()) {
            auto switchingOff = appLock->setEnabled(false);
            co_await std::move(switchingOff);
        }
    };
    detach(run(this, _wallet.get(), _appLock.get()));
}

// Translates the wallet's state into one of three calls. An identity that still needs protection
// is not connected; it is suspended like a locked wallet. Disconnecting is left for the case with
// neither a usable identity nor a lock.
void VornDesktopApp::_syncWallet() {
    const auto& identity = _wallet->identity();
    if (identity && !_wallet->needsProtection()) {
        detach(_viewModel->connectWallet(*identity));
    } else if (_wallet->locked() || _wallet->needsProtection()) {
        _viewModel->suspendWallet();
    } else {
        _viewModel->disconnectWallet();
    }
}

// Takes over `page` in either case: the workspace receives it, or it is deleted here. The caller
// must not use the pointer afterwards unless a workspace is showing.
void VornDesktopApp::openPage(const QString& name, const QString& title, QWidget* page) {
    if (auto* home = qobject_cast<DesktopHomeScreen*>(_screen.data())) {
        home->showPage(name, title, page);
        return;
    }
    // Pages belong to the workspace; without one there is nowhere to show this one.
    delete page;
}

void VornDesktopApp::closePage() {
    if (auto* home = qobject_cast<DesktopHomeScreen*>(_screen.data())) {
        home->backToFirst();
    }
}

QString VornDesktopApp::currentPage() const {
    auto* home = qobject_cast<DesktopHomeScreen*>(_screen.data());
    return home ? home->currentPage() : QString();
}

void VornDesktopApp::_retire(QWidget* widget) {
    // Entries whose widget is already deleted read as null and are dropped, so the list does not
    // grow with each change of screen.
    _retired.removeAll(nullptr);
    _retired.append(widget);
    // A change of screen can start in a handler of the very widget being replaced, so deletion
    // waits for the event loop. The list lets the destructor catch those still waiting.
    widget->deleteLater();
}

// Takes ownership of `screen` through the stack. The old screen leaves the stack before it is
// retired, so it cannot reappear while it waits for deletion.
void VornDesktopApp::show(const QString& name, QWidget* screen) {
    if (_screen) {
        _stack->removeWidget(_screen);
        _retire(_screen);
    }
    _screen = screen;
    _currentScreen = name;
    _stack->addWidget(screen);
    _stack->setCurrentWidget(screen);
}

// The order of the tests decides between overlapping states. A locked wallet without an identity
// skips onboarding and reaches "unlock", and a wallet that needs protection gets that screen even
// if it is also locked. Loading comes first, as the other answers mean nothing until it is done.
void VornDesktopApp::build() {
    QString wanted;
    if (_wallet->isLoading()) {
        wanted = QStringLiteral("progress");
    } else if (_wallet->unusableRecord()) {
        wanted = QStringLiteral("unusable-record");
    } else if (!_wallet->identity() && !_wallet->locked()) {
        wanted = QStringLiteral("onboarding");
    } else if (_wallet->needsProtection()) {
        wanted = QStringLiteral("protection");
    } else if (_wallet->locked()) {
        wanted = QStringLiteral("unlock");
    } else {
        wanted = QStringLiteral("workspace");
    }
    // Repeated change signals keep the existing screen, and with it whatever the user has typed or
    // opened there.
    if (wanted == _currentScreen) {
        return;
    }
    if (wanted == u"progress") {
        QWidget* page = pageWith(new ProgressIndicator);
        // Overrides the general name "page" given by pageWith.
        page->setObjectName(QStringLiteral("progress-page"));
        show(wanted, page);
    } else if (wanted == u"unusable-record") {
        show(wanted, new DesktopUnusableRecordScreen(*_wallet));
    } else if (wanted == u"onboarding") {
        auto* onboarding = new DesktopOnboardingScreen(*_wallet, *_registrar);
        const QString support =
            _options.supportDirectory.isEmpty()
                ? QStandardPaths::writableLocation(QStandardPaths::AppDataLocation)
                : _options.supportDirectory;
        // The callback copies the directory, so it needs nothing from this object when it runs.
        onboarding->onImported = [support](const QString& address) {
            rememberPhraseSeen(support, address);
        };
        show(wanted, onboarding);
    } else if (wanted == u"protection") {
        show(wanted, new WalletProtectionScreen(*_wallet));
    } else if (wanted == u"unlock") {
        show(wanted, new DesktopUnlockScreen(*_wallet));
    } else {
        const QString support =
            _options.supportDirectory.isEmpty()
                ? QStandardPaths::writableLocation(QStandardPaths::AppDataLocation)
                : _options.supportDirectory;
        DesktopHomeOptions home;
        home.supportDirectory = support;
        // Pages open in the workspace's content area, so that a lock or closing the window
        // takes them along.
        home.chatPane.files.channels = _options.channels;
        // The screen gets references, not ownership. It has to be deleted before the view model,
        // the wallet and the lock, which the destructor sees to.
        show(wanted, new DesktopHomeScreen(*_viewModel, *_wallet, *_appLock, std::move(home)));
    }
}

} // namespace tav
