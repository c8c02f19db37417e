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
//          With both, the canned answer comes after the delay (an answer that was true
//          when asked and arrives late). With "after_serving": true (and a status) the
//          request is served first and only its answer replaced: the work is done, the
//          client never hears of it.
//          Admin paths are never affected.
//   POST   /admin/faults/random {"rate": 0.2, "kinds": ["server_error", "html",
//                                "malformed_json", "delay", "expired_session"], "seed": 7,
//                                "path_prefix": "/v1/", "delay_ms": 9000}
//          From now on each request under `path_prefix` (default "/v1/") meets a fault with
//          probability `rate` (0 to 1), its kind drawn evenly from `kinds`, all draws from a
//          generator seeded with `seed` (default 0). server_error: 500, 502, 503 or 504 with
//          the error body; html: a proxy's HTML page with 200 or 502; malformed_json: 200
//          with JSON cut off; delay: held back `delay_ms` (required with "delay"), then
//          served; expired_session: the request's session ends, then it is served. Planned
//          faults come first. Replaces earlier random faults.
//   GET    /admin/faults        {"taken": N, "random": {kind: N, ...}}: how many requests met
//          a planned or random fault so far, and the random ones by kind.
//   DELETE /admin/faults        Drops every planned fault and stops the random ones.
//   POST   /admin/clock/advance {"seconds": N}  Moves the node's clock forward (N >= 0); expiry
//          of sessions and captchas and the registration time window follow it.
//   POST   /admin/account       {"account_id", "username": text or null,
//                                "friend_approval_required": bool, "avatar_url": text}
//          Sets the given fields of a registered account (404 "用户不存在" otherwise); an
//          empty or null username clears it. Answers {"account": profile}.
//   POST   /admin/app-version   {"version", "release_notes", "download_url"}, each a text or
//          null: the client version announced by GET /v1/app-version.
//   POST   /admin/support/reply {"account_id", "text"}  Posts an operator reply (sender "admin")
//          into the account's assistant conversation (404 "用户不存在" for an unknown
//          account). Answers {"message_id", "created_at"}.

#include "routes.hpp"

#include "accounts.hpp"
#include "api_error.hpp"
#include "database.hpp"
#include "fault_injector.hpp"
#include "json_io.hpp"
#include "node_clock.hpp"
#include "node_context.hpp"
#include "node_meta.hpp"
#include "router.hpp"
#include "social.hpp"
#include "support_chat.hpp"
#include "text_rules.hpp"

#include <httplib.h>
#include <nlohmann/json.hpp>

