/*
 * Checks the node's groups: who may create, read and change one, and what happens to it when its
 * owner leaves. The owner creates a group with `create`, members act on each other through
 * `manage`, and `roles` reads the outcome back as a map from account to role. The owner,
 * administrators and plain members have falling rights, and much of the code walks through what
 * each of them is refused. The steps of a test build on one another, because a refusal often
 * depends on the role that an earlier step gave.
 */
#include "support/devnode_accounts.hpp"
#include "support/devnode_fixture.hpp"

#include <nlohmann/json.hpp>

namespace tav::test {
namespace {

using nlohmann::json;

// An owner with three contacts; the group id holds a "/" as some clients' ids do.
class DevnodeGroupsTest : public DevnodeTest {
protected:
    void SetUp() override {
        DevnodeTest::SetUp();
        ASSERT_FALSE(HasFatalFailure());
        owner = registerAccount(http());
        ann = registerAccount(http());
        ben = registerAccount(http());
        cat = registerAccount(http());
        // Only the owner gets contacts. Ann, Ben and Cat remain strangers to each other, which a
        // later test uses to have Ann refused when she adds Cat.
        for (const auto* member : {&ann, &ben, &cat}) {
            makeContacts(http(), owner, *member);
        }
    }

    // The owner isn't named in the member list and joins as creator, so an empty list makes a
    // group of one. The spaces around the name are there to be trimmed by the node.
    HttpReply create(const std::string& groupId, std::vector<std::string> members) const {
        return http().post("/v1/groups",
                           {{"group_id", groupId},
                            {"name", "  周末徒步  "},
                            {"join_policy", "invite_only"},
                            {"search_visibility", "hidden"},
                            {"current_epoch", 1},
                            {"latest_commit_hash", std::string(43, 'A')},
                            {"member_account_ids", members}},
                           owner.sessionToken);
    }
    // Turns the slash into an escape so that the id stays a single path segment: "group_1/a"
    // becomes "group_1%2Fa".
    static QString escaped(const std::string& groupId) {
        return QString::fromUtf8(QUrl::toPercentEncoding(QString::fromStdString(groupId)));
    }
    HttpReply manage(const RegisteredAccount& actor, const std::string& groupId,
                     const std::string& action, const RegisteredAccount& target,
                     std::optional<int> minutes = {}) const {
        json body{{"action", action}, {"target_account_id", target.account.address}};
        // The field is sent only when a value was given, so a mute of 0 minutes reaches the node
        // as 0 and isn't mistaken for a missing one.
        if (minutes) {
            body["mute_minutes"] = *minutes;
        }
        return http().post("/v1/groups/" + escaped(groupId) + "/members/manage", body,
                           actor.sessionToken);
    }
    // account id → role, as the member list of `viewer` shows it (the path keeps the "/").
    std::map<std::string, std::string> roles(const std::string& groupId,
                                             const RegisteredAccount& viewer) const {
        const auto reply = http().get(QString::fromStdString("/v1/groups/" + groupId + "/members"),
                                      viewer.sessionToken);
        EXPECT_EQ(reply.status, 200) << reply.body.toStdString();
        std::map<std::string, std::string> result;
        // A copy, because the list is part of a temporary that may be gone before the first pass
        // of the loop.
        for (const auto& member : json(reply.json()["members"])) {
            result[member["account_id"]] = member["role"];
        }
        return result;
    }

