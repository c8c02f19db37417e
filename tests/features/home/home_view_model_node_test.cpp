// Node answers that the development node never gives: a description without a domain and a
// node that is down. And the real keychain, which has no service on a headless machine.

#include "core/errors.hpp"
#include "features/home/conversation_records.hpp"
#include "features/home/home_test_support.hpp"
#include "platform/secure_store.hpp"
#include "support/canned_http_server.hpp"

#include <QElapsedTimer>

using namespace tav;
using namespace tav::test;

// Runs the view model against a server that gives prepared answers and logs the requests, so a
// test can check the resulting state and also what was not sent. The server is declared first
// because api takes its address.
class HomeViewModelCannedNode : public ::testing::Test {
protected:
    HomeViewModelCannedNode() : api(server.baseUrl()) {}

    // Matches by prefix, so query strings and longer paths under the register route count too.
    bool registrationWasSent() const {
        for (const auto& request : server.requests()) {
            if (request.target.startsWith("/v1/wallet/register")) {
                return true;
            }
        }
        return false;
    }

    CannedHttpServer server;
    VornApiClient api;
    MemorySecureStore keychain;
    HistoryFiles files;
};

TEST_F(HomeViewModelCannedNode, ANodeWithoutDomainCannotRegisterAnAccount) {
    // An empty domain and a missing one must end the same way.
    for (const char* body : {R"({"node_domain":""})", R"({"node_id":"n1"})"}) {
        SCOPED_TRACE(body);
        server.json("GET", "/v1/node", 200, body);
        // A captcha is on offer, so the lack of one cannot be what stops the registration.
        server.json("GET", "/v1/registration/captcha", 200, R"({"token":"t","target":40})");
        HomeViewModel model(api, keychain, Clock::system(), files.path());
        int notified = 0;
        QObject::connect(&model, &ChangeNotifier::changed, [&] { ++notified; });

        EXPECT_FALSE(waitTask(model.connectWallet(identityNumber(1))));
        EXPECT_EQ(model.errorMessage(), QStringLiteral("服务器未返回有效节点信息"));
        EXPECT_FALSE(model.isRegistered());
        EXPECT_FALSE(model.isConnecting());
        EXPECT_FALSE(model.accountId());
        EXPECT_FALSE(model.isPolling());
        EXPECT_GT(notified, 0);
        EXPECT_FALSE(registrationWasSent());
    }
}

TEST_F(HomeViewModelCannedNode, RefreshNodeKeepsTheLastDescriptionWhenTheNodeFails) {
    HomeViewModel model(api, keychain, Clock::system(), files.path());
    // Takes down the busy flag at each change, so the expected list means exactly two notices: one
    // when the refresh starts and one when it ends.
    QList<bool> busy;
    QObject::connect(&model, &ChangeNotifier::changed,
                     [&] { busy.append(model.isRefreshingNode()); });

    server.json("GET", "/v1/node", 200, R"({"node_domain":"node.example"})");
    waitTask(model.refreshNode());
    ASSERT_TRUE(model.nodeInfo());
    EXPECT_EQ(model.nodeInfo()->nodeDomain(), QStringLiteral("node.example"));
    EXPECT_EQ(busy, (QList<bool>{true, false}));

    server.json("GET", "/v1/node", 503, R"({"error":{"message":"维护中"}})");
    waitTask(model.refreshNode());
    // A failed refresh leaves the old description in place and, unlike a failed connect, sets no
    // error message.
    EXPECT_EQ(model.nodeInfo()->nodeDomain(), QStringLiteral("node.example"));
    EXPECT_FALSE(model.isRefreshingNode());
    EXPECT_FALSE(model.errorMessage());
}

TEST(HomeViewModelKeychain, AMissingKeychainServiceLeavesTheDefaultPeriod) {
    // No Secret Service runs here; the store answers with an error, quickly, and nothing
    // else is affected.
    auto store = makeKeychainSecureStore(QStringLiteral("Tavelin tests"));
    QElapsedTimer elapsed;
    elapsed.start();
    // Accepts each outcome, since a machine may have a keychain service after all: no value, a
    // value that is not empty, or an AppError with a message.
    try {
        const auto value = waitTask(store->read(QString::fromLatin1(kMessageRetentionKey)));
        EXPECT_TRUE(!value || !value->isEmpty());
    } catch (const AppError& error) {
        EXPECT_FALSE(error.message().isEmpty());
    }
    // Limits how long a missing service may hold up its caller.
    EXPECT_LT(elapsed.elapsed(), 11000);

    CannedHttpServer server;
    VornApiClient api(server.baseUrl());
    HistoryFiles files;
    {
        // The block destroys the first model before the next one is built, so the 7 has to come
        // from storage.
        HomeViewModel model(api, *store, Clock::system(), files.path());
        EXPECT_TRUE(waitTask(model.setMessageRetention(7)));
        EXPECT_EQ(model.messageRetentionDays(), 7);
        EXPECT_EQ(model.messageRetentionLabel(), QStringLiteral("本机保留 7 天"));
    }
    // The next run still has it: the period is kept in the settings file, not the keychain.
    HomeViewModel restarted(api, *store, Clock::system(), files.path());
    // No event loop turn is run first: a period from the settings file is there as soon as the
    // constructor returns.
    EXPECT_EQ(restarted.messageRetentionDays(), 7);
}
