// Admin interface for tests and local demos. Present only when the node runs with --admin,
// and answers only clients on the loopback interface (403 otherwise). Bodies are JSON.
//
//   POST   /admin/faults        {"path_prefix": "/v1/", "count": 1,
//                                "status": 503, "body": <text or JSON>, "content_type": "..."}
//                                or {"path_prefix", "count", "delay_ms": 1500}
//          The next `count` requests whose path starts with `path_prefix` answer `status`
//          with `body` (a JSON value is sent as JSON; a text as given, with
//          `content_type`, default "text/plain; charset=utf-8"; absent: the error body
//          with message "模拟故障"), or are held back `delay_ms` and then served normally.
//          Admin paths are never affected.
//   DELETE /admin/faults        Drops every planned fault.
//   POST   /admin/clock/advance {"seconds": N}  Moves the node's clock forward (N >= 0).

#include "routes.hpp"

#include "api_error.hpp"
#include "fault_injector.hpp"
#include "json_io.hpp"
#include "node_clock.hpp"
#include "node_context.hpp"
#include "router.hpp"

#include <httplib.h>
#include <nlohmann/json.hpp>

namespace tav::devnode {

namespace {

using nlohmann::json;

bool isLoopback(const std::string& address) {
    return address.rfind("127.", 0) == 0 || address == "::1" ||
           address.rfind("::ffff:127.", 0) == 0;
}

void requireLoopback(const httplib::Request& req) {
    if (!isLoopback(req.remote_addr)) {
        throw ApiError(403, "仅允许本机访问管理接口");
    }
}

Fault parseFault(const json& body) {
    Fault fault;
    fault.pathPrefix = requireString(body, "path_prefix");
    if (fault.pathPrefix.empty() || fault.pathPrefix.front() != '/') {
        throw ApiError(400, "路径前缀必须以 / 开头");
    }
    fault.remaining = body.contains("count") ? static_cast<int>(requireInteger(body, "count")) : 1;
    if (fault.remaining < 1 || fault.remaining > 10000) {
        throw ApiError(400, "次数必须在 1 到 10000 之间");
    }
    if (body.contains("delay_ms")) {
        fault.delayMs = requireInteger(body, "delay_ms");
        if (fault.delayMs < 0 || fault.delayMs > 600000) {
            throw ApiError(400, "延迟必须在 0 到 600000 毫秒之间");
        }
        return fault;
    }
    fault.status = static_cast<int>(requireInteger(body, "status"));
    if (fault.status < 100 || fault.status > 599) {
        throw ApiError(400, "状态码必须在 100 到 599 之间");
    }
    auto it = body.find("body");
    if (it == body.end() || it->is_null()) {
        fault.body = json{{"error", {{"message", "模拟故障"}}}}.dump();
        fault.contentType = "application/json; charset=utf-8";
    } else if (it->is_string()) {
        fault.body = it->get<std::string>();
        fault.contentType =
            optionalString(body, "content_type").value_or("text/plain; charset=utf-8");
    } else {
        fault.body = it->dump();
        fault.contentType = "application/json; charset=utf-8";
    }
    return fault;
}

} // namespace

void addAdminRoutes(Router& router, NodeContext& context) {
    router.post("/admin/faults", [&context](const httplib::Request& req, httplib::Response& res) {
        requireLoopback(req);
        context.faults.add(parseFault(parseJsonObject(req)));
        sendJson(res, 200, {{"ok", true}});
    });

    router.del("/admin/faults", [&context](const httplib::Request& req, httplib::Response& res) {
        requireLoopback(req);
        context.faults.clear();
        sendJson(res, 200, {{"ok", true}});
    });

    router.post("/admin/clock/advance",
                [&context](const httplib::Request& req, httplib::Response& res) {
                    requireLoopback(req);
                    const auto seconds = requireInteger(parseJsonObject(req), "seconds");
                    if (seconds < 0 || seconds > 100LL * 366 * 24 * 60 * 60) {
                        throw ApiError(400, "秒数必须在 0 到 100 年之间");
                    }
                    context.clock.advance(seconds);
                    sendJson(res, 200, {{"now", formatIsoUtc(context.clock.nowSeconds())}});
                });
}

} // namespace tav::devnode
