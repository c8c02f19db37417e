// The per-device mailbox of end-to-end encrypted items. The node never reads a ciphertext; it
// keeps each item for one device of the recipient until that device acknowledges it or the
// item's time-to-live runs out.

#include "routes.hpp"

#include "api_error.hpp"
#include "auth.hpp"
#include "database.hpp"
#include "json_io.hpp"
#include "node_clock.hpp"
#include "node_config.hpp"
#include "node_context.hpp"
#include "router.hpp"
#include "social.hpp"
#include "wire.hpp"

#include <httplib.h>
#include <nlohmann/json.hpp>

namespace tav::devnode {

namespace {

using nlohmann::ordered_json;

constexpr std::int64_t kDefaultTtlSeconds = 7 * 24 * 60 * 60;
constexpr std::int64_t kMaxTtlSeconds = 30 * 24 * 60 * 60;
constexpr std::size_t kMaxCiphertextBytes = 256 * 1024;
constexpr std::size_t kMaxBodyBytes = 512 * 1024; // the ciphertext as base64, and the ids
// One fetch hands out at most this many items, oldest first; the rest follow once the
// device has acknowledged what it got.
constexpr int kMaxItemsPerFetch = 200;
// A device acknowledges what it can open. An item handed out this often without an
// acknowledgement is one it cannot open: it goes behind every other waiting item, so that
// items nobody can open never hide the ones that came after them.
constexpr int kDeliveriesBeforeSetBack = 3;

void purgeExpired(Database& db, std::int64_t nowMs) {
    db.prepare("DELETE FROM mailbox_items WHERE expires_at <= ?1").bind(1, nowMs).run();
}

void postMessage(NodeContext& context, const httplib::Request& req, httplib::Response& res) {
    const Session session = requireSession(req, context);
    const auto body = parseJsonObject(req);
    const std::string messageId = requireClientId(body, "message_id");
    const std::string recipient = requireString(body, "recipient_account_id");
    const std::string device = requireString(body, "recipient_device_id");
    const std::string ciphertext =
        requireBase64Bytes(body, "ciphertext", kMaxCiphertextBytes, "消息内容过大");
    const auto ttl = ttlSeconds(body, "ttl_seconds", kDefaultTtlSeconds, kMaxTtlSeconds);

    Database& db = context.db;
    const auto now = context.clock.nowMilliseconds();
    auto tx = db.transaction();
    if (!accountExists(db, recipient)) {
        throw ApiError(404, "目标账户不存在");
    }
    if (!isDeviceOf(db, recipient, device)) {
        throw ApiError(404, "目标设备不存在");
    }
    const bool ownDevice = recipient == session.accountId;
    // Strangers cannot fill someone's mailbox: items go to the sender's own devices, to
    // contacts, and to people the sender shares a group with.
    if (!ownDevice && !areContacts(db, session.accountId, recipient) &&
        !shareGroup(db, session.accountId, recipient)) {
        throw ApiError(403, "只能给好友或群成员发送消息");
    }
    purgeExpired(db, now);
    // Nor can one contact: what one account keeps waiting for one device is bounded.
    if (!ownDevice) {
        auto waiting = db.prepare(
            "SELECT COUNT(*) FROM mailbox_items WHERE recipient_account_id = ?1 AND "
            "recipient_device_id = ?2 AND sender_account_id = ?3 AND acknowledged_at IS NULL");
        waiting.bind(1, recipient).bind(2, device).bind(3, session.accountId);
        if (waiting.step() && waiting.integer(0) >= context.config.mailboxItemsPerSender) {
            throw ApiError(429, "对方设备未接收的消息过多，请稍后再试");
        }
    }
    const int inserted =
        db.prepare("INSERT INTO mailbox_items (recipient_account_id, recipient_device_id, "
                   "message_id, sender_account_id, sender_device_id, ciphertext, created_at, "
                   "expires_at) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8) ON CONFLICT DO NOTHING")
            .bind(1, recipient)
            .bind(2, device)
            .bind(3, messageId)
            .bind(4, session.accountId)
            .bind(5, session.deviceId)
            .bindBlob(6, ciphertext)
            .bind(7, now)
            .bind(8, now + ttl * 1000)
            .run();
    if (inserted == 0) {
        throw ApiError(409, "消息编号重复");
    }
    tx.commit();
    sendJson(res, 202, ordered_json{{"message_id", messageId}, {"queued", true}});
}

void listMailbox(NodeContext& context, const httplib::Request& req, httplib::Response& res) {
    const Session session = requireSession(req, context);
    Database& db = context.db;
    const auto now = context.clock.nowMilliseconds();
    // The items of this fetch: oldest first, those set back after all others.
    constexpr const char* kFetched =
        "FROM mailbox_items WHERE recipient_account_id = ?1 AND recipient_device_id = ?2 AND "
        "acknowledged_at IS NULL AND expires_at > ?3 "
        "ORDER BY deliveries >= ?4, created_at, rowid LIMIT ?5";
    const auto bindFetched = [&](Statement& statement) -> Statement& {
        return statement.bind(1, session.accountId)
            .bind(2, session.deviceId)
            .bind(3, now)
            .bind(4, kDeliveriesBeforeSetBack)
            .bind(5, kMaxItemsPerFetch);
    };
    auto tx = db.transaction();
    auto messages = ordered_json::array();
    {
        auto select = db.prepare(std::string("SELECT message_id, sender_account_id, "
                                             "sender_device_id, ciphertext, created_at, "
                                             "expires_at ") +
                                 kFetched);
        bindFetched(select);
        while (select.step()) {
            messages.push_back({{"message_id", select.text(0)},
                                {"sender_account_id", select.text(1)},
                                {"sender_device_id", select.text(2)},
                                {"ciphertext", base64Padded(select.blob(3))},
                                {"created_at", formatIsoUtcMillis(select.integer(4))},
                                {"expires_at", formatIsoUtcMillis(select.integer(5))}});
        }
    }
    auto count = db.prepare(
        std::string("UPDATE mailbox_items SET deliveries = deliveries + 1 WHERE rowid IN "
                    "(SELECT rowid ") +
        kFetched + ")");
    bindFetched(count).run();
    tx.commit();
    sendJson(res, 200, ordered_json{{"messages", std::move(messages)}});
}

void acknowledge(NodeContext& context, const httplib::Request& req, httplib::Response& res) {
    // A backlog is acknowledged item by item, many at once: one transaction each, session
    // included.
    auto tx = context.db.transaction();
    const Session session = requireSession(req, context);
    // Acknowledging twice, or an id that is not this device's, changes nothing: the answer
    // is the same so that a retried acknowledgement never fails.
    context.db
        .prepare("UPDATE mailbox_items SET acknowledged_at = ?4, ciphertext = x'' "
                 "WHERE recipient_account_id = ?1 AND recipient_device_id = ?2 AND "
                 "message_id = ?3 AND acknowledged_at IS NULL")
        .bind(1, session.accountId)
        .bind(2, session.deviceId)
        .bind(3, std::string(req.matches[1]))
        .bind(4, context.clock.nowMilliseconds())
        .run();
    tx.commit();
    res.status = 204;
}

} // namespace

void addMailboxRoutes(Router& router, NodeContext& context) {
    router.post(
        "/v1/messages",
        [&context](const httplib::Request& req, httplib::Response& res) {
            postMessage(context, req, res);
        },
        kMaxBodyBytes);
    router.get("/v1/mailbox", [&context](const httplib::Request& req, httplib::Response& res) {
        listMailbox(context, req, res);
    });
    router.post(R"(/v1/mailbox/(.+)/ack)",
                [&context](const httplib::Request& req, httplib::Response& res) {
                    acknowledge(context, req, res);
                });
}

} // namespace tav::devnode
