#include "fault_injector.hpp"

namespace tav::devnode {

void FaultInjector::add(Fault fault) {
    std::lock_guard lock(_mutex);
    _faults.push_back(std::move(fault));
}

void FaultInjector::clear() {
    std::lock_guard lock(_mutex);
    _faults.clear();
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
        Fault taken = *it;
        ++_taken;
        if (--it->remaining <= 0) {
            _faults.erase(it);
        }
        return taken;
    }
    return std::nullopt;
}

std::int64_t FaultInjector::takenCount() {
    std::lock_guard lock(_mutex);
    return _taken;
}

} // namespace tav::devnode
