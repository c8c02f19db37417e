#pragma once

#include <chrono>
#include <cstdint>
#include <mutex>
#include <string>
#include <unordered_map>

namespace tav::devnode {

// One bucket per key (a client address): it holds up to `perPeriod` tokens, refills at
// `perPeriod` tokens a period (a minute unless told), and every request takes one. Runs on the
// steady clock, so moving the node's clock for tests never refills it.
class RateLimiter {
public:
    using Clock = std::chrono::steady_clock;

    explicit RateLimiter(int perPeriod, std::chrono::seconds period = std::chrono::seconds(60));

    // Takes a token for `key`; false (taking nothing) when its bucket is empty.
    bool take(const std::string& key, Clock::time_point now = Clock::now());
    // Whole seconds until `key` has a token again (at least 1).
    std::int64_t secondsUntilNext(const std::string& key, Clock::time_point now = Clock::now());

private:
    struct Bucket {
        double tokens;
        Clock::time_point updated;
    };
    Bucket& refilled(const std::string& key, Clock::time_point now);
    void forgetFullBuckets(Clock::time_point now);

    const double _capacity;
    const double _perSecond;
    std::mutex _mutex;
    std::unordered_map<std::string, Bucket> _buckets;
};

} // namespace tav::devnode
