// The account lifecycle against the development node. Registrations are counted in the
// node's database: every accepted registration spends one proof nonce.

#include "features/home/home_test_support.hpp"
#include "support/devnode_fixture.hpp"
#include "support/node_database.hpp"

#include <nlohmann/json.hpp>

using namespace tav;
using namespace tav::test;

namespace {

QString dumped(const nlohmann::ordered_json& value) {
    return QString::fromStdString(value.dump());
}

// Builds a record in the shape of the stored direct history: an object that maps the contact to an
// array of messages. directRecord("0xaa", "before") gives one key, 0xaa, whose array holds one
// received message with the text "before", stamped with the current UTC time.
nlohmann::ordered_json directRecord(const QString& contact, const QString& text) {
    nlohmann::ordered_json entries = nlohmann::ordered_json::array();
    entries.push_back({{"message_id", ""},
                       {"text", text.toStdString()},
                       {"from_me", false},
                       {"sent_at", iso(QDateTime::currentDateTimeUtc()).toStdString()}});
    return {{contact.toStdString(), entries}};
}

// Looks the contact up by value, so a contact without history gives an empty list and no entry is
// created for it.
QStringList directTexts(const HomeViewModel& model, const QString& contact) {
    QStringList result;
    for (const ChatEntry& entry : model.directMessages().value(contact)) {
        result.append(entry.text());
    }
    return result;
}

// The running polling timers by period: visitors, messages, contacts.
QList<int> pollingTimers(const HomeViewModel& model) {
    return {runningTimers(model, kVisitorPollMs), runningTimers(model, kMessagePollMs),
            runningTimers(model, kContactPollMs)};
}

// One running timer for each period. Comparing counts rather than flags also catches a polling
// start that ran twice, which would show up as a 2 in the list.
const QList<int> kPolling = {1, 1, 1};
const QList<int> kNotPolling = {0, 0, 0};

} // namespace

// Gives each test a fresh client and model against the node, but leaves the connecting to the
// test. Key store and history files belong to the fixture, so a test can write records before the
// model reads them or while it is locked.
class HomeViewModelOnNode : public DevnodeTest {
protected:
    // The order matters: the base class provides the node whose address the client needs, and
    // makeModel() dereferences the client.
    void SetUp() override {
        DevnodeTest::SetUp();
        api = std::make_unique<VornApiClient>(node().baseUrl());
        model = makeModel();
    }
    // Takes things down in the reverse order of SetUp: the model was built on *api, and the client
    // talks to the node.
    void TearDown() override {
        model.reset();
        api.reset();
        DevnodeTest::TearDown();
    }

    std::unique_ptr<HomeViewModel> makeModel() {
        return std::make_unique<HomeViewModel>(*api, keychain, Clock::system(), files.path());
    }
    // Reads the node's database instead of asking the model, so a repeated registration shows even
    // if the client hides it. The count adds up over a test: registering, disconnecting and
    // registering again gives 2.
    long long registrations(const WalletIdentity& identity) {
        return nodeRegistrations(node().databasePath(), identity.vornId());
    }
    // Holds back the next request under `path` for `ms`.
    void delayNext(const char* path, int ms) {
        // With a count of 1 the delay is used up by the first matching request, and later ones are
        // answered normally. A failed assertion leaves only this helper, not the test that called
        // it.
        ASSERT_EQ(
            http()
                .post("/admin/faults", {{"path_prefix", path}, {"count", 1}, {"delay_ms", ms}})
                .status,
            200);
    }

    std::unique_ptr<VornApiClient> api;
    MemorySecureStore keychain;
    HistoryFiles files;
    std::unique_ptr<HomeViewModel> model;
    const WalletIdentity alice = identityNumber(1);
    const WalletIdentity bob = identityNumber(2);
};

