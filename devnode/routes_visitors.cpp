// Share links and the conversations of anonymous web visitors who came through them, with
// visitor calls. The account side uses its session; a visitor is known by the visitor token
// handed out when it opened its conversation, sent as "Authorization: Bearer TOKEN" on the
// /v1/visitor/ paths.
//
// Visitor paths:
//   GET  /v1/visitor/links/{handle}                      the account behind an enabled link
//   POST /v1/visitor/links/{handle}/conversations        {"visitor_name"?} → 201
//        {"conversation_id", "visitor_token", "visitor_name", "account": {...}}
//   GET  /v1/visitor/conversations/{id}/messages         {"messages": [...]} (see Listings)
//   POST /v1/visitor/conversations/{id}/messages         {"text"} → 201 {"message"}
//   POST /v1/visitor/conversations/{id}/calls            → 201 {"call", "message", "state"}
//   GET  /v1/visitor/conversations/{id}/calls/active     {"active": call state or null}
//   GET  /v1/visitor/conversations/{id}/calls/{room}     call state
//   POST /v1/visitor/conversations/{id}/calls/{room}     {"action": accept|decline|end}
//
// Visitor calls ring for a minute and are "missed" when nobody answers by then.
//
// Listings: GET /v1/external-chats is the newest conversations (by last activity), at most a
// page. The messages of a conversation (both sides) are the newest page, oldest first;
// "?limit=N" asks for fewer, and "?before=MESSAGE_ID" for those before that message.
//
// Bounds (options of the node), since anyone who knows a link may write:
//   --visitor-conversation-rate N   conversations one client address may open through one
//                                   link per hour (default 10; 429 beyond)
//   --visitor-text-rate N           texts and calls one visitor conversation may post per
//                                   minute (default 30; 429 beyond)
//   --visitor-conversation-texts N  texts a conversation keeps; a new one pushes out the
//                                   oldest (default 1000)
//   --visitor-page-size N           messages or conversations in one listing (default 100)
//   --visitor-upload-quota MIB      see routes_uploads.cpp
// Messages expire a week after they were written; a conversation expires when it is a week
// old and holds no message any more, and goes with its calls and its visitor's uploads.

#include "routes.hpp"

#include "api_error.hpp"
#include "auth.hpp"
#include "call_rooms.hpp"
#include "database.hpp"
#include "json_io.hpp"
#include "node_clock.hpp"
#include "node_config.hpp"
#include "node_context.hpp"
#include "random_id.hpp"
#include "rate_limiter.hpp"
#include "router.hpp"
#include "visitors.hpp"
#include "wire.hpp"

#include "crypto/hash.hpp"

#include <httplib.h>
#include <nlohmann/json.hpp>

#include <charconv>
#include <memory>
#include <vector>

namespace tav::devnode {

namespace {

using nlohmann::json;
using nlohmann::ordered_json;

// The LL suffix makes the product 64-bit. Messages store their own expires_at when written, so a
// changed value reaches only new messages, while the age of a conversation is worked out from
// created_at at each sweep and follows the change at once.
constexpr std::int64_t kMessageLifetimeMs = 7LL * 24 * 60 * 60 * 1000;
// A conversation outlives its last message by nothing: it goes once it is this old and empty.
constexpr std::int64_t kConversationLifetimeMs = kMessageLifetimeMs;
// Added to the start time and stored as ring_deadline with each call, so a change leaves calls
// that already ring alone.
constexpr std::int64_t kRingMs = 60 * 1000;
// Counted in bytes of UTF-8, not characters: a text of three-byte Chinese characters reaches the
// bound after 21,845 of them.
constexpr std::size_t kMaxMessageBytes = 64 * 1024;
// A message text as JSON: room for escapes, and for texts just over the bound to be told so.
constexpr std::size_t kMaxMessageBodyBytes = 256 * 1024;
// Counts every link row of the account, enabled or not, so disabling a link does not make room for
// another.
constexpr int kMaxLinksPerAccount = 20;
constexpr const char* kDefaultVisitorName = "网页访客";
// An invitation travels as an ordinary message text: this prefix, whose newline ends the first
// line, then a JSON object on one line. startCall is where it is put together.
constexpr const char* kCallInvitePrefix = "TAVELIN-EXTERNAL-CALL-V1\n";

// These two words are stored as messages.sender and calls.initiated_by and compared again later.
// The unread count in listConversations spells 'visitor' out in its SQL, so a change here has to
// be made there and in stored rows too.
const char* const kOwner = "owner";
const char* const kVisitor = "visitor";

// ---- Records ----

ordered_json messageJson(const Statement& row) {
    // Columns: message_id, conversation_id, sender, text, created_at, expires_at.
    return ordered_json{{"message_id", row.text(0)},
                        {"conversation_id", row.text(1)},
                        {"sender", row.text(2)},
                        {"text", row.text(3)},
                        {"created_at", formatIsoUtcMillis(row.integer(4))},
                        {"expires_at", formatIsoUtcMillis(row.integer(5))}};
}

// Adds a message; past `keep` messages in the conversation, the oldest go.
ordered_json appendMessage(Database& db, const std::string& conversationId, const char* sender,
                           const std::string& text, std::int64_t nowMs, int keep) {
    // The id is random and says nothing about order; listing, trimming and read marks all go by
    // the seq column instead.
    const std::string messageId = "ext-" + randomHex(12);
    // The insert comes before the trim, so the new message counts among the `keep` that stay.
    // Neither statement opens a transaction; callers wrap the call in theirs, so that both take
    // effect together.
    db.prepare("INSERT INTO external_messages (message_id, conversation_id, sender, text, "
               "created_at, expires_at) VALUES (?1, ?2, ?3, ?4, ?5, ?6)")
        .bind(1, messageId)
        .bind(2, conversationId)
        .bind(3, sender)
        .bind(4, text)
        .bind(5, nowMs)
        .bind(6, nowMs + kMessageLifetimeMs)
        .run();
    // OFFSET keep picks the newest row that is one too many, and that row and all older ones go.
    // With keep = 3 and seqs 1 to 4, the subquery yields 1 and only seq 1 is deleted. With no more
    // than `keep` rows it yields NULL, the comparison is not true and nothing is deleted. Expired
    // rows not yet removed count as well.
    db.prepare("DELETE FROM external_messages WHERE conversation_id = ?1 AND seq <= (SELECT seq "
               "FROM external_messages WHERE conversation_id = ?1 ORDER BY seq DESC LIMIT 1 "
               "OFFSET ?2)")
        .bind(1, conversationId)
        .bind(2, keep)
        .run();
    // Built from the values just bound rather than read back, so its fields must stay the same as
    // those of messageJson, or a sent message would look different from a listed one.
    return ordered_json{{"message_id", messageId},
                        {"conversation_id", conversationId},
                        {"sender", sender},
                        {"text", text},
                        {"created_at", formatIsoUtcMillis(nowMs)},
                        {"expires_at", formatIsoUtcMillis(nowMs + kMessageLifetimeMs)}};
}

// A positive "limit" of the request, at most `pageSize`; `pageSize` without one.
int pageLimit(const httplib::Request& req, int pageSize) {
    if (!req.has_param("limit")) {
        return pageSize;
    }
    const std::string text = req.get_param_value("limit");
    int limit = 0;
    // from_chars stops at the first character it cannot use, so the end check is what refuses
    // "20abc". An empty value, "+5" and a number too big for int come back as errors, and "-3"
    // parses but fails the test for at least 1.
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), limit);
    if (error != std::errc() || end != text.data() + text.size() || limit < 1) {
        throw ApiError(400, "limit 必须是正整数");
    }
    // Asking for more than a page is not an error: limit=500 with a page size of 100 gives 100.
    return std::min(limit, pageSize);
}

