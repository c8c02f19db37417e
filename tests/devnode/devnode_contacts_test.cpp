/*
 * Checks how two accounts become contacts on the node and what one of them may then learn about
 * the other. A friend request makes contacts at once unless its target has asked to approve
 * requests; then it waits until the target decides, a request in the other direction meets it, or
 * its time runs out. The helpers each make one HTTP request for a given account, and the tests
 * compare the lists of both sides before and after. Alice and Bob start as strangers, so a contact
 * found in a test was made in that test.
 */
#include "support/devnode_accounts.hpp"
#include "support/devnode_fixture.hpp"

#include "crypto/encoding.hpp"

#include <nlohmann/json.hpp>

namespace tav::test {
namespace {

using nlohmann::json;

class DevnodeContactsTest : public DevnodeTest {
protected:
    void SetUp() override {
        DevnodeTest::SetUp();
        // Keeps the set-up from registering accounts when the base class has already failed, since
        // its fatal failure ends only its own function.
        ASSERT_FALSE(HasFatalFailure());
        alice = registerAccount(http());
        bob = registerAccount(http());
    }

    // Returns the reply unchecked, as refusals are tested through it too. The default lifetime of
    // 86400 seconds is one day; a test of expiry passes a shorter one. The id is chosen by the
    // sender and has to be new.
    HttpReply request(const RegisteredAccount& from, const RegisteredAccount& to,
                      const std::string& id, int ttl = 86400) const {
        return http().post("/v1/friend-requests",
                           {{"request_id", id},
                            {"target_account_id", to.account.address},
                            {"contact_code_version", 0},
                            {"encrypted_payload", "e30"},
                            {"ttl_seconds", ttl}},
                           from.sessionToken);
    }
    // Goes to the administrative address, without a session. Calling it before the request is
    // essential: the setting decides what happens to a request when it arrives.
    void requireApproval(const RegisteredAccount& who) const {
        ASSERT_EQ(http()
                      .post("/admin/account", {{"account_id", who.account.address},
                                               {"friend_approval_required", true}})
                      .status,
                  200);
    }
    std::vector<std::string> contactIds(const RegisteredAccount& who) const {
        const auto reply = http().get("/v1/contacts", who.sessionToken);
        EXPECT_EQ(reply.status, 200) << reply.body.toStdString();
        std::vector<std::string> ids;
        // The explicit copy keeps the list alive during the loop. Iterating over an element inside
        // the temporary returned by `json()` could leave the loop with a reference to something
        // already destroyed.
        for (const auto& contact : json(reply.json()["contacts"])) {
            ids.push_back(contact["account_id"]);
        }
        return ids;
    }
    // Lists what waits for this account to decide. A sender doesn't find the own request here,
    // which the tests use to check both directions.
    json incoming(const RegisteredAccount& who) const {
        const auto reply = http().get("/v1/friend-requests", who.sessionToken);
        EXPECT_EQ(reply.status, 200) << reply.body.toStdString();
        return reply.json()["requests"];
    }
    HttpReply decide(const RegisteredAccount& who, const std::string& id,
                     const char* decision) const {
        return http().post(QString::fromStdString("/v1/friend-requests/" + id + "/decision"),
                           {{"decision", decision}}, who.sessionToken);
    }

