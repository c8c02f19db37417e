#include "platform/http_workers.hpp"

#include "core/off_thread.hpp"
#include "platform/http_client.hpp"

#include <QEventLoop>
#include <QTimer>

#include <algorithm>
#include <vector>

namespace tav {

namespace {

// How often a worker looks whether it should stop.
constexpr std::chrono::milliseconds kStopCheck{20};
// The answers are statuses; a body beyond this is cut off unread.
constexpr qint64 kMaxAnswerBytes = 64 * 1024;

// What the workers of one run share: the next request to send, and each one's status. Each
// status is written by the one worker that took its request.
struct Run {
    QList<QNetworkRequest> requests;
    std::atomic<qsizetype> next{0};
    std::vector<int> statuses;
};

// One worker: takes the next request of the run until none is left, with `inFlight` of them on
// their way at once, on a client of its own thread. Runs there, on a local event loop, and
// ends with its client and connections. Workers that take from one cursor end together.
void work(Run& run, const QByteArray& verb, std::chrono::milliseconds timeout, int inFlight,
          const HttpWorkersStop& stop) {
    if (stop->load()) {
        return;
    }
    HttpClient client;
    QEventLoop loop;
    QTimer stopCheck;
    QObject::connect(&stopCheck, &QTimer::timeout, &client, [&client, &stop] {
        if (stop->load() && !client.isClosed()) {
            client.close();
        }
    });
    stopCheck.start(kStopCheck);
    const qsizetype count = run.requests.size();
    int running = 0;
    auto sender = [&]() -> QCoro::Task<void> {
        for (qsizetype i = run.next++; i < count && !client.isClosed(); i = run.next++) {
            try {
                auto sending =
                    client.send(run.requests.at(i), verb, QByteArray(), timeout, kMaxAnswerBytes);
                const HttpResponse response = co_await std::move(sending);
                run.statuses[static_cast<size_t>(i)] = response.status;
            } catch (...) {
                // No answer: the status stays 0.
            }
        }
        if (--running == 0) {
            loop.quit();
        }
    };
    std::vector<QCoro::Task<void>> senders;
    running = inFlight;
    for (int n = 0; n < inFlight; ++n) {
        senders.push_back(sender());
    }
    if (running > 0) {
        loop.exec();
    }
}

} // namespace

QCoro::Task<QList<int>> sendFromWorkers(QList<QNetworkRequest> requests, QByteArray verb,
                                        std::chrono::milliseconds timeout, int threads,
                                        int inFlightPerThread, HttpWorkersStop stop) {
    auto run = std::make_shared<Run>();
    run->statuses.assign(static_cast<size_t>(requests.size()), 0);
    run->requests = std::move(requests);
    const qsizetype count = run->requests.size();
    const qsizetype inFlight = std::max(inFlightPerThread, 1);
    // No more workers than the requests keep busy.
    const qsizetype workers = std::clamp<qsizetype>(
        std::min<qsizetype>(threads, (count + inFlight - 1) / inFlight), 1, std::max(threads, 1));
    // Every worker starts before the first is awaited: they run side by side.
    std::vector<QCoro::Task<void>> running;
    running.reserve(static_cast<size_t>(workers));
    for (qsizetype n = 0; n < workers; ++n) {
        running.push_back(runOffThread([run, verb, timeout, inFlight, stop]() {
            work(*run, verb, timeout, static_cast<int>(inFlight), stop);
        }));
    }
    for (auto& worker : running) {
        co_await std::move(worker);
    }
    co_return QList<int>(run->statuses.cbegin(), run->statuses.cend());
}

} // namespace tav
