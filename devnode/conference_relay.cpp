/*
 * Passes signals between pages through one queue per room and receiving page. send() stamps a
 * signal and appends it, and fetch() returns what waits without removing it. A signal leaves its
 * queue when a later fetch() passes its number as `after`, when it expires or when newer ones
 * crowd it out. One mutex guards the queues and the counter.
 */
#include "conference_relay.hpp"

namespace tav::devnode {

void ConferenceRelay::send(const std::string& room, const std::string& to, Signal signal,
                           std::int64_t nowMs) {
    std::lock_guard lock(_mutex);
    signal.seq = _nextSeq++;
    signal.createdAt = nowMs;
    auto& queue = _waiting[{room, to}];
    queue.push_back(std::move(signal));
    while (queue.size() > kMaxWaiting) {
        queue.pop_front();
    }
}

std::vector<ConferenceRelay::Signal> ConferenceRelay::fetch(const std::string& room,
                                                            const std::string& to,
                                                            std::int64_t after,
                                                            std::int64_t nowMs) {
    std::lock_guard lock(_mutex);
    const auto found = _waiting.find({room, to});
    if (found == _waiting.end()) {
        return {};
    }
    auto& queue = found->second;
    // Numbers rise along a queue, so dropping stops at the first unseen, unexpired signal: with 4,
    // 7, 9 waiting and `after` 7, only 9 stays.
    while (!queue.empty() &&
           (queue.front().seq <= after || queue.front().createdAt + kLifetimeMs <= nowMs)) {
        queue.pop_front();
    }
    if (queue.empty()) {
        _waiting.erase(found);
        return {};
    }
    return {queue.begin(), queue.end()};
}

void ConferenceRelay::forget(const std::string& room, const std::string& page) {
    std::lock_guard lock(_mutex);
    _waiting.erase({room, page});
}

ConferenceRelay& ConferenceRelay::shared() {
    static ConferenceRelay relay;
    return relay;
}

} // namespace tav::devnode
