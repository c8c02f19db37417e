// Contacts, their profiles and keys, and friend requests. A request to an account that wants
// to approve new contacts waits until that account decides or the request lapses; any other
// request makes the two accounts contacts at once.

#include "routes.hpp"

#include "accounts.hpp"
#include "api_error.hpp"
#include "auth.hpp"
#include "database.hpp"
#include "json_io.hpp"
#include "node_clock.hpp"
#include "node_context.hpp"
#include "router.hpp"
#include "social.hpp"
#include "wire.hpp"

#include <httplib.h>
#include <nlohmann/json.hpp>

namespace tav::devnode {

namespace {

using nlohmann::ordered_json;

// A request that names no ttl_seconds gets this fallback, 24 * 60 * 60 = 86400 seconds;
// createRequest multiplies the result by 1000 because expires_at is kept in milliseconds.
constexpr std::int64_t kDefaultRequestTtlSeconds = 24 * 60 * 60;
constexpr std::int64_t kMaxRequestTtlSeconds = 30 * 24 * 60 * 60;
// Compared with std::string::size(), so it counts bytes: a payload of 16384 passes and one of
// 16385 is answered with 413.
constexpr std::size_t kMaxPayloadCharacters = 16 * 1024;

// SQL NULL becomes JSON null, so an account without a recorded time is not reported with a made-up
// one. The column is in seconds, unlike established_at, which goes through the millisecond
// formatter.
ordered_json optionalTime(const Statement& row, int column) {
    return row.isNull(column) ? ordered_json(nullptr)
                              : ordered_json(formatIsoUtc(row.integer(column)));
}

void listContacts(NodeContext& context, const httplib::Request& req, httplib::Response& res) {
    const Session session = requireSession(req, context);
    // Seconds, because last_active_at is subtracted from it below.
    const auto now = context.clock.nowSeconds();
    auto select = context.db.prepare(
        "SELECT a.account_id, a.display_name, a.username, a.avatar_url, a.last_active_at, "
        "c.established_at FROM contacts c JOIN accounts a ON a.account_id = c.contact_account_id "
        "WHERE c.account_id = ?1 ORDER BY c.established_at, a.account_id");
    select.bind(1, session.accountId);
    auto contacts = ordered_json::array();
    while (select.step()) {
        // The NULL test comes first, so an account without a recorded activity is offline. The
        // bound is inclusive: activity exactly kOnlineWindowSeconds ago still counts as online.
        const bool online = !select.isNull(4) && now - select.integer(4) <= kOnlineWindowSeconds;
        contacts.push_back({{"account_id", select.text(0)},
                            {"display_name", select.text(1)},
                            {"username", select.text(2)},
                            {"avatar_url", select.text(3)},
                            {"last_active_at", optionalTime(select, 4)},
                            {"online", online},
                            {"established_at", formatIsoUtcMillis(select.integer(5))}});
    }
    sendJson(res, 200, ordered_json{{"contacts", std::move(contacts)}});
}

void contactProfile(NodeContext& context, const httplib::Request& req, httplib::Response& res) {
    const Session session = requireSession(req, context);
    // Group 1 is the account id captured by the route pattern; matches[0] would be the whole path.
    const std::string accountId = req.matches[1];
    auto profile = requireProfile(context.db, accountId, context.clock.nowSeconds());
    // requireProfile is given only the viewed account, so the one field that depends on both sides
    // is added here.
    profile["mutual_groups"] = mutualGroups(context.db, session.accountId, accountId);
    sendJson(res, 200, ordered_json{{"profile", std::move(profile)}});
}

// The account is looked up before the relationship is tested, so an unknown id gives 404 and a
// known account with no tie to the caller gives 403. The caller's own id skips the relationship
// test.
void contactIdentity(NodeContext& context, const httplib::Request& req, httplib::Response& res) {
    const Session session = requireSession(req, context);
    const std::string accountId = req.matches[1];
    Database& db = context.db;
    std::string publicKey;
    {
        // The braces end this statement before the next queries use the same database; only
        // publicKey outlives them.
        auto select = db.prepare("SELECT root_public_key FROM accounts WHERE account_id = ?1");
        select.bind(1, accountId);
        if (!select.step()) {
            throw ApiError(404, messages::kUserNotFound);
        }
        // These are raw bytes held in a std::string, not text; they must pass through base64Padded
        // before they go into JSON.
        publicKey = select.blob(0);
    }
    // Keys and devices are what it takes to write to someone; they go to the people who may.
    if (accountId != session.accountId && !areContacts(db, session.accountId, accountId) &&
        !shareGroup(db, session.accountId, accountId)) {
        throw ApiError(403, "只能查看好友或群成员的设备信息");
    }
    // Starting from an array makes an account without devices answer with [] instead of null.
    auto devices = ordered_json::array();
    {
        // rowid settles ties between devices registered at the same time, which keeps the order
        // stable from call to call.
        auto select = db.prepare("SELECT device_id FROM devices WHERE account_id = ?1 "
                                 "ORDER BY registered_at, rowid");
        select.bind(1, accountId);
        while (select.step()) {
            devices.push_back(select.text(0));
        }
    }
    sendJson(res, 200,
             ordered_json{{"account_id", accountId},
                          {"root_public_key", base64Padded(publicKey)},
                          {"device_ids", std::move(devices)}});
}

// nowMs must be in milliseconds, like expires_at. A request lapses at the very instant of
// expires_at, the counterpart of the "expires_at > now" test in listRequests and decide.
void purgeExpiredRequests(Database& db, std::int64_t nowMs) {
    db.prepare("DELETE FROM friend_requests WHERE expires_at <= ?1").bind(1, nowMs).run();
}

// The body is checked before the transaction opens. Inside it there are three outcomes: already
// contacts, contacts made at once, or a stored request. All three answer 202, and only the last
// reports "pending".
void createRequest(NodeContext& context, const httplib::Request& req, httplib::Response& res) {
    const Session session = requireSession(req, context);
    const auto body = parseJsonObject(req);
    const std::string requestId = requireClientId(body, "request_id");
    const std::string target = requireString(body, "target_account_id");
    const std::int64_t codeVersion =
        body.contains("contact_code_version") ? requireInteger(body, "contact_code_version") : 0;
    const std::string payload = optionalString(body, "encrypted_payload").value_or("");
    if (payload.size() > kMaxPayloadCharacters) {
        throw ApiError(413, "好友申请内容过大");
    }
    const auto ttl =
        ttlSeconds(body, "ttl_seconds", kDefaultRequestTtlSeconds, kMaxRequestTtlSeconds);
    if (target == session.accountId) {
        throw ApiError(400, "不能添加自己为好友");
    }

    Database& db = context.db;
    const auto now = context.clock.nowMilliseconds();
    // One place builds the answer for all three outcomes. It is called only after tx.commit(), so
    // the client never hears of a result that was not stored.
    auto answer = [&](bool pending) {
        sendJson(res, 202,
                 ordered_json{{"request_id", requestId},
                              {"pending", pending},
                              {"status", pending ? "pending" : "accepted"}});
    };
    auto tx = db.transaction();
    bool approvalRequired = false;
    {
        auto select =
            db.prepare("SELECT friend_approval_required FROM accounts WHERE account_id = ?1");
        select.bind(1, target);
        if (!select.step()) {
            throw ApiError(404, "目标账户不存在");
        }
        approvalRequired = select.integer(0) != 0;
    }
    // This has to run before the checks below: a lapsed request from the target would otherwise
    // count as a crossed one and make contacts, and a lapsed row would still block its request id
    // with 409.
    purgeExpiredRequests(db, now);
    if (areContacts(db, session.accountId, target)) {
        // Nothing new is stored for existing contacts, but the commit keeps the purge.
        tx.commit();
        return answer(false);
    }
    {
        auto holder = db.prepare("SELECT sender_account_id, target_account_id FROM "
                                 "friend_requests WHERE request_id = ?1");
        holder.bind(1, requestId);
        // The same id from the same sender to the same target is let through, so a client can
        // repeat its request; the old row is replaced further down. The columns are read only if
        // step() found a row.
        if (holder.step() && (holder.text(0) != session.accountId || holder.text(1) != target)) {
            throw ApiError(409, "好友申请编号重复");
        }
    }
    // Two people asking each other agree: the earlier request counts as accepted.
    const int crossed = db.prepare("DELETE FROM friend_requests WHERE sender_account_id = ?1 AND "
                                   "target_account_id = ?2")
                            .bind(1, target)
                            .bind(2, session.accountId)
                            .run();
    // run() gives the number of deleted rows. If B has asked A and A now asks B, crossed is 1 and
    // they become contacts even though B wants to approve requests.
    if (crossed > 0 || !approvalRequired) {
        // The caller may still have a request waiting from a time when the target asked for
        // approval. Left in place, it would show up in the target's list although the two are
        // already contacts.
        db.prepare("DELETE FROM friend_requests WHERE sender_account_id = ?1 AND "
                   "target_account_id = ?2")
            .bind(1, session.accountId)
            .bind(2, target)
            .run();
        makeContacts(db, session.accountId, target, now);
        tx.commit();
        return answer(false);
    }
    // A new request replaces the sender's earlier one to the same account.
    db.prepare(
          "DELETE FROM friend_requests WHERE sender_account_id = ?1 AND target_account_id = ?2")
        .bind(1, session.accountId)
        .bind(2, target)
        .run();
    // The lifetime is converted from seconds here: with the default of 86400, expires_at is now +
    // 86400000.
    db.prepare("INSERT INTO friend_requests (request_id, sender_account_id, target_account_id, "
               "contact_code_version, encrypted_payload, created_at, expires_at) "
               "VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7)")
        .bind(1, requestId)
        .bind(2, session.accountId)
        .bind(3, target)
        .bind(4, codeVersion)
        .bind(5, payload)
        .bind(6, now)
        .bind(7, now + ttl * 1000)
        .run();
    tx.commit();
    answer(true);
}

// Only requests addressed to the caller are listed, not those the caller sent. Lapsed rows are
// filtered out by the query instead of deleted, so this handler writes nothing.
void listRequests(NodeContext& context, const httplib::Request& req, httplib::Response& res) {
    const Session session = requireSession(req, context);
    auto select = context.db.prepare(
        "SELECT request_id, sender_account_id, target_account_id, contact_code_version, "
        "encrypted_payload, created_at, expires_at FROM friend_requests "
        "WHERE target_account_id = ?1 AND expires_at > ?2 ORDER BY created_at, request_id");
    select.bind(1, session.accountId).bind(2, context.clock.nowMilliseconds());
    auto requests = ordered_json::array();
    while (select.step()) {
        // The status is a constant because a decided request has no row any more: accepting and
        // rejecting both delete it.
        requests.push_back({{"request_id", select.text(0)},
                            {"sender_account_id", select.text(1)},
                            {"target_account_id", select.text(2)},
                            {"status", "pending"},
                            {"contact_code_version", select.integer(3)},
                            {"encrypted_payload", select.text(4)},
                            {"created_at", formatIsoUtcMillis(select.integer(5))},
                            {"expires_at", formatIsoUtcMillis(select.integer(6))}});
    }
    sendJson(res, 200, ordered_json{{"requests", std::move(requests)}});
}

// Finding the request, deleting it and making the contacts share one transaction. Either decision
// uses the request up, so deciding a second time gives 404.
void decide(NodeContext& context, const httplib::Request& req, httplib::Response& res) {
    const Session session = requireSession(req, context);
    const std::string requestId = req.matches[1];
    const std::string decision = requireString(parseJsonObject(req), "decision");
    if (decision != "accept" && decision != "reject") {
        throw ApiError(400, "处理方式只能是 accept 或 reject");
    }
    Database& db = context.db;
    const auto now = context.clock.nowMilliseconds();
    auto tx = db.transaction();
    std::string sender;
    {
        // Only the addressee decides; to anyone else the request does not exist.
        auto select = db.prepare("SELECT sender_account_id FROM friend_requests WHERE "
                                 "request_id = ?1 AND target_account_id = ?2 AND expires_at > ?3");
        select.bind(1, requestId).bind(2, session.accountId).bind(3, now);
        if (!select.step()) {
            throw ApiError(404, "好友申请不存在或已过期");
        }
        sender = select.text(0);
    }
    // The id alone is enough here, since the query above has already tied it to the caller as
    // addressee.
    db.prepare("DELETE FROM friend_requests WHERE request_id = ?1").bind(1, requestId).run();
    // A rejection stores nothing beyond the deletion, so the sender can ask again.
    if (decision == "accept") {
        makeContacts(db, session.accountId, sender, now);
    }
    tx.commit();
    sendJson(res, 200,
             ordered_json{{"request_id", requestId},
                          {"status", decision == "accept" ? "accepted" : "rejected"}});
}

} // namespace

// The handlers hold context by reference, so it must outlive the router they are registered with.
void addContactRoutes(Router& router, NodeContext& context) {
    router.get("/v1/contacts", [&context](const httplib::Request& req, httplib::Response& res) {
        listContacts(context, req, res);
    });
    // [^/]+ takes exactly one path segment, so an account id containing "/" does not match this
    // route or the next.
    router.get(R"(/v1/contacts/([^/]+)/profile)",
               [&context](const httplib::Request& req, httplib::Response& res) {
                   contactProfile(context, req, res);
               });
    router.get(R"(/v1/contacts/([^/]+)/identity)",
               [&context](const httplib::Request& req, httplib::Response& res) {
                   contactIdentity(context, req, res);
               });
    router.get("/v1/friend-requests",
               [&context](const httplib::Request& req, httplib::Response& res) {
                   listRequests(context, req, res);
               });
    router.post("/v1/friend-requests",
                [&context](const httplib::Request& req, httplib::Response& res) {
                    createRequest(context, req, res);
                });
    // Unlike the account routes, .+ also accepts "/" inside the request id.
    router.post(R"(/v1/friend-requests/(.+)/decision)",
                [&context](const httplib::Request& req, httplib::Response& res) {
                    decide(context, req, res);
                });
}

} // namespace tav::devnode
