/*
 * Runs queued jobs one at a time through a deque of tickets whose front is the running job.
 * Entering an empty deque grants the turn at once; leaving pops the front and marks its successor
 * ready. The clock methods read the system time.
 */
#include "core/async.hpp"

#include "core/errors.hpp"

#include <QCoreApplication>
#include <QMetaObject>
#include <chrono>

namespace tav {

SerialQueue::~SerialQueue() {
    // Jobs still waiting share this state and test the flag once their turn comes, before they
    // call their job.
    _state->closed = true;
}

std::shared_ptr<SerialQueue::Ticket> SerialQueue::enter(State& state) {
    auto ticket = std::make_shared<Ticket>();
    ticket->ready = state.tickets.empty();
    state.tickets.push_back(ticket);
    return ticket;
}

void SerialQueue::leave(State& state, const std::shared_ptr<Ticket>& ticket) {
    if (!state.tickets.empty() && state.tickets.front() == ticket) {
        state.tickets.pop_front();
    }
    if (state.tickets.empty()) {
        return;
    }
    auto next = state.tickets.front();
    next->ready = true;
    // Emptying the waiter ensures that a handle is resumed at most once.
    if (auto waiter = std::exchange(next->waiter, {})) {
        // Resume from the event loop, not from inside the finishing job's frame.
        QMetaObject::invokeMethod(
            QCoreApplication::instance(), [waiter] { waiter.resume(); }, Qt::QueuedConnection);
    }
}

void SerialQueue::throwClosed() {
    throw StateError(QStringLiteral("队列已关闭"));
}

QDateTime Clock::now() const {
    return QDateTime::currentDateTime();
}

qint64 Clock::epochMicroseconds() const {
    using namespace std::chrono;
    return duration_cast<microseconds>(system_clock::now().time_since_epoch()).count();
}

Clock& Clock::system() {
    static Clock clock;
    return clock;
}

} // namespace tav