// The newest page of the conversation's messages (before the message named by "before",
// when given), oldest first.
ordered_json listMessages(Database& db, const std::string& conversationId, std::int64_t nowMs,
                          const httplib::Request& req, int pageSize) {
    const int limit = pageLimit(req, pageSize);
    // Without "before" the bound lies above the seqs in use, so one query serves both the newest
    // page and older ones.
    std::int64_t before = INT64_MAX;
    if (req.has_param("before")) {
        // The conversation is part of the lookup, so an id from another conversation is refused
        // like an unknown one and cannot serve as a position here. The lookup runs before the
        // expired rows are deleted, so a message that has just expired can still mark the place to
        // continue from.
        auto select = db.prepare("SELECT seq FROM external_messages WHERE message_id = ?1 AND "
                                 "conversation_id = ?2");
        select.bind(1, req.get_param_value("before")).bind(2, conversationId);
        if (!select.step()) {
            throw ApiError(400, "before 不是本会话的消息");
        }
        before = select.integer(0);
    }
    // Removes expired messages of all conversations, not just this one. The select below has no
    // expiry test and relies on this having run first with the same clock value.
    db.prepare("DELETE FROM external_messages WHERE expires_at <= ?1").bind(1, nowMs).run();
    // The inner query takes the newest rows below the bound, the outer one turns them round. With
    // seqs 1 to 10, before = 8 and a limit of 3, the inner query finds 7, 6, 5 and the answer is
    // 5, 6, 7. seq comes last because messageJson reads the first six columns by position.
    auto select = db.prepare("SELECT * FROM (SELECT message_id, conversation_id, sender, text, "
                             "created_at, expires_at, seq FROM external_messages WHERE "
                             "conversation_id = ?1 AND seq < ?2 ORDER BY seq DESC LIMIT ?3) "
                             "ORDER BY seq");
    select.bind(1, conversationId).bind(2, before).bind(3, limit);
    auto messages = ordered_json::array();
    while (select.step()) {
        messages.push_back(messageJson(select));
    }
    return messages;
}

// Conversations a week old that hold no message any more go, with their calls and uploads.
void removeExpiredConversations(NodeContext& context, std::int64_t nowMs) {
    // The sweep opens a transaction of its own, and its callers run it before they start theirs.
    Database& db = context.db;
    auto tx = db.transaction();
    // The ids are collected first and the select is closed with its block, so that no query is
    // still reading external_conversations while the loop deletes from it.
    std::vector<std::string> expired;
    {
        // Looks for unexpired messages rather than for any rows, since expired ones may not have
        // been deleted yet. A conversation opened on day 0 whose last message is from day 5 is
        // kept until that message expires on day 12, and goes with the first sweep from then on.
        auto select = db.prepare(
            "SELECT conversation_id FROM external_conversations c WHERE created_at <= ?1 AND "
            "NOT EXISTS (SELECT 1 FROM external_messages m WHERE m.conversation_id = "
            "c.conversation_id AND m.expires_at > ?2)");
        select.bind(1, nowMs - kConversationLifetimeMs).bind(2, nowMs);
        while (select.step()) {
            expired.push_back(select.text(0));
        }
    }
    for (const std::string& conversationId : expired) {
        // Messages are deleted here too, because a conversation chosen above may still hold
        // expired rows. The conversation row goes last, after what refers to it by id.
        for (const char* sql : {"DELETE FROM external_messages WHERE conversation_id = ?1",
                                "DELETE FROM external_calls WHERE conversation_id = ?1",
                                "DELETE FROM external_conversations WHERE conversation_id = ?1"}) {
            db.prepare(sql).bind(1, conversationId).run();
        }
        removeConversationUploads(context, conversationId);
    }
    tx.commit();
}

