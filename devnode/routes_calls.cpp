// Call rooms, one-to-one call signalling and the conference page of a room. Signals are
// opaque sealed payloads relayed from one device to another; each waits for its device until
// acknowledged or until it is two minutes old.
//
// Bounds (options of the node, with their defaults):
// - One account keeps at most --signal-sender-limit (200) unacknowledged signals waiting for
//   one device of another; more are refused with 429 until the device acknowledges some.
// - A listing of signals gives at most 100 signals and about 1 MiB of payloads, oldest first;
//   the rest follow once those are acknowledged.
// - A page that stops reporting presence for 10 s is no longer present, and its row goes.
// - Each participant of a room (an account, or the visitor) has one page present at a time: a
//   newer page takes the place of the older one.
// - A room takes two participants for a one-to-one or visitor call and at most
//   --group-call-participants (8) for a group call; one more is refused with 409.
// - A finished call's room refuses its page (410): a visitor call that was declined, missed or
//   ended, and a one-to-one room that one of its participants has left.

#include "routes.hpp"

#include "api_error.hpp"
#include "auth.hpp"
#include "call_rooms.hpp"
#include "conference_page.hpp"
#include "conference_relay.hpp"
#include "database.hpp"
#include "json_io.hpp"
#include "node_clock.hpp"
#include "node_config.hpp"
#include "node_context.hpp"
#include "random_id.hpp"
#include "router.hpp"
#include "social.hpp"
#include "visitors.hpp"
#include "wire.hpp"

#include <httplib.h>
#include <nlohmann/json.hpp>

