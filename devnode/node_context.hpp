#pragma once

#include <cstdint>
#include <string>
#include <unordered_map>

namespace tav::devnode {

struct NodeConfig;
class Database;
class NodeClock;
class FaultInjector;

// What every route family may use. Lives as long as the server.
struct NodeContext {
    const NodeConfig& config;
    Database& db;
    NodeClock& clock;
    FaultInjector& faults;
    std::string nodeId;
    // Account id → when its activity was last written; kept under the database's lock.
    std::unordered_map<std::string, std::int64_t> activityWritten;
};

} // namespace tav::devnode
