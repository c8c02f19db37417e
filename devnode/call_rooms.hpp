#pragma once

#include <nlohmann/json_fwd.hpp>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace httplib {
struct Request;
}

namespace tav::devnode {

class Database;

// A reserved room stays open this long; its conference page is served until then.
inline constexpr std::int64_t kCallRoomLifetimeMs = 2LL * 60 * 60 * 1000;

struct CallRoom {
    std::string room;
    std::string kind; // "direct", "group" or "external"
    bool video = false;
    std::string creatorAccountId;
    std::string targetAccountId;
    std::string groupId;
    std::string conversationId;
    std::int64_t createdAt = 0;
    std::int64_t expiresAt = 0;
};

// "tavelin-" and 48 lower-case hex digits.
bool isRoomName(std::string_view room);

// Draws a fresh room name and stores the room; `room` of the argument is ignored.
CallRoom reserveCallRoom(Database& db, CallRoom room, std::int64_t nowMs);
std::optional<CallRoom> loadCallRoom(Database& db, const std::string& room);

// Whether the account takes part in the room (see the kinds above).
bool isRoomParticipant(Database& db, const CallRoom& room, const std::string& accountId);

// Where this node serves conference pages, as seen by the client that asked.
std::string conferenceServiceUrl(const httplib::Request& req);

// {"room", "kind", "video", "service_url", "expires_at"}
nlohmann::ordered_json reservationJson(const CallRoom& room, const std::string& serviceUrl);

} // namespace tav::devnode