// What one client may do in a while: buckets shared by the visitor routes.
struct VisitorLimits {
    // Conversations are counted over an hour, given explicitly; the texts limiter is built with
    // its default period. One object serves all handlers, so the buckets carry over from request
    // to request.
    explicit VisitorLimits(const NodeConfig& config)
        : conversations(config.visitorConversationsPerHour, std::chrono::hours(1)),
          texts(config.visitorTextsPerMinute) {}
    RateLimiter conversations; // by link and client address
    RateLimiter texts;         // by conversation
};

// Takes one unit from the bucket of `key`, or answers 429. The Retry-After header has to be set
// before the throw, which ends the handler. The caller chooses the key, and with it who shares a
// bucket.
void takeOrRefuse(RateLimiter& limiter, const std::string& key, httplib::Response& res,
                  const char* message) {
    if (!limiter.take(key)) {
        res.set_header("Retry-After", std::to_string(limiter.secondsUntilNext(key)));
        throw ApiError(429, message);
    }
}

// Message texts: anything but blank, within a size that sealed texts never reach.
std::string checkedMessageText(const json& body) {
    const std::string text = requireString(body, "text");
    // An empty text has no such character either, so this test covers both "" and mere white
    // space. Text that passes is returned as it came, with its leading and trailing blanks.
    if (text.find_first_not_of(" \t\r\n") == std::string::npos) {
        throw ApiError(400, "消息不能为空");
    }
    // Measured after JSON decoding: 65,536 bytes pass and 65,537 do not. A text of 65,536
    // quotation marks takes twice that as escaped JSON and still fits the larger body bound of the
    // message routes.
    if (text.size() > kMaxMessageBytes) {
        throw ApiError(413, "消息内容过大");
    }
    return text;
}

// The account address in EIP-55 mixed case, as the account's own client writes it: a hex
// letter is upper case where the same nibble of Keccak-256 over the lower-case digits is 8 or
// more.
std::string checksumAddress(const std::string& accountId) {
    // Expects the stored form, "0x" and lower-case hex digits. The hash is taken over the digits
    // as ASCII characters without the prefix, not over the bytes they stand for; upper-case input
    // would give another hash and so another spelling.
    const std::string digits = accountId.substr(2);
    const QByteArray hash =
        crypto::keccak256(QByteArrayView(digits.data(), qsizetype(digits.size())));
    std::string out = "0x";
    for (std::size_t i = 0; i < digits.size(); ++i) {
        const auto byte = static_cast<unsigned char>(hash[qsizetype(i / 2)]);
        // Each hash byte covers two digits: the even position uses its high half, the odd one its
        // low half. For 40 digits this reads the first 20 of the 32 hash bytes.
        const int nibble = i % 2 == 0 ? byte >> 4 : byte & 0x0f;
        const char c = digits[i];
        // Only letters change. A 'b' against nibble 9 becomes 'B', against nibble 7 it stays 'b',
        // and a '4' stays '4' whatever its nibble.
        out += (c >= 'a' && c <= 'f' && nibble >= 8) ? char(c - 'a' + 'A') : c;
    }
    return out;
}

// Reads by position, so the selects in listLinks and createLink must both keep this column order.
ordered_json linkJson(const Statement& row) {
    // Columns: link_id, label, account_handle, enabled, created_at.
    return ordered_json{{"link_id", row.text(0)},
                        {"label", row.text(1)},
                        {"account_handle", row.text(2)},
                        {"enabled", row.integer(3) != 0},
                        {"created_at", formatIsoUtcMillis(row.integer(4))}};
}

// ---- Conversations ----

VisitorConversation requireOwnedConversation(Database& db, const std::string& conversationId,
                                             const std::string& accountId) {
    // The owner is part of the condition, so someone else's conversation gives the same 404 as one
    // that does not exist. An account cannot find out by trying ids which of them are in use.
    auto select = db.prepare("SELECT conversation_id, link_id, account_id, visitor_name FROM "
                             "external_conversations WHERE conversation_id = ?1 AND "
                             "account_id = ?2");
    select.bind(1, conversationId).bind(2, accountId);
    if (!select.step()) {
        throw ApiError(404, "会话不存在");
    }
    // Filled by position: the order of the selected columns must match the order of the struct's
    // fields, and as they are all strings, a swap would still compile. conversationByVisitorToken
    // depends on the same order.
    return {select.text(0), select.text(1), select.text(2), select.text(3)};
}

// The visitor's conversation: the token must be the one issued for the conversation in the
// path.
VisitorConversation requireVisitor(NodeContext& context, const httplib::Request& req) {
    const std::string token = bearerToken(req);
    // A request without a token is settled here without a database lookup.
    auto conversation =
        token.empty() ? std::nullopt : conversationByVisitorToken(context.db, token);
    // The conversation is found through the token alone and the id in the path is only compared
    // with it. A missing token, an unknown one and one issued for another conversation all get the
    // same 401, which does not tell whether the id in the path exists.
    if (!conversation || conversation->conversationId != req.matches[1]) {
        throw ApiError(401, "访客凭证无效");
    }
    return *conversation;
}

// ---- Calls ----

struct VisitorCall {
    // Comes from the call_rooms table, while the two fields below come from external_calls;
    // loadCall brings them together.
    CallRoom room;
    std::string initiatedBy;
    // Starts as "ringing", which can become "accepted", "declined", "missed" or "ended". From
    // "accepted" only "ended" follows; the other three are final.
    std::string state;
};

