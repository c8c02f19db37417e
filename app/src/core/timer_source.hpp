#pragma once

#include <QtGlobal>
#include <functional>
#include <memory>

namespace tav {

// A single-shot timer that is cancelled when its handle is dropped.
class ScheduledTimer {
public:
    virtual ~ScheduledTimer() = default;
};

// Where one-shot timers come from. Rules that wait for tens of seconds (ringing, connecting,
// capture limits) take their timers from here so that tests can move time on instead of
// sleeping. `fire` runs on the event loop's thread and may drop the handle that fired it.
class TimerSource {
public:
    virtual ~TimerSource() = default;
    virtual std::unique_ptr<ScheduledTimer> schedule(qint64 ms, std::function<void()> fire) = 0;
    // QTimer-based timers of the running event loop.
    static TimerSource& system();
};

} // namespace tav
