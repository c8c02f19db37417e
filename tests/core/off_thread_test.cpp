#include "core/off_thread.hpp"
#include "support/async_test.hpp"

#include <QMutex>
#include <QSet>
#include <QThread>
#include <gtest/gtest.h>
#include <vector>

using namespace tav;

// Work handed to a pool of its own stays on that pool's thread, however much of it is waiting
// at once; the result comes back to the caller's thread.
TEST(RunOffThread, WorkGivenAPoolRunsOnlyOnThatPoolsThread) {
    QThreadPool pool;
    pool.setMaxThreadCount(1);
    QMutex mutex;
    QSet<QThread*> threads;
    std::vector<QCoro::Task<int>> running;
    for (int i = 0; i < 8; ++i) {
        running.push_back(runOffThread(
            [&mutex, &threads, i]() {
                QThread::msleep(5);
                const QMutexLocker lock(&mutex);
                threads.insert(QThread::currentThread());
                return i * i;
            },
            nullptr, &pool));
    }
    for (int i = 0; i < 8; ++i) {
        EXPECT_EQ(test::waitTask(std::move(running[size_t(i)])), i * i);
    }
    ASSERT_EQ(threads.size(), 1);
    EXPECT_NE(*threads.cbegin(), QThread::currentThread());
}