// The queries in liveCall and activeCallOfAccount list the same two states in SQL. A new live
// state has to be added in all three places.
bool isLive(const std::string& state) {
    return state == "ringing" || state == "accepted";
}

// Calls nobody answered in time are missed; answered calls end with their room.
void settleCalls(Database& db, std::int64_t nowMs) {
    // No timer does this: the handlers that read or change calls run it first, over the calls of
    // all conversations. The deadline itself counts as too late, so a call started at 12:00:00.000
    // is missed from 12:01:00.000 on, and an accept arriving at that instant finds it missed.
    db.prepare("UPDATE external_calls SET state = 'missed', updated_at = ?1 "
               "WHERE state = 'ringing' AND ring_deadline <= ?1")
        .bind(1, nowMs)
        .run();
    // Only answered calls are looked at, as ringing ones have their own deadline above. Calls that
    // are already over keep their state and their updated_at.
    db.prepare("UPDATE external_calls SET state = 'ended', updated_at = ?1 WHERE state = "
               "'accepted' AND room IN (SELECT room FROM call_rooms WHERE expires_at <= ?1)")
        .bind(1, nowMs)
        .run();
}

// Nothing is returned when the room has no call in this conversation, and also when the call
// exists but its room can no longer be loaded.
std::optional<VisitorCall> loadCall(Database& db, const std::string& conversationId,
                                    const std::string& room) {
    std::optional<VisitorCall> call;
    {
        // The conversation is checked along with the room, so a room name from another
        // conversation finds nothing. Handlers rely on this, as they take the room straight from
        // the path.
        auto select = db.prepare("SELECT initiated_by, state FROM external_calls WHERE room = ?1 "
                                 "AND conversation_id = ?2");
        select.bind(1, room).bind(2, conversationId);
        if (!select.step()) {
            return std::nullopt;
        }
        // The room stays empty until the reservation is loaded below. The block closes this select
        // before loadCallRoom runs.
        call = VisitorCall{{}, select.text(0), select.text(1)};
    }
    auto reserved = loadCallRoom(db, room);
    if (!reserved) {
        return std::nullopt;
    }
    call->room = std::move(*reserved);
    return call;
}

// Gives the same 404 for an unknown room, a room of another conversation and a call whose room
// cannot be loaded.
VisitorCall requireCall(Database& db, const std::string& conversationId, const std::string& room) {
    auto call = loadCall(db, conversationId, room);
    if (!call) {
        throw ApiError(404, "通话不存在");
    }
    return std::move(*call);
}

// The newest ringing or answered call of the conversation, if any.
std::optional<VisitorCall> liveCall(Database& db, const std::string& conversationId) {
    // Callers run settleCalls first in the same transaction. Without it, a call that rang out long
    // ago would still be stored as "ringing" and count as live.
    std::string room;
    {
        auto select = db.prepare("SELECT room FROM external_calls WHERE conversation_id = ?1 AND "
                                 "state IN ('ringing', 'accepted') ORDER BY created_at DESC "
                                 "LIMIT 1");
        select.bind(1, conversationId);
        if (!select.step()) {
            return std::nullopt;
        }
        room = select.text(0);
    }
    return loadCall(db, conversationId, room);
}

// The one shape of a call state for both sides and all call routes. It names who started the call,
// not who is asking, so both sides get the same fields. `conversation` must be the one the call
// belongs to; this is not checked here.
ordered_json callStateJson(const VisitorCall& call, const VisitorConversation& conversation,
                           const std::string& serviceUrl) {
    return ordered_json{{"call", reservationJson(call.room, serviceUrl)},
                        {"conversation_id", conversation.conversationId},
                        {"visitor_name", conversation.visitorName},
                        {"initiated_by", call.initiatedBy},
                        {"state", call.state}};
}

// Shared by both sides, and it does not check access: the route must have established that the
// requester may use the conversation. `side` is stored both as initiator of the call and as sender
// of the invitation.
void startCall(NodeContext& context, const httplib::Request& req, httplib::Response& res,
               const VisitorConversation& conversation, const char* side) {
    Database& db = context.db;
    const auto now = context.clock.nowMilliseconds();
    // One transaction holds the reserved room, the call row and the invitation, so none of them is
    // committed without the others. The answer goes out only after the commit.
    auto tx = db.transaction();
    // Has to come before the check for a live call, or one whose minute has run out would still
    // block a new one with 409.
    settleCalls(db, now);
    if (liveCall(db, conversation.conversationId)) {
        throw ApiError(409, "已有进行中的通话");
    }
    CallRoom room;
    room.kind = "external";
    room.video = false;
    // The room is created in the name of the link's account even when the visitor calls, since a
    // visitor has no account.
    room.creatorAccountId = conversation.accountId;
    room.conversationId = conversation.conversationId;
    // The returned room replaces the local one, because the code below needs its name and expiry
    // time.
    room = reserveCallRoom(db, std::move(room), now);
    db.prepare("INSERT INTO external_calls (room, conversation_id, account_id, initiated_by, "
               "state, ring_deadline, created_at, updated_at) "
               "VALUES (?1, ?2, ?3, ?4, 'ringing', ?5, ?6, ?6)")
        .bind(1, room.room)
        .bind(2, conversation.conversationId)
        .bind(3, conversation.accountId)
        .bind(4, side)
        .bind(5, now + kRingMs)
        .bind(6, now)
        .run();
    // ordered_json keeps the fields in the order written here, so invitations have a stable text.
    // expires_at is the end of the room, not the end of ringing.
    const ordered_json invitation{
        {"room", room.room}, {"video", false}, {"expires_at", formatIsoUtcMillis(room.expiresAt)}};
    // Going through appendMessage, an invitation counts toward the bound on kept texts and can
    // push out the oldest. It also shows as last message of the conversation and, when the visitor
    // calls, as unread for the owner.
    auto message =
        appendMessage(db, conversation.conversationId, side, kCallInvitePrefix + invitation.dump(),
                      now, context.config.visitorConversationTexts);
    tx.commit();
    const std::string serviceUrl = conferenceServiceUrl(req);
    const VisitorCall call{room, side, "ringing"};
    sendJson(res, 201,
             ordered_json{{"call", reservationJson(room, serviceUrl)},
                          {"message", std::move(message)},
                          {"state", callStateJson(call, conversation, serviceUrl)}});
}

