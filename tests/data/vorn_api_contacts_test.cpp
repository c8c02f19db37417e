/*
 * Checks the contact, friend request and group endpoints of the client against prepared answers. A
 * test sets an answer for a route, waits for the client call and compares the parsed result, the
 * recorded request, or both. Lists drop entries that are not objects, while a wrong outer shape or
 * an unexpected success status is an error. Time comes from the fixture's clock, so ids derived
 * from it can be written out in full. Ids that would change the request path are refused, which
 * the tests show by counting the requests before and after.
 */
#include "core/errors.hpp"
#include "data/vorn_api.hpp"
#include "data/vorn_api_test_support.hpp"
#include "support/async_test.hpp"
#include "support/canned_http_server.hpp"

#include <functional>
#include <gtest/gtest.h>

using namespace tav;
using test::apiFailure;
using test::waitTask;

namespace {

// A valid answer for the calls that return a group. It also serves as a harmless body where a test
// wants nothing but the status to be wrong.
const char* const kGroup = R"({"group":{"group_id":"g1","name":"读书会","role":"owner"}})";

} // namespace

class VornApiContacts : public VornApi {
protected:
    // Gives the client its session before a test body runs; the "Bearer token-1" header expected
    // below depends on it.
    VornApiContacts() { registered(); }
};