TEST_F(HomeViewModelOnNode, ConnectRegistersOnceAndPollsOnceWhenCalledTwice) {
    // The task is kept and not waited for, so that the second call overlaps it. Its result is
    // collected further down.
    auto first = model->connectWallet(alice);
    // The second call comes while the first loads the records or registers: it waits for the
    // records, finds the registration running, starts polling and returns.
    EXPECT_FALSE(waitTask(model->connectWallet(alice)));
    const auto result = waitTask(std::move(first));

    ASSERT_TRUE(result) << model->errorMessage().value_or("").toStdString();
    EXPECT_EQ(result->vornAccount(), model->registeredAccount());
    // Two calls but one spent nonce: the second call sent no registration of its own.
    EXPECT_EQ(registrations(alice), 1);
    EXPECT_TRUE(model->isRegistered());
    EXPECT_FALSE(model->isConnecting());
    EXPECT_EQ(model->accountId(), alice.vornId());
    EXPECT_FALSE(model->errorMessage());
    // The assertion stops the test before the next line dereferences an empty optional.
    ASSERT_TRUE(model->nodeInfo());
    EXPECT_EQ(model->nodeInfo()->nodeDomain(), QStringLiteral("localhost"));
    ASSERT_TRUE(model->profile());
    EXPECT_EQ(model->profile()->accountId(), alice.vornId());
    EXPECT_EQ(model->reportedUsername(), QString());
    EXPECT_EQ(pollingTimers(*model), kPolling);
}

// Goes through lock, unlock and disconnect in one run. A lock drops the identity and the opened
// messages but keeps registration, account id and session; a disconnect also ends the session.
// That difference decides whether the next connect resumes or registers.
TEST_F(HomeViewModelOnNode, UnlockingAgainResumesWithoutRegisteringAndRereadsTheHistory) {
    files.writeSealed(alice, "direct_" + alice.vornId(), dumped(directRecord("0xaa", "before")));
    ASSERT_TRUE(waitTask(model->connectWallet(alice)));
    EXPECT_EQ(directTexts(*model, "0xaa"), QStringList{"before"});
    // Kept to compare after the unlock: the same token then shows that the old session was
    // resumed.
    const auto token = api->sessionToken();

    model->suspendWallet();
    EXPECT_TRUE(model->isSuspended());
    EXPECT_FALSE(model->identity());
    EXPECT_TRUE(model->directMessages().isEmpty());
    EXPECT_TRUE(model->isRegistered());
    EXPECT_EQ(model->accountId(), alice.vornId());
    EXPECT_EQ(pollingTimers(*model), kNotPolling);

    // What is on disk now is what the unlocked account sees.
    files.writeSealed(alice, "direct_" + alice.vornId(),
                      dumped(directRecord("0xaa", "written while locked")));
    // An empty result means that this call made no new registration. It does not by itself tell a
    // resume from a failure, so the count, the token and the history are checked after it.
    EXPECT_FALSE(waitTask(model->connectWallet(alice)));
    EXPECT_EQ(registrations(alice), 1);
    EXPECT_EQ(api->sessionToken(), token);
    EXPECT_FALSE(model->isSuspended());
    EXPECT_TRUE(model->isRegistered());
    EXPECT_EQ(directTexts(*model, "0xaa"), QStringList{"written while locked"});
    EXPECT_EQ(pollingTimers(*model), kPolling);

    model->disconnectWallet();
    EXPECT_FALSE(api->sessionToken());
    EXPECT_EQ(pollingTimers(*model), kNotPolling);
    // Without a session the same account registers again.
    ASSERT_TRUE(waitTask(model->connectWallet(alice)));
    EXPECT_EQ(registrations(alice), 2);
}

