#include "node_server.hpp"

#include "api_error.hpp"
#include "auth.hpp"
#include "database.hpp"
#include "json_io.hpp"
#include "node_config.hpp"
#include "node_meta.hpp"
#include "random_id.hpp"
#include "router.hpp"
#include "routes.hpp"

#include <httplib.h>
#include <sys/socket.h>

#include <charconv>
#include <cstdint>
#include <stdexcept>

namespace tav::devnode {

namespace {

// Each keep-alive connection holds a pool thread while it idles, so clients that poll on
// several connections at once need more than the default eight; a client acknowledging a
// backlog opens a few sets of connections.
constexpr size_t kWorkerThreads = 64;
// Requests one kept-alive connection may carry before the node closes it.
constexpr size_t kKeepAliveRequests = 100;

constexpr const char* kLengthRequired = "请求须注明内容长度";
constexpr const char* kBodyTooLarge = "请求内容过大";

// Runs before a request's body is read: a body the route would not take is refused unread.
// Bodies must announce their length: a chunked body, or one that runs until the connection
// ends, could otherwise grow without bound.
httplib::Server::HandlerResponse admitBody(const BodyLimits& limits, const httplib::Request& req,
                                           httplib::Response& res) {
    if (req.has_header("Transfer-Encoding")) {
        endConnection(res, 411, kLengthRequired);
        return httplib::Server::HandlerResponse::Handled;
    }
    const std::string announced = req.get_header_value("Content-Length");
    // The server would read such a body until the connection ends.
    if (announced.empty() && (req.method == "POST" || req.method == "PUT" ||
                              req.method == "PATCH" || req.method == "PRI")) {
        endConnection(res, 411, kLengthRequired);
        return httplib::Server::HandlerResponse::Handled;
    }
    std::uint64_t length = 0;
    const auto [end, error] =
        std::from_chars(announced.data(), announced.data() + announced.size(), length);
    // An unreadable length is the server's own 400.
    if (error == std::errc() && end == announced.data() + announced.size() &&
        length > limits.maxBytes(req.method, req.path)) {
        endConnection(res, 413, kBodyTooLarge);
        return httplib::Server::HandlerResponse::Handled;
    }
    return httplib::Server::HandlerResponse::Unhandled;
}

const char* messageForStatus(int status) {
    switch (status) {
    case 404:
        return messages::kNotFound;
    case 411:
        return kLengthRequired;
    case 413:
        return kBodyTooLarge;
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
    : _context{config, db, _clock, _faults, loadOrCreateNodeId(db), {}},
      _server(std::make_unique<httplib::Server>()) {
    auto& server = *_server;
    server.new_task_queue = [] {
        return new httplib::ThreadPool(kWorkerThreads);
    };
    // The listening socket is noted so that its queue of connections can be made longer.
    server.set_socket_options([this](socket_t sock) {
        httplib::default_socket_options(sock);
        _listenSocket = sock;
    });
    server.set_keep_alive_timeout(1);
    server.set_keep_alive_max_count(kKeepAliveRequests);
    // An answer's head and body are written separately; with Nagle's algorithm the body would
    // wait for the client's delayed acknowledgement of the head.
    server.set_tcp_nodelay(true);

    // Answers that carry no body of their own (unknown path, oversized body, ...) still get
    // the error body the client reads; one that ends its connection already has it.
    server.set_error_handler(
        httplib::Server::HandlerWithResponse([](const httplib::Request&, httplib::Response& res) {
            if (!res.body.empty() || res.get_header_value("Connection") == "close") {
                return httplib::Server::HandlerResponse::Unhandled;
            }
            sendError(res, res.status, messageForStatus(res.status));
            return httplib::Server::HandlerResponse::Handled;
        }));
    server.set_exception_handler(
        [](const httplib::Request&, httplib::Response& res, std::exception_ptr) {
            sendError(res, 500, messages::kInternal);
        });

    // A fault that ends a session ends it as its expiry would: the token stays unknown to
    // every later request until the device registers again.
    _faults.setSessionEnder([this](const std::string& token) {
        _context.db.prepare("UPDATE sessions SET expires_at = 0 WHERE token_hash = ?1")
            .bind(1, hashSessionToken(token))
            .run();
    });

    Router router(server, _faults, _bodyLimits);
    addNodeRoutes(router, _context);
    addAccountRoutes(router, _context);
    addMailboxRoutes(router, _context);
    addUploadRoutes(router, _context);
    addSupportRoutes(router, _context);
    addContactRoutes(router, _context);
    addGroupRoutes(router, _context);
    addCallRoutes(router, _context);
    addVisitorRoutes(router, _context);
    addVisitorPageRoutes(router, _context);
    addTileRoutes(router, _context);
    if (config.admin) {
        addAdminRoutes(router, _context);
    }
    // What a route takes is checked before reading; this is the server's own backstop.
    server.set_payload_max_length(_bodyLimits.largest());
    server.set_pre_routing_handler([this](const httplib::Request& req, httplib::Response& res) {
        return admitBody(_bodyLimits, req, res);
    });
}

NodeServer::~NodeServer() = default;

int NodeServer::bind() {
    const auto& config = _context.config;
    int port = config.port;
    if (port == 0) {
        port = _server->bind_to_any_port(config.host);
        if (port < 0) {
            throw std::runtime_error("cannot bind " + config.host);
        }
    } else if (!_server->bind_to_port(config.host, config.port)) {
        throw std::runtime_error("cannot bind " + config.host + ":" + std::to_string(config.port));
    }
    // The server listens with a queue of five connections: a client that opens a dozen at
    // once (acknowledging a backlog) would see the rest dropped and retried a second later.
    // Listening again sets a longer queue.
    if (_listenSocket >= 0) {
        ::listen(_listenSocket, SOMAXCONN);
    }
    return port;
}

bool NodeServer::run() {
    return _server->listen_after_bind();
}

void NodeServer::stop() {
    _server->stop();
}

} // namespace tav::devnode
