// Random faults of the admin interface: what each kind does to a request, the rate, the seed,
// and that clearing stops them.

#include "support/devnode_accounts.hpp"
#include "support/devnode_fixture.hpp"

#include <nlohmann/json.hpp>

namespace tav::test {
namespace {

using nlohmann::json;

// Starts random faults through the admin interface and reads back a run of answers. A new start
// replaces the kinds of the one before, so a test can switch kinds without clearing in between.
class DevnodeRandomFaults : public DevnodeTest {
protected:
    void startFaults(json kinds, double rate, int seed = 7, int delayMs = 600) {
        // The prefix keeps the faults to /v1/ paths, so the admin requests that change, count or
        // clear them still get through.
        const auto reply = http().post("/admin/faults/random", {{"rate", rate},
                                                                {"kinds", std::move(kinds)},
                                                                {"seed", seed},
                                                                {"path_prefix", "/v1/"},
                                                                {"delay_ms", delayMs}});
        ASSERT_EQ(reply.status, 200) << reply.body.toStdString();
    }
    // The status of each of `n` node descriptions in turn.
    std::vector<int> statuses(int n) {
        // Requests go out one after another, so entry i answers request i and two runs can be
        // compared entry by entry.
        std::vector<int> result;
        for (int i = 0; i < n; ++i) {
            result.push_back(http().get("/v1/node").status);
        }
        return result;
    }
};

TEST_F(DevnodeRandomFaults, EachKindSpoilsTheAnswerItsOwnWay) {
    startFaults({"server_error"}, 1);
    // The status may be anything from 500 to 504, so several answers are sampled, while the
    // message must stay the same.
    for (int i = 0; i < 6; ++i) {
        const auto reply = http().get("/v1/node");
        EXPECT_GE(reply.status, 500);
        EXPECT_LE(reply.status, 504);
        EXPECT_EQ(reply.errorMessage(), "服务暂时不可用");
    }

    startFaults({"html"}, 1);
    for (int i = 0; i < 6; ++i) {
        const auto reply = http().get("/v1/node");
        // A page may come with 200 as well as 502, so a client cannot tell it from a real answer
        // by the status alone.
        EXPECT_TRUE(reply.status == 200 || reply.status == 502) << reply.status;
        EXPECT_TRUE(reply.contentType.startsWith("text/html"));
        EXPECT_TRUE(reply.body.startsWith("<!DOCTYPE html>"));
    }

    startFaults({"malformed_json"}, 1);
    for (int i = 0; i < 6; ++i) {
        const auto reply = http().get("/v1/node");
        EXPECT_EQ(reply.status, 200);
        EXPECT_TRUE(reply.contentType.startsWith("application/json"));
        // Status and content type both look right here; the fault shows only when the body is
        // parsed and comes back as a discarded value.
        EXPECT_TRUE(reply.json().is_discarded()) << reply.body.toStdString();
    }

    startFaults({"delay"}, 1, 7, 500);
    const auto delayed = http().get("/v1/node");
    EXPECT_EQ(delayed.status, 200);
    EXPECT_GE(delayed.elapsedMs, 500);
    EXPECT_TRUE(delayed.json().is_object());

    const auto counts = http().get("/admin/faults").json();
    // 6 server errors, 6 pages, 6 broken bodies and 1 delay make 19, so the total carries on
    // across restarts. Reading it is an admin request outside /v1/ and adds nothing.
    EXPECT_EQ(counts["taken"], 19);
    EXPECT_EQ(counts["random"]["delay"], 1);
}

TEST_F(DevnodeRandomFaults, AnExpiredSessionStaysExpiredUntilTheDeviceRegistersAgain) {
    const TestAccount account = TestAccount::create();
    const RegisteredAccount first = registerAccount(http(), account);
    ASSERT_EQ(http().get("/v1/account", first.sessionToken).status, 200);

    startFaults({"expired_session"}, 1);
    // At rate 1 both requests meet the fault anyway; that the session itself is gone shows only
    // after the faults are cleared below.
    for (int i = 0; i < 2; ++i) {
        const auto refused = http().get("/v1/account", first.sessionToken);
        EXPECT_EQ(refused.status, 401);
        EXPECT_EQ(refused.errorMessage(), "会话无效或已过期");
    }
    // Requests without a session are served as they are.
    EXPECT_EQ(http().get("/v1/node").status, 200);

    ASSERT_EQ(http().del("/admin/faults").status, 200);
    // Clearing stops new faults but does not bring back a session that one has already expired.
    // Registering the same account again is what restores access.
    EXPECT_EQ(http().get("/v1/account", first.sessionToken).status, 401);
    const RegisteredAccount again = registerAccount(http(), account);
    EXPECT_EQ(http().get("/v1/account", again.sessionToken).status, 200);
}

TEST_F(DevnodeRandomFaults, TheRateAndTheSeedDecideWhichRequestsMeetAFault) {
    startFaults({"server_error", "html"}, 0.5, 11);
    const std::vector<int> first = statuses(40);
    // Starting again with seed 11 rewinds the draws. Otherwise the second run would carry on where
    // the first stopped and need not match it.
    startFaults({"server_error", "html"}, 0.5, 11);
    EXPECT_EQ(statuses(40), first) << "the same seed draws the same faults";
    // An html fault can answer 200 and is then not counted, so the count may lie below the 20
    // faults expected of 40 requests.
    const auto spoiled = std::count_if(first.begin(), first.end(), [](int s) { return s != 200; });
    // Among 40 requests at one half, anything outside this band means the rate is ignored.
    EXPECT_GT(spoiled, 8);
    EXPECT_LT(spoiled, 32);

    startFaults({"server_error"}, 0);
    for (const int status : statuses(10)) {
        EXPECT_EQ(status, 200);
    }

    // Only paths under the prefix; admin paths never.
    startFaults({"server_error"}, 1);
    EXPECT_EQ(http().get("/admin/faults").status, 200);
    ASSERT_EQ(http().del("/admin/faults").status, 200);
    EXPECT_EQ(statuses(5), std::vector<int>(5, 200));
}

TEST_F(DevnodeRandomFaults, AnAnswerLostAfterServingLeavesTheWorkDone) {
    const RegisteredAccount account = registerAccount(http());
    // This sets a fixed fault rather than a random one. With after_serving the node carries out
    // the request first and then swaps its answer for the 502 page.
    ASSERT_EQ(http()
                  .post("/admin/faults", {{"path_prefix", "/v1/account/display-name"},
                                          {"status", 502},
                                          {"body", "<html>Bad Gateway</html>"},
                                          {"content_type", "text/html"},
                                          {"after_serving", true}})
                  .status,
              200);
    const auto lost =
        http().put("/v1/account/display-name", {{"display_name", "新名字"}}, account.sessionToken);
    EXPECT_EQ(lost.status, 502);
    EXPECT_EQ(lost.body, "<html>Bad Gateway</html>");
    // The fault's prefix is longer than /v1/account, so this read is not hit and shows what the
    // node really stored.
    const auto profile = http().get("/v1/account", account.sessionToken).json();
    EXPECT_EQ(profile["account"]["display_name"], "新名字");
}

TEST_F(DevnodeRandomFaults, BadSettingsAreRefused) {
    // In turn: no rate, a rate above 1, a rate as text, no kinds, an unknown kind, a delay without
    // its length, a negative seed, and a prefix without its leading slash.
    for (const json& bad :
         {json{{"kinds", {"html"}}}, json{{"rate", 1.5}, {"kinds", {"html"}}},
          json{{"rate", "0.5"}, {"kinds", {"html"}}}, json{{"rate", 0.5}, {"kinds", json::array()}},
          json{{"rate", 0.5}, {"kinds", {"meteor"}}}, json{{"rate", 0.5}, {"kinds", {"delay"}}},
          json{{"rate", 0.5}, {"kinds", {"html"}}, {"seed", -1}},
          json{{"rate", 0.5}, {"kinds", {"html"}}, {"path_prefix", "v1"}}}) {
        const auto reply = http().post("/admin/faults/random", bad);
        EXPECT_EQ(reply.status, 400) << bad.dump();
        EXPECT_FALSE(reply.errorMessage().empty()) << bad.dump();
    }
    EXPECT_EQ(http().get("/v1/node").status, 200);
}

} // namespace
} // namespace tav::test