// Runs the change of accounts twice, once with Alice still unlocked and once with her locked,
// since her data has to go in both cases. The disconnect at the end of each pass lets the next one
// start without a session.
TEST_F(HomeViewModelOnNode, AnotherAccountFindsNothingOfTheFirst) {
    files.writeSealed(bob, "direct_" + bob.vornId(), dumped(directRecord("0xbb", "bob's")));
    for (const bool suspendFirst : {false, true}) {
        SCOPED_TRACE(suspendFirst ? "first account locked" : "first account unlocked");
        files.writeSealed(alice, "direct_" + alice.vornId(),
                          dumped(directRecord("0xaa", "alice's")));
        // The unread key is "direct:" followed by the contact, so this entry is what
        // unreadDirectCount("0xaa") returns as 2 after the connect.
        files.writeSealed(alice, "unread_" + alice.vornId(), R"({"direct:0xaa":2,"_mentions":[]})");
        ASSERT_TRUE(waitTask(model->connectWallet(alice)));
        ASSERT_EQ(model->unreadDirectCount("0xaa"), 2);
        const auto aliceToken = api->sessionToken();
        if (suspendFirst) {
            model->suspendWallet();
        }

        // The first notification of the second connect is the first account leaving.
        struct Seen {
            // A snapshot taken inside the notification itself. Checking only after the connect
            // would miss a moment in which listeners could still see Alice's data or session.
            bool identity, registered, token, accountId, direct, unread;
        };
        std::optional<Seen> first;
        auto watch = QObject::connect(model.get(), &ChangeNotifier::changed, [&] {
            if (!first) {
                first = Seen{model->identity().has_value(),      model->isRegistered(),
                             api->sessionToken().has_value(),    model->accountId().has_value(),
                             !model->directMessages().isEmpty(), !model->unreadCounts().isEmpty()};
            }
        });
        ASSERT_TRUE(waitTask(model->connectWallet(bob)));
        // The lambda writes to first by reference, so it must be disconnected before first goes
        // out of scope at the end of the pass.
        QObject::disconnect(watch);

        ASSERT_TRUE(first);
        EXPECT_FALSE(first->identity || first->registered || first->token || first->accountId ||
                     first->direct || first->unread);
        EXPECT_EQ(model->accountId(), bob.vornId());
        EXPECT_NE(api->sessionToken(), aliceToken);
        // An exact match on the keys checks two things: Alice's contact is gone and Bob's own
        // record was loaded.
        EXPECT_EQ(model->directMessages().keys(), QStringList{"0xbb"});
        EXPECT_TRUE(model->unreadCounts().isEmpty());
        model->disconnectWallet();
    }
}

TEST_F(HomeViewModelOnNode, ARegistrationOfAGoneAccountLeavesNothingBehind) {
    // The delay has to outlast the 300 ms wait below by a good margin. The disconnect then falls
    // while the node still holds the request, with about 1200 ms left.
    delayNext("/v1/wallet/register", 1500);
    auto late = model->connectWallet(alice);
    spin(300); // Alice's registration is held back at the node
    ASSERT_TRUE(model->isConnecting());
    model->disconnectWallet();
    EXPECT_FALSE(model->isConnecting());

    // Bob is not refused as "a registration is running", and his session is the one kept.
    const auto result = waitTask(model->connectWallet(bob));
    ASSERT_TRUE(result) << model->errorMessage().value_or("").toStdString();
    // The abandoned connect is waited for before the checks, so that they see the state after it
    // has ended. It yields nothing, although the node did accept the registration and counts it.
    EXPECT_FALSE(waitTask(std::move(late)));
    EXPECT_EQ(registrations(alice), 1);
    EXPECT_EQ(model->accountId(), bob.vornId());
    EXPECT_TRUE(model->isRegistered());
    EXPECT_FALSE(model->isConnecting());
    ASSERT_TRUE(api->sessionToken());
    // Asks the node whose session the token opens. A late answer that replaced the token would
    // show here even if the model still named Bob.
    EXPECT_EQ(
        http().get("/v1/account", api->sessionToken()->toUtf8()).json()["account"]["account_id"],
        bob.vornId().toStdString());
}

