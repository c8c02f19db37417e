#pragma once

#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace tav::devnode {

// Planned misbehaviour for tests: the next `remaining` requests whose path starts with
// `pathPrefix` are held back for `delayMs` and then get a canned answer or are served.
struct Fault {
    std::string pathPrefix;
    int remaining = 1;
    // A canned answer when status != 0; otherwise the request is served after the delay.
    int status = 0;
    std::string body;
    std::string contentType;
    std::int64_t delayMs = 0;
};

class FaultInjector {
public:
    void add(Fault fault);
    void clear();
    // The first planned fault that matches `path`, counted down by one. Admin paths never
    // match, so that a test can always take its faults back.
    std::optional<Fault> take(const std::string& path);
    // How many requests met a planned fault so far: a test waits on it to know that a held
    // request has arrived.
    std::int64_t takenCount();

private:
    std::mutex _mutex;
    std::vector<Fault> _faults;
    std::int64_t _taken = 0;
};

} // namespace tav::devnode
