/*
 * Limits how often each key may act, with one token bucket per key. Buckets have no timer: both
 * public calls first bring the key's bucket up to the given time, then take() spends a token or
 * secondsUntilNext() works out the wait. Both hold the mutex throughout, and the private helpers
 * rely on that.
 */
#include "rate_limiter.hpp"

#include <algorithm>
#include <cmath>

namespace tav::devnode {

namespace {
// Past this many keys, buckets that have refilled completely are dropped: a full bucket is
// the same as none.
constexpr std::size_t kPruneAbove = 4096;
} // namespace

// 30 per 60 seconds gives a capacity of 30 and 0.5 tokens a second.
RateLimiter::RateLimiter(int perPeriod, std::chrono::seconds period)
    : _capacity(perPeriod), _perSecond(perPeriod / std::chrono::duration<double>(period).count()) {}

RateLimiter::Bucket& RateLimiter::refilled(const std::string& key, Clock::time_point now) {
    auto [it, inserted] = _buckets.try_emplace(key, Bucket{_capacity, now});
    Bucket& bucket = it->second;
    // A time that is not later adds nothing and leaves the stamp alone, so no interval is credited
    // twice.
    if (!inserted && now > bucket.updated) {
        const double elapsed = std::chrono::duration<double>(now - bucket.updated).count();
        bucket.tokens = std::min(_capacity, bucket.tokens + elapsed * _perSecond);
        bucket.updated = now;
    }
    return bucket;
}

void RateLimiter::forgetFullBuckets(Clock::time_point now) {
    std::erase_if(_buckets, [&](const auto& entry) {
        const double elapsed = std::chrono::duration<double>(now - entry.second.updated).count();
        return entry.second.tokens + elapsed * _perSecond >= _capacity;
    });
}

bool RateLimiter::take(const std::string& key, Clock::time_point now) {
    std::lock_guard lock(_mutex);
    if (_buckets.size() > kPruneAbove) {
        forgetFullBuckets(now);
    }
    Bucket& bucket = refilled(key, now);
    if (bucket.tokens < 1.0) {
        return false;
    }
    bucket.tokens -= 1.0;
    return true;
}

// Spends nothing. With 0.25 tokens at 0.5 a second, 0.75 is missing, which takes 1.5 seconds and
// is rounded up to 2.
std::int64_t RateLimiter::secondsUntilNext(const std::string& key, Clock::time_point now) {
    std::lock_guard lock(_mutex);
    const Bucket& bucket = refilled(key, now);
    const double missing = std::max(0.0, 1.0 - bucket.tokens);
    return std::max<std::int64_t>(1, static_cast<std::int64_t>(std::ceil(missing / _perSecond)));
}

} // namespace tav::devnode
