#pragma once

#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <random>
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
    // The request is served first and its answer then replaced by the canned one: the node
    // did the work, but the client never learns it (a proxy that gave up on the way back).
    bool afterServing = false;
    // The session of the request's bearer token ends before the request is served, so the
    // request meets an expired session the way a real one would.
    bool expireSession = false;
};

// The kinds of trouble that random faults draw from.
enum class FaultKind {
    ServerError,    // a 5xx answer with the node's error body
    HtmlBody,       // an HTML page of a proxy in front of the node, 200 or 502
    MalformedJson,  // 200 with JSON cut off in the middle
    Delay,          // held back `delayMs`, then served: the answer comes after the client left
    ExpiredSession, // the request's session ends just before it is served
};

// Names on the admin interface: "server_error", "html", "malformed_json", "delay",
// "expired_session".
std::optional<FaultKind> faultKindNamed(const std::string& name);
const char* faultKindName(FaultKind kind);

// Faults on random requests: each request under `pathPrefix` meets one with probability
// `rate`, its kind drawn evenly from `kinds`. The draws come from one generator seeded with
// `seed`; requests arrive on several threads, so the seed fixes the draws in arrival order.
struct RandomFaults {
    std::string pathPrefix = "/v1/";
    double rate = 0;
    std::vector<FaultKind> kinds;
    std::uint64_t seed = 0;
    std::int64_t delayMs = 0;
};

class FaultInjector {
public:
    void add(Fault fault);
    void setRandom(RandomFaults random);
    // Drops the planned faults and stops the random ones.
    void clear();
    // The first planned fault that matches `path`, counted down by one; otherwise a random
    // fault when they are on and the draw says so. Admin paths never match, so that a test can
    // always take its faults back.
    std::optional<Fault> take(const std::string& path);
    // How many requests met a planned or random fault so far: a test waits on it to know that
    // a held request has arrived.
    std::int64_t takenCount();
    // How many requests met a random fault of each kind since random faults were last set.
    std::vector<std::pair<FaultKind, std::int64_t>> randomCounts();

    // How a fault ends the session of a bearer token; set once by the server, before it
    // serves requests.
    void setSessionEnder(std::function<void(const std::string& token)> ender) {
        _endSession = std::move(ender);
    }
    void endSession(const std::string& token) const {
        if (_endSession && !token.empty()) {
            _endSession(token);
        }
    }

private:
    Fault _draw(FaultKind kind);

    std::mutex _mutex;
    std::vector<Fault> _faults;
    std::int64_t _taken = 0;
    std::optional<RandomFaults> _random;
    std::mt19937_64 _generator;
    std::vector<std::int64_t> _randomTaken;
    std::function<void(const std::string&)> _endSession;
};

} // namespace tav::devnode
