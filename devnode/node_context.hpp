#pragma once

#include <string>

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
};

} // namespace tav::devnode
