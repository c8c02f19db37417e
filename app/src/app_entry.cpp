#include "app_entry.hpp"

#include "core/async.hpp"
#include "core/theme.hpp"
#include "platform/desktop_notifier.hpp"
#include "services/system_notifications.hpp"

#include <QApplication>
#include <QIcon>
#include <QMainWindow>

namespace tav {

void startApplication(QMainWindow* window, MethodChannels* channels) {
    // Notifications get ready in the background while the first screen is built.
    auto* notifications = new SystemNotificationService(createDesktopNotifier(), channels, window);
    SystemNotificationService::setInstance(notifications);
    detach(notifications->initialize());

    if (auto* application = qobject_cast<QApplication*>(QCoreApplication::instance())) {
        VornTheme::light().apply(*application);
        QApplication::setWindowIcon(QIcon(QStringLiteral(":/assets/brand/tav_app_icon.png")));
    }
    // Until the root view exists the window shows an empty page.
    auto* page = new QWidget(window);
    page->setObjectName(QStringLiteral("page"));
    page->setAttribute(Qt::WA_StyledBackground);
    window->setCentralWidget(page);
}

} // namespace tav
