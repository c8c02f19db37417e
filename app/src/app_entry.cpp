#include "app_entry.hpp"

#include "core/theme.hpp"

#include <QApplication>
#include <QIcon>
#include <QMainWindow>

namespace tav {

void startApplication(QMainWindow* window, MethodChannels* /*channels*/) {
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