TEST_F(VornApiContacts, ContactsAndProfilesCarryAbsoluteAvatars) {
    // Three entries, of which the bare string "0xb" is skipped. The unreadable date in the first
    // does not cost that contact its place in the list.
    server.json("GET", "/v1/contacts", 200,
                R"({"contacts":[{"account_id":"0xa","display_name":"甲","avatar_url":"/av/a.png",)"
                R"("online":true,"established_at":"whenever"},"0xb",)"
                R"({"account_id":"0xc","avatar_url":"https://cdn.example/c.png"}]})");
    const QList<ContactSummary> contacts = waitTask(client.contacts());
    ASSERT_EQ(contacts.size(), 2);
    EXPECT_EQ(contacts[0].accountId(), "0xa");
    EXPECT_EQ(contacts[0].avatarUrl(), server.baseUrl() + "/av/a.png");
    EXPECT_TRUE(contacts[0].online());
    // An avatar that already has a full address is left alone; a bare path gets the server's
    // address in front.
    EXPECT_EQ(contacts[1].avatarUrl(), "https://cdn.example/c.png");
    EXPECT_EQ(last().header("Authorization"), "Bearer token-1");

    // The id asked for is "0x/a", whose slash must arrive as %2F. The answer names another
    // account, and the client does not compare the two.
    server.json("GET", "/v1/contacts/0x%2Fa/profile", 200,
                R"({"profile":{"account_id":"0xa","avatar_url":"/av/a.png",)"
                R"("mutual_groups":[{"group_id":"g1","member_count":3}]}})");
    const UserProfile profile = waitTask(client.contactProfile(QStringLiteral("0x/a")));
    EXPECT_EQ(profile.avatarUrl(), server.baseUrl() + "/av/a.png");
    ASSERT_EQ(profile.mutualGroups().size(), 1);
    EXPECT_EQ(profile.mutualGroups()[0].memberCount(), 3);

    // "BAEC" is base64 for the bytes 04 01 02. The number among the device ids is dropped and the
    // order of the others kept.
    server.json("GET", "/v1/contacts/0xa/identity", 200,
                R"({"account_id":"0xa","root_public_key":"BAEC","device_ids":["d1",2,"d2"]})");
    const ContactIdentity identity = waitTask(client.contactIdentity(QStringLiteral("0xa")));
    EXPECT_EQ(identity.rootPublicKey(), QByteArray("\x04\x01\x02"));
    EXPECT_EQ(identity.deviceIds(), QStringList({"d1", "d2"}));

    // Percent-encoding leaves dots as they are, so "." or ".." would still act as a path step. The
    // unchanged count shows that both were refused before anything was sent.
    const auto sent = server.requests().size();
    EXPECT_THROW(waitTask(client.contactProfile(QStringLiteral(".."))), FormatError);
    EXPECT_THROW(waitTask(client.contactIdentity(QStringLiteral("."))), FormatError);
    EXPECT_EQ(server.requests().size(), sent);
}

TEST_F(VornApiContacts, AnswersOfTheWrongShapeGiveTheEndpointsText) {
    struct Case {
        const char* method;
        const char* path;
        const char* body;
        const char* message;
        // The calls return tasks of different types; wrapping them with apiFailure makes them all
        // give a QString. Being a function, it can also run twice, once for each prepared answer.
        std::function<QString()> call;
    };
    // The bodies are wrong in different ways: an object for a list, a list for an object, another
    // key, no JSON, no wrapper, a null, a string for an object. The caller gets the text of the
    // endpoint in each case.
    const Case cases[] = {
        {"GET", "/v1/contacts", R"({"contacts":{}})", "联系人数据格式不正确",
         [&] {
             return apiFailure(client.contacts());
         }},
        {"GET", "/v1/contacts/0xa/profile", R"({"profile":[]})", "好友资料格式不正确",
         [&] {
             return apiFailure(client.contactProfile("0xa"));
         }},
        {"GET", "/v1/contacts/0xa/identity", "[]", "好友设备信息格式不正确",
         [&] {
             return apiFailure(client.contactIdentity("0xa"));
         }},
        {"GET", "/v1/friend-requests", R"({"friend_requests":[]})", "好友申请格式不正确",
         [&] {
             return apiFailure(client.friendRequests());
         }},
        {"GET", "/v1/groups", "<html>", "群组数据格式不正确",
         [&] {
             return apiFailure(client.groups());
         }},
        {"POST", "/v1/groups", R"({"group_id":"g1"})", "群组创建结果格式不正确",
         [&] {
             return apiFailure(client.createGroup("g", {}));
         }},
        {"GET", "/v1/groups/g1/members", R"({"members":null})", "群成员数据格式不正确",
         [&] {
             return apiFailure(client.groupMembers("g1"));
         }},
        {"POST", "/v1/groups/g1/members/manage", R"({"group":"g1"})", "群成员操作结果格式不正确",
         [&] {
             return apiFailure(client.manageGroupMember("g1", "leave_group", "0xa"));
         }},
        {"PATCH", "/v1/groups/g1", "{}", "群设置更新结果格式不正确",
         [&] {
             // An update with no fields set is still sent; otherwise the prepared answer could not
             // cause this error.
             return apiFailure(client.updateGroup("g1", {}));
         }},
    };
    for (const auto& c : cases) {
        // The method is tested first because "/v1/groups" occurs twice: the GET succeeds with 200,
        // the POST that creates a group with 201.
        const int success = QByteArray(c.method) == "GET"        ? 200
                            : QByteArray(c.path) == "/v1/groups" ? 201
                                                                 : 200;
        server.json(c.method, c.path, success, c.body);
        EXPECT_EQ(c.call(), QString::fromUtf8(c.message)) << c.path;
        // Only the endpoint's own success status is a success.
        server.json(c.method, c.path, success == 200 ? 201 : 200, kGroup);
        // The status is now swapped, 201 to 200 for creating a group and 200 to 201 for the rest.
        // The body is not reported, so the status is judged before the shape.
        EXPECT_EQ(c.call(), QStringLiteral("节点返回 %1").arg(success == 200 ? 201 : 200))
            << c.path;
    }
}

TEST_F(VornApiContacts, CreateFriendRequestSendsAStampedRequest) {
    // Sending a request succeeds with 202, and the boolean result says whether it still waits for
    // a decision.
    server.json("POST", "/v1/friend-requests", 202, R"({"pending":true})");
    EXPECT_TRUE(waitTask(client.createFriendRequest(QString(), QStringLiteral("0xb"))));
    EXPECT_EQ(last().header("Content-Type"), "application/json");
    // 1714552200123000 µs written in base 36; an empty payload travels as "{}".
    EXPECT_EQ(last().body, R"({"request_id":"friend-gvraenizco","target_account_id":"0xb",)"
                           R"("contact_code_version":0,"encrypted_payload":"e30",)"
                           R"("ttl_seconds":86400})");

    // UTF-8, the URL-safe alphabet and no padding.
    clock.advanceMs(1);
    // One millisecond adds 1000 µs to the stamp, so the id moves from "...izco" to "...j04g", 1000
    // apart in base 36. The payload has 15 bytes, as 甲 takes three, and gives 20 characters; its
    // two hyphens would be plus signs in standard base64.
    waitTask(client.createFriendRequest(QStringLiteral(R"({"k":"~~~?甲"})"), "0xb"));
    EXPECT_EQ(last().body, R"({"request_id":"friend-gvraenj04g","target_account_id":"0xb",)"
                           R"("contact_code_version":0,"encrypted_payload":"eyJrIjoifn5-P-eUsiJ9",)"
                           R"("ttl_seconds":86400})");

    // The result is true when "pending" or "queued" is the JSON value true. The string "true" and
    // the number 1 do not count, and a list or an empty body means false, not an error.
    const std::pair<const char*, bool> answers[] = {
        {R"({"pending":true})", true},
        {R"({"pending":false,"queued":true})", true},
        {R"({"queued":true})", true},
        {R"({"accepted":true})", false},
        {R"({"pending":"true"})", false},
        {R"({"pending":false,"queued":1})", false},
        {"[true]", false},
        {"", false},
    };
    for (const auto& [answer, pending] : answers) {
        server.json("POST", "/v1/friend-requests", 202, answer);
        EXPECT_EQ(waitTask(client.createFriendRequest({}, "0xb")), pending) << answer;
    }
    // The body is fine, but creating a request must be answered with 202, so 200 is reported as a
    // failure.
    server.json("POST", "/v1/friend-requests", 200, R"({"pending":true})");
    EXPECT_EQ(apiFailure(client.createFriendRequest({}, "0xb")), "节点返回 200");
    // An error message from the node takes the place of the status text.
    server.json("POST", "/v1/friend-requests", 404, R"({"error":{"message":"目标账号不存在"}})");
    EXPECT_EQ(apiFailure(client.createFriendRequest({}, "0xb")), "目标账号不存在");
}

TEST_F(VornApiContacts, FriendRequestsAreListedAndResolved) {
    // The null entry is skipped, leaving one request that is compared by its id and sender.
    server.json("GET", "/v1/friend-requests", 200,
                R"({"requests":[{"request_id":"friend-1","sender_account_id":"0xa",)"
                R"("status":"pending","expires_at":"2024-05-02T00:00:00Z"},null]})");
    EXPECT_EQ(waitTask(client.friendRequests()),
              QList<FriendRequestSummary>({{"friend-1", "0xa"}}));

    // A decision needs no answer body, so an empty one is accepted. The slash in the id is
    // encoded.
    server.json("POST", "/v1/friend-requests/friend-1%2Fx/decision", 200, "");
    waitTask(client.resolveFriendRequest(QStringLiteral("friend-1/x"), QStringLiteral("reject")));
    EXPECT_EQ(last().body, R"({"decision":"reject"})");
    EXPECT_EQ(last().header("Content-Type"), "application/json");
}

TEST_F(VornApiContacts, CreateGroupSendsTheInitialState) {
    server.json("POST", "/v1/groups", 201, kGroup);
    // Blanks and the line break around the name are removed before sending. Updating a group does
    // not do this, as the " n " further down shows.
    const ChatGroup group =
        waitTask(client.createGroup(QStringLiteral("  读书会 \n"), {QStringLiteral("0xb"), "0xc"}));
    EXPECT_EQ(group.groupId(), "g1");
    EXPECT_EQ(group.role(), "owner");
    // The group id is the clock in microseconds, here in decimal, unlike the base 36 of friend
    // requests. The remaining settings are not arguments: the client sends them as the fixed
    // starting state of a group.
    EXPECT_EQ(last().body, QStringLiteral(R"({"group_id":"group_1714552200123000","name":"读书会",)"
                                          R"("join_policy":"invite_only","search_visibility":)"
                                          R"("hidden","current_epoch":1,"latest_commit_hash":")")
                                   .toUtf8() +
                               QByteArray(43, 'A') + R"(","member_account_ids":["0xb","0xc"]})");

    server.json("GET", "/v1/groups", 200,
                R"({"groups":[{"group_id":"g1"},{"group_id":"g2","join_policy":"open"},1]})");
    const QList<ChatGroup> groups = waitTask(client.groups());
    ASSERT_EQ(groups.size(), 2);
    // A group without a name gets this default, and the number in the list is skipped.
    EXPECT_EQ(groups[0].name(), "未命名群聊");
    EXPECT_EQ(groups[1].joinPolicy(), "open");
}