    RegisteredAccount alice, bob;
};

TEST_F(DevnodeContactsTest, RequestWithoutApprovalMakesContactsAtOnce) {
    const auto reply = request(alice, bob, "friend-1");
    ASSERT_EQ(reply.status, 202) << reply.body.toStdString();
    // The status is 202 whether or not the request has to wait; the pending flag is what tells the
    // two cases apart.
    EXPECT_EQ(reply.json()["pending"], false);
    // Comparing the whole list also rules out duplicates and unexpected contacts. Both sides are
    // checked because contact is mutual although only Alice asked.
    EXPECT_EQ(contactIds(alice), std::vector<std::string>{bob.account.address});
    EXPECT_EQ(contactIds(bob), std::vector<std::string>{alice.account.address});
    EXPECT_TRUE(incoming(bob).empty());

    // Bob has just been seen by the node, so he is online with a time of last activity.
    const json contact = http().get("/v1/contacts", alice.sessionToken).json()["contacts"][0];
    EXPECT_EQ(contact["online"], true);
    EXPECT_TRUE(contact["last_active_at"].is_string());
    EXPECT_TRUE(contact["display_name"].is_string());

    // Asking again changes nothing.
    EXPECT_EQ(request(alice, bob, "friend-2").json()["pending"], false);
    EXPECT_EQ(contactIds(alice).size(), 1u);
}

TEST_F(DevnodeContactsTest, RequestToAnAccountThatApprovesWaitsForTheDecision) {
    requireApproval(bob);
    auto reply = request(alice, bob, "friend-a");
    ASSERT_EQ(reply.status, 202) << reply.body.toStdString();
    EXPECT_EQ(reply.json()["pending"], true);
    // While the request waits, not even the sender sees a contact.
    EXPECT_TRUE(contactIds(alice).empty());

    json requests = incoming(bob);
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0]["request_id"], "friend-a");
    EXPECT_EQ(requests[0]["sender_account_id"], alice.account.address);
    EXPECT_TRUE(incoming(alice).empty());

    // Only the addressee decides; a rejection drops the request without making contacts.
    EXPECT_EQ(decide(alice, "friend-a", "accept").status, 404);
    // An unknown decision is refused without using up the request, as the rejection on the next
    // line still finds it.
    EXPECT_EQ(decide(bob, "friend-a", "maybe").status, 400);
    ASSERT_EQ(decide(bob, "friend-a", "reject").status, 200);
    EXPECT_TRUE(incoming(bob).empty());
    EXPECT_TRUE(contactIds(bob).empty());
    // A decision is final: after the rejection, the same id can't be accepted any more.
    EXPECT_EQ(decide(bob, "friend-a", "accept").status, 404);

    // A rejection doesn't bar the sender from asking again, here under a new id.
    ASSERT_EQ(request(alice, bob, "friend-b").json()["pending"], true);
    ASSERT_EQ(decide(bob, "friend-b", "accept").status, 200);
    EXPECT_EQ(contactIds(bob), std::vector<std::string>{alice.account.address});
    EXPECT_EQ(contactIds(alice), std::vector<std::string>{bob.account.address});
    EXPECT_TRUE(incoming(bob).empty());
}

TEST_F(DevnodeContactsTest, UndecidedRequestsLapseWithTheirTimeToLive) {
    requireApproval(bob);
    // The lifetime of 120 seconds is one less than the clock step below, so the request is alive
    // at the first look and has lapsed at the second.
    ASSERT_EQ(request(alice, bob, "friend-short", 120).json()["pending"], true);
    ASSERT_EQ(incoming(bob).size(), 1u);
    advanceNodeClock(http(), 121);
    EXPECT_TRUE(incoming(bob).empty());
    const auto late = decide(bob, "friend-short", "accept");
    EXPECT_EQ(late.status, 404);
    // The message covers a request that is absent and one that has expired, so a late decision
    // reads the same as a mistaken one.
    EXPECT_EQ(late.errorMessage(), "好友申请不存在或已过期");
    EXPECT_TRUE(contactIds(bob).empty());
}

TEST_F(DevnodeContactsTest, CrossedRequestsAgree) {
    requireApproval(alice);
    requireApproval(bob);
    ASSERT_EQ(request(alice, bob, "friend-x").json()["pending"], true);
    // Both accounts demand approval, yet this request isn't left pending: Alice has asked already,
    // so Bob's asking counts as his consent. It also settles her request, which is why his list is
    // empty afterwards.
    EXPECT_EQ(request(bob, alice, "friend-y").json()["pending"], false);
    EXPECT_EQ(contactIds(alice), std::vector<std::string>{bob.account.address});
    EXPECT_TRUE(incoming(bob).empty());
}