#include <algorithm>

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
        if (!body.contains("status")) {
            return fault;
        }
    }
    if (body.contains("after_serving")) {
        fault.afterServing = requireBool(body, "after_serving");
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

RandomFaults parseRandomFaults(const json& body) {
    RandomFaults random;
    if (body.contains("path_prefix")) {
        random.pathPrefix = requireString(body, "path_prefix");
        if (random.pathPrefix.empty() || random.pathPrefix.front() != '/') {
            throw ApiError(400, "路径前缀必须以 / 开头");
        }
    }
    const auto rate = body.find("rate");
    if (rate == body.end() || !rate->is_number() || rate->get<double>() < 0 ||
        rate->get<double>() > 1) {
        throw ApiError(400, "故障比例必须在 0 到 1 之间");
    }
    random.rate = rate->get<double>();
    const auto kinds = body.find("kinds");
    if (kinds == body.end() || !kinds->is_array() || kinds->empty()) {
        throw ApiError(400, "故障种类不能为空");
    }
    for (const json& name : *kinds) {
        const auto kind = name.is_string() ? faultKindNamed(name.get<std::string>()) : std::nullopt;
        if (!kind) {
            throw ApiError(400, "未知的故障种类");
        }
        random.kinds.push_back(*kind);
    }
    if (body.contains("seed")) {
        const auto seed = requireInteger(body, "seed");
        if (seed < 0) {
            throw ApiError(400, "种子不能为负数");
        }
        random.seed = static_cast<std::uint64_t>(seed);
    }
    const bool delays =
        std::find(random.kinds.begin(), random.kinds.end(), FaultKind::Delay) != random.kinds.end();
    if (delays || body.contains("delay_ms")) {
        random.delayMs = requireInteger(body, "delay_ms");
        if (random.delayMs < 0 || random.delayMs > 600000) {
            throw ApiError(400, "延迟必须在 0 到 600000 毫秒之间");
        }
    }
    return random;
}

bool isAcceptableAvatarUrl(const std::string& url) {
    return url.size() <= 2048 && (url.empty() || url.front() == '/' ||
                                  url.rfind("http://", 0) == 0 || url.rfind("https://", 0) == 0);
}

void updateAccount(NodeContext& context, const json& body, httplib::Response& res) {
    const std::string accountId = requireString(body, "account_id");
    Database& db = context.db;
    auto tx = db.transaction();
    requireProfile(db, accountId, context.clock.nowSeconds());
    if (body.contains("username")) {
        const std::string username = optionalString(body, "username").value_or("");
        if (!username.empty() && !isValidUsername(username)) {
            throw ApiError(400, "用户名格式不正确");
        }
        if (!username.empty()) {
            auto holder = accountIdByUsername(db, username);
            if (holder && *holder != accountId) {
                throw ApiError(409, "用户名已被占用");
            }
        }
        auto update = db.prepare("UPDATE accounts SET username = ?2 WHERE account_id = ?1");
        update.bind(1, accountId);
        if (username.empty()) {
            update.bindNull(2);
        } else {
            update.bind(2, username);
        }
        update.run();
    }
    if (body.contains("friend_approval_required")) {
        db.prepare("UPDATE accounts SET friend_approval_required = ?2 WHERE account_id = ?1")
            .bind(1, accountId)
            .bind(2, requireBool(body, "friend_approval_required"))
            .run();
    }
    if (body.contains("avatar_url")) {
        const std::string url = requireString(body, "avatar_url");
        if (!isAcceptableAvatarUrl(url)) {
            throw ApiError(400, "头像地址格式不正确");
        }
        db.prepare("UPDATE accounts SET avatar_url = ?2 WHERE account_id = ?1")
            .bind(1, accountId)
            .bind(2, url)
            .run();
    }
    tx.commit();
    sendJson(res, 200,
             nlohmann::ordered_json{
                 {"account", requireProfile(db, accountId, context.clock.nowSeconds())}});
}

void announceAppVersion(NodeContext& context, const json& body, httplib::Response& res) {
    nlohmann::ordered_json info;
    for (const char* key : {"version", "release_notes", "download_url"}) {
        const auto value = optionalString(body, key);
        info[key] = value ? nlohmann::ordered_json(*value) : nlohmann::ordered_json(nullptr);
    }
    writeNodeMeta(context.db, kAppUpdateKey, info.dump());
    sendJson(res, 200, info);
}

void postOperatorReply(NodeContext& context, const json& body, httplib::Response& res) {
    const std::string accountId = requireString(body, "account_id");
    const std::string text = checkedSupportText(requireString(body, "text"));
    const auto now = context.clock.nowMilliseconds();
    auto tx = context.db.transaction();
    if (!accountExists(context.db, accountId)) {
        throw ApiError(404, messages::kUserNotFound);
    }
    const std::string messageId =
        appendSupportMessage(context.db, accountId, kSupportSenderOperator, text, now);
    tx.commit();
    sendJson(
        res, 200,
        nlohmann::ordered_json{{"message_id", messageId}, {"created_at", formatIsoUtcMillis(now)}});
}

} // namespace

void addAdminRoutes(Router& router, NodeContext& context) {
    router.post("/admin/faults", [&context](const httplib::Request& req, httplib::Response& res) {
        requireLoopback(req);
        context.faults.add(parseFault(parseJsonObject(req)));
        sendJson(res, 200, {{"ok", true}});
    });

    router.post("/admin/faults/random",
                [&context](const httplib::Request& req, httplib::Response& res) {
                    requireLoopback(req);
                    context.faults.setRandom(parseRandomFaults(parseJsonObject(req)));
                    sendJson(res, 200, {{"ok", true}});
                });

    router.get("/admin/faults", [&context](const httplib::Request& req, httplib::Response& res) {
        requireLoopback(req);
        nlohmann::ordered_json random = nlohmann::ordered_json::object();
        for (const auto& [kind, count] : context.faults.randomCounts()) {
            random[faultKindName(kind)] = count;
        }
        sendJson(res, 200, {{"taken", context.faults.takenCount()}, {"random", random}});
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

    router.post("/admin/account", [&context](const httplib::Request& req, httplib::Response& res) {
        requireLoopback(req);
        updateAccount(context, parseJsonObject(req), res);
    });

    router.post("/admin/app-version",
                [&context](const httplib::Request& req, httplib::Response& res) {
                    requireLoopback(req);
                    announceAppVersion(context, parseJsonObject(req), res);
                });

    router.post("/admin/support/reply",
                [&context](const httplib::Request& req, httplib::Response& res) {
                    requireLoopback(req);
                    postOperatorReply(context, parseJsonObject(req), res);
                });
}

} // namespace tav::devnode
