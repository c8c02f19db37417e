#include "app_entry.hpp"

#include "core/async.hpp"
#include "core/theme.hpp"
#include "desktop_app.hpp"
#include "platform/client_options.hpp"
#include "platform/desktop_notifier.hpp"
#include "platform/instance_lock.hpp"
#include "services/system_notifications.hpp"

#include <QApplication>
#include <QDir>
#include <QIcon>
#include <QLabel>
#include <QMainWindow>
#include <QStandardPaths>
#include <QVBoxLayout>

namespace tav {

namespace {

// Shown instead of the workspace when another process holds this user's data directory.
QWidget* refusedPage() {
    auto* page = new QWidget;
    page->setObjectName(QStringLiteral("page"));
    page->setAttribute(Qt::WA_StyledBackground);
    auto* column = new QVBoxLayout(page);
    auto* text = new QLabel(InstanceLock::refusedMessage());
    text->setProperty("role", "title");
    text->setWordWrap(true);
    text->setAlignment(Qt::AlignCenter);
    column->addStretch();
    column->addWidget(text);
    column->addStretch();
    return page;
}

} // namespace

void startApplication(QMainWindow* window, MethodChannels* channels, const ClientOptions& options) {
    if (auto* application = qobject_cast<QApplication*>(QCoreApplication::instance())) {
        VornTheme::light().apply(*application);
        QApplication::setWindowIcon(QIcon(QStringLiteral(":/assets/brand/tav_app_icon.png")));
    }
    // One process per data directory: a second one would race the first over the wallet
    // and history files.
    const QString dataDirectory =
        options.dataDirectory.isEmpty()
            ? QStandardPaths::writableLocation(QStandardPaths::AppDataLocation)
            : QDir(options.dataDirectory).absolutePath();
    auto* lock = new InstanceLock(dataDirectory);
    QObject::connect(window, &QObject::destroyed, [lock] { delete lock; });
    if (!lock->tryLock()) {
        window->setCentralWidget(refusedPage());
        return;
    }
    // Notifications get ready in the background while the first screen is built.
    auto* notifications = new SystemNotificationService(createDesktopNotifier(), channels, window);
    SystemNotificationService::setInstance(notifications);
    detach(notifications->initialize());

    DesktopAppOptions appOptions;
    appOptions.nodeBaseUrl = options.nodeUrl;
    appOptions.supportDirectory = dataDirectory;
    appOptions.channels = channels;
    window->setCentralWidget(new VornDesktopApp(std::move(appOptions)));
}

} // namespace tav
