#include "security/app_activity_monitor.hpp"

#include "security/app_lock.hpp"

#include <QCoreApplication>
#include <QEvent>

namespace tav {

AppActivityMonitor::AppActivityMonitor(AppLockController* controller, QObject* parent)
    : QObject(parent), _controller(controller) {
    QCoreApplication::instance()->installEventFilter(this);
}

AppActivityMonitor::~AppActivityMonitor() {
    if (auto* app = QCoreApplication::instance()) {
        app->removeEventFilter(this);
    }
}

void AppActivityMonitor::setController(AppLockController* controller) {
    if (controller == _controller) {
        return;
    }
    if (_controller) {
        _controller->registerActivity();
    }
    _controller = controller;
    if (_controller) {
        _controller->registerActivity();
    }
}

bool AppActivityMonitor::eventFilter(QObject* /*watched*/, QEvent* event) {
    switch (event->type()) {
    case QEvent::KeyPress:
    case QEvent::KeyRelease:
    case QEvent::MouseButtonPress:
    case QEvent::MouseMove:
    case QEvent::Wheel:
    case QEvent::HoverMove:
    case QEvent::HoverEnter:
    case QEvent::TabletPress:
    case QEvent::TabletMove:
    case QEvent::TouchBegin:
        // An input event may pass through the window and several widgets; counting it more
        // than once is harmless (a clock read and a timer restart).
        if (_controller) {
            _controller->registerActivity();
        }
        if (_listener) {
            _listener();
        }
        break;
    default:
        break;
    }
    return false;
}

} // namespace tav