// Asking for the state can change it: settling runs first, so a client that polls sees "ringing"
// turn into "missed" without anyone else acting. That is why a read uses a transaction with a
// commit.
void sendCallState(NodeContext& context, const httplib::Request& req, httplib::Response& res,
                   const VisitorConversation& conversation, const std::string& room) {
    Database& db = context.db;
    auto tx = db.transaction();
    settleCalls(db, context.clock.nowMilliseconds());
    const VisitorCall call = requireCall(db, conversation.conversationId, room);
    tx.commit();
    sendJson(res, 200, callStateJson(call, conversation, conferenceServiceUrl(req)));
}

// Applies `action` of one side ("owner" or "visitor"). Repeating a decision that already
// took effect answers the current state, so that retries do not fail.
void decideCall(NodeContext& context, const httplib::Request& req, httplib::Response& res,
                const VisitorConversation& conversation, const std::string& room,
                const std::string& side) {
    // The body is read before the transaction begins, so a malformed request is refused before any
    // call is touched.
    const std::string action = requireString(parseJsonObject(req), "action");
    Database& db = context.db;
    const auto now = context.clock.nowMilliseconds();
    auto tx = db.transaction();
    settleCalls(db, now);
    VisitorCall call = requireCall(db, conversation.conversationId, room);
    // The side that did not start the call is the one that may answer it.
    const std::string called = call.initiatedBy == kVisitor ? kOwner : kVisitor;
    std::string next = call.state;
    if (action == "accept" || action == "decline") {
        const std::string done = action == "accept" ? "accepted" : "declined";
        // A repeated decision passes before the side is checked, so "accept" on an accepted call
        // answers 200 to either side.
        if (call.state != done) {
            // Tested before the state, so a caller who tries to accept its own call gets 403 even
            // when the call is already missed.
            if (side != called) {
                throw ApiError(403, "只有被呼叫方可以接听或拒绝");
            }
            // Reached by an accept after the deadline, and also by a decline of an accepted call
            // or an accept of a declined one. Once answered, a call can be left only with "end".
            if (call.state != "ringing") {
                throw ApiError(409, "通话已结束");
            }
            next = done;
        }
    } else if (action == "end") {
        // Either side may end a call, including the caller while it still rings. On a call that is
        // already over nothing changes: a missed call stays "missed" and the answer is 200.
        if (isLive(call.state)) {
            next = "ended";
        }
    } else {
        throw ApiError(400, "未知的通话操作");
    }
    // A request that changes nothing writes nothing, so updated_at keeps the time of the real
    // change. The room alone is enough in the condition, as requireCall has tied it to the
    // conversation.
    if (next != call.state) {
        db.prepare("UPDATE external_calls SET state = ?2, updated_at = ?3 WHERE room = ?1")
            .bind(1, room)
            .bind(2, next)
            .bind(3, now)
            .run();
        // The answer is built from this copy, which must therefore follow the row.
        call.state = next;
    }
    tx.commit();
    sendJson(res, 200, callStateJson(call, conversation, conferenceServiceUrl(req)));
}

// ---- Account side ----

void listLinks(NodeContext& context, const httplib::Request& req, httplib::Response& res) {
    const Session session = requireSession(req, context);
    // rowid decides between links created in the same millisecond, so the order stays the same
    // between requests.
    auto select = context.db.prepare("SELECT link_id, label, account_handle, enabled, created_at "
                                     "FROM external_links WHERE account_id = ?1 "
                                     "ORDER BY created_at DESC, rowid DESC");
    select.bind(1, session.accountId);
    auto links = ordered_json::array();
    while (select.step()) {
        links.push_back(linkJson(select));
    }
    sendJson(res, 200, ordered_json{{"links", std::move(links)}});
}

void createLink(NodeContext& context, const httplib::Request& req, httplib::Response& res) {
    const Session session = requireSession(req, context);
    // A missing label is treated like an empty one, and the default name below also steps in when
    // cleaning leaves nothing.
    std::string label = cleanLabel(optionalString(parseJsonObject(req), "label").value_or(""), 32,
                                   "链接名称不能超过 32 个字符", "链接名称包含无效字符");
    if (label.empty()) {
        label = "外链聊天";
    }
    Database& db = context.db;
    // Counting and inserting share a transaction, so that the count still holds when the link is
    // added.
    auto tx = db.transaction();
    {
        auto count = db.prepare("SELECT COUNT(*) FROM external_links WHERE account_id = ?1");
        count.bind(1, session.accountId);
        // With 19 links the twentieth is still created; with 20 the request is refused.
        if (count.step() && count.integer(0) >= kMaxLinksPerAccount) {
            throw ApiError(409, "外链数量已达上限");
        }
    }
    const std::string linkId = "link-" + randomHex(12);
    db.prepare("INSERT INTO external_links (link_id, account_id, label, account_handle, "
               "created_at) VALUES (?1, ?2, ?3, ?4, ?5)")
        .bind(1, linkId)
        .bind(2, session.accountId)
        .bind(3, label)
        // Handles begin with the account's address, so a client recognises its own links.
        .bind(4, checksumAddress(session.accountId) + "-" + randomHex(4))
        .bind(5, context.clock.nowMilliseconds())
        .run();
    // The insert does not set `enabled`, so the row is read back to report the value the table
    // gave it, through the same linkJson the listing uses.
    auto select = db.prepare("SELECT link_id, label, account_handle, enabled, created_at FROM "
                             "external_links WHERE link_id = ?1");
    select.bind(1, linkId);
    select.step();
    auto link = linkJson(select);
    tx.commit();
    sendJson(res, 201, ordered_json{{"link", std::move(link)}});
}

