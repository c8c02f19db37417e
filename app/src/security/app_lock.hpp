#pragma once

#include "core/change_notifier.hpp"
#include "platform/app_lifecycle.hpp"

#include <QCoroTask>
#include <QDateTime>
#include <QPointer>
#include <QString>
#include <functional>
#include <optional>

class QTimer;

namespace tav {

class Clock;

inline constexpr int kAppLockMinSeconds = 5;
inline constexpr int kAppLockMaxSeconds = 86400;
inline const char* const kAppLockEnabledKey = "vorn_app_lock_enabled";
inline const char* const kAppLockTimeoutKey = "vorn_app_lock_timeout_seconds";

// Where the two lock settings live. Values are texts.
class AppLockPreferenceStore {
public:
    virtual ~AppLockPreferenceStore() = default;
    virtual QCoro::Task<std::optional<QString>> read(QString key) = 0;
    virtual QCoro::Task<void> write(QString key, QString value) = 0;
};

// "15 秒", "1 分钟", "24 小时".
QString formatAppLockDuration(int seconds);

// Locks the account after a period without user input: one timer, restarted by every
// counted activity, that runs `onLock` when the idle time-out is reached.
class AppLockController : public ChangeNotifier {
    Q_OBJECT
public:
    AppLockController(std::function<void()> onLock, AppLockPreferenceStore& store, Clock& clock,
                      QObject* parent = nullptr);
    ~AppLockController() override;

    bool initialized() const { return _initialized; }
    bool enabled() const { return _enabled; }
    int timeoutSeconds() const { return _timeoutSeconds; }
    QDateTime lastActivity() const { return _lastActivity; }
    QString timeoutLabel() const { return formatAppLockDuration(_timeoutSeconds); }
    // Milliseconds until the pending lock fires; nullopt when no lock is pending.
    std::optional<int> pendingLockMs() const;

    QCoro::Task<void> initialize();
    void registerActivity();
    void lockNow();
    QCoro::Task<bool> setEnabled(bool value);
    QCoro::Task<bool> setTimeoutSeconds(int seconds);
    void didChangeAppLifecycleState(AppLifecycleState state);
    void dispose();

private:
    void _schedule();
    void cancelTimer();

    std::function<void()> _onLock;
    AppLockPreferenceStore& _store;
    Clock& _clock;
    QTimer* _timer = nullptr;
    QDateTime _lastActivity;
    bool _initialized = false;
    bool _enabled = false;
    int _timeoutSeconds = 15;
    bool _disposed = false;
    QMetaObject::Connection _lifecycleConnection;
};

} // namespace tav
