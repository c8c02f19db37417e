#pragma once

#include <nlohmann/json_fwd.hpp>

#include <optional>
#include <string>

namespace tav::devnode {

class Database;

bool accountExists(Database& db, const std::string& accountId);
// Whether `deviceId` is a registered device of `accountId`.
bool isDeviceOf(Database& db, const std::string& accountId, const std::string& deviceId);
bool areContacts(Database& db, const std::string& accountId, const std::string& otherAccountId);
// Makes the two accounts contacts of each other (nothing changes when they already are).
void makeContacts(Database& db, const std::string& a, const std::string& b, std::int64_t nowMs);

// The role ("owner", "admin", "member") of a member of the group, or nullopt for anyone else.
std::optional<std::string> groupRole(Database& db, const std::string& groupId,
                                     const std::string& accountId);
// Whether the two accounts are members of at least one group together.
bool shareGroup(Database& db, const std::string& a, const std::string& b);
// [{"group_id", "name", "member_count"}] of the groups both accounts are members of.
nlohmann::ordered_json mutualGroups(Database& db, const std::string& a, const std::string& b);

} // namespace tav::devnode