TEST_F(HomeViewModelOnNode, LockedDuringRegistrationStartsNoPollingUntilUnlocked) {
    delayNext("/v1/wallet/register", 1000);
    auto connecting = model->connectWallet(alice);
    // Long enough for the connect to get going and well below the 1000 ms delay, so the lock comes
    // before the registration is answered.
    spin(200);
    model->suspendWallet();
    // The registration goes on for the same account; polling waits for the key.
    EXPECT_TRUE(waitTask(std::move(connecting)));
    EXPECT_TRUE(model->isRegistered());
    EXPECT_EQ(pollingTimers(*model), kNotPolling);
    // The account is registered by now, so this call only brings the key back. It returns nothing,
    // adds no registration and starts the polling that the lock had held off.
    EXPECT_FALSE(waitTask(model->connectWallet(alice)));
    EXPECT_EQ(registrations(alice), 1);
    EXPECT_EQ(pollingTimers(*model), kPolling);
}

TEST_F(HomeViewModelOnNode, DisposeStopsEveryTimer) {
    ASSERT_TRUE(waitTask(model->connectWallet(alice)));
    // Adds the retention timer to the polling ones, so that dispose() has more than the polling to
    // stop.
    model->startLocalRetentionScheduler();
    int notified = 0;
    QObject::connect(model.get(), &ChangeNotifier::changed, [&] { ++notified; });
    model->dispose();
    // Searches the model's whole object tree, so a timer added later is covered as long as it is
    // parented there.
    for (const QTimer* timer : model->findChildren<QTimer*>()) {
        EXPECT_FALSE(timer->isActive()) << timer->interval();
    }
    model->disconnectWallet();
    EXPECT_EQ(notified, 0); // listeners are released
    EXPECT_FALSE(waitTask(model->connectWallet(alice)));
}

// Bob is Alice's contact and has made a group with her; both exist before Alice connects.
class HomeViewModelSync : public HomeViewModelOnNode {
protected:
    // One client registers both accounts in turn, and the order in the list is essential: with
    // Alice last, the friend request and the group would come from her. Alice has thus registered
    // once before the model connects.
    void SetUp() override {
        HomeViewModelOnNode::SetUp();
        bobApi = std::make_unique<VornApiClient>(node().baseUrl());
        for (const WalletIdentity* who : {&alice, &bob}) {
            const RegistrationCaptcha captcha = waitTask(bobApi->registrationCaptcha());
            waitTask(bobApi->registerWallet(who->createRegistrationProof(), captcha.token(),
                                            captcha.target()));
        }
        // The last registration was Bob's: this client speaks for him.
        waitTask(bobApi->createFriendRequest(QStringLiteral("hi"), alice.vornId()));
        group = waitTask(bobApi->createGroup(QStringLiteral("g"), {alice.vornId()})).groupId();
    }
    void TearDown() override {
        bobApi.reset();
        HomeViewModelOnNode::TearDown();
    }

    // Answers the next count requests under path with 503. Failures that are not used up stay
    // planned at the node until they are deleted.
    void failNext(const char* path, int count) {
        ASSERT_EQ(
            http()
                .post("/admin/faults", {{"path_prefix", path}, {"count", count}, {"status", 503}})
                .status,
            200);
    }
    QString friendActivity() const {
        return files.plain(alice, "friend_activity_" + alice.vornId());
    }
    static QStringList contactIds(const HomeViewModel& m) {
        QStringList ids;
        for (const ContactSummary& contact : m.contacts()) {
            ids.append(contact.accountId());
        }
        return ids;
    }
    static QStringList groupIds(const HomeViewModel& m) {
        QStringList ids;
        for (const ChatGroup& g : m.groups()) {
            ids.append(g.groupId());
        }
        return ids;
    }

    std::unique_ptr<VornApiClient> bobApi;
    QString group;
};

