/*
 * Answers who is related to whom: accounts and their devices, contacts, and shared group
 * membership. The functions keep no state and read the tables afresh on each call, so an answer
 * holds only as long as the rows do. The yes-or-no checks select a constant and report whether a
 * first row exists.
 */
#include "social.hpp"

#include "database.hpp"

#include <nlohmann/json.hpp>

namespace tav::devnode {

bool accountExists(Database& db, const std::string& accountId) {
    auto select = db.prepare("SELECT 1 FROM accounts WHERE account_id = ?1");
    select.bind(1, accountId);
    return select.step();
}

bool isDeviceOf(Database& db, const std::string& accountId, const std::string& deviceId) {
    auto select = db.prepare("SELECT 1 FROM devices WHERE account_id = ?1 AND device_id = ?2");
    select.bind(1, accountId).bind(2, deviceId);
    return select.step();
}

// Looks up one direction only, which is enough because makeContacts writes both.
bool areContacts(Database& db, const std::string& accountId, const std::string& otherAccountId) {
    auto select =
        db.prepare("SELECT 1 FROM contacts WHERE account_id = ?1 AND contact_account_id = ?2");
    select.bind(1, accountId).bind(2, otherAccountId);
    return select.step();
}

void makeContacts(Database& db, const std::string& a, const std::string& b, std::int64_t nowMs) {
    // One row for each direction, so either account finds the other by its own id. No transaction
    // is opened here; whether both rows land together is up to the caller.
    for (const auto& [from, to] : {std::pair{a, b}, std::pair{b, a}}) {
        // DO NOTHING keeps an existing row as it is, including its first established_at.
        db.prepare("INSERT INTO contacts (account_id, contact_account_id, established_at) "
                   "VALUES (?1, ?2, ?3) ON CONFLICT DO NOTHING")
            .bind(1, from)
            .bind(2, to)
            .bind(3, nowMs)
            .run();
    }
}

std::optional<std::string> groupRole(Database& db, const std::string& groupId,
                                     const std::string& accountId) {
    auto select =
        db.prepare("SELECT role FROM group_members WHERE group_id = ?1 AND account_id = ?2");
    select.bind(1, groupId).bind(2, accountId);
    // No row means not a member, and an unknown group gives the same answer.
    if (!select.step()) {
        return std::nullopt;
    }
    return select.text(0);
}

bool shareGroup(Database& db, const std::string& a, const std::string& b) {
    // Many groups may match, and LIMIT 1 stops at the first.
    auto select = db.prepare("SELECT 1 FROM group_members m1 JOIN group_members m2 "
                             "ON m1.group_id = m2.group_id "
                             "WHERE m1.account_id = ?1 AND m2.account_id = ?2 LIMIT 1");
    select.bind(1, a).bind(2, b);
    return select.step();
}

nlohmann::ordered_json mutualGroups(Database& db, const std::string& a, const std::string& b) {
    // The primary key of group_members lets each join match at most one row per group, so no group
    // appears twice. The subquery counts all members, not just these two.
    auto select =
        db.prepare("SELECT g.group_id, g.name, "
                   "(SELECT COUNT(*) FROM group_members c WHERE c.group_id = g.group_id) "
                   "FROM chat_groups g "
                   "JOIN group_members m1 ON m1.group_id = g.group_id AND m1.account_id = ?1 "
                   "JOIN group_members m2 ON m2.group_id = g.group_id AND m2.account_id = ?2 "
                   "ORDER BY g.created_at, g.group_id");
    select.bind(1, a).bind(2, b);
    // Starts as an array so that no match gives [] and not null.
    auto groups = nlohmann::ordered_json::array();
    while (select.step()) {
        groups.push_back({{"group_id", select.text(0)},
                          {"name", select.text(1)},
                          {"member_count", select.integer(2)}});
    }
    return groups;
}

} // namespace tav::devnode