TEST_F(VornApiContacts, ManageAndUpdateSendOnlyWhatIsGiven) {
    server.json("POST", "/v1/groups/g1/members/manage", 200, kGroup);
    waitTask(client.manageGroupMember("g1", "mute_member", "0xb", 30));
    EXPECT_EQ(last().body,
              R"({"action":"mute_member","target_account_id":"0xb","mute_minutes":30})");
    // Without minutes the key is left out altogether, not sent as null or 0.
    waitTask(client.manageGroupMember("g1", "unmute_member", "0xb"));
    EXPECT_EQ(last().body, R"({"action":"unmute_member","target_account_id":"0xb"})");

    server.json("PATCH", "/v1/groups/g1", 200, kGroup);
    // The returned name comes from the answer, as the request did not contain one.
    EXPECT_EQ(
        waitTask(client.updateGroup("g1", {.searchVisibility = QStringLiteral("visible")})).name(),
        "读书会");
    EXPECT_EQ(last().method, "PATCH");
    EXPECT_EQ(last().body, R"({"search_visibility":"visible"})");

    // Designated initialisers must follow the order of the struct's fields, while the body has an
    // order of its own. The empty announcement is sent because it was set; an unset field would be
    // missing from the body.
    waitTask(client.updateGroup("g1", {.announcement = QStringLiteral(""),
                                       .description = QStringLiteral("d"),
                                       .joinPolicy = QStringLiteral("approval"),
                                       .name = QStringLiteral(" n "),
                                       .searchVisibility = QStringLiteral("hidden"),
                                       .username = QStringLiteral("u")}));
    EXPECT_EQ(last().body, R"({"name":" n ","username":"u","description":"d","announcement":"",)"
                           R"("join_policy":"approval","search_visibility":"hidden"})");
}

