#include "app_entry.hpp"

#include "core/async.hpp"
#include "core/theme.hpp"
#include "data/wallet.hpp"
#include "desktop_app.hpp"
#include "features/home/home_view_model.hpp"
#include "platform/client_options.hpp"
#include "platform/desktop_notifier.hpp"
#include "platform/instance_hand_over.hpp"
#include "platform/instance_lock.hpp"
#include "platform/qt_translations.hpp"
#include "services/appearance.hpp"
#include "services/system_notifications.hpp"
#include "shell/desktop_shell.hpp"
#include "widgets/plain_text.hpp"

#include <QApplication>
#include <QDBusConnection>
#include <QDir>
#include <QIcon>
#include <QLabel>
#include <QMainWindow>
#include <QPixmap>
#include <QPointer>
#include <QStandardPaths>
#include <QVBoxLayout>

namespace tav {

namespace {

// Shown instead of the workspace when another process holds this user's data directory, or
// the directory cannot be written.
QWidget* refusedPage(const QString& message) {
    auto* page = new QWidget;
    page->setObjectName(QStringLiteral("page"));
    page->setAttribute(Qt::WA_StyledBackground);
    auto* column = new QVBoxLayout(page);
    auto* text = plainLabel(message);
    text->setProperty("role", "title");
    text->setWordWrap(true);
    text->setAlignment(Qt::AlignCenter);
    column->addStretch();
    column->addWidget(text);
    column->addStretch();
    return page;
}

// The window's title and tray follow the workspace's unread total; a click on a notification
// brings the window up with its conversation open.
void connectDesktopShell(DesktopShell& shell, VornDesktopApp& app,
                         SystemNotificationService& notifications) {
    QPointer<VornDesktopApp> root(&app);
    auto update = [root, &shell] {
        if (root) {
            shell.setUnreadTotal(root->unreadTotalShown());
        }
    };
    QObject::connect(&app.viewModel(), &ChangeNotifier::changed, &shell, update);
    QObject::connect(&app.wallet(), &ChangeNotifier::changed, &shell, update);
    QObject::connect(&notifications, &SystemNotificationService::activated, &shell,
                     [root, &shell](const QString& target) {
                         shell.bringToFront();
                         if (root) {
                             root->openConversation(target);
                         }
                     });
    update();
}

} // namespace

bool startApplication(QMainWindow* window, MethodChannels* channels, const ClientOptions& options) {
    const QString dataDirectory =
        options.dataDirectory.isEmpty()
            ? QStandardPaths::writableLocation(QStandardPaths::AppDataLocation)
            : QDir(options.dataDirectory).absolutePath();
    auto* application = qobject_cast<QApplication*>(QCoreApplication::instance());
    // The theme the user chose, or the desktop's; the desktop's answer arrives shortly after.
    auto* appearance = new Appearance(dataDirectory, QDBusConnection::sessionBus(), window);
    if (application) {
        appearance->apply(*application);
        installQtTranslations(*application);
        // Through QPixmap, whose cache the tray icon and the onboarding screen share: the
        // picture is decoded once, and by the PNG reader alone.
        QApplication::setWindowIcon(
            QIcon(QPixmap(QStringLiteral(":/assets/brand/tav_app_icon.png"), "PNG")));
    }
    // One process per data directory: a second one would race the first over the wallet
    // and history files.
    auto* lock = new InstanceLock(dataDirectory);
    QObject::connect(window, &QObject::destroyed, [lock] { delete lock; });
    if (!lock->tryLock()) {
        // A second start of the program hands over to the first; only a holder that does not
        // answer (tavelin-cli, a hung process) leaves this window with the refusal.
        if (lock->heldElsewhere() && InstanceHandOver::requestActivation(dataDirectory)) {
            return false;
        }
        window->setCentralWidget(refusedPage(lock->failureMessage()));
        return true;
    }
    auto* shell = new DesktopShell(window, dataDirectory, window);
    auto* handOver = new InstanceHandOver(dataDirectory, window);
    QObject::connect(handOver, &InstanceHandOver::activationRequested, shell,
                     &DesktopShell::bringToFront);
    handOver->listen();
    shell->restoreWindow();
    // Notifications get ready in the background while the first screen is built.
    auto* notifications = new SystemNotificationService(createDesktopNotifier(), channels, window);
    SystemNotificationService::setInstance(notifications);
    detach(notifications->initialize());

    DesktopAppOptions appOptions;
    appOptions.nodeBaseUrl = options.nodeUrl;
    appOptions.supportDirectory = dataDirectory;
    appOptions.channels = channels;
    auto* app = new VornDesktopApp(std::move(appOptions));
    window->setCentralWidget(app);
    // A change of theme rebuilds the screen shown, which takes its colours when it is made.
    QObject::connect(appearance, &Appearance::changed, app, [appearance, app, application] {
        if (application) {
            appearance->apply(*application);
        }
        app->restyle();
    });
    connectDesktopShell(*shell, *app, *notifications);
    return true;
}

} // namespace tav
