/*
 * Creates, stores and describes the rooms that calls take place in. reserveCallRoom names a room,
 * stores it and returns it filled in, ready for reservationJson; loadCallRoom later brings the row
 * back, so that isRoomParticipant can judge an account against it. No state is kept here between
 * calls: what has to last is in the call_rooms table.
 */
#include "call_rooms.hpp"

#include "database.hpp"
#include "node_clock.hpp"
#include "random_id.hpp"
#include "social.hpp"

#include <httplib.h>
#include <nlohmann/json.hpp>

namespace tav::devnode {

bool isRoomName(std::string_view room) {
    constexpr std::string_view prefix = "tavelin-";
    if (room.size() != prefix.size() + 48 || room.substr(0, prefix.size()) != prefix) {
        return false;
    }
    for (const char c : room.substr(prefix.size())) {
        if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) {
            return false;
        }
    }
    return true;
}

CallRoom reserveCallRoom(Database& db, CallRoom room, std::int64_t nowMs) {
    // randomHex(24) has to give 48 lower-case digits for the name to pass isRoomName: 8 characters
    // of prefix and 48 digits make the 56 it expects.
    room.room = "tavelin-" + randomHex(24);
    room.createdAt = nowMs;
    room.expiresAt = nowMs + kCallRoomLifetimeMs;
    db.prepare("INSERT INTO call_rooms (room, kind, video, creator_account_id, "
               "target_account_id, group_id, conversation_id, created_at, expires_at) "
               "VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9)")
        .bind(1, room.room)
        .bind(2, room.kind)
        .bind(3, room.video)
        .bind(4, room.creatorAccountId)
        .bind(5, room.targetAccountId)
        .bind(6, room.groupId)
        .bind(7, room.conversationId)
        .bind(8, room.createdAt)
        .bind(9, room.expiresAt)
        .run();
    return room;
}

// An expired room is returned like any other. No time is compared here, so a caller that cares has
// to check expiresAt.
std::optional<CallRoom> loadCallRoom(Database& db, const std::string& room) {
    auto select = db.prepare("SELECT room, kind, video, creator_account_id, target_account_id, "
                             "group_id, conversation_id, created_at, expires_at FROM call_rooms "
                             "WHERE room = ?1");
    select.bind(1, room);
    if (!select.step()) {
        return std::nullopt;
    }
    // The values are assigned by position: the SELECT columns, this list and the fields of
    // CallRoom must stay in the same order.
    return CallRoom{select.text(0), select.text(1),    select.integer(2) != 0,
                    select.text(3), select.text(4),    select.text(5),
                    select.text(6), select.integer(7), select.integer(8)};
}

bool isRoomParticipant(Database& db, const CallRoom& room, const std::string& accountId) {
    if (room.kind == "direct") {
        return accountId == room.creatorAccountId || accountId == room.targetAccountId;
    }
    // Membership is asked of groupRole at each call instead of being stored with the room.
    if (room.kind == "group") {
        return groupRole(db, room.groupId, accountId).has_value();
    }
    // A kind other than the three known ones ends here as false.
    return room.kind == "external" && accountId == room.creatorAccountId;
}

std::string conferenceServiceUrl(const httplib::Request& req) {
    std::string host = req.get_header_value("Host");
    // The Host header is echoed only to the client that sent it; anything unusual in it is
    // replaced rather than repeated.
    for (const char c : host) {
        const bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') ||
                        (c >= '0' && c <= '9') || c == '.' || c == '-' || c == ':' || c == '[' ||
                        c == ']';
        if (!ok) {
            // One odd character, such as a slash or a space, drops the whole host; the fallback
            // below then serves as it does for a missing header.
            host.clear();
            break;
        }
    }
    if (host.empty()) {
        host = "127.0.0.1";
    }
    return "http://" + host + "/v1/calls/media/";
}

nlohmann::ordered_json reservationJson(const CallRoom& room, const std::string& serviceUrl) {
    return nlohmann::ordered_json{{"room", room.room},
                                  {"kind", room.kind},
                                  {"video", room.video},
                                  {"service_url", serviceUrl},
                                  {"expires_at", formatIsoUtcMillis(room.expiresAt)}};
}

} // namespace tav::devnode
