/*
 * Gives the node's time as the system clock plus an adjustable offset, and formats instants as UTC
 * text. Both readings go through nowMilliseconds(), so the offset shifts them alike. The
 * formatters use only their argument.
 */
#include "node_clock.hpp"

#include <chrono>
#include <cstdio>
#include <ctime>

namespace tav::devnode {

std::int64_t NodeClock::nowMilliseconds() const {
    using namespace std::chrono;
    const auto real = duration_cast<milliseconds>(system_clock::now().time_since_epoch()).count();
    return real + _offsetSeconds.load() * 1000;
}

std::int64_t NodeClock::nowSeconds() const {
    return nowMilliseconds() / 1000;
}

std::string formatIsoUtc(std::int64_t secondsSinceEpoch) {
    const std::time_t t = static_cast<std::time_t>(secondsSinceEpoch);
    std::tm tm{};
    gmtime_r(&t, &tm);
    char buffer[32];
    const size_t n = std::strftime(buffer, sizeof buffer, "%Y-%m-%dT%H:%M:%SZ", &tm);
    return std::string(buffer, n);
}

std::string formatIsoUtcMillis(std::int64_t millisecondsSinceEpoch) {
    // Floor division keeps instants before 1970 on the right second.
    std::int64_t seconds = millisecondsSinceEpoch / 1000;
    std::int64_t millis = millisecondsSinceEpoch % 1000;
    // For -1 the division gives second 0 and remainder -1, which become second -1 and 999:
    // 1969-12-31T23:59:59.999Z.
    if (millis < 0) {
        millis += 1000;
        seconds -= 1;
    }
    std::string text = formatIsoUtc(seconds);
    char fraction[8];
    std::snprintf(fraction, sizeof fraction, ".%03d", static_cast<int>(millis));
    // Inserted before the closing Z, so ":05Z" with 7 milliseconds becomes ":05.007Z".
    text.insert(text.size() - 1, fraction);
    return text;
}

} // namespace tav::devnode