TEST_F(HomeViewModelSync, EachListIsTriedUpToThreeTimes) {
    // The two flags say which lists must be filled after the connect. With 2 failures the third
    // try succeeds; with 3 failures for the groups all tries are spent and the list stays empty,
    // while the contacts still arrive.
    struct Case {
        const char* path;
        int failures;
        bool contacts;
        bool groups;
    };
    const Case cases[] = {
        {"/v1/contacts", 2, true, true},
        // The first mailbox refresh after the sync reads the contacts once more: a fourth
        // failure keeps the list empty through the whole connect.
        {"/v1/contacts", 4, false, true},
        {"/v1/groups", 2, true, true},
        {"/v1/groups", 3, true, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.path) + " fails " + std::to_string(c.failures) + " times");
        // New history files for each case keep the baseline of known contacts from carrying over.
        // The model is declared after them and so is destroyed first.
        HistoryFiles fresh;
        HomeViewModel m(*api, keychain, Clock::system(), fresh.path());
        failNext(c.path, c.failures);
        ASSERT_TRUE(waitTask(m.connectWallet(alice)));
        EXPECT_EQ(contactIds(m), c.contacts ? QStringList{bob.vornId()} : QStringList{});
        EXPECT_EQ(groupIds(m), c.groups ? QStringList{group} : QStringList{});
        // The first contact list taken in is the baseline of known contacts.
        EXPECT_EQ(fresh.plain(alice, "friend_activity_" + alice.vornId()).contains(bob.vornId()),
                  c.contacts);
        EXPECT_TRUE(m.newContacts().isEmpty());
        m.disconnectWallet();
        // Removes failures the case did not use up, which would otherwise count against the next
        // one.
        http().del("/admin/faults");
    }
}

TEST_F(HomeViewModelSync, ListsAnsweredAfterALockAreDropped) {
    delayNext("/v1/contacts", 1000);
    auto connecting = model->connectWallet(alice);
    // Waits at most 100 times 20 ms, about two seconds, for the registration. The short steps let
    // the lock follow soon after it, while the contacts are still held back for their 1000 ms.
    for (int i = 0; i < 100 && !model->isRegistered(); ++i) {
        spin(20);
    }
    ASSERT_TRUE(model->isRegistered());
    model->suspendWallet();
    // The connect still reports its registration; only the lists that came with it are dropped.
    // The groups were not delayed, yet they are not taken in either.
    EXPECT_TRUE(waitTask(std::move(connecting)));
    EXPECT_TRUE(model->contacts().isEmpty());
    EXPECT_TRUE(model->groups().isEmpty());
    EXPECT_EQ(pollingTimers(*model), kNotPolling);
}

TEST_F(HomeViewModelSync, OnlyAStoredFriendActivityRecordMakesContactsNew) {
    // A record that knows other contacts: Bob was added while this client was away.
    files.writeSealed(alice, "friend_activity_" + alice.vornId(),
                      R"({"known_contacts":["0x0000000000000000000000000000000000000001"],)"
                      R"("unread_contacts":[],"muted_contacts":[],"muted_groups":[],)"
                      R"("notified_requests":[],"seen_requests":[]})");
    ASSERT_TRUE(waitTask(model->connectWallet(alice)));
    EXPECT_EQ(model->newContacts(), QSet<QString>{bob.vornId()});
    // Compares the whole record, including the order of its keys. Bob is appended to the known
    // contacts and marked unread, and the older contact stays although the node does not list it.
    EXPECT_EQ(
        friendActivity(),
        QStringLiteral(R"({"known_contacts":["0x0000000000000000000000000000000000000001",")") +
            bob.vornId() + R"("],"unread_contacts":[")" + bob.vornId() +
            R"("],"muted_contacts":[],"muted_groups":[],"notified_requests":[],)"
            R"("seen_requests":[]})");

    // A record that cannot be read gives no baseline: the fetch becomes it, nothing is new,
    // and the unreadable file stays.
    model->disconnectWallet();
    files.writeRaw("friend_activity_" + alice.vornId(), "{broken");
    ASSERT_TRUE(waitTask(model->connectWallet(alice)));
    EXPECT_TRUE(model->newContacts().isEmpty());
    EXPECT_EQ(files.raw("friend_activity_" + alice.vornId()), QByteArray("{broken"));
}
