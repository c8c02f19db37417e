// The node client's account endpoints against a real development node.

#include "core/errors.hpp"
#include "data/vorn_api.hpp"
#include "data/wallet_identity.hpp"
#include "support/async_test.hpp"
#include "support/devnode_fixture.hpp"
#include "support/http_test_client.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

using namespace tav;
using test::waitTask;

namespace {

// The helpers cover the two steps that repeat across these tests: signing in through the real
// captcha exchange, and telling the node to fail a coming request. Admin routes are reached
// through the plain HTTP client, so the client under test is not used to set up its own
// conditions.
class VornApiAccountIntegration : public test::DevnodeTest {
protected:
    // Registers `identity` through the client, answering the node's puzzle with its target.
    void registerThrough(VornApiClient& client, const WalletIdentity& identity) {
        // The token ties the answer to this puzzle, so a captcha is fetched for each registration.
        // That lets a test run the helper twice with one identity.
        const RegistrationCaptcha captcha = waitTask(client.registrationCaptcha());
        waitTask(client.registerWallet(identity.createRegistrationProof(), captcha.token(),
                                       captcha.target()));
    }

    // ASSERT_EQ needs a void function, and on failure it returns from this helper, not from the
    // test that called it.
    void fault(const nlohmann::json& plan) {
        ASSERT_EQ(http().post("/admin/faults", plan).status, 200);
    }

    // Waits inside the try, so an error thrown by the coroutine is turned into its message. Other
    // exception types pass through and fail the test.
    QString apiFailure(QCoro::Task<UserProfile> task) {
        try {
            waitTask(std::move(task));
        } catch (const VornApiException& error) {
            return error.message();
        }
        // No expected text equals this marker, so a call that wrongly succeeds shows up in the
        // comparison.
        return QStringLiteral("<no VornApiException>");
    }
};

} // namespace

TEST_F(VornApiAccountIntegration, RegistersAndUsesEveryAccountEndpoint) {
    VornApiClient client(node().baseUrl());
    const NodeInfo info = waitTask(client.nodeInfo());
    EXPECT_FALSE(info.nodeDomain().isEmpty());

    const WalletIdentity identity = _newAccountIdentity();
    registerThrough(client, identity);
    ASSERT_TRUE(client.sessionToken().has_value());

    const UserProfile profile = waitTask(client.accountProfile());
    EXPECT_EQ(profile.accountId(), identity.vornId());
    // Blanks around the text are gone in the answer, while the account keeps the inner characters
    // as they are.
    EXPECT_EQ(waitTask(client.updateDisplayName("  新名字 ")).displayName(), "新名字");
    EXPECT_EQ(waitTask(client.updateBio(" 简介 ")).bio(), "简介");
    EXPECT_FALSE(waitTask(client.friendApprovalRequired()));

    // Changes the account behind the client's back. Approval was false just before, so reading
    // true afterwards shows that the value comes from the node.
    ASSERT_EQ(http()
                  .post("/admin/account", {{"account_id", identity.vornId().toStdString()},
                                           {"username", "alice"},
                                           {"friend_approval_required", true},
                                           {"avatar_url", "/avatars/a.png"}})
                  .status,
              200);
    EXPECT_TRUE(waitTask(client.friendApprovalRequired()));
    EXPECT_EQ(waitTask(client.accountUsername()), "alice");
    // A leading @ is accepted in a lookup, though the stored username has none.
    EXPECT_EQ(waitTask(client.resolveUsername("@alice")), identity.vornId());
    // The node stores a bare path; the client puts its base URL in front.
    EXPECT_EQ(waitTask(client.accountProfile()).avatarUrl(), node().baseUrl() + "/avatars/a.png");
    EXPECT_THROW(waitTask(client.resolveUsername("nobody")), VornApiException);

    ASSERT_EQ(
        http()
            .post("/admin/app-version",
                  {{"version", "9.9.9"}, {"release_notes", "更快"}, {"download_url", nullptr}})
            .status,
        200);
    const AppUpdateInfo update = waitTask(client.appVersion());
    EXPECT_EQ(update.version(), "9.9.9");
    // A JSON null becomes an empty optional, not an empty string.
    EXPECT_FALSE(update.downloadUrl().has_value());
}

TEST_F(VornApiAccountIntegration, SessionsAreReplacedAndExpire) {
    VornApiClient client(node().baseUrl());
    const WalletIdentity identity = _newAccountIdentity();
    registerThrough(client, identity);
    // Copied now, because the second registration replaces the token held by the client.
    const QString first = *client.sessionToken();
    registerThrough(client, identity);
    EXPECT_NE(*client.sessionToken(), first);
    EXPECT_NO_THROW(waitTask(client.accountProfile()));

    // The old token of this device no longer works.
    const auto stale = http().get("/v1/account", first.toUtf8());
    EXPECT_EQ(stale.status, 401);

    // Moves the node's clock by 31 days, 2,678,400 seconds, so the session runs out without
    // waiting.
    ASSERT_EQ(http().post("/admin/clock/advance", {{"seconds", 31 * 24 * 3600}}).status, 200);
    EXPECT_EQ(apiFailure(client.accountProfile()), "会话无效或已过期");
}

TEST_F(VornApiAccountIntegration, NodeFailuresGiveTheDocumentedErrors) {
    VornApiClient client(node().baseUrl());
    const WalletIdentity identity = _newAccountIdentity();
    registerThrough(client, identity);

    // With a count of 1 the plan serves the single call that follows. An empty message is treated
    // as none, so the text falls back to the status.
    fault({{"path_prefix", "/v1/account"},
           {"count", 1},
           {"status", 500},
           {"body", {{"error", {{"message", ""}}}}}});
    EXPECT_EQ(apiFailure(client.accountProfile()), "节点返回 500");
    // An HTML body has no error object to read and must end in the same fallback, not in a parse
    // error.
    fault({{"path_prefix", "/v1/account"},
           {"count", 1},
           {"status", 502},
           {"body", "<html><body>Bad gateway</body></html>"},
           {"content_type", "text/html"}});
    EXPECT_EQ(apiFailure(client.accountProfile()), "节点返回 502");
    // A message that is not empty replaces the status text unchanged.
    fault({{"path_prefix", "/v1/account"},
           {"count", 1},
           {"status", 403},
           {"body", {{"error", {{"message", "账号已停用"}}}}}});
    EXPECT_EQ(apiFailure(client.accountProfile()), "账号已停用");

    // A registration answered 200 instead of 201 fails through the error rule.
    fault({{"path_prefix", "/v1/wallet/register"},
           {"count", 1},
           {"status", 200},
           {"body", {{"account_id", identity.vornId().toStdString()}}}});
    // Fetched with the fault already set: the test relies on this request not matching the prefix,
    // or it would use up the one failure meant for the registration.
    const RegistrationCaptcha captcha = waitTask(client.registrationCaptcha());
    try {
        waitTask(client.registerWallet(identity.createRegistrationProof(), captcha.token(),
                                       captcha.target()));
        FAIL() << "a 200 registration was accepted";
    } catch (const VornApiException& error) {
        EXPECT_EQ(error.message(), "节点返回 200");
    }

    // A node slower than the 5 s limit of node information times out.
    fault({{"path_prefix", "/v1/node"}, {"count", 1}, {"delay_ms", 6500}});
    // The delay of 6500 ms passes the limit by 1.5 s, and the error type differs from that of a
    // node that answers badly.
    EXPECT_THROW(waitTask(client.nodeInfo()), TimeoutError);
}
