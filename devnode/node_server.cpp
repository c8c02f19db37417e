#include "node_server.hpp"

#include "api_error.hpp"
#include "database.hpp"
#include "json_io.hpp"
#include "node_config.hpp"
#include "node_meta.hpp"
#include "random_id.hpp"
#include "router.hpp"
#include "routes.hpp"

#include <httplib.h>

#include <stdexcept>

namespace tav::devnode {

namespace {

// Each keep-alive connection holds a pool thread while it idles, so clients that poll on
// several connections at once need more than the default eight.
constexpr size_t kWorkerThreads = 32;
constexpr size_t kMaxBodyBytes = 64 * 1024 * 1024;

const char* messageForStatus(int status) {
    switch (status) {
    case 404:
        return messages::kNotFound;
    case 413:
        return "请求内容过大";
    case 500:
        return messages::kInternal;
    default:
        return messages::kMalformedRequest;
    }
}

} // namespace

std::string loadOrCreateNodeId(Database& db) {
    auto tx = db.transaction();
    if (auto id = readNodeMeta(db, "node_id")) {
        return *id;
    }
    const std::string id = randomHex(16);
    writeNodeMeta(db, "node_id", id);
    tx.commit();
    return id;
}

NodeServer::NodeServer(const NodeConfig& config, Database& db)
    : _context{config, db, _clock, _faults, loadOrCreateNodeId(db)},
      _server(std::make_unique<httplib::Server>()) {
    auto& server = *_server;
    server.new_task_queue = [] {
        return new httplib::ThreadPool(kWorkerThreads);
    };
    server.set_keep_alive_timeout(1);
    server.set_payload_max_length(kMaxBodyBytes);

    // Answers that carry no body of their own (unknown path, oversized body, ...) still get
    // the error body the client reads.
    server.set_error_handler(
        httplib::Server::HandlerWithResponse([](const httplib::Request&, httplib::Response& res) {
            if (!res.body.empty()) {
                return httplib::Server::HandlerResponse::Unhandled;
            }
            sendError(res, res.status, messageForStatus(res.status));
            return httplib::Server::HandlerResponse::Handled;
        }));
    server.set_exception_handler(
        [](const httplib::Request&, httplib::Response& res, std::exception_ptr) {
            sendError(res, 500, messages::kInternal);
        });

    Router router(server, _faults);
    addNodeRoutes(router, _context);
    addAccountRoutes(router, _context);
    addMailboxRoutes(router, _context);
    addUploadRoutes(router, _context);
    addSupportRoutes(router, _context);
    addContactRoutes(router, _context);
    addGroupRoutes(router, _context);
    addCallRoutes(router, _context);
    addVisitorRoutes(router, _context);
    if (config.admin) {
        addAdminRoutes(router, _context);
    }
}

NodeServer::~NodeServer() = default;

int NodeServer::bind() {
    const auto& config = _context.config;
    if (config.port == 0) {
        const int port = _server->bind_to_any_port(config.host);
        if (port < 0) {
            throw std::runtime_error("cannot bind " + config.host);
        }
        return port;
    }
    if (!_server->bind_to_port(config.host, config.port)) {
        throw std::runtime_error("cannot bind " + config.host + ":" + std::to_string(config.port));
    }
    return config.port;
}

bool NodeServer::run() {
    return _server->listen_after_bind();
}

void NodeServer::stop() {
    _server->stop();
}

} // namespace tav::devnode
