// Group, profile and contact records.

#include "data/models.hpp"
#include "data/models_internal.hpp"

#include <nlohmann/json.hpp>

namespace tav {

// The value each field starts with is handed to the reader as its fallback, so the defaults of
// `name`, `join_policy`, `search_visibility` and `role` stay in one place, Fields.
ChatGroup ChatGroup::fromJson(const json::Json& object) {
    Fields fields;
    fields.groupId = json::readString(object, "group_id");
    fields.name = json::readString(object, "name", fields.name);
    fields.username = json::readString(object, "username");
    fields.description = json::readString(object, "description");
    fields.announcement = json::readString(object, "announcement");
    fields.joinPolicy = json::readString(object, "join_policy", fields.joinPolicy);
    fields.searchVisibility =
        json::readString(object, "search_visibility", fields.searchVisibility);
    fields.role = json::readString(object, "role", fields.role);
    // The results of these checks are dropped, so the keys can only make the parse fail; none of
    // their values reaches the group. Code that needs one has to add a field for it.
    for (const char* key :
         {"pinned_message_id", "avatar_url", "owner_account_id", "created_at", "updated_at"}) {
        json::checkString(object, key);
    }
    json::checkNumber(object, "state_version");
    json::checkNumber(object, "current_epoch");
    return ChatGroup(std::move(fields));
}

ChatGroupMember ChatGroupMember::fromJson(const json::Json& object) {
    Fields fields;
    fields.accountId = json::readString(object, "account_id");
    fields.displayName = json::readString(object, "display_name");
    fields.username = json::readString(object, "username");
    fields.bio = json::readString(object, "bio");
    fields.avatarUrl = json::readString(object, "avatar_url");
    fields.role = json::readString(object, "role", fields.role);
    fields.status = json::readString(object, "status", fields.status);
    fields.mutedUntil = json::readTime(object, "muted_until");
    return ChatGroupMember(std::move(fields));
}

// No stored time means not muted. The comparison is strict, so a mute ends at its own instant:
// with 12:00:00 stored, 11:59:59 is muted and 12:00:00 is not.
bool ChatGroupMember::isMuted(const QDateTime& now) const {
    return _fields.mutedUntil && *_fields.mutedUntil > now;
}

MutualGroupSummary MutualGroupSummary::fromJson(const json::Json& object) {
    Fields fields;
    fields.groupId = json::readString(object, "group_id");
    fields.name = json::readString(object, "name", fields.name);
    fields.memberCount = json::readInt(object, "member_count");
    return MutualGroupSummary(std::move(fields));
}

UserProfile UserProfile::fromJson(const json::Json& object) {
    Fields fields;
    fields.accountId = json::readString(object, "account_id");
    fields.displayName = json::readString(object, "display_name");
    fields.username = json::readString(object, "username");
    fields.bio = json::readString(object, "bio");
    fields.avatarUrl = json::readString(object, "avatar_url");
    // Stays empty without a usable time instead of falling back to now, so unknown activity does
    // not look like recent activity.
    fields.lastActiveAt = json::readTime(object, "last_active_at");
    fields.online = json::readBool(object, "online");
    // The groups keep the order of the list. One that fails to parse throws out of the loop, so
    // the whole profile is lost with it, not just that entry.
    for (const json::Json& group : json::readObjectList(object, "mutual_groups")) {
        fields.mutualGroups.push_back(MutualGroupSummary::fromJson(group));
    }
    return UserProfile(std::move(fields));
}

ContactSummary ContactSummary::fromJson(const json::Json& object) {
    Fields fields;
    fields.accountId = json::readString(object, "account_id");
    fields.displayName = json::readString(object, "display_name");
    fields.avatarUrl = json::readString(object, "avatar_url");
    fields.lastActiveAt = json::readTime(object, "last_active_at");
    fields.online = json::readBool(object, "online");
    // Only its type matters: an unparseable time text is accepted.
    json::checkString(object, "established_at");
    return ContactSummary(std::move(fields));
}

ContactIdentity ContactIdentity::fromJson(const json::Json& object) {
    Fields fields;
    // An absent or empty key yields no bytes without an error, while a malformed one throws, so
    // code that uses the identity has to test for an empty key itself.
    fields.rootPublicKey = records::readPaddedBase64(object, "root_public_key");
    fields.deviceIds = json::readStringList(object, "device_ids");
    json::checkString(object, "account_id");
    return ContactIdentity(std::move(fields));
}

FriendRequestSummary FriendRequestSummary::fromJson(const json::Json& object) {
    // Only these two ids are taken from the object. The loop below can still throw after the
    // request is built, and the caller then gets none.
    FriendRequestSummary request(json::readString(object, "request_id"),
                                 json::readString(object, "sender_account_id"));
    for (const char* key : {"target_account_id", "status", "created_at", "expires_at"}) {
        json::checkString(object, key);
    }
    return request;
}

} // namespace tav