void listConversations(NodeContext& context, const httplib::Request& req, httplib::Response& res) {
    const Session session = requireSession(req, context);
    const auto now = context.clock.nowMilliseconds();
    // Runs in its own transaction, before the query. It spares young conversations that are empty,
    // which the query then leaves out by their missing last_at.
    removeExpiredConversations(context, now);
    // Conversations show once they hold a message, newest activity first.
    auto select = context.db.prepare(
        "SELECT * FROM (SELECT c.conversation_id, c.link_id, c.visitor_name, "
        "(SELECT m.text FROM external_messages m WHERE m.conversation_id = c.conversation_id "
        " AND m.expires_at > ?2 ORDER BY m.seq DESC LIMIT 1) AS last_text, "
        "(SELECT m.created_at FROM external_messages m WHERE m.conversation_id = "
        " c.conversation_id AND m.expires_at > ?2 ORDER BY m.seq DESC LIMIT 1) AS last_at, "
        "(SELECT COUNT(*) FROM external_messages m WHERE m.conversation_id = c.conversation_id "
        " AND m.sender = 'visitor' AND m.seq > c.owner_read_seq AND m.expires_at > ?2), "
        "c.created_at FROM external_conversations c WHERE c.account_id = ?1) "
        "WHERE last_at IS NOT NULL ORDER BY last_at DESC, conversation_id LIMIT ?3");
    // Each subquery tests expires_at itself, because the sweep above leaves expired messages in
    // place when their conversation stays. Last text and last time are picked by the same order,
    // so they belong to the same message.
    select.bind(1, session.accountId)
        .bind(2, now)
        .bind(3, pageLimit(req, context.config.visitorPageSize));
    auto conversations = ordered_json::array();
    while (select.step()) {
        // Unread are the visitor's messages after the owner's read mark: with the mark at 40,
        // visitor messages 41 and 43 and an owner message 42 give 2.
        conversations.push_back({{"conversation_id", select.text(0)},
                                 {"link_id", select.text(1)},
                                 {"visitor_name", select.text(2)},
                                 {"last_message", select.text(3)},
                                 {"last_message_at", formatIsoUtcMillis(select.integer(4))},
                                 {"unread_count", select.integer(5)},
                                 {"created_at", formatIsoUtcMillis(select.integer(6))}});
    }
    sendJson(res, 200, ordered_json{{"conversations", std::move(conversations)}});
}

void ownerMessages(NodeContext& context, const httplib::Request& req, httplib::Response& res) {
    const Session session = requireSession(req, context);
    Database& db = context.db;
    // Listing and read mark share a transaction; otherwise a message arriving between them could
    // be marked as read without having been listed.
    auto tx = db.transaction();
    const auto conversation = requireOwnedConversation(db, req.matches[1], session.accountId);
    // The mark set afterwards goes to the newest message of the conversation, whichever page was
    // asked for. COALESCE turns the missing maximum of an empty conversation into 0; a NULL mark
    // would make each later comparison fail and hide new messages from the unread count.
    auto messages = listMessages(db, conversation.conversationId, context.clock.nowMilliseconds(),
                                 req, context.config.visitorPageSize);
    // Loading the conversation is reading it.
    db.prepare("UPDATE external_conversations SET owner_read_seq = (SELECT COALESCE(MAX(seq), "
               "0) FROM external_messages WHERE conversation_id = ?1) WHERE conversation_id = ?1")
        .bind(1, conversation.conversationId)
        .run();
    tx.commit();
    sendJson(res, 200, ordered_json{{"messages", std::move(messages)}});
}

void ownerSend(NodeContext& context, const httplib::Request& req, httplib::Response& res) {
    const Session session = requireSession(req, context);
    const std::string text = checkedMessageText(parseJsonObject(req));
    Database& db = context.db;
    auto tx = db.transaction();
    const auto conversation = requireOwnedConversation(db, req.matches[1], session.accountId);
    // Owner and visitor texts share one bound, so a text from the owner can push out the visitor's
    // oldest. The owner's texts take nothing from the visitor rate limit.
    auto message =
        appendMessage(db, conversation.conversationId, kOwner, text,
                      context.clock.nowMilliseconds(), context.config.visitorConversationTexts);
    tx.commit();
    sendJson(res, 201, ordered_json{{"message", std::move(message)}});
}

