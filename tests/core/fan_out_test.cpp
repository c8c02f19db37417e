/*
 * Runs FanOut::run over jobs that suspend on a timer and checks how many overlap, in which order
 * they start and that all of them finish. Each job updates one shared Observed, whose plain
 * counters rely on the jobs running on one thread.
 */
#include "core/fan_out.hpp"

#include "support/async_test.hpp"

#include <QCoroTimer>
#include <gtest/gtest.h>

#include <chrono>
#include <stdexcept>

using namespace tav;
using namespace tav::test;

namespace {

struct Observed {
    int running = 0;
    int peak = 0;
    QList<int> started;
};

// Waits on the event loop like a request would; index 5 fails.
QCoro::Task<void> observedJob(Observed* seen, int index) {
    seen->started.append(index);
    seen->peak = std::max(seen->peak, ++seen->running);
    // Delays vary from 5 to 15 ms: indexes 0, 1 and 2 wait 5, 12 and 8, so jobs finish out of
    // order.
    auto wait = QCoro::sleepFor(std::chrono::milliseconds(5 + (index * 7) % 11));
    co_await std::move(wait);
    // Comes before the throw, so the failing job is counted out too.
    --seen->running;
    if (index == 5) {
        throw std::runtime_error("job failed");
    }
}

} // namespace

TEST(FanOut, RunsEveryIndexOnceWithAtMostTheWorkerBoundWaiting) {
    struct Case {
        int count, maxWorkers, peak;
    };
    // The peak is the smaller of the job count and the worker bound.
    for (const Case c : {Case{20, 8, 8}, Case{3, 8, 3}, Case{20, 1, 1}, Case{0, 8, 0}}) {
        SCOPED_TRACE(testing::Message() << c.count << " jobs, " << c.maxWorkers << " workers");
        Observed seen;
        FanOut::Job job = [&seen](int index) {
            return observedJob(&seen, index);
        };
        // waitTask rethrows a task's error, so this also requires that run keeps the failure of
        // job 5 to itself.
        waitTask(FanOut::run(c.count, c.maxWorkers, std::move(job)));

        EXPECT_EQ(seen.peak, c.peak);
        EXPECT_EQ(seen.running, 0);
        QList<int> expected;
        for (int i = 0; i < c.count; ++i) {
            expected.append(i);
        }
        // Taken from the shared cursor in order; the failing job did not stop its worker.
        EXPECT_EQ(seen.started, expected);
    }
}
