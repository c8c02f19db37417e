#pragma once

#include <QObject>
#include <QPointer>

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

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    QPointer<AppLockController> _controller;
};

} // namespace tav
