#include "app_entry.hpp"

#include <QLabel>
#include <QMainWindow>

namespace tav {

void startApplication(QMainWindow* window, MethodChannels* /*channels*/) {
    // Until the root view exists the window shows an empty page.
    auto* page = new QWidget(window);
    page->setObjectName(QStringLiteral("empty-page"));
    window->setCentralWidget(page);
}

} // namespace tav
