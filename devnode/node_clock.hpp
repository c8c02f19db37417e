#pragma once

#include <atomic>
#include <cstdint>
#include <string>

namespace tav::devnode {

// Wall-clock time of the node in seconds since the Unix epoch. The admin interface can move
// it forward so that expiry rules are tested without waiting.
class NodeClock {
public:
    std::int64_t nowSeconds() const;
    std::int64_t nowMilliseconds() const;
    void advance(std::int64_t seconds) { _offsetSeconds += seconds; }

private:
    std::atomic<std::int64_t> _offsetSeconds{0};
};

// "2025-03-01T12:00:00Z"
std::string formatIsoUtc(std::int64_t secondsSinceEpoch);
// "2025-03-01T12:00:00.123Z"
std::string formatIsoUtcMillis(std::int64_t millisecondsSinceEpoch);

} // namespace tav::devnode
