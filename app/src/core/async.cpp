#include "core/async.hpp"

#include <QCoreApplication>
#include <QMetaObject>

namespace tav {

std::shared_ptr<SerialQueue::Ticket> SerialQueue::enter() {
    auto ticket = std::make_shared<Ticket>();
    ticket->ready = _tickets.empty();
    _tickets.push_back(ticket);
    return ticket;
}

void SerialQueue::leave(const std::shared_ptr<Ticket>& ticket) {
    if (!_tickets.empty() && _tickets.front() == ticket) {
        _tickets.pop_front();
    }
    if (_tickets.empty()) {
        return;
    }
    auto next = _tickets.front();
    next->ready = true;
    if (auto waiter = std::exchange(next->waiter, {})) {
        // Resume from the event loop, not from inside the finishing job's frame.
        QMetaObject::invokeMethod(
            QCoreApplication::instance(), [waiter] { waiter.resume(); }, Qt::QueuedConnection);
    }
}

QDateTime Clock::now() const {
    return QDateTime::currentDateTime();
}

Clock& Clock::system() {
    static Clock clock;
    return clock;
}

} // namespace tav
