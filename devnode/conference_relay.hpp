#pragma once

// Signals between the pages of one conference (offers, answers, network candidates), kept in
// memory: each page fetches what waits for it with a cursor and so acknowledges what it has
// seen. Nothing outlives the node process; a page that comes back starts its connections anew.

#include <cstdint>
#include <deque>
#include <map>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

namespace tav::devnode {

class ConferenceRelay {
public:
    struct Signal {
        std::int64_t seq = 0;
        std::string from;
        std::string type;
        std::string data; // JSON text
        std::int64_t createdAt = 0;
    };

    // How many signals one page may have waiting; older ones are dropped beyond it.
    static constexpr std::size_t kMaxWaiting = 512;
    // Signals nobody fetched for this long are dropped.
    static constexpr std::int64_t kLifetimeMs = 2 * 60 * 1000;

    void send(const std::string& room, const std::string& to, Signal signal, std::int64_t nowMs);
    // Drops what `to` has seen (sequence numbers up to `after`) and gives the rest, in order.
    std::vector<Signal> fetch(const std::string& room, const std::string& to, std::int64_t after,
                              std::int64_t nowMs);
    // A page that left gets nothing more.
    void forget(const std::string& room, const std::string& page);

    // The relay of the node process.
    static ConferenceRelay& shared();

private:
    using Key = std::pair<std::string, std::string>;
    std::mutex _mutex;
    std::int64_t _nextSeq = 1;
    std::map<Key, std::deque<Signal>> _waiting;
};

} // namespace tav::devnode
