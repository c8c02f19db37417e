#pragma once

#include <QObject>
#include <QPointer>

#include <functional>

namespace tav {

class AppLockController;

// Counts user input anywhere in the application (every page and dialog) as activity for
// the app lock: key presses and releases, pointer presses, moves, wheel turns and hover.
// It watches events without consuming them.
class AppActivityMonitor : public QObject {
    Q_OBJECT
public:
    explicit AppActivityMonitor(AppLockController* controller, QObject* parent = nullptr);
    ~AppActivityMonitor() override;

    // Moves the monitor to another controller; both count the change as activity.
    void setController(AppLockController* controller);
    // Also told of every input event (the mailbox reads faster while the user is there).
    void setActivityListener(std::function<void()> listener) { _listener = std::move(listener); }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    QPointer<AppLockController> _controller;
    std::function<void()> _listener;
};

} // namespace tav
