/*
 * Turns rows of the accounts table into profile JSON, and usernames into account ids; a missing
 * account is nullopt, except in requireProfile, which wraps loadProfile and throws a 404 instead.
 */
#include "accounts.hpp"

#include "api_error.hpp"
#include "database.hpp"
#include "node_clock.hpp"

#include <nlohmann/json.hpp>

namespace tav::devnode {

std::optional<nlohmann::ordered_json> loadProfile(Database& db, const std::string& accountId,
                                                  std::int64_t nowSeconds) {
    auto select = db.prepare("SELECT account_id, display_name, username, bio, avatar_url, "
                             "last_active_at FROM accounts WHERE account_id = ?1");
    select.bind(1, accountId);
    if (!select.step()) {
        return std::nullopt;
    }
    nlohmann::ordered_json lastActive = nullptr;
    bool online = false;
    // A NULL column leaves last_active_at null and online false. Otherwise the end of the window
    // still counts: an account last active at 1000 is online at 1060 and offline at 1061.
    if (!select.isNull(5)) {
        const auto lastActiveAt = select.integer(5);
        lastActive = formatIsoUtc(lastActiveAt);
        online = nowSeconds - lastActiveAt <= kOnlineWindowSeconds;
    }
    // The numbers passed to text() and integer() follow the column order of the SELECT above, so a
    // column inserted there shifts the indexes used here.
    return nlohmann::ordered_json{
        {"account_id", select.text(0)},
        {"display_name", select.text(1)},
        {"username", select.text(2)},
        {"bio", select.text(3)},
        {"avatar_url", select.text(4)},
        {"last_active_at", lastActive},
        {"online", online},
        {"mutual_groups", nlohmann::ordered_json::array()},
    };
}

nlohmann::ordered_json requireProfile(Database& db, const std::string& accountId,
                                      std::int64_t nowSeconds) {
    auto profile = loadProfile(db, accountId, nowSeconds);
    if (!profile) {
        throw ApiError(404, messages::kUserNotFound);
    }
    return std::move(*profile);
}

std::optional<std::string> accountIdByUsername(Database& db, const std::string& username) {
    auto select = db.prepare("SELECT account_id FROM accounts WHERE username = ?1");
    select.bind(1, username);
    if (!select.step()) {
        return std::nullopt;
    }
    return select.text(0);
}

} // namespace tav::devnode
