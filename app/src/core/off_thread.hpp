#pragma once

#include <QCoroSignal>
#include <QCoroTask>
#include <QFutureWatcher>
#include <QThreadPool>
#include <QtConcurrent/QtConcurrentRun>

#include <exception>
#include <optional>
#include <type_traits>
#include <utility>

namespace tav {

// Work handed to workers by an owner that may go before it ends. The owner keeps one of these
// as its last member: its destruction waits for the work, so that what a worker was writing for
// the owner is complete once the owner is gone.
class PendingWork {
public:
    PendingWork() = default;
    PendingWork(const PendingWork&) = delete;
    PendingWork& operator=(const PendingWork&) = delete;
    ~PendingWork() {
        for (QFuture<void>& future : _futures) {
            future.waitForFinished();
        }
    }

    void add(QFuture<void> future) {
        _futures.removeIf([](const QFuture<void>& done) { return done.isFinished(); });
        _futures.append(std::move(future));
    }

private:
    QList<QFuture<void>> _futures;
};

// Runs `work` on the shared thread pool and resumes the caller on its own thread with what
// `work` returned, or rethrows what it threw (the exception itself, not a wrapper).
//
// `work` must own everything it touches: copies of implicitly shared values are fine, members
// of an object the GUI thread keeps changing are not. As after any other wait, the caller
// re-checks that its owner and its state are still the ones it started for. With `pending`,
// the owner's destruction waits for the work. With `pool`, the work runs there instead of on
// the shared pool.
template <typename Work, typename Result = std::invoke_result_t<Work>>
QCoro::Task<Result> runOffThread(Work work, PendingWork* pending = nullptr,
                                 QThreadPool* pool = nullptr) {
    using Value = std::conditional_t<std::is_void_v<Result>, bool, Result>;
    struct Outcome {
        std::optional<Value> value;
        std::exception_ptr error;
    };
    QThreadPool* runner = pool ? pool : QThreadPool::globalInstance();
    QFuture<Outcome> future = QtConcurrent::run(runner, [work = std::move(work)]() mutable {
        Outcome outcome;
        try {
            if constexpr (std::is_void_v<Result>) {
                work();
                outcome.value = true;
            } else {
                outcome.value.emplace(work());
            }
        } catch (...) {
            outcome.error = std::current_exception();
        }
        return outcome;
    });
    if (pending) {
        pending->add(QFuture<void>(future));
    }
    QFutureWatcher<Outcome> watcher;
    watcher.setFuture(future);
    if (!future.isFinished()) {
        auto finished = qCoro(&watcher, &QFutureWatcherBase::finished);
        co_await std::move(finished);
    }
    Outcome outcome = future.result();
    if (outcome.error) {
        std::rethrow_exception(outcome.error);
    }
    if constexpr (!std::is_void_v<Result>) {
        co_return std::move(*outcome.value);
    }
}

} // namespace tav
