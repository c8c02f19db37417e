// Contact, friend-request and group endpoints of the node client.

#include "data/vorn_api.hpp"
#include "data/vorn_api_timeouts.hpp"

#include "core/errors.hpp"
#include "crypto/encoding.hpp"

#include <nlohmann/json.hpp>

namespace tav {

using namespace std::chrono_literals;

using namespace api_timeouts;

namespace {

// A friend request the other side has not answered lapses on the node after one day.
constexpr qint64 kFriendRequestTtlSeconds = 86400;

// A new group starts at epoch 1 with an all-zero commit hash: 32 zero bytes as unpadded
// base64url.
const char* const kInitialCommitHash = "AAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAA";

// Reads a flag strictly: a missing key, null, 1 or the string "true" all count as false. The type
// test has to come before get, which throws on a value of another type.
bool isJsonTrue(const json::Json& body, const char* key) {
    const auto value = body.find(key);
    return value != body.end() && value->is_boolean() && value->get<bool>();
}

// Leaves the key out altogether when there is no value, instead of writing null. A value that is
// set but empty still goes in, as "".
void putOptional(json::Json& object, const char* key, const std::optional<QString>& value) {
    if (value) {
        object[key] = json::toStd(*value);
    }
}

} // namespace

// ---- Contacts ----

QCoro::Task<QList<ContactSummary>> VornApiClient::contacts() {
    auto requesting = _request("GET", QStringLiteral("/v1/contacts"), _authorizedHeaders(), {},
                               kContactsTimeout, 200);
    const json::Json body = co_await std::move(requesting);
    QList<ContactSummary> contacts;
    // Each item is given up with std::move so that its avatar address can be rewritten before
    // parsing; it must not be read again after that call. The list keeps the node's order, and an
    // empty list gives an empty result.
    for (auto& item : _objectList(body, "contacts", QStringLiteral("联系人数据格式不正确"))) {
        contacts.append(ContactSummary::fromJson(_withAbsoluteAvatar(std::move(item))));
    }
    co_return contacts;
}

// The id is taken by value because a coroutine outlives the call that starts it: a reference could
// dangle while the request is waiting.
QCoro::Task<UserProfile> VornApiClient::contactProfile(QString accountId) {
    // _pathSegment throws FormatError for an id that cannot be a path segment, so such a call ends
    // before a request is made. A single arg() fills the path, so percent escapes inside the
    // encoded id are not taken for further place markers.
    auto requesting =
        _request("GET", QStringLiteral("/v1/contacts/%1/profile").arg(_pathSegment(accountId)),
                 _authorizedHeaders(), {}, kContactsTimeout, 200);
    const json::Json body = co_await std::move(requesting);
    co_return _profileMember(body, "profile", QStringLiteral("好友资料格式不正确"));
}

QCoro::Task<ContactIdentity> VornApiClient::contactIdentity(QString accountId) {
    auto requesting =
        _request("GET", QStringLiteral("/v1/contacts/%1/identity").arg(_pathSegment(accountId)),
                 _authorizedHeaders(), {}, kContactsTimeout, 200);
    const json::Json body = co_await std::move(requesting);
    // Here the whole answer is the identity, not a member of it as in contactProfile, so its form
    // has to be checked before fromJson gets it.
    if (!body.is_object()) {
        throw VornApiException(QStringLiteral("好友设备信息格式不正确"));
    }
    co_return ContactIdentity::fromJson(body);
}

// ---- Friend requests ----

QCoro::Task<QList<FriendRequestSummary>> VornApiClient::friendRequests() {
    auto requesting = _request("GET", QStringLiteral("/v1/friend-requests"), _authorizedHeaders(),
                               {}, kContactsTimeout, 200);
    const json::Json body = co_await std::move(requesting);
    QList<FriendRequestSummary> requests;
    for (const auto& item : _objectList(body, "requests", QStringLiteral("好友申请格式不正确"))) {
        requests.append(FriendRequestSummary::fromJson(item));
    }
    co_return requests;
}

// The result tells whether the request still waits for an answer; false is no failure, since
// failures arrive as exceptions.
QCoro::Task<bool> VornApiClient::createFriendRequest(QString payload, QString targetAccountId) {
    // An empty payload becomes an empty JSON object, so the encoded field below is never empty:
    // "{}" is encoded as "e30".
    if (payload.isEmpty()) {
        payload = QStringLiteral("{}");
    }
    json::Json request = json::Json::object();
    // The id comes from the clock in base 36, so a later call makes a new request instead of
    // repeating the earlier one. A reading of 1000000 microseconds gives "friend-lfls".
    request["request_id"] =
        json::toStd(QStringLiteral("friend-") + QString::number(_clock->epochMicroseconds(), 36));
    request["target_account_id"] = json::toStd(targetAccountId);
    request["contact_code_version"] = 0;
    // Only UTF-8 and base64url are applied here; this method does no encrypting of its own.
    request["encrypted_payload"] = json::toStd(crypto::base64UrlEncode(payload.toUtf8()));
    request["ttl_seconds"] = kFriendRequestTtlSeconds;
    auto requesting =
        _request("POST", QStringLiteral("/v1/friend-requests"), _authorizedHeaders(true),
                 json::dump(request), kContactsTimeout, 202);
    const json::Json body = co_await std::move(requesting);
    // Anything but an explicit pending or queued answer means the node joined the two
    // accounts at once.
    co_return body.is_object() && (isJsonTrue(body, "pending") || isJsonTrue(body, "queued"));
}

// The decision is passed on as given, without a check against known values. The answer's body is
// dropped: finishing without an exception is the only sign of success.
QCoro::Task<void> VornApiClient::resolveFriendRequest(QString requestId, QString decision) {
    json::Json request = json::Json::object();
    request["decision"] = json::toStd(decision);
    auto requesting = _request(
        "POST", QStringLiteral("/v1/friend-requests/%1/decision").arg(_pathSegment(requestId)),
        _authorizedHeaders(true), json::dump(request), kContactsTimeout, 200);
    co_await std::move(requesting);
}

// ---- Groups ----

QCoro::Task<QList<ChatGroup>> VornApiClient::groups() {
    auto requesting = _request("GET", QStringLiteral("/v1/groups"), _authorizedHeaders(), {},
                               kContactsTimeout, 200);
    const json::Json body = co_await std::move(requesting);
    QList<ChatGroup> groups;
    for (const auto& item : _objectList(body, "groups", QStringLiteral("群组数据格式不正确"))) {
        groups.append(ChatGroup::fromJson(item));
    }
    co_return groups;
}

QCoro::Task<ChatGroup> VornApiClient::createGroup(QString name, QStringList memberAccountIds) {
    // Starting from an explicit array makes a group without further members send [], where a
    // default Json value would send null.
    json::Json members = json::Json::array();
    for (const QString& accountId : memberAccountIds) {
        members.push_back(json::toStd(accountId));
    }
    json::Json request = json::Json::object();
    // Unlike the friend request's id, this one writes the clock reading in decimal: 1000000
    // microseconds gives "group_1000000".
    request["group_id"] =
        json::toStd(QStringLiteral("group_") + QString::number(_clock->epochMicroseconds()));
    // Outer white space is dropped, so "  Team " is sent as "Team" and a name of nothing but
    // spaces is sent as "".
    request["name"] = json::toStd(name.trimmed());
    request["join_policy"] = "invite_only";
    request["search_visibility"] = "hidden";
    // The epoch and the hash below describe the same starting state, so a change to one has to be
    // matched in the other.
    request["current_epoch"] = 1;
    request["latest_commit_hash"] = kInitialCommitHash;
    request["member_account_ids"] = std::move(members);
    auto requesting = _request("POST", QStringLiteral("/v1/groups"), _authorizedHeaders(true),
                               json::dump(request), kContactsTimeout, 201);
    const json::Json body = co_await std::move(requesting);
    // The caller gets the group as the node describes it, not an echo of the values sent.
    co_return ChatGroup::fromJson(
        _objectMember(body, "group", QStringLiteral("群组创建结果格式不正确")));
}

QCoro::Task<QList<ChatGroupMember>> VornApiClient::groupMembers(QString groupId) {
    // The id goes into this path with its "/" kept as path separators, unlike every other
    // group path; each piece is still encoded and no piece may be a dot segment.
    QStringList pieces = groupId.split(u'/');
    // Encoding comes before joining, so the separators stay out of it: "a/b" ends up as
    // /v1/groups/a/b/members. An id without "/" is a single piece and gives the usual path.
    for (QString& piece : pieces) {
        piece = _pathSegment(piece);
    }
    auto requesting =
        _request("GET", QStringLiteral("/v1/groups/%1/members").arg(pieces.join(u'/')),
                 _authorizedHeaders(), {}, kContactsTimeout, 200);
    const json::Json body = co_await std::move(requesting);
    QList<ChatGroupMember> members;
    for (auto& item : _objectList(body, "members", QStringLiteral("群成员数据格式不正确"))) {
        members.append(ChatGroupMember::fromJson(_withAbsoluteAvatar(std::move(item))));
    }
    co_return members;
}

// The action is forwarded unchecked, and the group in the answer is returned so that the caller
// can replace its own copy.
QCoro::Task<ChatGroup> VornApiClient::manageGroupMember(QString groupId, QString action,
                                                        QString targetAccountId,
                                                        std::optional<qint64> muteMinutes) {
    json::Json request = json::Json::object();
    request["action"] = json::toStd(action);
    request["target_account_id"] = json::toStd(targetAccountId);
    // This tests whether a number was given, not whether it is zero: 0 is still sent, and only an
    // absent value leaves the key out.
    if (muteMinutes) {
        request["mute_minutes"] = *muteMinutes;
    }
    auto requesting =
        _request("POST", QStringLiteral("/v1/groups/%1/members/manage").arg(_pathSegment(groupId)),
                 _authorizedHeaders(true), json::dump(request), kContactsTimeout, 200);
    const json::Json body = co_await std::move(requesting);
    co_return ChatGroup::fromJson(
        _objectMember(body, "group", QStringLiteral("群成员操作结果格式不正确")));
}

// Sends just the fields that are set. An empty description goes out as "" and so differs from one
// left alone, which is not mentioned at all. With no field set the request is still made, with {}
// as its body.
QCoro::Task<ChatGroup> VornApiClient::updateGroup(QString groupId, GroupUpdate update) {
    json::Json request = json::Json::object();
    putOptional(request, "name", update.name);
    putOptional(request, "username", update.username);
    putOptional(request, "description", update.description);
    putOptional(request, "announcement", update.announcement);
    putOptional(request, "join_policy", update.joinPolicy);
    putOptional(request, "search_visibility", update.searchVisibility);
    auto requesting =
        _request("PATCH", QStringLiteral("/v1/groups/%1").arg(_pathSegment(groupId)),
                 _authorizedHeaders(true), json::dump(request), kContactsTimeout, 200);
    const json::Json body = co_await std::move(requesting);
    co_return ChatGroup::fromJson(
        _objectMember(body, "group", QStringLiteral("群设置更新结果格式不正确")));
}

} // namespace tav