void activeCallOfAccount(NodeContext& context, const httplib::Request& req,
                         httplib::Response& res) {
    const Session session = requireSession(req, context);
    Database& db = context.db;
    auto tx = db.transaction();
    settleCalls(db, context.clock.nowMilliseconds());
    std::string conversationId;
    {
        // Searches all conversations of the account, so the owner's client can ask for a call
        // without knowing which visitor is calling. Of several live calls only the newest is
        // reported.
        auto select = db.prepare("SELECT conversation_id FROM external_calls WHERE account_id = "
                                 "?1 AND state IN ('ringing', 'accepted') "
                                 "ORDER BY created_at DESC LIMIT 1");
        select.bind(1, session.accountId);
        if (select.step()) {
            conversationId = select.text(0);
        }
    }
    // Stays null, and is sent as "active": null, when there is no live call or when liveCall
    // cannot load the room of the one found.
    ordered_json active = nullptr;
    if (!conversationId.empty()) {
        // Loaded for the visitor's name in the answer, which the call row does not hold.
        const auto conversation = requireOwnedConversation(db, conversationId, session.accountId);
        if (auto call = liveCall(db, conversationId)) {
            active = callStateJson(*call, conversation, conferenceServiceUrl(req));
        }
    }
    tx.commit();
    sendJson(res, 200, ordered_json{{"active", std::move(active)}});
}

// ---- Visitor side ----

// The account behind an enabled link, as a visitor may see it: what it takes to write to it.
ordered_json accountForVisitors(Database& db, const std::string& handle, std::string& linkId,
                                std::string& accountId) {
    auto select = db.prepare(
        "SELECT l.link_id, l.label, a.account_id, a.display_name, a.avatar_url, "
        "a.root_public_key FROM external_links l JOIN accounts a ON a.account_id = l.account_id "
        "WHERE l.account_handle = ?1 AND l.enabled = 1");
    // An unknown handle and a disabled link give the same 404, so a visitor cannot tell one from
    // the other.
    select.bind(1, handle);
    if (!select.step()) {
        throw ApiError(404, "链接不存在或已停用");
    }
    // The ids are handed back beside the JSON because openConversation stores them. The link id is
    // not part of what visitors see. Both are set only on success, as the other way out is the
    // throw above.
    linkId = select.text(0);
    accountId = select.text(2);
    return ordered_json{{"label", select.text(1)},
                        {"account",
                         {{"account_id", select.text(2)},
                          {"display_name", select.text(3)},
                          {"avatar_url", select.text(4)},
                          {"root_public_key", base64Padded(select.blob(5))}}}};
}

void openConversation(NodeContext& context, VisitorLimits& limits, const httplib::Request& req,
                      httplib::Response& res) {
    // The name is optional, so an empty body is taken as an empty object instead of being parsed.
    const json body = req.body.empty() ? json::object() : parseJsonObject(req);
    std::string name = cleanLabel(optionalString(body, "visitor_name").value_or(""), 32,
                                  "访客名称不能超过 32 个字符", "访客名称包含无效字符");
    if (name.empty()) {
        name = kDefaultVisitorName;
    }
    Database& db = context.db;
    // Opening conversations also clears out old ones, so the tables are tidied even when no owner
    // lists their chats. It runs before the transaction below because it opens its own.
    removeExpiredConversations(context, context.clock.nowMilliseconds());
    auto tx = db.transaction();
    std::string linkId;
    std::string accountId;
    // The link is resolved before the limiter is asked: an unknown handle ends in 404 without
    // using up the allowance, and the bucket is keyed by the link id rather than by text from the
    // path.
    auto info = accountForVisitors(db, req.matches[1], linkId, accountId);
    // Link and address together form the key, so the same address has a separate allowance for
    // each link, and different addresses do not use up each other's.
    takeOrRefuse(limits.conversations, linkId + " " + req.remote_addr, res,
                 "新对话过于频繁，请稍后再试");
    const std::string conversationId = "vc-" + randomHex(12);
    // This answer is the only place the token appears: the row keeps just its hash, so a lost
    // token cannot be looked up again and the visitor has to open a new conversation.
    const std::string token = randomToken(32);
    db.prepare("INSERT INTO external_conversations (conversation_id, link_id, account_id, "
               "visitor_name, visitor_token_hash, created_at) VALUES (?1, ?2, ?3, ?4, ?5, ?6)")
        .bind(1, conversationId)
        .bind(2, linkId)
        .bind(3, accountId)
        .bind(4, name)
        .bind(5, hashSessionToken(token))
        .bind(6, context.clock.nowMilliseconds())
        .run();
    tx.commit();
    // Only the account part of the link's information is passed on, not its label.
    sendJson(res, 201,
             ordered_json{{"conversation_id", conversationId},
                          {"visitor_token", token},
                          {"visitor_name", name},
                          {"account", std::move(info["account"])}});
}

} // namespace

// Hashes the token the same way openConversation did and looks for the hash; the two must change
// together, or tokens already handed out stop working. Once the sweep has removed a conversation,
// its token finds nothing.
std::optional<VisitorConversation> conversationByVisitorToken(Database& db,
                                                              const std::string& token) {
    auto select = db.prepare("SELECT conversation_id, link_id, account_id, visitor_name FROM "
                             "external_conversations WHERE visitor_token_hash = ?1");
    select.bind(1, hashSessionToken(token));
    if (!select.step()) {
        return std::nullopt;
    }
    return VisitorConversation{select.text(0), select.text(1), select.text(2), select.text(3)};
}