TEST_F(VornApiContacts, GroupIdsAreEncodedExceptInTheMemberList) {
    // The member list keeps the slash of an id as a path separator and encodes just the space. The
    // manage and update routes below turn the same slash into %2F.
    server.json("GET", "/v1/groups/team/a%20b/members", 200,
                R"({"members":[{"account_id":"0xa","avatar_url":"/av/a.png","role":"admin",)"
                R"("muted_until":"2099-01-01T00:00:00Z"},"0xb"]})");
    const QList<ChatGroupMember> members =
        waitTask(client.groupMembers(QStringLiteral("team/a b")));
    ASSERT_EQ(members.size(), 1);
    EXPECT_EQ(members[0].avatarUrl(), server.baseUrl() + "/av/a.png");
    EXPECT_EQ(members[0].role(), "admin");
    // The mute ends in 2099, still ahead, so the member counts as muted.
    EXPECT_TRUE(members[0].isMuted());

    server.json("POST", "/v1/groups/team%2Fa%20b/members/manage", 200, kGroup);
    waitTask(client.manageGroupMember(QStringLiteral("team/a b"), "add_member", "0xc"));
    server.json("PATCH", "/v1/groups/team%2Fa%20b", 200, kGroup);
    waitTask(client.updateGroup(QStringLiteral("team/a b"), {.name = QStringLiteral("n")}));

    // A dot segment would take the request out of the group's own path.
    const auto sent = server.requests().size();
    // Since this route keeps slashes, a dot segment can hide anywhere in the id, as in "a/./b",
    // and each part has to be checked.
    for (const char* id : {".", "..", "a/..", "../../v1/account", "a/./b"}) {
        EXPECT_THROW(waitTask(client.groupMembers(QString::fromUtf8(id))), FormatError) << id;
    }
    // Here a slash would be encoded, so an id can act as a dot segment only when it is "." or ".."
    // as a whole.
    for (const char* id : {".", ".."}) {
        EXPECT_THROW(waitTask(client.manageGroupMember(QString::fromUtf8(id), "leave_group", "0x")),
                     FormatError)
            << id;
        EXPECT_THROW(waitTask(client.updateGroup(QString::fromUtf8(id), {})), FormatError) << id;
    }
    // Neither loop may have sent a request: the ids are refused before the network is used.
    EXPECT_EQ(server.requests().size(), sent);
}
