/*
 * Hands out one-shot callbacks backed by QTimer, where each handle owns a running timer and
 * destroying the handle stops it, so a callback that has not fired yet never runs.
 */
#include "core/timer_source.hpp"

#include <QPointer>
#include <QTimer>
#include <algorithm>
#include <limits>

namespace tav {

namespace {

class QtScheduledTimer final : public ScheduledTimer {
public:
    QtScheduledTimer(qint64 ms, std::function<void()> fire) : _timer(new QTimer) {
        _timer->setSingleShot(true);
        QObject::connect(_timer, &QTimer::timeout, _timer, std::move(fire));
        // QTimer takes an int here: a negative delay becomes zero, and one beyond about 24.8 days
        // is cut to that limit instead of wrapping round.
        _timer->start(static_cast<int>(std::clamp<qint64>(ms, 0, std::numeric_limits<int>::max())));
    }
    ~QtScheduledTimer() override {
        // The handle may be dropped from inside its own timeout: the timer goes later.
        if (_timer) {
            _timer->stop();
            _timer->deleteLater();
        }
    }

private:
    QPointer<QTimer> _timer;
};

class QtTimerSource final : public TimerSource {
public:
    std::unique_ptr<ScheduledTimer> schedule(qint64 ms, std::function<void()> fire) override {
        return std::make_unique<QtScheduledTimer>(ms, std::move(fire));
    }
};

} // namespace

TimerSource& TimerSource::system() {
    static QtTimerSource source;
    return source;
}

} // namespace tav
