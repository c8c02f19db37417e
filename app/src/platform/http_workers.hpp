#pragma once

#include <QByteArray>
#include <QCoroTask>
#include <QList>
#include <QNetworkRequest>

#include <atomic>
#include <chrono>
#include <memory>

namespace tav {

// Whether a run of requests from worker threads should stop: set it and what is on its way is
// aborted (within a few hundredths of a second), and what has not left yet never leaves.
using HttpWorkersStop = std::shared_ptr<std::atomic<bool>>;

// Sends every request (`verb`, no body) from `threads` worker threads, each with an HTTP client
// and connections of its own and at most `inFlightPerThread` of its requests on their way, and
// gives each request's HTTP status in the order of `requests`: 0 for one that got no answer (a
// transport failure, its time-out, or `stop`). Each request is bounded by `timeout` as HttpClient
// bounds it; answers' bodies are not kept.
//
// A long run of small requests is otherwise bound by the threads of one client, through which
// each request passes several times: spread over clients on threads of their own, it is bound by
// the server.
QCoro::Task<QList<int>> sendFromWorkers(QList<QNetworkRequest> requests, QByteArray verb,
                                        std::chrono::milliseconds timeout, int threads,
                                        int inFlightPerThread, HttpWorkersStop stop);

} // namespace tav
