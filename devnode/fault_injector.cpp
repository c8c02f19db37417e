/*
 * Decides for each request path whether it meets a fault, and describes that fault for the caller
 * to carry out. take() tries the planned faults first, in the order they were added, and then the
 * random settings. A random hit draws a kind, and _draw() fills in its details. The plans,
 * generator and counters share one mutex.
 */
#include "fault_injector.hpp"

#include <nlohmann/json.hpp>

#include <array>

namespace tav::devnode {

namespace {

struct KindName {
    FaultKind kind;
    const char* name;
};

// The entries must stay in the order of the FaultKind enumerators: take() counts by enumerator
// value, and randomCounts() reads the same index from this table.
constexpr std::array<KindName, 5> kKindNames = {{
    {FaultKind::ServerError, "server_error"},
    {FaultKind::HtmlBody, "html"},
    {FaultKind::MalformedJson, "malformed_json"},
    {FaultKind::Delay, "delay"},
    {FaultKind::ExpiredSession, "expired_session"},
}};

constexpr std::array<int, 4> kServerErrors = {500, 502, 503, 504};

const char* const kProxyPage = "<!DOCTYPE html>\n<html><head><title>502 Bad Gateway</title></head>"
                               "<body><h1>Bad Gateway</h1><p>The upstream server did not answer."
                               "</p><hr><address>proxy</address></body></html>\n";

// Each a prefix of a real answer, cut where a broken connection or proxy cuts it.
constexpr std::array<const char*, 3> kCutJson = {
    R"({"messages": [{"message_id": "dm-)",
    R"({"error": {"message": )",
    R"({"contacts":)",
};

} // namespace

std::optional<FaultKind> faultKindNamed(const std::string& name) {
    for (const KindName& entry : kKindNames) {
        if (name == entry.name) {
            return entry.kind;
        }
    }
    return std::nullopt;
}

const char* faultKindName(FaultKind kind) {
    for (const KindName& entry : kKindNames) {
        if (kind == entry.kind) {
            return entry.name;
        }
    }
    return "";
}

void FaultInjector::add(Fault fault) {
    std::lock_guard lock(_mutex);
    _faults.push_back(std::move(fault));
}

// Reseeding and zeroing the counts together makes each call start a fresh sequence, even with the
// same seed. The total in `_taken` carries on.
void FaultInjector::setRandom(RandomFaults random) {
    std::lock_guard lock(_mutex);
    _generator.seed(random.seed);
    _randomTaken.assign(kKindNames.size(), 0);
    _random = std::move(random);
}

// The counters are kept, so a test can still read them after stopping the faults.
void FaultInjector::clear() {
    std::lock_guard lock(_mutex);
    _faults.clear();
    _random.reset();
}

// Called with `_mutex` held and `_random` set. The path prefix and `remaining` keep their
// defaults, since a drawn fault is used once and never stored.
Fault FaultInjector::_draw(FaultKind kind) {
    Fault fault;
    switch (kind) {
    case FaultKind::ServerError:
        fault.status = kServerErrors[std::uniform_int_distribution<std::size_t>(
            0, kServerErrors.size() - 1)(_generator)];
        fault.body = nlohmann::json{{"error", {{"message", "服务暂时不可用"}}}}.dump();
        fault.contentType = "application/json; charset=utf-8";
        break;
    case FaultKind::HtmlBody:
        fault.status = std::bernoulli_distribution(0.5)(_generator) ? 200 : 502;
        fault.body = kProxyPage;
        fault.contentType = "text/html; charset=utf-8";
        break;
    case FaultKind::MalformedJson:
        fault.status = 200;
        fault.body = kCutJson[std::uniform_int_distribution<std::size_t>(0, kCutJson.size() -
                                                                                1)(_generator)];
        fault.contentType = "application/json; charset=utf-8";
        break;
    case FaultKind::Delay:
        // `status` stays 0, so the request is served after the wait.
        fault.delayMs = _random->delayMs;
        break;
    case FaultKind::ExpiredSession:
        fault.expireSession = true;
        break;
    }
    return fault;
}

std::optional<Fault> FaultInjector::take(const std::string& path) {
    if (path.rfind("/admin/", 0) == 0) {
        return std::nullopt;
    }
    std::lock_guard lock(_mutex);
    for (auto it = _faults.begin(); it != _faults.end(); ++it) {
        if (path.rfind(it->pathPrefix, 0) != 0) {
            continue;
        }
        // Copied before the countdown, because erasing destroys the entry. With `remaining` at 2,
        // the first match leaves 1 and the second removes the fault, so the third request moves on
        // to later plans.
        Fault taken = *it;
        ++_taken;
        if (--it->remaining <= 0) {
            _faults.erase(it);
        }
        return taken;
    }
    if (!_random || _random->kinds.empty() || path.rfind(_random->pathPrefix, 0) != 0) {
        return std::nullopt;
    }
    // The order of draws is fixed: hit or miss, then the kind, then its details. Changing it would
    // change what a seed produces. Requests that met a planned fault returned earlier and use up
    // no draws.
    if (!std::bernoulli_distribution(_random->rate)(_generator)) {
        return std::nullopt;
    }
    // The draw is over positions, so a kind listed twice weighs double: Delay, Delay, HtmlBody
    // gives Delay two times in three.
    const FaultKind kind = _random->kinds[std::uniform_int_distribution<std::size_t>(
        0, _random->kinds.size() - 1)(_generator)];
    ++_taken;
    ++_randomTaken[static_cast<std::size_t>(kind)];
    return _draw(kind);
}

std::int64_t FaultInjector::takenCount() {
    std::lock_guard lock(_mutex);
    return _taken;
}

// Empty until setRandom() is first called; from then on, kinds that never struck are listed with
// 0.
std::vector<std::pair<FaultKind, std::int64_t>> FaultInjector::randomCounts() {
    std::lock_guard lock(_mutex);
    std::vector<std::pair<FaultKind, std::int64_t>> counts;
    for (std::size_t i = 0; i < _randomTaken.size(); ++i) {
        counts.emplace_back(kKindNames[i].kind, _randomTaken[i]);
    }
    return counts;
}

} // namespace tav::devnode
