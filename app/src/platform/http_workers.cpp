#include "platform/http_workers.hpp"

#include "core/fan_out.hpp"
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

// One worker's share: the requests at `first`, `first + step`, … of `requests`, sent on a
// client of the worker's own thread. Runs there, on a local event loop, and ends with its
// client and connections.
QList<int> sendShare(const QList<QNetworkRequest>& requests, const QByteArray& verb,
                     std::chrono::milliseconds timeout, qsizetype first, qsizetype step,
                     int inFlight, const HttpWorkersStop& stop) {
    QList<qsizetype> indices;
    for (qsizetype i = first; i < requests.size(); i += step) {
        indices.append(i);
    }
    QList<int> statuses(indices.size(), 0);
    if (stop->load()) {
        return statuses;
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
    bool finished = false;
    FanOut::Job job = [&](int n) -> QCoro::Task<void> {
        if (client.isClosed()) {
            co_return;
        }
        auto sending =
            client.send(requests.at(indices.at(n)), verb, QByteArray(), timeout, kMaxAnswerBytes);
        const HttpResponse response = co_await std::move(sending);
        statuses[n] = response.status;
    };
    auto run = [&]() -> QCoro::Task<void> {
        auto all = FanOut::run(static_cast<int>(indices.size()), inFlight, std::move(job));
        co_await std::move(all);
        finished = true;
        loop.quit();
    };
    auto running = run();
    if (!finished) {
        loop.exec();
    }
    return statuses;
}

} // namespace

QCoro::Task<QList<int>> sendFromWorkers(QList<QNetworkRequest> requests, QByteArray verb,
                                        std::chrono::milliseconds timeout, int threads,
                                        int inFlightPerThread, HttpWorkersStop stop) {
    const qsizetype count = requests.size();
    const qsizetype shares = std::clamp<qsizetype>(threads, 1, std::max<qsizetype>(count, 1));
    // Every share starts before the first is awaited: they run side by side.
    std::vector<QCoro::Task<QList<int>>> running;
    running.reserve(static_cast<size_t>(shares));
    for (qsizetype share = 0; share < shares; ++share) {
        running.push_back(
            runOffThread([requests, verb, timeout, share, shares, inFlightPerThread, stop]() {
                return sendShare(requests, verb, timeout, share, shares, inFlightPerThread, stop);
            }));
    }
    QList<int> statuses(count, 0);
    for (qsizetype share = 0; share < shares; ++share) {
        const QList<int> part = co_await std::move(running[static_cast<size_t>(share)]);
        for (qsizetype n = 0; n < part.size(); ++n) {
            statuses[share + n * shares] = part.at(n);
        }
    }
    co_return statuses;
}

} // namespace tav
