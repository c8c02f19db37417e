#pragma once

#include <nlohmann/json_fwd.hpp>

#include <cstdint>
#include <optional>
#include <string>

namespace tav::devnode {

class Database;

// An account counts as online while it was active within this many seconds.
inline constexpr std::int64_t kOnlineWindowSeconds = 60;

// The public profile of an account with the keys of the client's profile record, or nullopt
// when no such account exists.
std::optional<nlohmann::ordered_json> loadProfile(Database& db, const std::string& accountId,
                                                  std::int64_t nowSeconds);
// The same, for an account that must exist (404 "用户不存在" otherwise).
nlohmann::ordered_json requireProfile(Database& db, const std::string& accountId,
                                      std::int64_t nowSeconds);

// The account id holding this username (any letter case), or nullopt.
std::optional<std::string> accountIdByUsername(Database& db, const std::string& username);

} // namespace tav::devnode
