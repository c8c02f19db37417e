#pragma once

#include <QObject>

namespace tav {

// The application's lifecycle as the workspace sees it.
enum class AppLifecycleState { Resumed, Inactive, Hidden, Paused, Detached };

// Reports lifecycle changes of the application (window activation on the desktop).
class AppLifecycle : public QObject {
    Q_OBJECT
public:
    explicit AppLifecycle(QObject* parent = nullptr);
    static AppLifecycle& instance();

signals:
    void stateChanged(tav::AppLifecycleState state);
};

} // namespace tav
