#include "router.hpp"

#include "api_error.hpp"
#include "fault_injector.hpp"
#include "json_io.hpp"

#include <httplib.h>
#include <nlohmann/json.hpp>

#include <chrono>
#include <thread>

namespace tav::devnode {

RouteHandler Router::guarded(RouteHandler handler) {
    // Captures the injector, not the router: a router is a short-lived builder.
    return [&faults = _faults, handler = std::move(handler)](const httplib::Request& req,
                                                             httplib::Response& res) {
        if (auto fault = faults.take(req.path)) {
            if (fault->status != 0) {
                res.status = fault->status;
                res.set_content(fault->body, fault->contentType);
                return;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(fault->delayMs));
        }
        try {
            handler(req, res);
        } catch (const ApiError& error) {
            sendError(res, error.status(), error.message());
        } catch (const nlohmann::json::exception&) {
            sendError(res, 400, messages::kMalformedRequest);
        } catch (const std::exception&) {
            sendError(res, 500, messages::kInternal);
        }
    };
}

void Router::get(const std::string& pattern, RouteHandler handler) {
    _server.Get(pattern, guarded(std::move(handler)));
}

void Router::post(const std::string& pattern, RouteHandler handler) {
    _server.Post(pattern, guarded(std::move(handler)));
}

void Router::put(const std::string& pattern, RouteHandler handler) {
    _server.Put(pattern, guarded(std::move(handler)));
}

void Router::patch(const std::string& pattern, RouteHandler handler) {
    _server.Patch(pattern, guarded(std::move(handler)));
}

void Router::del(const std::string& pattern, RouteHandler handler) {
    _server.Delete(pattern, guarded(std::move(handler)));
}

} // namespace tav::devnode
