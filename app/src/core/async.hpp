#pragma once

#include <QCoroTask>
#include <QDateTime>
#include <coroutine>
#include <deque>
#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <type_traits>

namespace tav {

// Starts a task without waiting for it. QCoro tasks run eagerly and keep running when
// their handle is dropped, but a dropped task's exception vanishes silently; this helper
// hands the exception to `onError` on purpose (or ignores it deliberately when none).
using ErrorHandler = std::function<void(std::exception_ptr)>;

namespace detail {
template <typename T> QCoro::Task<void> runDetached(QCoro::Task<T> task, ErrorHandler onError) {
    try {
        co_await std::move(task);
    } catch (...) {
        if (onError) {
            onError(std::current_exception());
        }
    }
}
} // namespace detail

template <typename T> void detach(QCoro::Task<T>&& task, ErrorHandler onError = {}) {
    (void)detail::runDetached(std::move(task), std::move(onError));
}

// g++ 12 destroys a lambda temporary inside a co_await expression too early: name the job
// (or the task) in a local first, then co_await it:
//     std::function<QCoro::Task<T>()> job = [...]() -> QCoro::Task<T> {...};
//     auto queued = queue.run<T>(std::move(job));
//     co_await std::move(queued);
//
// Runs jobs one after another in the order they were queued: each starts after the previous
// one finished. A job's failure reaches its own caller and does not stop later jobs.
//
// The queue may be destroyed while a job runs or waits (its owner went away). The running
// job finishes on its own; a job still waiting never starts, since it would act for an owner
// that is gone: its caller gets StateError instead. The turns live in a state that every
// queued job holds, so nothing refers to the destroyed queue.
class SerialQueue {
public:
    SerialQueue() = default;
    ~SerialQueue();
    SerialQueue(const SerialQueue&) = delete;
    SerialQueue& operator=(const SerialQueue&) = delete;

    template <typename T> QCoro::Task<T> run(std::function<QCoro::Task<T>()> job) {
        return runIn<T>(_state, std::move(job));
    }

    // True while a job runs or waits.
    bool busy() const { return !_state->tickets.empty(); }

private:
    struct Ticket {
        bool ready = false;
        std::coroutine_handle<> waiter;
    };
    struct State {
        std::deque<std::shared_ptr<Ticket>> tickets;
        bool closed = false;
    };
    struct TurnAwaiter {
        Ticket* ticket;
        bool await_ready() const noexcept { return ticket->ready; }
        void await_suspend(std::coroutine_handle<> handle) noexcept { ticket->waiter = handle; }
        void await_resume() const noexcept {}
    };

    // Not a member coroutine: the frame keeps `state` alive, never the queue.
    template <typename T>
    static QCoro::Task<T> runIn(std::shared_ptr<State> state, std::function<QCoro::Task<T>()> job) {
        // Awaiters hold plain pointers: g++ 12 mis-destroys non-trivial temporaries inside
        // co_await expressions.
        std::shared_ptr<Ticket> ticket = enter(*state);
        co_await TurnAwaiter{ticket.get()};
        if (state->closed) {
            leave(*state, ticket);
            throwClosed();
        }
        std::exception_ptr failure;
        if constexpr (std::is_void_v<T>) {
            try {
                co_await job();
            } catch (...) {
                failure = std::current_exception();
            }
            leave(*state, ticket);
            if (failure) {
                std::rethrow_exception(failure);
            }
        } else {
            std::optional<T> result;
            try {
                result.emplace(co_await job());
            } catch (...) {
                failure = std::current_exception();
            }
            leave(*state, ticket);
            if (failure) {
                std::rethrow_exception(failure);
            }
            co_return std::move(*result);
        }
    }

    static std::shared_ptr<Ticket> enter(State& state);
    static void leave(State& state, const std::shared_ptr<Ticket>& ticket);
    [[noreturn]] static void throwClosed();

    std::shared_ptr<State> _state = std::make_shared<State>();
};

// The source of the current time. Rules that depend on time (retention, lock, ringing,
// last seen) read it from here so that tests can move it.
class Clock {
public:
    virtual ~Clock() = default;
    virtual QDateTime now() const;
    // Microseconds since the Unix epoch, for identifiers that embed the time.
    virtual qint64 epochMicroseconds() const;
    // The process-wide system clock.
    static Clock& system();
};

// A clock that only moves when told to. For tests.
class ManualClock : public Clock {
public:
    explicit ManualClock(QDateTime start) : _now(std::move(start)) {}
    QDateTime now() const override { return _now; }
    qint64 epochMicroseconds() const override { return _now.toMSecsSinceEpoch() * 1000; }
    void set(QDateTime time) { _now = std::move(time); }
    void advanceMs(qint64 ms) { _now = _now.addMSecs(ms); }

private:
    QDateTime _now;
};

} // namespace tav