void addVisitorRoutes(Router& router, NodeContext& context) {
    using Req = httplib::Request;
    using Res = httplib::Response;
    // The handlers outlive this function, so those that need the limiters hold a shared pointer to
    // the same object. The context is captured by reference and must live as long as the router.
    auto limits = std::make_shared<VisitorLimits>(context.config);

    // Account side.
    router.get("/v1/external-links",
               [&context](const Req& req, Res& res) { listLinks(context, req, res); });
    router.post("/v1/external-links",
                [&context](const Req& req, Res& res) { createLink(context, req, res); });
    router.get("/v1/external-chats",
               [&context](const Req& req, Res& res) { listConversations(context, req, res); });
    router.get(R"(/v1/external-chats/([^/]+)/messages)",
               [&context](const Req& req, Res& res) { ownerMessages(context, req, res); });
    // The message routes pass their own body bound as the last argument, so that a text over the
    // limit can reach checkedMessageText and get its 413 from there.
    router.post(R"(/v1/external-chats/([^/]+)/messages)",
                [&context](const Req& req, Res& res) { ownerSend(context, req, res); },
                kMaxMessageBodyBytes);
    router.post(R"(/v1/external-chats/([^/]+)/calls)", [&context](const Req& req, Res& res) {
        const Session session = requireSession(req, context);
        // startCall, sendCallState and decideCall check no ownership themselves, so each account
        // route resolves the conversation through the session first.
        const auto conversation =
            requireOwnedConversation(context.db, req.matches[1], session.accountId);
        startCall(context, req, res, conversation, kOwner);
    });
    router.get(R"(/v1/external-chats/([^/]+)/calls/([^/]+))", [&context](const Req& req, Res& res) {
        const Session session = requireSession(req, context);
        const auto conversation =
            requireOwnedConversation(context.db, req.matches[1], session.accountId);
        sendCallState(context, req, res, conversation, req.matches[2]);
    });
    router.post(R"(/v1/external-chats/([^/]+)/calls/([^/]+))",
                [&context](const Req& req, Res& res) {
                    const Session session = requireSession(req, context);
                    const auto conversation =
                        requireOwnedConversation(context.db, req.matches[1], session.accountId);
                    // The side comes from the route, not from the request, so a client cannot act
                    // for the other party.
                    decideCall(context, req, res, conversation, req.matches[2], kOwner);
                });
    router.get("/v1/external-calls/active",
               [&context](const Req& req, Res& res) { activeCallOfAccount(context, req, res); });

    // Visitor side.
    router.get(R"(/v1/visitor/links/([^/]+))", [&context](const Req& req, Res& res) {
        // Needed only to satisfy the signature; the preview of a link does not use the ids.
        std::string linkId;
        std::string accountId;
        sendJson(res, 200, accountForVisitors(context.db, req.matches[1], linkId, accountId));
    });
    router.post(R"(/v1/visitor/links/([^/]+)/conversations)",
                [&context, limits](const Req& req, Res& res) {
                    openConversation(context, *limits, req, res);
                });
    router.get(R"(/v1/visitor/conversations/([^/]+)/messages)",
               [&context](const Req& req, Res& res) {
                   const auto conversation = requireVisitor(context, req);
                   // Reading deletes expired messages, hence the transaction and commit. Unlike
                   // the owner's listing, this leaves the owner's read mark alone.
                   auto tx = context.db.transaction();
                   auto messages = listMessages(context.db, conversation.conversationId,
                                                context.clock.nowMilliseconds(), req,
                                                context.config.visitorPageSize);
                   tx.commit();
                   sendJson(res, 200, ordered_json{{"messages", std::move(messages)}});
               });
    router.post(R"(/v1/visitor/conversations/([^/]+)/messages)",
                [&context, limits](const Req& req, Res& res) {
                    const auto conversation = requireVisitor(context, req);
                    // Checked before the limiter, so a blank or oversized text does not use up the
                    // visitor's allowance.
                    const std::string text = checkedMessageText(parseJsonObject(req));
                    takeOrRefuse(limits->texts, conversation.conversationId, res,
                                 "发送过于频繁，请稍后再试");
                    auto tx = context.db.transaction();
                    auto message = appendMessage(context.db, conversation.conversationId, kVisitor,
                                                 text, context.clock.nowMilliseconds(),
                                                 context.config.visitorConversationTexts);
                    tx.commit();
                    sendJson(res, 201, ordered_json{{"message", std::move(message)}});
                },
                kMaxMessageBodyBytes);
    router.post(R"(/v1/visitor/conversations/([^/]+)/calls)", [&context, limits](const Req& req,
                                                                                 Res& res) {
        const auto conversation = requireVisitor(context, req);
        // Calls draw on the same bucket as texts: at 30 a minute, 28 texts leave room for two
        // calls. The unit is taken before startCall, so an attempt refused with 409 because a call
        // is running costs one as well.
        takeOrRefuse(limits->texts, conversation.conversationId, res, "发送过于频繁，请稍后再试");
        startCall(context, req, res, conversation, kVisitor);
    });
    // The pattern of the next GET route also matches "active" as a room name, so keep this one
    // registered before it.
    router.get(R"(/v1/visitor/conversations/([^/]+)/calls/active)", [&context](const Req& req,
                                                                               Res& res) {
        const auto conversation = requireVisitor(context, req);
        auto tx = context.db.transaction();
        settleCalls(context.db, context.clock.nowMilliseconds());
        const auto call = liveCall(context.db, conversation.conversationId);
        tx.commit();
        sendJson(res, 200,
                 ordered_json{
                     {"active", call ? callStateJson(*call, conversation, conferenceServiceUrl(req))
                                     : ordered_json(nullptr)}});
    });
    router.get(R"(/v1/visitor/conversations/([^/]+)/calls/([^/]+))",
               [&context](const Req& req, Res& res) {
                   // The token is checked while the arguments are evaluated, so a bad one throws
                   // before the call is looked up.
                   sendCallState(context, req, res, requireVisitor(context, req), req.matches[2]);
               });
    router.post(
        R"(/v1/visitor/conversations/([^/]+)/calls/([^/]+))", [&context](const Req& req, Res& res) {
            // As on the account side, the route fixes who is acting; the visitor may accept or
            // decline only calls the owner started.
            decideCall(context, req, res, requireVisitor(context, req), req.matches[2], kVisitor);
        });
}

} // namespace tav::devnode
