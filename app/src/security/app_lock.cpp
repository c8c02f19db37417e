/*
 * Measures idle time against a clock and calls the lock callback once the limit is reached.
 * initialize() loads the two settings; from then on activity, setting changes and a timely resume
 * go through _schedule(), which derives the wait from _lastActivity. The timer ends in lockNow(),
 * the one place that runs the callback. The setters write to the store first, then change memory
 * and notify listeners. Coroutines hold a QPointer to the controller because it may be destroyed
 * while the store is working.
 */
#include "security/app_lock.hpp"

#include "core/async.hpp"

#include <QPointer>
#include <QTimer>

namespace tav {

// The largest unit that divides evenly wins: 7200 gives 2 小时, 5400 gives 90 分钟 and 90 stays 90 秒.
// The lower bound of 60 keeps 0, which every unit divides, in seconds.
QString formatAppLockDuration(int seconds) {
    if (seconds >= 60 && seconds % 3600 == 0) {
        return QStringLiteral("%1 小时").arg(seconds / 3600);
    }
    if (seconds >= 60 && seconds % 60 == 0) {
        return QStringLiteral("%1 分钟").arg(seconds / 60);
    }
    return QStringLiteral("%1 秒").arg(seconds);
}

AppLockController::AppLockController(std::function<void()> onLock, AppLockPreferenceStore& store,
                                     Clock& clock, QObject* parent)
    : ChangeNotifier(parent), _onLock(std::move(onLock)), _store(store), _clock(clock),
      _lastActivity(clock.now()) {}

AppLockController::~AppLockController() {
    dispose();
}

// The zero-delay lock that _schedule() posts for an overdue time-out does not use _timer, so it is
// not reported here.
std::optional<int> AppLockController::pendingLockMs() const {
    if (!_timer || !_timer->isActive()) {
        return std::nullopt;
    }
    return _timer->remainingTime();
}

QCoro::Task<void> AppLockController::initialize() {
    if (_initialized) {
        co_return;
    }
    // Set before the first wait so that a second call during loading does not connect or read
    // again.
    _initialized = true;
    _lifecycleConnection = connect(&AppLifecycle::instance(), &AppLifecycle::stateChanged, this,
                                   &AppLockController::didChangeAppLifecycleState);
    QPointer<AppLockController> self(this);
    // A read failure keeps the defaults for whatever was not read yet.
    try {
        const auto enabled = co_await _store.read(QString::fromLatin1(kAppLockEnabledKey));
        if (!self) {
            co_return;
        }
        _enabled = enabled.value_or(QString()) == QStringLiteral("true");
        const auto timeout = co_await _store.read(QString::fromLatin1(kAppLockTimeoutKey));
        if (!self) {
            co_return;
        }
        bool ok = false;
        const int seconds = timeout.value_or(QString()).toInt(&ok, 10);
        // Text that is no number or lies outside 5 to 86400 leaves the time-out unchanged.
        if (ok && seconds >= kAppLockMinSeconds && seconds <= kAppLockMaxSeconds) {
            _timeoutSeconds = seconds;
        }
    } catch (...) {
        if (!self) {
            co_return;
        }
    }
    _lastActivity = _clock.now();
    _schedule();
    notifyListeners();
}

void AppLockController::cancelTimer() {
    if (_timer) {
        _timer->stop();
    }
}

void AppLockController::_schedule() {
    cancelTimer();
    if (!_enabled || _disposed) {
        return;
    }
    // With a 15 second limit and activity 4 seconds ago, 15000 - 4000 leaves 11000 ms. The longest
    // limit, 86400000 ms, still fits the int that start() takes.
    const qint64 remainingMs = qint64(_timeoutSeconds) * 1000 - _lastActivity.msecsTo(_clock.now());
    if (remainingMs > 0) {
        if (!_timer) {
            _timer = new QTimer(this);
            _timer->setSingleShot(true);
            _timer->setTimerType(Qt::PreciseTimer);
            connect(_timer, &QTimer::timeout, this, &AppLockController::lockNow);
        }
        _timer->start(static_cast<int>(remainingMs));
    } else {
        // An overdue lock runs from the event loop, not inside the caller; lockNow() checks the
        // state again by then.
        QTimer::singleShot(0, this, &AppLockController::lockNow);
    }
}

void AppLockController::registerActivity() {
    if (!_enabled) {
        return;
    }
    _lastActivity = _clock.now();
    _schedule();
}

void AppLockController::lockNow() {
    if (!_enabled || _disposed) {
        return;
    }
    cancelTimer();
    if (_onLock) {
        _onLock();
    }
}

QCoro::Task<bool> AppLockController::setEnabled(bool value) {
    QPointer<AppLockController> self(this);
    bool saved = true;
    try {
        co_await _store.write(QString::fromLatin1(kAppLockEnabledKey),
                              value ? QStringLiteral("true") : QStringLiteral("false"));
    } catch (...) {
        saved = false;
    }
    if (!self) {
        co_return saved;
    }
    // The lock is never switched on without being stored; switching off always applies.
    if (!saved && value) {
        co_return false;
    }
    _enabled = value;
    _lastActivity = _clock.now();
    _schedule();
    notifyListeners();
    co_return saved;
}

QCoro::Task<bool> AppLockController::setTimeoutSeconds(int seconds) {
    if (seconds < kAppLockMinSeconds || seconds > kAppLockMaxSeconds) {
        co_return false;
    }
    QPointer<AppLockController> self(this);
    try {
        co_await _store.write(QString::fromLatin1(kAppLockTimeoutKey), QString::number(seconds));
    } catch (...) {
        co_return false;
    }
    if (!self) {
        co_return false;
    }
    _timeoutSeconds = seconds;
    _lastActivity = _clock.now();
    _schedule();
    notifyListeners();
    co_return true;
}

void AppLockController::didChangeAppLifecycleState(AppLifecycleState state) {
    if (!_enabled || state != AppLifecycleState::Resumed) {
        return;
    }
    // The division drops the fraction: 14.9 s into a 15 s limit, 14 < 15 holds and _schedule()
    // waits the last 100 ms. The clock decides here because the timer may not have run while the
    // application was suspended.
    const qint64 elapsedSeconds = _lastActivity.msecsTo(_clock.now()) / 1000;
    if (elapsedSeconds < _timeoutSeconds) {
        _schedule();
    } else {
        lockNow();
    }
}

// The destructor calls this too, so a second call must do nothing. The flag also keeps a coroutine
// that resumes later from starting the timer again.
void AppLockController::dispose() {
    if (_disposed) {
        return;
    }
    _disposed = true;
    disconnect(_lifecycleConnection);
    cancelTimer();
    disconnect(this, &ChangeNotifier::changed, nullptr, nullptr);
}

} // namespace tav