namespace tav::devnode {

namespace {

using nlohmann::ordered_json;

constexpr std::int64_t kSignalTtlSeconds = 120;
constexpr std::size_t kMaxSignalPayloadBytes = 256 * 1024;
constexpr std::size_t kMaxSignalBodyBytes = 512 * 1024; // the payload as base64, and the ids
// One listing hands out at most this many signals and about this many payload bytes (always at
// least one signal), so that a burst someone queued never makes one huge answer.
constexpr int kMaxSignalsPerListing = 100;
constexpr std::size_t kMaxSignalBytesPerListing = 1024 * 1024;
// A page that has not reported for this long no longer counts as present.
constexpr std::int64_t kPresenceWindowMs = 10 * 1000;
// A page silent for this long has stopped: its row goes. Until then a page that stalled (a
// machine that slept a few seconds) takes up its reports where it left them.
constexpr std::int64_t kPresenceRowLifetimeMs = 60 * 1000;
// One signal between conference pages: a session description or a network candidate.
constexpr std::size_t kMaxPageSignalBytes = 64 * 1024;

// The name other pages of the room know a page by; it tells nothing about its token.
std::string pagePeerId(const std::string& pageTokenHash) {
    // Hashes the stored hash once more, so the id handed to other pages does not give away the key
    // of the presence row. The same row always gives the same id, which is why the id is computed
    // wherever it is needed and not stored.
    return hashSessionToken(pageTokenHash).substr(0, 24);
}

// The kind decides who may open a room: a direct call needs an existing account that is a contact,
// a group call needs membership. The creator comes from the session, not the body. Rooms of kind
// "external", which requirePageParticipant knows, cannot be made here and get 400.
void createRoom(NodeContext& context, const httplib::Request& req, httplib::Response& res) {
    const Session session = requireSession(req, context);
    const auto body = parseJsonObject(req);
    CallRoom room;
    room.kind = requireString(body, "kind");
    // An absent field means no video; the short circuit keeps requireBool from being asked for a
    // field that is not there.
    room.video = body.contains("video") && requireBool(body, "video");
    room.creatorAccountId = session.accountId;
    Database& db = context.db;
    // The checks and the reservation share one transaction, so the room is reserved on the same
    // friendship or membership that was checked.
    auto tx = db.transaction();
    if (room.kind == "direct") {
        room.targetAccountId = requireString(body, "target_account_id");
        if (!accountExists(db, room.targetAccountId)) {
            throw ApiError(404, "目标账户不存在");
        }
        if (!areContacts(db, session.accountId, room.targetAccountId)) {
            throw ApiError(403, "只能与好友通话");
        }
    } else if (room.kind == "group") {
        room.groupId = requireString(body, "group_id");
        if (!groupRole(db, room.groupId, session.accountId)) {
            throw ApiError(403, "你不是该群成员");
        }
    } else {
        throw ApiError(400, "通话类型只能是 direct 或 group");
    }
    // The filled-in room is handed over and replaced by the reserved one; the answer must be built
    // from the returned value.
    room = reserveCallRoom(db, std::move(room), context.clock.nowMilliseconds());
    tx.commit();
    sendJson(res, 201, reservationJson(room, conferenceServiceUrl(req)));
}

void postSignal(NodeContext& context, const httplib::Request& req, httplib::Response& res) {
    const Session session = requireSession(req, context);
    const auto body = parseJsonObject(req);
    const std::string signalId = requireClientId(body, "signal_id");
    const std::string mediaSessionId = requireClientId(body, "media_session_id");
    const std::string kind = requireString(body, "kind");
    if (kind != "audio" && kind != "video") {
        throw ApiError(400, "通话类型只能是 audio 或 video");
    }
    const std::string signalType = requireClientId(body, "signal_type");
    const std::string target = requireString(body, "target_account_id");
    const std::string device = requireString(body, "target_device_id");
    const std::string payload =
        requireBase64Bytes(body, "encrypted_payload", kMaxSignalPayloadBytes, "信令内容过大");
    const auto ttl = ttlSeconds(body, "ttl_seconds", kSignalTtlSeconds, kSignalTtlSeconds);

    Database& db = context.db;
    const auto now = context.clock.nowMilliseconds();
    auto tx = db.transaction();
    if (!accountExists(db, target)) {
        throw ApiError(404, "目标账户不存在");
    }
    if (!isDeviceOf(db, target, device)) {
        throw ApiError(404, "目标设备不存在");
    }
    if (!areContacts(db, session.accountId, target)) {
        throw ApiError(403, "只能与好友通话");
    }
    db.prepare("DELETE FROM media_signals WHERE expires_at <= ?1").bind(1, now).run();
    {
        auto waiting = db.prepare(
            "SELECT COUNT(*) FROM media_signals WHERE target_account_id = ?1 AND "
            "target_device_id = ?2 AND sender_account_id = ?3 AND acknowledged_at IS NULL");
        waiting.bind(1, target).bind(2, device).bind(3, session.accountId);
        if (waiting.step() && waiting.integer(0) >= context.config.mediaSignalsPerSender) {
            throw ApiError(429, "对方设备未接收的信令过多，请稍后再试");
        }
    }
    const int inserted =
        db.prepare("INSERT INTO media_signals (target_account_id, target_device_id, signal_id, "
                   "sender_account_id, sender_device_id, media_session_id, kind, signal_type, "
                   "encrypted_payload, created_at, expires_at) VALUES (?1, ?2, ?3, ?4, ?5, ?6, "
                   "?7, ?8, ?9, ?10, ?11) ON CONFLICT DO NOTHING")
            .bind(1, target)
            .bind(2, device)
            .bind(3, signalId)
            .bind(4, session.accountId)
            .bind(5, session.deviceId)
            .bind(6, mediaSessionId)
            .bind(7, kind)
            .bind(8, signalType)
            .bindBlob(9, payload)
            .bind(10, now)
            .bind(11, now + ttl * 1000)
            .run();
    if (inserted == 0) {
        throw ApiError(409, "信令编号重复");
    }
    tx.commit();
    sendJson(res, 202, ordered_json{{"signal_id", signalId}, {"queued", true}});
}

void listSignals(NodeContext& context, const httplib::Request& req, httplib::Response& res) {
    const Session session = requireSession(req, context);
    auto select = context.db.prepare(
        "SELECT signal_id, media_session_id, kind, signal_type, sender_account_id, "
        "sender_device_id, encrypted_payload, created_at, expires_at FROM media_signals "
        "WHERE target_account_id = ?1 AND target_device_id = ?2 AND acknowledged_at IS NULL "
        "AND expires_at > ?3 ORDER BY created_at, rowid LIMIT ?4");
    select.bind(1, session.accountId)
        .bind(2, session.deviceId)
        .bind(3, context.clock.nowMilliseconds())
        .bind(4, kMaxSignalsPerListing);
    auto signalList = ordered_json::array();
    std::size_t payloadBytes = 0;
    while (select.step()) {
        payloadBytes += select.blob(6).size();
        if (!signalList.empty() && payloadBytes > kMaxSignalBytesPerListing) {
            break;
        }
        signalList.push_back({{"signal_id", select.text(0)},
                              {"media_session_id", select.text(1)},
                              {"kind", select.text(2)},
                              {"signal_type", select.text(3)},
                              {"sender_account_id", select.text(4)},
                              {"sender_device_id", select.text(5)},
                              {"target_account_id", session.accountId},
                              {"target_device_id", session.deviceId},
                              {"encrypted_payload", base64Padded(select.blob(6))},
                              {"created_at", formatIsoUtcMillis(select.integer(7))},
                              {"expires_at", formatIsoUtcMillis(select.integer(8))}});
    }
    sendJson(res, 200, ordered_json{{"signals", std::move(signalList)}});
}

// Empties the payload but keeps the row, which can then still meet a repeated signal in
// postSignal. An unknown id or a second acknowledgement changes no row and is also answered 204,
// so a client may repeat the request; the first acknowledgement time stands.
void acknowledgeSignal(NodeContext& context, const httplib::Request& req, httplib::Response& res) {
    const Session session = requireSession(req, context);
    context.db
        .prepare("UPDATE media_signals SET acknowledged_at = ?4, encrypted_payload = x'' "
                 "WHERE target_account_id = ?1 AND target_device_id = ?2 AND signal_id = ?3 "
                 "AND acknowledged_at IS NULL")
        .bind(1, session.accountId)
        .bind(2, session.deviceId)
        .bind(3, std::string(req.matches[1]))
        .bind(4, context.clock.nowMilliseconds())
        .run();
    res.status = 204;
}

// Who asks for a room's page: an account with a session, or the visitor of the room's
// conversation with its visitor token. Gives the participant key, or refuses.
std::string requirePageParticipant(NodeContext& context, const httplib::Request& req,
                                   const CallRoom& room) {
    // A valid session settles the matter: an account outside the room gets 403 and is not tried as
    // a visitor.
    if (auto session = findSession(req, context)) {
        if (!isRoomParticipant(context.db, room, session->accountId)) {
            throw ApiError(403, "你不是该通话的参与者");
        }
        return session->accountId;
    }
    const std::string token = bearerToken(req);
    // A visitor token counts only for external rooms, and only for the conversation the room
    // belongs to.
    if (!token.empty() && room.kind == "external") {
        if (auto visitor = conversationByVisitorToken(context.db, token);
            visitor && visitor->conversationId == room.conversationId) {
            // The prefix marks the key as a visitor's among the account ids in the same column.
            // Pages the visitor opens share this key and so count as one participant.
            return "visitor:" + visitor->conversationId;
        }
    }
    throw ApiError(401, messages::kInvalidSession);
}

// Tells a room that never existed (404) from one that is over (410). A room whose expiry equals
// the current millisecond is already closed.
CallRoom requireOpenRoom(NodeContext& context, const std::string& name) {
    auto room = loadCallRoom(context.db, name);
    if (!room) {
        throw ApiError(404, "通话房间不存在");
    }
    if (room->expiresAt <= context.clock.nowMilliseconds()) {
        throw ApiError(410, "通话房间已过期");
    }
    return *room;
}

// Rows of pages that stopped reporting, in every room.
void purgePresence(Database& db, std::int64_t nowMs) {
    db.prepare("DELETE FROM call_presence WHERE max(last_seen, served_at) <= ?1")
        .bind(1, nowMs - kPresenceRowLifetimeMs)
        .run();
}

// Whether the call of the room is over, though the room has not expired: a visitor call that
// was declined, missed or ended, or a one-to-one room that one of its participants left.
bool roomFinished(Database& db, const CallRoom& room, std::int64_t nowMs) {
    if (room.kind == "external") {
        auto select = db.prepare("SELECT state, ring_deadline FROM external_calls WHERE room = ?1");
        select.bind(1, room.room);
        if (!select.step()) {
            return true;
        }
        const std::string state = select.text(0);
        return state != "accepted" && !(state == "ringing" && select.integer(1) > nowMs);
    }
    if (room.kind == "direct") {
        auto select = db.prepare("SELECT finished_at FROM call_rooms WHERE room = ?1 AND "
                                 "finished_at IS NOT NULL");
        select.bind(1, room.room);
        return select.step();
    }
    return false;
}

int participantLimit(const NodeContext& context, const CallRoom& room) {
    return room.kind == "group" ? context.config.groupCallParticipants : 2;
}

// A refused page. A browser gets a page that reports the refusal as a conference event, so that
// the call window says why at once; anything else the usual error body.
void refusePage(const httplib::Request& req, httplib::Response& res, int status,
                const std::string& eventType, const std::string& message) {
    if (req.get_header_value("Accept").find("text/html") == std::string::npos) {
        throw ApiError(status, message);
    }
    const std::string event =
        nlohmann::ordered_json{{"type", eventType}, {"message", message}}.dump();
    res.status = status;
    res.set_header("Cache-Control", "no-store");
    res.set_header("X-Content-Type-Options", "nosniff");
    res.set_header("Content-Security-Policy", "frame-ancestors 'none'");
    res.set_content("<!DOCTYPE html>\n<html lang=\"zh-CN\">\n<head><meta charset=\"utf-8\">"
                    "<title>Tavelin通话</title></head>\n<body style=\"background:#101418\">"
                    "<script>(function () { var event = " +
                        event +
                        "; var post = function () { var channel = window.TavelinCall;"
                        " if (channel && channel.postMessage) {"
                        " channel.postMessage(JSON.stringify(event)); } };"
                        " post(); })();</script></body></html>\n",
                    "text/html; charset=utf-8");
}

void servePage(NodeContext& context, const httplib::Request& req, httplib::Response& res) {
    // The room's existence is told only to someone with a session or visitor token.
    if (bearerToken(req).empty()) {
        throw ApiError(401, messages::kInvalidSession);
    }
    const CallRoom room = requireOpenRoom(context, req.matches[1]);
    const std::string participant = requirePageParticipant(context, req, room);
    const std::string videoParam = req.get_param_value("video");
    const bool video = req.has_param("video") ? videoParam == "true" : room.video;

    Database& db = context.db;
    const auto now = context.clock.nowMilliseconds();
    auto tx = db.transaction();
    if (roomFinished(db, room, now)) {
        refusePage(req, res, 410, "disconnected", "通话已结束");
        return;
    }
    purgePresence(db, now);
    {
        auto select = db.prepare("SELECT COUNT(DISTINCT participant) FROM call_presence WHERE "
                                 "room = ?1 AND participant <> ?2 AND "
                                 "max(last_seen, served_at) > ?3");
        select.bind(1, room.room).bind(2, participant).bind(3, now - kPresenceWindowMs);
        if (select.step() && select.integer(0) >= participantLimit(context, room)) {
            refusePage(req, res, 409, "failed", "通话人数已满");
            return;
        }
    }
    // One page per participant: a newer page (the same window opened again, or another device
    // of the account) takes the place of the older one, whose next report is refused.
    {
        auto older = db.prepare(
            "SELECT page_token_hash FROM call_presence WHERE room = ?1 AND participant = ?2");
        older.bind(1, room.room).bind(2, participant);
        while (older.step()) {
            ConferenceRelay::shared().forget(room.room, pagePeerId(older.text(0)));
        }
    }
    db.prepare("DELETE FROM call_presence WHERE room = ?1 AND participant = ?2")
        .bind(1, room.room)
        .bind(2, participant)
        .run();

    // The page reports presence with a token of its own: later requests of the page carry
    // no Authorization header.
    const std::string pageToken = randomToken(24);
    const std::string pageTokenHash = hashSessionToken(pageToken);
    db.prepare("INSERT INTO call_presence (page_token_hash, room, participant, last_seen, "
               "served_at) VALUES (?1, ?2, ?3, 0, ?4)")
        .bind(1, pageTokenHash)
        .bind(2, room.room)
        .bind(3, participant)
        .bind(4, now)
        .run();
    tx.commit();
    res.set_header("Cache-Control", "no-store");
    res.set_header("Referrer-Policy", "no-referrer");
    res.set_header("X-Content-Type-Options", "nosniff");
    res.set_header("Content-Security-Policy", "frame-ancestors 'none'");
    res.set_content(conferencePageHtml(room.room, video, pageToken, pagePeerId(pageTokenHash)),
                    "text/html; charset=utf-8");
}

// The page's presence row for the request's page token, which must belong to this room.
// Gives the token's hash.
std::string requirePageToken(NodeContext& context, const httplib::Request& req,
                             const std::string& room) {
    // For the page's later requests this token takes the place of the session. The room is
    // compared as well, so a token issued for one room does not open another. Whether the page has
    // left is not looked at here; the callers' queries filter on left_at.
    const std::string token = req.get_header_value("X-Call-Page-Token");
    const std::string hash = hashSessionToken(token);
    auto select = context.db.prepare("SELECT room FROM call_presence WHERE page_token_hash = ?1");
    select.bind(1, hash);
    if (token.empty() || !select.step() || select.text(0) != room) {
        throw ApiError(403, "通话页面凭证无效");
    }
    return hash;
}

// A page reports that it is still there and collects what waits for it: the number of
// participants, the other pages present, and the signals sent to it after its cursor.
void reportPresence(NodeContext& context, const httplib::Request& req, httplib::Response& res) {
    const std::string name = req.matches[1];
    const CallRoom room = requireOpenRoom(context, name);
    const std::string tokenHash = requirePageToken(context, req, name);
    const std::string self = pagePeerId(tokenHash);
    if (roomFinished(context.db, room, context.clock.nowMilliseconds())) {
        throw ApiError(410, "通话已结束");
    }
    std::int64_t after = 0;
    if (req.has_param("after")) {
        try {
            after = std::stoll(req.get_param_value("after"));
        } catch (const std::exception&) {
            throw ApiError(400, "信令游标无效");
        }
    }
    const auto now = context.clock.nowMilliseconds();
    Database& db = context.db;
    auto tx = db.transaction();
    purgePresence(db, now);
    db.prepare("UPDATE call_presence SET last_seen = ?2 WHERE page_token_hash = ?1 AND "
               "left_at IS NULL")
        .bind(1, tokenHash)
        .bind(2, now)
        .run();
    std::int64_t count = 0;
    {
        auto select =
            db.prepare("SELECT COUNT(DISTINCT participant) FROM call_presence WHERE room = ?1 "
                       "AND left_at IS NULL AND last_seen > ?2");
        select.bind(1, name).bind(2, now - kPresenceWindowMs);
        count = select.step() ? select.integer(0) : 0;
    }
    auto peers = ordered_json::array();
    {
        auto select = db.prepare("SELECT page_token_hash FROM call_presence WHERE room = ?1 "
                                 "AND left_at IS NULL AND last_seen > ?2 AND page_token_hash "
                                 "<> ?3 ORDER BY page_token_hash");
        select.bind(1, name).bind(2, now - kPresenceWindowMs).bind(3, tokenHash);
        while (select.step()) {
            peers.push_back(pagePeerId(select.text(0)));
        }
    }
    tx.commit();
    auto signalList = ordered_json::array();
    for (const auto& signal : ConferenceRelay::shared().fetch(name, self, after, now)) {
        signalList.push_back({{"seq", signal.seq},
                              {"from", signal.from},
                              {"type", signal.type},
                              {"data", ordered_json::parse(signal.data)}});
    }
    sendJson(res, 200,
             ordered_json{{"count", count},
                          {"peers", std::move(peers)},
                          {"signals", std::move(signalList)}});
}

// A page sends a signal to another page of the room that is present.
void sendPageSignal(NodeContext& context, const httplib::Request& req, httplib::Response& res) {
    const std::string name = req.matches[1];
    const CallRoom room = requireOpenRoom(context, name);
    const std::string self = pagePeerId(requirePageToken(context, req, name));
    if (roomFinished(context.db, room, context.clock.nowMilliseconds())) {
        throw ApiError(410, "通话已结束");
    }
    const auto body = parseJsonObject(req);
    const std::string to = requireString(body, "to");
    const std::string type = requireString(body, "type");
    if (type != "offer" && type != "answer" && type != "candidate") {
        throw ApiError(400, "信令类型无效");
    }
    const auto data = body.find("data");
    if (data == body.end() || !data->is_object()) {
        throw ApiError(400, "信令内容无效");
    }
    const auto now = context.clock.nowMilliseconds();
    bool present = false;
    {
        auto select = context.db.prepare("SELECT page_token_hash FROM call_presence WHERE "
                                         "room = ?1 AND left_at IS NULL AND last_seen > ?2");
        select.bind(1, name).bind(2, now - kPresenceWindowMs);
        while (!present && select.step()) {
            present = pagePeerId(select.text(0)) == to;
        }
    }
    if (!present) {
        throw ApiError(404, "对方已离开通话");
    }
    ConferenceRelay::shared().send(
        name, to, ConferenceRelay::Signal{.from = self, .type = type, .data = data->dump()}, now);
    res.status = 204;
}

void leavePage(NodeContext& context, const httplib::Request& req, httplib::Response& res) {
    const std::string name = req.matches[1];
    const std::string tokenHash = requirePageToken(context, req, name);
    Database& db = context.db;
    auto tx = db.transaction();
    db.prepare("DELETE FROM call_presence WHERE page_token_hash = ?1").bind(1, tokenHash).run();
    // A one-to-one call is over once one of the two has left it.
    db.prepare("UPDATE call_rooms SET finished_at = ?2 WHERE room = ?1 AND kind = 'direct' AND "
               "finished_at IS NULL")
        .bind(1, name)
        .bind(2, context.clock.nowMilliseconds())
        .run();
    tx.commit();
    ConferenceRelay::shared().forget(name, pagePeerId(tokenHash));
    res.status = 204;
}

} // namespace

void addCallRoutes(Router& router, NodeContext& context) {
    router.post("/v1/calls/rooms", [&context](const httplib::Request& req, httplib::Response& res) {
        createRoom(context, req, res);
    });
    router.post(
        "/v1/media/signals",
        [&context](const httplib::Request& req, httplib::Response& res) {
            postSignal(context, req, res);
        },
        kMaxSignalBodyBytes);
    router.get("/v1/media/signals",
               [&context](const httplib::Request& req, httplib::Response& res) {
                   listSignals(context, req, res);
               });
    // The capture runs up to the last "/ack", slashes included: "a/ack/ack" gives the id "a/ack".
    router.post(R"(/v1/media/signals/(.+)/ack)",
                [&context](const httplib::Request& req, httplib::Response& res) {
                    acknowledgeSignal(context, req, res);
                });
    // Only names made of the prefix and 48 lowercase hex digits match, so anything else never
    // reaches the handler or the database. This route asks for a session or visitor token; the
    // three below it ask for the page token issued here.
    router.get(R"(/v1/calls/media/(tavelin-[0-9a-f]{48}))",
               [&context](const httplib::Request& req, httplib::Response& res) {
                   servePage(context, req, res);
               });
    router.post(R"(/v1/calls/media/(tavelin-[0-9a-f]{48})/presence)",
                [&context](const httplib::Request& req, httplib::Response& res) {
                    reportPresence(context, req, res);
                });
    // The bound covers the whole body, so the data has to share it with the addressee and the
    // type.
    router.post(R"(/v1/calls/media/(tavelin-[0-9a-f]{48})/signals)",
                [&context](const httplib::Request& req, httplib::Response& res) {
                    sendPageSignal(context, req, res);
                },
                kMaxPageSignalBytes);
    router.del(R"(/v1/calls/media/(tavelin-[0-9a-f]{48})/presence)",
               [&context](const httplib::Request& req, httplib::Response& res) {
                   leavePage(context, req, res);
               });
}

} // namespace tav::devnode
