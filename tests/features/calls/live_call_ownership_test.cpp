// The view model owns the account's call controller: it names callers after contacts, starts
// with polling at connect and stops before anything else when the account is locked or gone.

#include "features/calls/live_call_controller.hpp"
#include "features/home/home_send_peers.hpp"
#include "features/home/home_test_support.hpp"
#include "support/devnode_fixture.hpp"

using namespace tav;
using namespace tav::test;

class LiveCallOwnership : public DevnodeTest {
protected:
    void SetUp() override {
        DevnodeTest::SetUp();
        api = std::make_unique<VornApiClient>(node().baseUrl());
        model = std::make_unique<HomeViewModel>(*api, keychain, Clock::system(), files.path());
    }
    void TearDown() override {
        model.reset();
        api.reset();
        DevnodeTest::TearDown();
    }

    std::unique_ptr<VornApiClient> api;
    MemorySecureStore keychain;
    HistoryFiles files;
    std::unique_ptr<HomeViewModel> model;
    const WalletIdentity alice = identityNumber(1);
};

TEST_F(LiveCallOwnership, CallsRunWhileTheAccountIsConnectedAndEndWhenItIsNot) {
    LiveCallController& calls = model->callController();
    EXPECT_FALSE(calls.isStarted());
    ASSERT_TRUE(waitTask(model->connectWallet(alice)));
    EXPECT_TRUE(calls.isStarted());
    EXPECT_EQ(calls.identity()->vornId(), alice.vornId());

    const WalletIdentity bob = identityNumber(2);
    registerDevice(http(), bob.privateKey(), "Linux");
    makeContactsWith(http(), api->sessionToken().value_or("").toUtf8(), bob.vornId());
    waitTask(model->refreshContacts());
    ASSERT_EQ(model->contacts().size(), 1);
    const QString named = model->contacts().first().displayName().trimmed();
    ASSERT_FALSE(named.isEmpty());
    EXPECT_EQ(calls.peerNameResolver(bob.vornId()), std::optional<QString>(named));
    EXPECT_EQ(calls.peerNameResolver(alice.vornId()), std::nullopt);

    // Locking ends the call at once and stops listening; the account resumes its calls.
    const auto call = calls.startOutgoing(bob.vornId(), named, false);
    int changes = 0;
    QObject listening;
    QObject::connect(model.get(), &ChangeNotifier::changed, &listening, [&] {
        // The call is over before the view model tells anyone of the lock.
        EXPECT_TRUE(call->isFinished());
        ++changes;
    });
    model->suspendWallet();
    EXPECT_GT(changes, 0);
    EXPECT_EQ(call->status, LiveCallStatus::ended);
    EXPECT_FALSE(calls.session());
    EXPECT_FALSE(calls.isStarted());
    EXPECT_FALSE(calls.identity());
    ASSERT_FALSE(waitTask(model->connectWallet(alice))) << "resumed without registering";
    EXPECT_TRUE(calls.isStarted());

    model->disconnectWallet();
    EXPECT_FALSE(calls.isStarted());
    EXPECT_FALSE(calls.identity());

    model->dispose();
    EXPECT_TRUE(calls.isDisposed());
}
