#pragma once

#include <QCoroSignal>
#include <QCoroTask>
#include <QFutureWatcher>
#include <QtConcurrent/QtConcurrentRun>

#include <exception>
#include <optional>
#include <type_traits>
#include <utility>

namespace tav {

// Runs `work` on the shared thread pool and resumes the caller on its own thread with what
// `work` returned, or rethrows what it threw (the exception itself, not a wrapper).
//
// `work` must own everything it touches: copies of implicitly shared values are fine, members
// of an object the GUI thread keeps changing are not. As after any other wait, the caller
// re-checks that its owner and its state are still the ones it started for.
template <typename Work, typename Result = std::invoke_result_t<Work>>
QCoro::Task<Result> runOffThread(Work work) {
    using Value = std::conditional_t<std::is_void_v<Result>, bool, Result>;
    struct Outcome {
        std::optional<Value> value;
        std::exception_ptr error;
    };
    QFuture<Outcome> future = QtConcurrent::run([work = std::move(work)]() mutable {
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
