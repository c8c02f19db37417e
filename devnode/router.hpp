#pragma once

#include <functional>
#include <string>

namespace httplib {
class Server;
struct Request;
struct Response;
} // namespace httplib

namespace tav::devnode {

class FaultInjector;

using RouteHandler = std::function<void(const httplib::Request&, httplib::Response&)>;

// Registers handlers on the server. Every handler runs behind the same guard: planned
// faults first, then the handler, whose ApiError becomes the error body and whose other
// exceptions become 500 without taking the node down. Patterns are regular expressions
// over the decoded path (captures arrive in req.matches).
class Router {
public:
    Router(httplib::Server& server, FaultInjector& faults) : _server(server), _faults(faults) {}

    void get(const std::string& pattern, RouteHandler handler);
    void post(const std::string& pattern, RouteHandler handler);
    void put(const std::string& pattern, RouteHandler handler);
    void patch(const std::string& pattern, RouteHandler handler);
    void del(const std::string& pattern, RouteHandler handler);

private:
    RouteHandler guarded(RouteHandler handler);

    httplib::Server& _server;
    FaultInjector& _faults;
};

} // namespace tav::devnode
