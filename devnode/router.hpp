#pragma once

#include <cstddef>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace httplib {
class Server;
class ContentReader;
struct Request;
struct Response;
} // namespace httplib

namespace tav::devnode {

class FaultInjector;

using RouteHandler = std::function<void(const httplib::Request&, httplib::Response&)>;
// A handler that reads the body itself, as it arrives.
using StreamingHandler =
    std::function<void(const httplib::Request&, httplib::Response&, const httplib::ContentReader&)>;

// Bodies larger than this are refused before they are read, unless a route names its own
// bound: enough for every JSON request made of texts, ids and lists of ids.
inline constexpr std::size_t kDefaultMaxBodyBytes = 64 * 1024;

// The largest body each route takes, looked up before the body is read.
class BodyLimits {
public:
    BodyLimits();
    ~BodyLimits();
    BodyLimits(const BodyLimits&) = delete;
    BodyLimits& operator=(const BodyLimits&) = delete;

    void add(const std::string& method, const std::string& pattern, std::size_t maxBytes);
    // The bound of the first route that takes this method and path; kDefaultMaxBodyBytes when
    // none does.
    std::size_t maxBytes(const std::string& method, const std::string& path) const;
    // The largest bound of any route.
    std::size_t largest() const;

private:
    struct Entry;
    std::vector<std::unique_ptr<Entry>> _entries;
};

// Registers handlers on the server. Every handler runs behind the same guard: planned
// faults first, then the handler, whose ApiError becomes the error body and whose other
// exceptions become 500 without taking the node down. Patterns are regular expressions
// over the decoded path (captures arrive in req.matches). Each route has a body bound
// (kDefaultMaxBodyBytes unless given), recorded in `limits`.
class Router {
public:
    Router(httplib::Server& server, FaultInjector& faults, BodyLimits& limits)
        : _server(server), _faults(faults), _limits(limits) {}

    void get(const std::string& pattern, RouteHandler handler);
    void post(const std::string& pattern, RouteHandler handler,
              std::size_t maxBodyBytes = kDefaultMaxBodyBytes);
    void put(const std::string& pattern, RouteHandler handler,
             std::size_t maxBodyBytes = kDefaultMaxBodyBytes);
    void patch(const std::string& pattern, RouteHandler handler,
               std::size_t maxBodyBytes = kDefaultMaxBodyBytes);
    void del(const std::string& pattern, RouteHandler handler);
    // A POST whose body the handler reads itself; the handler must read all of it, or answer
    // with endConnection().
    void postStreaming(const std::string& pattern, StreamingHandler handler,
                       std::size_t maxBodyBytes);

private:
    RouteHandler guarded(RouteHandler handler);

    httplib::Server& _server;
    FaultInjector& _faults;
    BodyLimits& _limits;
};

// Answers with the error body and then closes the connection, for requests whose body was
// left unread: what remains of it must never be taken for the next request.
void endConnection(httplib::Response& res, int status, const std::string& message);

} // namespace tav::devnode
