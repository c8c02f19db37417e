/*
 * Turns Qt's application state changes into the program's own lifecycle signal, one value for each
 * Qt state. Detached is not sent from here.
 */
#include "platform/app_lifecycle.hpp"

#include <QGuiApplication>

namespace tav {

AppLifecycle::AppLifecycle(QObject* parent) : QObject(parent) {
    auto* app = qobject_cast<QGuiApplication*>(QCoreApplication::instance());
    // Without a GUI application nothing is connected, and this object stays silent for good.
    if (!app) {
        return;
    }
    connect(app, &QGuiApplication::applicationStateChanged, this,
            [this](Qt::ApplicationState state) {
                switch (state) {
                case Qt::ApplicationActive:
                    emit stateChanged(AppLifecycleState::Resumed);
                    break;
                case Qt::ApplicationInactive:
                    emit stateChanged(AppLifecycleState::Inactive);
                    break;
                case Qt::ApplicationHidden:
                    emit stateChanged(AppLifecycleState::Hidden);
                    break;
                case Qt::ApplicationSuspended:
                    emit stateChanged(AppLifecycleState::Paused);
                    break;
                }
            });
}

AppLifecycle& AppLifecycle::instance() {
    // Created on the first call, which must come after the application exists. The application
    // owns it, so it must not be used after that is destroyed.
    static auto* lifecycle = new AppLifecycle(QCoreApplication::instance());
    return *lifecycle;
}

} // namespace tav
