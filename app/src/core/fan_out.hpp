#pragma once

#include <QCoroTask>

#include <algorithm>
#include <functional>
#include <memory>
#include <vector>

namespace tav {

// Runs `job(0)` … `job(count - 1)` with at most `maxWorkers` of them waiting at the same time.
// The workers share one cursor: each takes the next index when its previous job finished, so
// a slow job holds up only its own worker. Workers only touch the cursor between waits, which
// is all the synchronisation the single event loop needs. A job's failure is its own: it is
// swallowed here and the worker goes on with the next index.
class FanOut {
public:
    using Job = std::function<QCoro::Task<void>(int index)>;

    static QCoro::Task<void> run(int count, int maxWorkers, Job job) {
        // The state outlives every worker, and with it the job's closure.
        auto state = std::make_shared<State>(State{0, count, std::move(job)});
        const int workerCount = std::max(0, std::min(maxWorkers, count));
        std::vector<QCoro::Task<void>> workers;
        workers.reserve(workerCount);
        for (int i = 0; i < workerCount; ++i) {
            workers.push_back(worker(state));
        }
        for (auto& running : workers) {
            co_await std::move(running);
        }
    }

private:
    struct State {
        int cursor;
        int count;
        Job job;
    };

    static QCoro::Task<void> worker(std::shared_ptr<State> state) {
        while (state->cursor < state->count) {
            const int index = state->cursor++;
            try {
                auto task = state->job(index);
                co_await std::move(task);
            } catch (...) {
            }
        }
    }
};

} // namespace tav