    RegisteredAccount owner, ann, ben, cat;
};

TEST_F(DevnodeGroupsTest, CreatorOwnsTheGroupAndMembersSeeIt) {
    const std::string id = "group_1/a";
    const auto created = create(id, {ann.account.address, ben.account.address});
    ASSERT_EQ(created.status, 201) << created.body.toStdString();
    const json group = created.json()["group"];
    EXPECT_EQ(group["group_id"], id);
    // The name was sent with two spaces on either side and is stored without them.
    EXPECT_EQ(group["name"], "周末徒步");
    EXPECT_EQ(group["role"], "owner");
    EXPECT_EQ(group["join_policy"], "invite_only");

    const auto listed = http().get("/v1/groups", ann.sessionToken);
    ASSERT_EQ(listed.json()["groups"].size(), 1u);
    // The role in a group is that of whoever asks: the owner's reply above says "owner" for the
    // same group.
    EXPECT_EQ(listed.json()["groups"][0]["role"], "member");
    EXPECT_TRUE(http().get("/v1/groups", cat.sessionToken).json()["groups"].empty());

    const std::map<std::string, std::string> expected{{owner.account.address, "owner"},
                                                      {ann.account.address, "member"},
                                                      {ben.account.address, "member"}};
    EXPECT_EQ(roles(id, ann), expected);
    // The escaped form of the id reaches the same group.
    const auto escapedList = http().get("/v1/groups/" + escaped(id) + "/members", ann.sessionToken);
    ASSERT_EQ(escapedList.status, 200);
    EXPECT_EQ(escapedList.json()["members"][0]["status"], "active");
    EXPECT_TRUE(escapedList.json()["members"][0]["muted_until"].is_null());

    // Cat is a contact of the owner but not in the group, and contact alone gives no view of the
    // members.
    EXPECT_EQ(http().get("/v1/groups/" + escaped(id) + "/members", cat.sessionToken).status, 403);
    // The id is taken, and the different member list makes no difference to that.
    EXPECT_EQ(create(id, {}).status, 409);
    // Only contacts can be put into a group.
    RegisteredAccount stranger = registerAccount(http());
    EXPECT_EQ(create("group_2", {stranger.account.address}).status, 403);

    // Profiles list the groups two accounts share.
    const auto profile =
        http().get(QString::fromStdString("/v1/contacts/" + ann.account.address + "/profile"),
                   owner.sessionToken);
    const json mutual = profile.json()["profile"]["mutual_groups"];
    ASSERT_EQ(mutual.size(), 1u);
    EXPECT_EQ(mutual[0]["group_id"], id);
    // The three are the owner, Ann and Ben, so the creator is counted too.
    EXPECT_EQ(mutual[0]["member_count"], 3);
}

TEST_F(DevnodeGroupsTest, MemberActionsFollowTheRoles) {
    const std::string id = "group_roles";
    ASSERT_EQ(create(id, {ann.account.address, ben.account.address}).status, 201);

    // A plain member manages nobody.
    auto refused = manage(ben, id, "remove_member", ann);
    EXPECT_EQ(refused.status, 403);
    EXPECT_EQ(refused.errorMessage(), "只有群主或管理员可以管理成员");

    ASSERT_EQ(manage(owner, id, "promote_admin", ann).status, 200);
    const auto muted = manage(ann, id, "mute_member", ben, 60);
    ASSERT_EQ(muted.status, 200) << muted.body.toStdString();
    // The group in the reply is seen from the actor's side, hence Ann's new role and not Ben's.
    EXPECT_EQ(muted.json()["group"]["role"], "admin");
    const auto members = http().get("/v1/groups/" + escaped(id) + "/members", ann.sessionToken);
    for (const auto& member : json(members.json()["members"])) {
        // Compares two truth values, so it fails both when Ben has no end of his mute and when
        // someone else has one.
        EXPECT_EQ(member["muted_until"].is_string(), member["account_id"] == ben.account.address);
    }

    struct Refused {
        const RegisteredAccount* actor;
        const char* action;
        const RegisteredAccount* target;
        int status;
    };
    // The table relies on the state reached so far: Ann is an administrator, Ben a plain member
    // and Cat outside. A forbidden action gives 403, one that doesn't fit the target's present
    // role 409, and an unknown one 400. None of them may change anything, since the steps below
    // start from the same state.
    for (const auto& [actor, action, target, status] : std::vector<Refused>{
             {&ann, "remove_member", &owner, 403}, // nobody manages the owner
             {&ann, "promote_admin", &ben, 403},   // only the owner promotes
             {&ann, "add_member", &cat, 403},      // cat is no contact of ann
             {&owner, "add_member", &ann, 409},    // already a member
             {&owner, "demote_admin", &ben, 409},  // ben is no admin
             {&owner, "dance", &ben, 400},
         }) {
        EXPECT_EQ(manage(*actor, id, action, *target).status, status) << action;
    }
    // Zero is refused as a length, not taken as a request to lift the mute.
    EXPECT_EQ(manage(ann, id, "mute_member", ben, 0).status, 400);
    ASSERT_EQ(manage(owner, id, "promote_admin", ben).status, 200);
    EXPECT_EQ(manage(ann, id, "remove_member", ben).status, 403); // admins are the owner's
    // Taking the role away again is what allows the next line: Ann could not remove Ben as an
    // administrator and can remove him as a member.
    ASSERT_EQ(manage(owner, id, "demote_admin", ben).status, 200);
    ASSERT_EQ(manage(ann, id, "remove_member", ben).status, 200);
    // The owner can add Cat, whom Ann could not, because the two are contacts.
    ASSERT_EQ(manage(owner, id, "add_member", cat).status, 200);

    const std::map<std::string, std::string> expected{{owner.account.address, "owner"},
                                                      {ann.account.address, "admin"},
                                                      {cat.account.address, "member"}};
    EXPECT_EQ(roles(id, owner), expected);
}

TEST_F(DevnodeGroupsTest, SettingsAreChangedByTheRightRole) {
    const std::string id = "group_3/x";
    ASSERT_EQ(create(id, {ann.account.address, ben.account.address}).status, 201);
    ASSERT_EQ(manage(owner, id, "promote_admin", ann).status, 200);
    const QString path = "/v1/groups/" + escaped(id);

    struct Change {
        const RegisteredAccount* actor;
        json body;
        int status;
    };
    // The rows run in order against one group, so the accepted ones add up. An administrator may
    // change announcement and name, while join policy and username are left to the owner. The
    // owner's last three rows fail on their values: an unknown policy, a username of three
    // letters, and a name that is empty once trimmed.
    for (const auto& [actor, body, status] : std::vector<Change>{
             {&ben, {{"announcement", "明早八点集合"}}, 403},
             {&ann, {{"announcement", "明早八点集合"}, {"name", "徒步群"}}, 200},
             {&ann, {{"join_policy", "open"}}, 403},
             {&ann, {{"username", "hiking"}}, 403},
             {&owner, {{"username", "hiking_club"}, {"search_visibility", "visible"}}, 200},
             {&owner, {{"join_policy", "everyone"}}, 400},
             {&owner, {{"username", "abc"}}, 400},
             {&owner, {{"name", "   "}}, 400},
         }) {
        EXPECT_EQ(http().patch(path, body, actor->sessionToken).status, status) << body.dump();
    }
    // A patch without fields changes nothing and returns the group, which makes it a way to read
    // the settings after the table.
    const auto group = http().patch(path, json::object(), owner.sessionToken).json()["group"];
    EXPECT_EQ(group["name"], "徒步群");
    EXPECT_EQ(group["announcement"], "明早八点集合");
    EXPECT_EQ(group["username"], "hiking_club");
    EXPECT_EQ(group["search_visibility"], "visible");
    // Still the value from creation, so neither Ann's forbidden change nor the owner's invalid one
    // left a trace.
    EXPECT_EQ(group["join_policy"], "invite_only");
}

TEST_F(DevnodeGroupsTest, OwnerWhoLeavesHandsTheGroupOn) {
    // To the admin when there is one, although others joined earlier.
    ASSERT_EQ(create("group_admin", {ann.account.address, ben.account.address}).status, 201);
    ASSERT_EQ(manage(owner, "group_admin", "promote_admin", ben).status, 200);
    // Leaving is an action on oneself, so actor and target are the same account; with another
    // target it is refused with 400, as shown below.
    ASSERT_EQ(manage(owner, "group_admin", "leave_group", owner).status, 200);
    // The extra parentheses keep the preprocessor from splitting the braces at their commas into
    // further macro arguments.
    EXPECT_EQ(roles("group_admin", ann),
              (std::map<std::string, std::string>{{ann.account.address, "member"},
                                                  {ben.account.address, "owner"}}));
    // The former owner is now an outsider to a group that still exists, hence 403.
    EXPECT_EQ(http().get("/v1/groups/group_admin/members", owner.sessionToken).status, 403);

    // Otherwise to the member who joined first.
    ASSERT_EQ(create("group_plain", {ann.account.address}).status, 201);
    // Puts clear time between the joining of Ann and that of Cat. Without it both could carry the
    // same time, and who joined first would be left open.
    advanceNodeClock(http(), 5);
    ASSERT_EQ(manage(owner, "group_plain", "add_member", cat).status, 200);
    EXPECT_EQ(manage(owner, "group_plain", "leave_group", ann).status, 400);
    ASSERT_EQ(manage(owner, "group_plain", "leave_group", owner).status, 200);
    EXPECT_EQ(roles("group_plain", cat),
              (std::map<std::string, std::string>{{ann.account.address, "owner"},
                                                  {cat.account.address, "member"}}));

    // The last one out takes the group along.
    ASSERT_EQ(create("group_alone", {}).status, 201);
    ASSERT_EQ(manage(owner, "group_alone", "leave_group", owner).status, 200);
    // Here the answer is 404 and not 403, which shows that the group itself is gone and not just
    // the membership.
    EXPECT_EQ(http().get("/v1/groups/group_alone/members", owner.sessionToken).status, 404);
}

} // namespace
} // namespace tav::test
