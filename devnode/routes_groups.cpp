// Groups: the node keeps names, settings, members and roles in the clear (group messages go
// through the mailbox, sealed per member). Roles: one "owner", any number of "admin" and
// "member". Owners and admins manage members; only the owner manages admins, and nobody
// manages the owner.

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
#include "text_rules.hpp"
#include "wire.hpp"

#include <httplib.h>
#include <nlohmann/json.hpp>

#include <set>

namespace tav::devnode {

namespace {

using nlohmann::json;
using nlohmann::ordered_json;

// Counts the entries as sent, before duplicates are dropped: 500 pass and 501 are refused. The
// creator is added on top.
constexpr std::size_t kMaxInitialMembers = 500;
// 30 * 24 * 60 = 43200 minutes. The error text in manageMember spells this number out, so the two
// must change together.
constexpr std::int64_t kMaxMuteMinutes = 30 * 24 * 60;

// Each of these rules states its limit twice, once in the message shown to the user and once as
// the number; keep both in step.
const TextRule kGroupNameRule{"群名称不能为空", "群名称不能超过 64 个字符", "群名称包含无效字符",
                              64};
const TextRule kDescriptionRule{nullptr, "群简介不能超过 255 个字符", "群简介包含无效字符", 255,
                                /*allowLineBreaks=*/true};
const TextRule kAnnouncementRule{nullptr, "群公告不能超过 2000 个字符", "群公告包含无效字符", 2000,
                                 /*allowLineBreaks=*/true};

// The comparison is exact, so other letter case and the empty string are refused. createGroup and
// updateGroup both rely on this to keep unknown values out of the table.
bool isJoinPolicy(const std::string& value) {
    return value == "invite_only" || value == "approval" || value == "open";
}

bool isSearchVisibility(const std::string& value) {
    return value == "hidden" || value == "visible";
}

// Group handles: 4 to 32 letters, digits or "_".
bool isGroupUsername(const std::string& value) {
    // Only the lower bound is tested here: "abc" has size 3 and fails without reaching
    // isValidUsername, which decides the rest.
    return value.size() >= 4 && isValidUsername(value);
}

// Use this only where owner and admin have equal rights; steps reserved for the owner compare the
// role with "owner" directly.
bool isManager(const std::string& role) {
    return role == "owner" || role == "admin";
}

// Keeps SQL NULL as JSON null; listMembers uses it for members who are not muted.
ordered_json optionalMillis(const Statement& row, int column) {
    return row.isNull(column) ? ordered_json(nullptr)
                              : ordered_json(formatIsoUtcMillis(row.integer(column)));
}

// The group record as the caller sees it; `role` is the caller's role.
ordered_json groupJson(Database& db, const std::string& groupId, const std::string& role) {
    // The numbers passed to select below follow this column list, counted from 0. member_count is
    // the subquery at the end, column 12, although it is written out before columns 8 to 11. A
    // column inserted in the middle shifts all the later numbers.
    auto select = db.prepare(
        "SELECT group_id, name, username, description, announcement, join_policy, "
        "search_visibility, owner_account_id, current_epoch, state_version, created_at, "
        "updated_at, (SELECT COUNT(*) FROM group_members m WHERE m.group_id = g.group_id) "
        "FROM chat_groups g WHERE group_id = ?1");
    select.bind(1, groupId);
    if (!select.step()) {
        throw ApiError(404, "群组不存在");
    }
    return ordered_json{{"group_id", select.text(0)},
                        {"name", select.text(1)},
                        {"username", select.text(2)},
                        {"description", select.text(3)},
                        {"announcement", select.text(4)},
                        {"join_policy", select.text(5)},
                        {"search_visibility", select.text(6)},
                        {"role", role},
                        {"owner_account_id", select.text(7)},
                        {"avatar_url", ""},
                        {"pinned_message_id", ""},
                        {"member_count", select.integer(12)},
                        {"current_epoch", select.integer(8)},
                        {"state_version", select.integer(9)},
                        {"created_at", formatIsoUtcMillis(select.integer(10))},
                        {"updated_at", formatIsoUtcMillis(select.integer(11))}};
}

bool groupExists(Database& db, const std::string& groupId) {
    auto select = db.prepare("SELECT 1 FROM chat_groups WHERE group_id = ?1");
    select.bind(1, groupId);
    return select.step();
}

// The caller's role in an existing group: 404 for an unknown group, 403 for an outsider.
std::string requireMemberRole(Database& db, const std::string& groupId,
                              const std::string& accountId) {
    // groupRole alone finds no role both for an unknown group and for an outsider; testing
    // existence first is what separates 404 from 403.
    if (!groupExists(db, groupId)) {
        throw ApiError(404, "群组不存在");
    }
    auto role = groupRole(db, groupId, accountId);
    if (!role) {
        throw ApiError(403, "你不是该群成员");
    }
    return *role;
}

// The version is raised inside the SQL, from 7 to 8 for example, so no earlier read is needed.
// Callers run this in the transaction that makes the change, and before groupJson where the answer
// should show the new version.
void touchGroup(Database& db, const std::string& groupId, std::int64_t nowMs) {
    db.prepare("UPDATE chat_groups SET state_version = state_version + 1, updated_at = ?2 "
               "WHERE group_id = ?1")
        .bind(1, groupId)
        .bind(2, nowMs)
        .run();
}

// Checks nothing itself: callers must already know that the group exists and that the account may
// join and is not yet in it. role is stored as given.
void addMember(Database& db, const std::string& groupId, const std::string& accountId,
               const char* role, std::int64_t nowMs) {
    db.prepare("INSERT INTO group_members (group_id, account_id, role, joined_at) "
               "VALUES (?1, ?2, ?3, ?4)")
        .bind(1, groupId)
        .bind(2, accountId)
        .bind(3, role)
        .bind(4, nowMs)
        .run();
}

// People can only be put into a group by someone who knows them.
void requireInvitable(Database& db, const std::string& inviter, const std::string& accountId) {
    // Existence is tested first so that an unknown account gives 404 instead of the 403 for
    // someone who is not a contact.
    if (!accountExists(db, accountId)) {
        throw ApiError(404, "目标账户不存在");
    }
    if (!areContacts(db, inviter, accountId)) {
        throw ApiError(403, "只能邀请好友入群");
    }
}

// The shape of the body is checked before the transaction; whatever depends on stored data is
// checked inside it, ahead of the first insert. The answer is read back from the new rows, so it
// includes values this function does not set.
void createGroup(NodeContext& context, const httplib::Request& req, httplib::Response& res) {
    const Session session = requireSession(req, context);
    const json body = parseJsonObject(req);
    // Slashes are allowed in the id, which is why the group routes capture it with .+ and not with
    // [^/]+.
    const std::string groupId = requireClientId(body, "group_id", /*allowSlash=*/true);
    const std::string name = checkedText(requireString(body, "name"), kGroupNameRule);
    const std::string joinPolicy = optionalString(body, "join_policy").value_or("invite_only");
    const std::string visibility = optionalString(body, "search_visibility").value_or("hidden");
    if (!isJoinPolicy(joinPolicy)) {
        throw ApiError(400, "入群方式不正确");
    }
    if (!isSearchVisibility(visibility)) {
        throw ApiError(400, "搜索可见性不正确");
    }
    // A missing epoch starts at 1. An explicit 0 is accepted; only negative values are refused
    // below.
    const std::int64_t epoch =
        body.contains("current_epoch") ? requireInteger(body, "current_epoch") : 1;
    const std::string commitHash = optionalString(body, "latest_commit_hash").value_or("");
    if (epoch < 0 || commitHash.size() > 128) {
        throw ApiError(400, messages::kMalformedRequest);
    }
    std::vector<std::string> members;
    if (body.contains("member_account_ids")) {
        const json& list = body["member_account_ids"];
        if (!list.is_array() || list.size() > kMaxInitialMembers) {
            throw ApiError(400, "字段类型不正确：member_account_ids");
        }
        // The set begins with the creator, so listing oneself adds no second row. If A sends [A,
        // B, C, B], members becomes [B, C]: the set finds the repeats and the vector keeps the
        // order sent.
        std::set<std::string> seen{session.accountId};
        for (const json& item : list) {
            if (!item.is_string()) {
                throw ApiError(400, "字段类型不正确：member_account_ids");
            }
            if (seen.insert(item.get<std::string>()).second) {
                members.push_back(item.get<std::string>());
            }
        }
    }

    Database& db = context.db;
    const auto now = context.clock.nowMilliseconds();
    auto tx = db.transaction();
    if (groupExists(db, groupId)) {
        throw ApiError(409, "群组编号已存在");
    }
    // Every member is checked before the group is written, so one stranger in the list refuses the
    // whole group.
    for (const std::string& member : members) {
        requireInvitable(db, session.accountId, member);
    }
    // ?8 is used twice, which makes created_at and updated_at equal in a new group. Columns not
    // named here, such as username and state_version, are left to the table's defaults.
    db.prepare("INSERT INTO chat_groups (group_id, name, join_policy, search_visibility, "
               "owner_account_id, current_epoch, latest_commit_hash, created_at, updated_at) "
               "VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?8)")
        .bind(1, groupId)
        .bind(2, name)
        .bind(3, joinPolicy)
        .bind(4, visibility)
        .bind(5, session.accountId)
        .bind(6, epoch)
        .bind(7, commitHash)
        .bind(8, now)
        .run();
    // Ownership is kept in two places, owner_account_id in the group and the role "owner" in the
    // member row. They must name the same account; handOverOwnership updates both as well.
    addMember(db, groupId, session.accountId, "owner", now);
    // All first members share one joined_at, so queries that order by it fall back on rowid.
    for (const std::string& member : members) {
        addMember(db, groupId, member, "member", now);
    }
    // Read before the commit, inside the same transaction, so the answer shows exactly the state
    // being stored.
    auto group = groupJson(db, groupId, "owner");
    tx.commit();
    sendJson(res, 201, ordered_json{{"group", std::move(group)}});
}

void listGroups(NodeContext& context, const httplib::Request& req, httplib::Response& res) {
    const Session session = requireSession(req, context);
    Database& db = context.db;
    // The memberships are gathered first so that this query is finished before groupJson runs its
    // own query for each group.
    std::vector<std::pair<std::string, std::string>> memberships;
    {
        auto select = db.prepare("SELECT m.group_id, m.role FROM group_members m JOIN chat_groups "
                                 "g ON g.group_id = m.group_id WHERE m.account_id = ?1 "
                                 "ORDER BY g.created_at, g.group_id");
        select.bind(1, session.accountId);
        while (select.step()) {
            memberships.emplace_back(select.text(0), select.text(1));
        }
    }
    auto groups = ordered_json::array();
    for (const auto& [groupId, role] : memberships) {
        groups.push_back(groupJson(db, groupId, role));
    }
    sendJson(res, 200, ordered_json{{"groups", std::move(groups)}});
}

void listMembers(NodeContext& context, const httplib::Request& req, httplib::Response& res) {
    const Session session = requireSession(req, context);
    const std::string groupId = req.matches[1];
    Database& db = context.db;
    // Called for its errors only; the role is not needed, since any member may see the list.
    requireMemberRole(db, groupId, session.accountId);
    // The CASE has no ELSE, so a mute that has run out reads as NULL without anyone clearing it:
    // at time 5000 a muted_until of 4000 gives null, while 6000 is shown. The order is owner,
    // admins, then members, each by time of joining, with rowid for ties.
    auto select = db.prepare(
        "SELECT a.account_id, a.display_name, a.username, a.bio, a.avatar_url, m.role, "
        "CASE WHEN m.muted_until > ?2 THEN m.muted_until END, m.joined_at "
        "FROM group_members m JOIN accounts a ON a.account_id = m.account_id "
        "WHERE m.group_id = ?1 ORDER BY CASE m.role WHEN 'owner' THEN 0 WHEN 'admin' THEN 1 "
        "ELSE 2 END, m.joined_at, m.rowid");
    select.bind(1, groupId).bind(2, context.clock.nowMilliseconds());
    auto members = ordered_json::array();
    while (select.step()) {
        // The status is a constant: someone who leaves or is removed loses the row, so whoever is
        // listed is a current member.
        members.push_back({{"account_id", select.text(0)},
                           {"display_name", select.text(1)},
                           {"username", select.text(2)},
                           {"bio", select.text(3)},
                           {"avatar_url", select.text(4)},
                           {"role", select.text(5)},
                           {"status", "active"},
                           {"muted_until", optionalMillis(select, 6)},
                           {"joined_at", formatIsoUtcMillis(select.integer(7))}});
    }
    sendJson(res, 200, ordered_json{{"members", std::move(members)}});
}

// The owner hands the group to the admin who joined first, else to the member who joined
// first. Gives false when nobody else is left.
bool handOverOwnership(Database& db, const std::string& groupId, const std::string& owner) {
    std::string successor;
    {
        auto select = db.prepare(
            "SELECT account_id FROM group_members WHERE group_id = ?1 AND account_id <> ?2 "
            "ORDER BY CASE role WHEN 'admin' THEN 0 ELSE 1 END, joined_at, rowid LIMIT 1");
        select.bind(1, groupId).bind(2, owner);
        if (!select.step()) {
            // Nothing has been written at this point, so the caller is free to delete the group
            // instead.
            return false;
        }
        successor = select.text(0);
    }
    // The new owner's mute is cleared because nobody could lift it later: manageMember refuses
    // both acting on the owner and acting on oneself.
    db.prepare("UPDATE group_members SET role = 'owner', muted_until = NULL "
               "WHERE group_id = ?1 AND account_id = ?2")
        .bind(1, groupId)
        .bind(2, successor)
        .run();
    // The second record of ownership follows the first. The old owner's row still says "owner"
    // when this function ends, so the caller has to remove it in the same transaction.
    db.prepare("UPDATE chat_groups SET owner_account_id = ?2 WHERE group_id = ?1")
        .bind(1, groupId)
        .bind(2, successor)
        .run();
    return true;
}

// Leaving is handled first and returns on its own. The other actions pass a chain of checks (known
// action, caller is a manager, target is not the caller, target's role), then make one change,
// raise the group's version and answer with the group.
void manageMember(NodeContext& context, const httplib::Request& req, httplib::Response& res) {
    const Session session = requireSession(req, context);
    const std::string groupId = req.matches[1];
    const json body = parseJsonObject(req);
    const std::string action = requireString(body, "action");
    const std::string target = requireString(body, "target_account_id");

    Database& db = context.db;
    const auto now = context.clock.nowMilliseconds();
    auto tx = db.transaction();
    const std::string role = requireMemberRole(db, groupId, session.accountId);

    // This comes before the manager check because plain members may leave too.
    if (action == "leave_group") {
        if (target != session.accountId) {
            throw ApiError(400, "只能由本人退出群组");
        }
        // The answer shows the group as it was left; the caller no longer has a role in it.
        auto group = groupJson(db, groupId, "left");
        // The handover runs only for an owner, and it writes as well as answers. With owner A and
        // member B it makes B the owner and gives true, so the else branch removes A. With A alone
        // it gives false and the group itself is deleted.
        if (role == "owner" && !handOverOwnership(db, groupId, session.accountId)) {
            db.prepare("DELETE FROM chat_groups WHERE group_id = ?1").bind(1, groupId).run();
        } else {
            db.prepare("DELETE FROM group_members WHERE group_id = ?1 AND account_id = ?2")
                .bind(1, groupId)
                .bind(2, session.accountId)
                .run();
            touchGroup(db, groupId, now);
        }
        tx.commit();
        return sendJson(res, 200, ordered_json{{"group", std::move(group)}});
    }

    // leave_group is absent because it has already returned. Each name here needs a branch below:
    // one without would change nothing, yet still raise the group's version and answer 200.
    static const std::set<std::string> kActions{"add_member",    "remove_member", "mute_member",
                                                "unmute_member", "promote_admin", "demote_admin"};
    if (!kActions.contains(action)) {
        throw ApiError(400, "未知的成员操作");
    }
    if (!isManager(role)) {
        throw ApiError(403, "只有群主或管理员可以管理成员");
    }
    // This also keeps an owner from removing or demoting themselves, which would leave the group
    // without one; an owner goes through leave_group, where a successor is chosen.
    if (target == session.accountId) {
        throw ApiError(400, "不能对自己执行该操作");
    }

    if (action == "add_member") {
        requireInvitable(db, session.accountId, target);
        // Tested before the insert so that a repeated invitation gets a clear 409.
        if (groupRole(db, groupId, target)) {
            throw ApiError(409, "该用户已在群内");
        }
        addMember(db, groupId, target, "member", now);
    } else {
        const auto targetRole = groupRole(db, groupId, target);
        if (!targetRole) {
            throw ApiError(404, "该用户不是群成员");
        }
        if (*targetRole == "owner") {
            throw ApiError(403, "不能管理群主");
        }
        // Touching an existing admin counts as managing admins, whatever the action. An admin may
        // mute a member, but muting another admin makes this true and gives 403.
        const bool ownerOnly =
            action == "promote_admin" || action == "demote_admin" || *targetRole == "admin";
        if (ownerOnly && role != "owner") {
            throw ApiError(403, "只有群主可以管理管理员");
        }
        // Prepares a statement and binds the two values shared by every action, so each SQL text
        // passed in must use ?1 for the group and ?2 for the target. The statement is returned
        // unrun, which lets mute_member bind ?3 first.
        auto update = [&](const char* sql) {
            Statement statement = db.prepare(sql);
            statement.bind(1, groupId).bind(2, target);
            return statement;
        };
        if (action == "remove_member") {
            update("DELETE FROM group_members WHERE group_id = ?1 AND account_id = ?2").run();
        } else if (action == "mute_member") {
            if (!body.contains("mute_minutes")) {
                throw ApiError(400, "缺少字段：mute_minutes");
            }
            const auto minutes = requireInteger(body, "mute_minutes");
            if (minutes < 1 || minutes > kMaxMuteMinutes) {
                throw ApiError(400, "禁言时长必须在 1 到 43200 分钟之间");
            }
            // Minutes become milliseconds: 30 gives now + 1800000. The end time is counted from
            // now and replaces an earlier one, so a new mute can also shorten the old.
            update("UPDATE group_members SET muted_until = ?3 WHERE group_id = ?1 AND "
                   "account_id = ?2")
                .bind(3, now + minutes * 60 * 1000)
                .run();
        } else if (action == "unmute_member") {
            // Succeeds for a member who is not muted as well; unlike the promotions, this has no
            // 409 case.
            update("UPDATE group_members SET muted_until = NULL WHERE group_id = ?1 AND "
                   "account_id = ?2")
                .run();
        } else if (action == "promote_admin") {
            if (*targetRole == "admin") {
                throw ApiError(409, "该成员已是管理员");
            }
            // Only the role changes. A mute still running stays in force, unlike in a handover of
            // ownership.
            update("UPDATE group_members SET role = 'admin' WHERE group_id = ?1 AND "
                   "account_id = ?2")
                .run();
        } else if (action == "demote_admin") {
            if (*targetRole != "admin") {
                throw ApiError(409, "该成员不是管理员");
            }
            update("UPDATE group_members SET role = 'member' WHERE group_id = ?1 AND "
                   "account_id = ?2")
                .run();
        }
    }
    // Runs for every action that got this far, and before groupJson, so the answer carries the
    // raised version. The caller's role read at the start still holds, because the target is never
    // the caller.
    touchGroup(db, groupId, now);
    auto group = groupJson(db, groupId, role);
    tx.commit();
    sendJson(res, 200, ordered_json{{"group", std::move(group)}});
}

// Rights are settled from the field names present, then the values are checked and collected as
// pairs of SQL and value, and only then are they written. One refused field therefore stops the
// whole update.
void updateGroup(NodeContext& context, const httplib::Request& req, httplib::Response& res) {
    const Session session = requireSession(req, context);
    const std::string groupId = req.matches[1];
    const json body = parseJsonObject(req);

    Database& db = context.db;
    const auto now = context.clock.nowMilliseconds();
    auto tx = db.transaction();
    const std::string role = requireMemberRole(db, groupId, session.accountId);
    // Fields fall into two groups by who may change them. An admin who sends both name and
    // join_policy is refused entirely; the name is not saved on its own.
    const bool touchesProfile =
        body.contains("name") || body.contains("description") || body.contains("announcement");
    const bool touchesOwnerSettings = body.contains("username") || body.contains("join_policy") ||
                                      body.contains("search_visibility");
    if (touchesProfile && !isManager(role)) {
        throw ApiError(403, "只有群主或管理员可以修改群资料");
    }
    if (touchesOwnerSettings && role != "owner") {
        throw ApiError(403, "只有群主可以修改该设置");
    }

    // Every value is checked before anything is written.
    std::vector<std::pair<const char*, std::optional<std::string>>> changes;
    if (auto name = optionalString(body, "name")) {
        // The list stores a bare pointer to the SQL, which stays valid because each text is a
        // string literal. Each must take the group as ?1 and the new value as ?2, since the loop
        // below binds them that way.
        changes.emplace_back("UPDATE chat_groups SET name = ?2 WHERE group_id = ?1",
                             checkedText(*name, kGroupNameRule));
    }
    if (auto description = optionalString(body, "description")) {
        changes.emplace_back("UPDATE chat_groups SET description = ?2 WHERE group_id = ?1",
                             checkedText(*description, kDescriptionRule));
    }
    if (auto announcement = optionalString(body, "announcement")) {
        changes.emplace_back("UPDATE chat_groups SET announcement = ?2 WHERE group_id = ?1",
                             checkedText(*announcement, kAnnouncementRule));
    }
    if (auto username = optionalString(body, "username")) {
        if (!username->empty() && !isGroupUsername(*username)) {
            throw ApiError(400, "群账号须为 4–32 位字母、数字或下划线");
        }
        if (!username->empty()) {
            // The group itself is left out of the search, so sending its present handle again is
            // not a conflict.
            auto holder =
                db.prepare("SELECT 1 FROM chat_groups WHERE username = ?1 AND group_id <> ?2");
            holder.bind(1, *username).bind(2, groupId);
            if (holder.step()) {
                throw ApiError(409, "群账号已被占用");
            }
        }
        // An empty handle clears it (NULL, so that many groups can be without one).
        changes.emplace_back("UPDATE chat_groups SET username = ?2 WHERE group_id = ?1",
                             username->empty() ? std::nullopt : username);
    }
    if (auto policy = optionalString(body, "join_policy")) {
        if (!isJoinPolicy(*policy)) {
            throw ApiError(400, "入群方式不正确");
        }
        changes.emplace_back("UPDATE chat_groups SET join_policy = ?2 WHERE group_id = ?1",
                             *policy);
    }
    if (auto visibility = optionalString(body, "search_visibility")) {
        if (!isSearchVisibility(*visibility)) {
            throw ApiError(400, "搜索可见性不正确");
        }
        changes.emplace_back("UPDATE chat_groups SET search_visibility = ?2 WHERE group_id = ?1",
                             *visibility);
    }
    // A pair without a value, which only a cleared username produces, is written as NULL and not
    // as an empty string.
    for (const auto& [sql, value] : changes) {
        auto update = db.prepare(sql);
        update.bind(1, groupId);
        if (value) {
            update.bind(2, *value);
        } else {
            update.bindNull(2);
        }
        update.run();
    }
    // Raised once for the whole request: changing three fields takes state_version up by 1, not 3.
    // A body with nothing to change leaves it alone and still answers with the group.
    if (!changes.empty()) {
        touchGroup(db, groupId, now);
    }
    auto group = groupJson(db, groupId, role);
    tx.commit();
    sendJson(res, 200, ordered_json{{"group", std::move(group)}});
}

} // namespace

// As with the contact routes, the handlers keep a reference to context, which has to live as long
// as the router does.
void addGroupRoutes(Router& router, NodeContext& context) {
    router.get("/v1/groups", [&context](const httplib::Request& req, httplib::Response& res) {
        listGroups(context, req, res);
    });
    router.post("/v1/groups", [&context](const httplib::Request& req, httplib::Response& res) {
        createGroup(context, req, res);
    });
    // Group ids may hold "/", which arrives either as is or decoded from "%2F".
    router.get(R"(/v1/groups/(.+)/members)",
               [&context](const httplib::Request& req, httplib::Response& res) {
                   listMembers(context, req, res);
               });
    // For /v1/groups/a/b/members/manage the capture is "a/b", which manageMember reads as the
    // group id.
    router.post(R"(/v1/groups/(.+)/members/manage)",
                [&context](const httplib::Request& req, httplib::Response& res) {
                    manageMember(context, req, res);
                });
    // Nothing follows the capture, so everything after /v1/groups/ is taken as the group id,
    // slashes included.
    router.patch(R"(/v1/groups/(.+))",
                 [&context](const httplib::Request& req, httplib::Response& res) {
                     updateGroup(context, req, res);
                 });
}

} // namespace tav::devnode
