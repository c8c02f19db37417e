/*
 * Exercises SerialQueue, detach and waitTask with coroutines that really suspend, on a timer or on
 * a future the test controls. Jobs append to a log captured by reference, and comparing the whole
 * log proves both the order and what never ran. Tasks are created first and then driven to their
 * end by waitTask, which hands back the result or rethrows the error.
 */
#include "support/async_test.hpp"
#include "core/async.hpp"
#include "core/errors.hpp"

#include <QCoroFuture>
#include <QFutureInterface>
#include <QTimer>
#include <gtest/gtest.h>
#include <qcorotimer.h>

using namespace tav;

namespace {
// The timer lives in the coroutine frame, so it survives the suspension.
QCoro::Task<void> sleepMs(int ms) {
    QTimer timer;
    timer.setSingleShot(true);
    timer.start(ms);
    co_await timer;
}
} // namespace

TEST(SerialQueue, RunsJobsInOrderAndIsolatesFailures) {
    SerialQueue queue;
    QStringList log;
    auto job = [&](QString name, int ms, bool fail) {
        // The parameters are captured by value because a queued job may start after the outer
        // lambda has returned. A lambda coroutine reads its captures through the closure object,
        // so the queue has to keep that alive until the job ends.
        return queue.run<int>([&log, name, ms, fail]() -> QCoro::Task<int> {
            log << name + ":start";
            co_await sleepMs(ms);
            log << name + ":end";
            if (fail) {
                throw StateError(name);
            }
            co_return static_cast<int>(name.size());
        });
    };
    // The first job is slower than the second: the second still waits for it.
    auto first = job("a", 30, false);
    auto second = job("bb", 1, true);
    auto third = job("ccc", 1, false);
    // No events have been processed yet, so the first job is still waiting for its timer.
    EXPECT_TRUE(queue.busy());
    EXPECT_EQ(test::waitTask(std::move(first)), 1);
    EXPECT_THROW(test::waitTask(std::move(second)), StateError);
    EXPECT_EQ(test::waitTask(std::move(third)), 3);
    // The failing job logs its end before it throws, and "ccc" still runs after it.
    EXPECT_EQ(log, (QStringList{"a:start", "a:end", "bb:start", "bb:end", "ccc:start", "ccc:end"}));
    EXPECT_FALSE(queue.busy());
}

TEST(SerialQueue, QueuesJobsWithoutAResult) {
    SerialQueue queue;
    QStringList log;
    std::function<QCoro::Task<void>()> slow = [&log]() -> QCoro::Task<void> {
        co_await sleepMs(20);
        log << "slow";
    };
    std::function<QCoro::Task<void>()> failing = []() -> QCoro::Task<void> {
        co_await sleepMs(1);
        throw FileSystemError("disk full");
    };
    std::function<QCoro::Task<void>()> fast = [&log]() -> QCoro::Task<void> {
        log << "fast";
        co_return;
    };
    auto first = queue.run<void>(std::move(slow));
    auto second = queue.run<void>(std::move(failing));
    auto third = queue.run<void>(std::move(fast));
    test::waitTask(std::move(first));
    EXPECT_THROW(test::waitTask(std::move(second)), FileSystemError);
    test::waitTask(std::move(third));
    // The failing job logs nothing, so "fast" directly after "slow" shows that the queue moved on.
    EXPECT_EQ(log, (QStringList{"slow", "fast"}));
}

// The owner of a queue went away while a job ran: that job finishes, the waiting ones never
// start (they would act for the owner) and their callers hear of it.
TEST(SerialQueue, DestroyedMidJobStartsNoWaitingJob) {
    auto queue = std::make_unique<SerialQueue>();
    // Holds the running job suspended until reportFinished(), so the queue is destroyed mid-job
    // without depending on timing.
    QFutureInterface<void> gate;
    gate.reportStarted();
    QStringList log;
    std::function<QCoro::Task<void>()> running = [&log, &gate]() -> QCoro::Task<void> {
        log << "running";
        co_await gate.future();
        log << "finished";
    };
    auto waiting = [&log](QString name) -> std::function<QCoro::Task<int>()> {
        return [&log, name]() -> QCoro::Task<int> {
            log << name;
            co_return 1;
        };
    };
    auto first = queue->run<void>(std::move(running));
    auto second = queue->run<int>(waiting("second"));
    auto third = queue->run<int>(waiting("third"));
    // Must come before the gate opens: with the queue still there, the end of the first job could
    // let the second start.
    queue.reset();
    gate.reportFinished();
    test::waitTask(std::move(first));
    EXPECT_THROW(test::waitTask(std::move(second)), StateError);
    EXPECT_THROW(test::waitTask(std::move(third)), StateError);
    EXPECT_EQ(log, (QStringList{"running", "finished"}));
}

TEST(Detach, HandsTheErrorToItsHandler) {
    QString seen;
    bool done = false;
    // The lambda's closure dies at the end of this statement while its coroutine is still
    // suspended. That is harmless only because it captures nothing.
    detach(
        []() -> QCoro::Task<void> {
            co_await sleepMs(1);
            throw FormatError("broken");
        }(),
        [&](std::exception_ptr error) {
            try {
                std::rethrow_exception(error);
            } catch (const AppError& e) {
                seen = e.message();
            }
            done = true;
        });
    // detach returns without waiting: the error comes after a timer that has had no chance to
    // fire.
    EXPECT_FALSE(done);
    // Bounded, so a handler that is never called fails the check below instead of hanging the
    // test.
    for (int i = 0; i < 100 && !done; ++i) {
        test::spin(5);
    }
    EXPECT_EQ(seen, "broken");
}

TEST(WaitTask, RethrowsTheTaskError) {
    EXPECT_THROW(test::waitTask([]() -> QCoro::Task<int> {
                     co_await sleepMs(1);
                     throw TimeoutError("late");
                 }()),
                 TimeoutError);
}