TEST_F(DevnodeContactsTest, RequestsThatCannotBeMadeAreRefused) {
    RegisteredAccount carol = registerAccount(http());
    // With approval required, the request that follows stays undecided and its id remains taken
    // for the last row of the table.
    requireApproval(carol);
    ASSERT_EQ(request(alice, carol, "friend-taken").status, 202);

    // A valid account that was never registered with the node. It serves only as a target, so it
    // needs no session.
    RegisteredAccount nobody{TestAccount::create(), "tav-x", {}};
    struct Refused {
        const RegisteredAccount* from;
        const RegisteredAccount* to;
        const char* id;
        int status;
        const char* message;
    };
    // The last row repeats an id that Alice used, but Bob sends it: ids must be unique across
    // senders, not just within one. The texts are compared as well, because they are what the user
    // gets to read.
    for (const auto& [from, to, id, status, message] : std::vector<Refused>{
             {&alice, &alice, "friend-self", 400, "不能添加自己为好友"},
             {&alice, &nobody, "friend-ghost", 404, "目标账户不存在"},
             {&bob, &carol, "friend-taken", 409, "好友申请编号重复"},
         }) {
        const auto reply = request(*from, *to, id);
        EXPECT_EQ(reply.status, status) << id;
        EXPECT_EQ(reply.errorMessage(), message) << id;
    }
}

TEST_F(DevnodeContactsTest, IdentityGivesTheKeyAndDevicesToContactsOnly) {
    RegisteredAccount stranger = registerAccount(http());
    const QString path =
        QString::fromStdString("/v1/contacts/" + bob.account.address + "/identity");
    // Asked before the two are contacts. The same path and session succeed further down, so the
    // contact alone makes the difference.
    auto refused = http().get(path, alice.sessionToken);
    EXPECT_EQ(refused.status, 403);

    // Registers the same account again under another platform. The result isn't needed, since the
    // id of the new device can be derived from the account when the list is compared.
    registerAccount(http(), bob.account, "linux"); // a second device
    makeContacts(http(), alice, bob);
    const auto reply = http().get(path, alice.sessionToken);
    ASSERT_EQ(reply.status, 200) << reply.body.toStdString();
    const json identity = reply.json();
    const auto key = crypto::base64DecodeLenient(
        QString::fromStdString(identity["root_public_key"].get<std::string>()));
    // Fatal, as the next line reads the value, which must not be done on an empty optional.
    ASSERT_TRUE(key.has_value());
    EXPECT_EQ(*key, bob.account.publicKey);
    // Base64 text with padding has a length divisible by four: 32 bytes, for example, take 44
    // characters with it and 43 without. Decoding alone might not notice the difference.
    EXPECT_EQ(identity["root_public_key"].get<std::string>().size() % 4, 0u); // padded
    // An array comparison includes the order: the device registered first comes first.
    EXPECT_EQ(identity["device_ids"], json::array({bob.deviceId, bob.account.deviceId("linux")}));

    // Alice's new contact with Bob opens nothing to others.
    EXPECT_EQ(http().get(path, stranger.sessionToken).status, 403);
    // A fresh address that the node has never seen gives 404, whereas an existing account that is
    // no contact gives 403.
    EXPECT_EQ(http()
                  .get(QString::fromStdString("/v1/contacts/" + TestAccount::create().address +
                                              "/identity"),
                       alice.sessionToken)
                  .status,
              404);

    const auto profile =
        http().get(QString::fromStdString("/v1/contacts/" + bob.account.address + "/profile"),
                   alice.sessionToken);
    ASSERT_EQ(profile.status, 200);
    EXPECT_EQ(profile.json()["profile"]["account_id"], bob.account.address);
    // The list has to be an array even though these two share no group.
    EXPECT_TRUE(profile.json()["profile"]["mutual_groups"].is_array());
}

} // namespace
} // namespace tav::test
