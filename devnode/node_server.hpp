#pragma once

#include "fault_injector.hpp"
#include "node_clock.hpp"
#include "node_context.hpp"
#include "router.hpp"

#include <memory>

namespace httplib {
class Server;
}

namespace tav::devnode {

// The HTTP side of the node: owns the httplib server and adds every route family.
class NodeServer {
public:
    NodeServer(const NodeConfig& config, Database& db);
    ~NodeServer();

    // Binds the configured host and port (0 picks a free one) and gives the bound port;
    // throws std::runtime_error when the address cannot be bound.
    int bind();
    // Serves until stop(); false when the server failed.
    bool run();
    void stop();

private:
    NodeClock _clock;
    FaultInjector _faults;
    BodyLimits _bodyLimits;
    NodeContext _context;
    std::unique_ptr<httplib::Server> _server;
    // The listening socket, once made.
    int _listenSocket = -1;
};

// The stable id of this node's database, created on first use.
std::string loadOrCreateNodeId(Database& db);

} // namespace tav::devnode
