/*
 * Registers routes on the httplib server, with each handler wrapped so that planned faults and
 * exceptions become answers. A registration does two things: it records the route's body limit and
 * hands the wrapped handler to the server. The limits serve the check made before a body is read,
 * the wrapper runs once the route is chosen. The fault injector is held by reference and must
 * outlive the server's handlers.
 */
#include "router.hpp"

#include "api_error.hpp"
#include "auth.hpp"
#include "fault_injector.hpp"
#include "json_io.hpp"

#include <httplib.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <chrono>
#include <regex>
#include <thread>

namespace tav::devnode {

struct BodyLimits::Entry {
    std::string method;
    std::regex pattern;
    std::size_t maxBytes;
};

// Constructor and destructor are defined here because destroying the owned entries needs the
// complete Entry type.
BodyLimits::BodyLimits() = default;
BodyLimits::~BodyLimits() = default;

void BodyLimits::add(const std::string& method, const std::string& pattern, std::size_t maxBytes) {
    _entries.push_back(std::make_unique<Entry>(Entry{method, std::regex(pattern), maxBytes}));
}

// The pattern must match the whole path, and among overlapping patterns the one added first
// decides. A path without an entry still gets the default limit.
std::size_t BodyLimits::maxBytes(const std::string& method, const std::string& path) const {
    for (const auto& entry : _entries) {
        if (entry->method == method && std::regex_match(path, entry->pattern)) {
            return entry->maxBytes;
        }
    }
    return kDefaultMaxBodyBytes;
}

// Meaningful only after the last route is added, which is why NodeServer asks for it at the end of
// its setup.
std::size_t BodyLimits::largest() const {
    std::size_t largest = kDefaultMaxBodyBytes;
    for (const auto& entry : _entries) {
        largest = std::max(largest, entry->maxBytes);
    }
    return largest;
}

// For answers given while the request body may still be unread: on a kept connection the leftover
// bytes would be taken for the next request.
void endConnection(httplib::Response& res, int status, const std::string& message) {
    const std::string body = nlohmann::ordered_json{{"error", {{"message", message}}}}.dump();
    res.status = status;
    // NodeServer's error handler also recognises this answer by the header, as the response's own
    // body stays empty.
    res.set_header("Connection", "close");
    // The server ends a connection whose answer could not be written whole; the provider
    // writes all of it and then reports a failure to get exactly that.
    res.set_content_provider(
        body.size(), "application/json; charset=utf-8",
        [body](std::size_t offset, std::size_t length, httplib::DataSink& sink) {
            // Works on a captured copy of the text, since the server calls this after
            // endConnection has returned.
            sink.write(body.data() + offset, length);
            return false;
        });
}

namespace {

// Planned faults first, then the call, whose ApiError becomes the error body and whose other
// exceptions become 500. `drain` reads a body the call would have read before a planned
// refusal is given; false when it could not.
void runGuarded(FaultInjector& faults, const httplib::Request& req, httplib::Response& res,
                const std::function<void()>& call, const std::function<bool()>& drain) {
    // Taken once per request, so the same fault governs both the part before the call and the part
    // after it.
    const auto fault = faults.take(req.path);
    if (fault) {
        std::this_thread::sleep_for(std::chrono::milliseconds(fault->delayMs));
        // Done before the call, so this very request already meets the ended session.
        if (fault->expireSession) {
            faults.endSession(bearerToken(req));
        }
        // Status 0 stands for a fault without a refusal: it delays or ends the session, and the
        // route then runs as usual.
        if (fault->status != 0 && !fault->afterServing) {
            if (!drain()) {
                endConnection(res, 400, messages::kMalformedRequest);
                return;
            }
            res.status = fault->status;
            res.set_content(fault->body, fault->contentType);
            return;
        }
    }
    try {
        call();
    } catch (const ApiError& error) {
        // The JSON exceptions derive from std::exception, so their handler must stay ahead of the
        // general one or malformed input would be answered with 500.
        sendError(res, error.status(), error.message());
    } catch (const nlohmann::json::exception&) {
        sendError(res, 400, messages::kMalformedRequest);
    } catch (const std::exception&) {
        sendError(res, 500, messages::kInternal);
    }
    if (fault && fault->afterServing) {
        // The handler's effects stand, but its answer is replaced, as if it had been lost on the
        // way. Starting from a fresh Response drops headers and content the handler had set.
        res = httplib::Response();
        res.status = fault->status;
        res.set_content(fault->body, fault->contentType);
    }
}

} // namespace

RouteHandler Router::guarded(RouteHandler handler) {
    // Captures the injector, not the router: a router is a short-lived builder.
    return [&faults = _faults, handler = std::move(handler)](const httplib::Request& req,
                                                             httplib::Response& res) {
        // Nothing to drain: for these handlers the server has read the body before the call.
        runGuarded(
            faults, req, res, [&] { handler(req, res); }, [] { return true; });
    };
}

void Router::get(const std::string& pattern, RouteHandler handler) {
    _limits.add("GET", pattern, kDefaultMaxBodyBytes);
    _server.Get(pattern, guarded(std::move(handler)));
}

void Router::post(const std::string& pattern, RouteHandler handler, std::size_t maxBodyBytes) {
    _limits.add("POST", pattern, maxBodyBytes);
    _server.Post(pattern, guarded(std::move(handler)));
}

void Router::put(const std::string& pattern, RouteHandler handler, std::size_t maxBodyBytes) {
    _limits.add("PUT", pattern, maxBodyBytes);
    _server.Put(pattern, guarded(std::move(handler)));
}

void Router::patch(const std::string& pattern, RouteHandler handler, std::size_t maxBodyBytes) {
    _limits.add("PATCH", pattern, maxBodyBytes);
    _server.Patch(pattern, guarded(std::move(handler)));
}

void Router::del(const std::string& pattern, RouteHandler handler) {
    _limits.add("DELETE", pattern, kDefaultMaxBodyBytes);
    _server.Delete(pattern, guarded(std::move(handler)));
}

// Here the handler pulls the body itself through the reader, so a planned refusal has to consume
// it first to leave the connection usable.
void Router::postStreaming(const std::string& pattern, StreamingHandler handler,
                           std::size_t maxBodyBytes) {
    _limits.add("POST", pattern, maxBodyBytes);
    _server.Post(pattern, [&faults = _faults, handler = std::move(handler)](
                              const httplib::Request& req, httplib::Response& res,
                              const httplib::ContentReader& reader) {
        const auto drain = [&] {
            const auto discard = [](const char*, std::size_t) {
                return true;
            };
            // The reader takes multipart bodies through a separate form with a callback for each
            // part's header. Returning true from the callbacks keeps the reading going to the end.
            return req.is_multipart_form_data()
                       ? reader([](const httplib::MultipartFormData&) { return true; }, discard)
                       : reader(discard);
        };
        runGuarded(
            faults, req, res, [&] { handler(req, res, reader); }, drain);
    });
}

} // namespace tav::devnode
