// Receiving the mailbox, friend activity and incoming notices against the development node.
// Peers are accounts with their own node client; they seal their texts to the signed-in
// account with DirectChatCrypto and post them into its mailbox.

#include "core/errors.hpp"
#include "data/direct_chat_crypto.hpp"
#include "data/group_envelope.hpp"
#include "features/home/home_history_records.hpp"
#include "features/home/home_test_support.hpp"
#include "features/home/mailbox_reader.hpp"
#include "platform/desktop_notifier.hpp"
#include "platform/method_channels.hpp"
#include "services/system_notifications.hpp"
#include "support/devnode_fixture.hpp"
#include "support/full_directory.hpp"
#include "support/node_database.hpp"

#include <QElapsedTimer>
#include <QSignalSpy>
#include <nlohmann/json.hpp>

#include <functional>
#include <stdexcept>

using namespace tav;
using namespace tav::test;

namespace {

// Records what it is asked to show; refuses everything while `refuse` is set.
class RecordingNotifier : public DesktopNotifier {
public:
    // Keeps references, so the list and the flag must outlive the notifier. A test can change the
    // flag later and the next show() follows it.
    RecordingNotifier(QList<DesktopNotification>& posted, const bool& refuse)
        : _posted(posted), _refuse(refuse) {}
    QCoro::Task<bool> initialize() override { co_return true; }
    QCoro::Task<std::optional<bool>> requestPermission() override { co_return true; }
    QCoro::Task<void> show(DesktopNotification notification) override {
        // show() is a coroutine, so the exception is delivered to whoever awaits the task. This is
        // how a desktop that refuses a notification is imitated.
        if (_refuse) {
            throw std::runtime_error("refused");
        }
        _posted.append(notification);
        co_return;
    }

private:
    QList<DesktopNotification>& _posted;
    const bool& _refuse;
};

// Runs the event loop in slices of 10 ms, so that the work being waited for can proceed on this
// thread. The condition is checked once more after the loop, so a result that arrives in the last
// slice still counts.
bool waitUntil(const std::function<bool()>& condition, int timeoutMs = 5000) {
    QElapsedTimer timer;
    timer.start();
    while (!condition() && timer.elapsed() < timeoutMs) {
        spin(10);
    }
    return condition();
}

// A registered account with its own node client.
struct Peer {
    WalletIdentity identity;
    // Owning the client by pointer lets signUp return a Peer by value while the client keeps its
    // address. It also makes a Peer movable but not copyable.
    std::unique_ptr<VornApiClient> client;
    QString id() const { return identity.vornId(); }
    // Gives a mutable client even from a const Peer, which is how the tests hold their peers.
    VornApiClient& api() const { return *client; }
};

// An unknown contact gives an empty list, the same as a conversation without messages.
QStringList directTexts(const HomeViewModel& model, const QString& contact) {
    QStringList result;
    for (const ChatEntry& entry : model.directMessages().value(contact)) {
        result.append(entry.text());
    }
    return result;
}

// Puts the sender before each text, so that a message stored under the wrong member fails the
// comparison too.
QStringList groupTexts(const HomeViewModel& model, const QString& groupId) {
    QStringList result;
    for (const GroupChatEntry& entry : model.groupMessages().value(groupId)) {
        result.append(entry.senderAccountId() + ": " + entry.text());
    }
    return result;
}

} // namespace

// The model under test belongs to alice, and api is the client that carries her session; peers
// bring clients of their own. Notices run through a real SystemNotificationService and end in
// posted, alert sounds in alerts. The model polls in the background once connected, so tests use
// receive() or wait for isRefreshingDirect() to end before they count on a poll of their own.
class HomeViewModelReceive : public DevnodeTest {
protected:
    void SetUp() override {
        DevnodeTest::SetUp();
        // A fatal failure in the base SetUp only leaves that function; without this check the
        // lines below would go on without a usable node.
        ASSERT_FALSE(HasFatalFailure());
        api = std::make_unique<VornApiClient>(node().baseUrl());
        service = std::make_unique<SystemNotificationService>(
            std::make_unique<RecordingNotifier>(posted, refuseNotices), nullptr);
        model = makeModel();
        // Alice exists on the node before her client signs in, so that peers can reach her.
        signUp(1);
    }
    void TearDown() override {
        // The model works through *api, so it has to go first, and both go before the base fixture
        // is taken down.
        model.reset();
        api.reset();
        DevnodeTest::TearDown();
    }

    // In model = makeModel() the new model is built before the old one is destroyed, and both use
    // the same client, keychain and files. A test that expects the new model to read what the old
    // one wrote has to wait for flushWrites() first.
    std::unique_ptr<HomeViewModel> makeModel(Clock& clock = Clock::system()) {
        auto made = std::make_unique<HomeViewModel>(*api, keychain, clock, files.path());
        made->setNotificationService(service.get());
        made->setAlertSound([this] { ++alerts; });
        return made;
    }

    // The node issues a captcha, and its token and target go back together with the proof. Calling
    // this again with a number already in use gives the same account a second client with a
    // session of its own.
    Peer signUp(int number, const Clock& clock = Clock::system()) {
        Peer peer{identityNumber(number), std::make_unique<VornApiClient>(node().baseUrl())};
        const RegistrationCaptcha captcha = waitTask(peer.api().registrationCaptcha());
        waitTask(peer.api().registerWallet(peer.identity.createRegistrationProof(clock),
                                           captcha.token(), captcha.target()));
        return peer;
    }
    void connectAlice() {
        ASSERT_TRUE(waitTask(model->connectWallet(alice)))
            << model->errorMessage().value_or("").toStdString();
    }
    // The peer asks alice; without approval the two are contacts at once.
    void befriend(const Peer& peer) {
        waitTask(peer.api().createFriendRequest({}, alice.vornId()));
    }
    // Seals the text with alice's public key and the sender's private key. itemId names the
    // mailbox item: mailboxLeft() reports it and the path of the acknowledgement contains it.
    void post(const Peer& from, const QString& text, const QString& itemId) {
        postSealed(from,
                   DirectChatCrypto::encrypt(alice.vornId(), alice.publicKey(), from.id(),
                                             from.identity.privateKey(), text),
                   itemId);
    }
    // Delivers the bytes as they are, so tests can also post something that is no envelope or one
    // that claims another sender. The device is the one derived from alice's address.
    void postSealed(const Peer& from, const QByteArray& sealed, const QString& itemId) {
        waitTask(from.api().sendMailboxMessage(sealed, itemId, alice.vornId(),
                                               registrationDeviceId(alice.address())));
    }
    // One poll of the view model's own, after any background poll still running.
    void receive() {
        ASSERT_TRUE(waitUntil([&] { return !model->isRefreshingDirect(); }));
        waitTask(model->refreshDirectMessages());
    }
    // Asks the node and not the model, so what it returns are the items not yet acknowledged. It
    // needs alice's session, so it is of no use after a sign-out.
    QStringList mailboxLeft() {
        QStringList ids;
        for (const MailboxMessage& item : waitTask(api->mailbox())) {
            ids.append(item.messageId());
        }
        return ids;
    }
    // Plans a single fault: one request whose path starts with the prefix gets this status, later
    // ones are answered normally. "/v1/mailbox" also matches the acknowledgement paths below it,
    // so a test that means one acknowledgement gives its full path.
    void fail(const QString& pathPrefix, int status = 500) {
        ASSERT_EQ(
            http()
                .post("/admin/faults",
                      {{"path_prefix", pathPrefix.toStdString()}, {"count", 1}, {"status", status}})
                .status,
            200);
    }
    // How many requests met a planned fault so far.
    long long faultsTaken() { return http().get("/admin/faults").json().value("taken", 0LL); }
    // Until `count` requests in all have met a planned fault (a held request has arrived).
    void waitForFaults(long long count) {
        ASSERT_TRUE(waitUntil([&] { return faultsTaken() >= count; }, 20000));
    }
    // Holds back one answer without making it fail. Together with waitForFaults() this lets a test
    // act while the model is in the middle of that request.
    void delay(const char* pathPrefix, int ms) {
        ASSERT_EQ(http()
                      .post("/admin/faults",
                            {{"path_prefix", pathPrefix}, {"count", 1}, {"delay_ms", ms}})
                      .status,
                  200);
    }

    std::unique_ptr<VornApiClient> api;
    MemorySecureStore keychain;
    HistoryFiles files;
    // posted and refuseNotices stand before service because the notifier inside it refers to them;
    // members are destroyed in reverse order, so the service goes first.
    QList<DesktopNotification> posted;
    bool refuseNotices = false;
    int alerts = 0;
    std::unique_ptr<SystemNotificationService> service;
    std::unique_ptr<HomeViewModel> model;
    const WalletIdentity alice = identityNumber(1);
};

TEST_F(HomeViewModelReceive, ItemsThatCannotBeOpenedStayAFewReadsAndRecordedOnesAreAcknowledged) {
    const Peer bob = signUp(2);
    befriend(bob);
    connectAlice();

    post(bob, "一", "m1");
    postSealed(bob, "not an envelope", "m2");
    post(bob, " \n\t", "m3");
    post(bob, "三", "m4");
    // m1 is taken in but its acknowledgement is lost.
    fail("/v1/mailbox/m1/ack");
    receive();
    EXPECT_EQ(directTexts(*model, bob.id()), (QStringList{"一", "三"}));
    EXPECT_EQ(model->unreadDirectCount(bob.id()), 2);
    EXPECT_EQ(mailboxLeft(), (QStringList{"m1", "m2", "m3"}));
    EXPECT_FALSE(model->directError());

    // The next poll acknowledges m1 without storing it again; m2 and m3 wait on.
    receive();
    EXPECT_EQ(directTexts(*model, bob.id()), (QStringList{"一", "三"}));
    EXPECT_EQ(model->unreadDirectCount(bob.id()), 2);
    EXPECT_EQ(mailboxLeft(), (QStringList{"m2", "m3"}));

    // Each stored message was announced under the contact's name.
    ASSERT_TRUE(waitUntil([&] { return posted.size() == 2; }));
    EXPECT_EQ(posted.last().body, "三");
    const QString name = model->contacts().first().displayName().trimmed();
    EXPECT_EQ(posted.last().title, name.isEmpty() ? QStringLiteral("新的好友消息") : name);
    // A click on it opens the conversation with bob.
    EXPECT_EQ(posted.last().target, "direct:" + bob.id());
    EXPECT_EQ(alerts, 0);

    model->markDirectRead(bob.id());
    EXPECT_EQ(model->unreadChatCount(), 0);

    // They never open: after a few reads each goes, with one line in the conversation, and
    // nothing is announced for them.
    for (int read = 3; read < kUnopenedItemTries; ++read) {
        receive();
        EXPECT_EQ(mailboxLeft(), (QStringList{"m2", "m3"}));
    }
    receive();
    EXPECT_TRUE(mailboxLeft().isEmpty());
    const QString unreadable = QStringLiteral("收到一条无法解读的消息");
    EXPECT_EQ(directTexts(*model, bob.id()), (QStringList{"一", "三", unreadable, unreadable}));
    EXPECT_TRUE(files.plain(alice, "direct_" + alice.vornId()).contains(unreadable));
    EXPECT_EQ(posted.size(), 2);
    receive();
    EXPECT_EQ(directTexts(*model, bob.id()).size(), 4);
}

TEST_F(HomeViewModelReceive, AFullDiskKeepsTheItemsOnTheNodeAndTheRecordWhole) {
    const QString historyDirectory = files.path() + "/chat_history";
    ASSERT_TRUE(QDir().mkpath(historyDirectory));
    FullDirectory disk(historyDirectory);
    const Peer bob = signUp(2);
    befriend(bob);
    connectAlice();
    post(bob, "存下了", "s1");
    receive();
    ASSERT_TRUE(mailboxLeft().isEmpty());
    const QString direct = "direct_" + alice.vornId();
    const QString stored = files.plain(alice, direct);
    ASSERT_TRUE(stored.contains("存下了"));
    if (!disk.fill()) {
        GTEST_SKIP() << "no way to fill a directory here";
    }

    QSignalSpy notices(model.get(), &HomeViewModel::noticeRaised);
    post(bob, "满了", "s2");
    receive();
    post(bob, "还是满", "s3");
    receive();
    // Shown from memory, kept on the node, and the stored record is still whole.
    EXPECT_EQ(directTexts(*model, bob.id()), (QStringList{"存下了", "满了", "还是满"}));
    EXPECT_EQ(mailboxLeft(), (QStringList{"s2", "s3"}));
    EXPECT_EQ(files.plain(alice, direct), stored);
    EXPECT_EQ(model->storageError(), QStringLiteral("本机存储空间不足，消息暂未保存"));
    // Said once, and not as a connection failure.
    ASSERT_EQ(notices.size(), 1);
    EXPECT_EQ(notices[0][0].toString(), QStringLiteral("本机存储空间不足，消息暂未保存"));
    EXPECT_FALSE(model->directError());

    // With room again the next read stores both and takes them off the node.
    disk.release();
    receive();
    EXPECT_TRUE(mailboxLeft().isEmpty());
    EXPECT_FALSE(model->storageError());
    EXPECT_TRUE(files.plain(alice, direct).contains("还是满"));
    EXPECT_EQ(notices.size(), 1);
}

TEST_F(HomeViewModelReceive, ADamagedRecordIsSaidOnceKeptAndSetAsideOnRequest) {
    const Peer bob = signUp(2);
    befriend(bob);
    const QString direct = "direct_" + alice.vornId();
    files.writeRaw(direct, "{not json");
    const QString path = files.filePath(direct);
    QSignalSpy notices(model.get(), &HomeViewModel::noticeRaised);
    connectAlice();
    ASSERT_EQ(notices.size(), 1);
    EXPECT_TRUE(
        notices[0][0].toString().startsWith(QStringLiteral("聊天记录文件已损坏，新消息暂不保存")));
    EXPECT_TRUE(notices[0][0].toString().endsWith(path));
    EXPECT_EQ(model->damagedHistoryFiles(), QStringList{path});

    // New messages are shown but neither stored nor taken off the node meanwhile.
    post(bob, "新消息", "n1");
    receive();
    receive();
    EXPECT_EQ(directTexts(*model, bob.id()), QStringList{"新消息"});
    EXPECT_EQ(mailboxLeft(), QStringList{"n1"});
    EXPECT_EQ(files.raw(direct), "{not json");
    EXPECT_EQ(notices.size(), 1);

    // Set aside, the file keeps its bytes under a new name and the record starts afresh.
    const QString moved = waitTask(model->setAsideDamagedHistory(path));
    EXPECT_TRUE(moved.startsWith(path + ".damaged-")) << moved.toStdString();
    QFile kept(moved);
    ASSERT_TRUE(kept.open(QIODevice::ReadOnly));
    EXPECT_EQ(kept.readAll(), "{not json");
    EXPECT_TRUE(model->damagedHistoryFiles().isEmpty());
    EXPECT_TRUE(files.plain(alice, direct).contains("新消息"));
    receive();
    EXPECT_TRUE(mailboxLeft().isEmpty());
    EXPECT_THROW(waitTask(model->setAsideDamagedHistory(path)), StateError);
}

TEST_F(HomeViewModelReceive, ABacklogArrivesOnceInOrderThroughSeveralReadsAndRefusedAcks) {
    // The node hands out 200 items a read; a dozen acknowledgements of the first read are
    // refused, so those items come again with the rest, after a restart that forgot what was
    // taken in, and must not show twice.
    const Peer bob = signUp(2);
    befriend(bob);
    connectAlice();
    constexpr int kItems = 230;
    QStringList texts;
    for (int i = 0; i < kItems; ++i) {
        texts.append(QStringLiteral("积压 %1").arg(i));
        post(bob, texts.last(), QStringLiteral("b-%1").arg(i));
    }
    ASSERT_EQ(http()
                  .post("/admin/faults",
                        {{"path_prefix", "/v1/mailbox/"}, {"count", 12}, {"status", 503}})
                  .status,
              200);
    receive();
    EXPECT_EQ(directTexts(*model, bob.id()), texts.first(200));
    EXPECT_EQ(faultsTaken(), 12);
    EXPECT_EQ(mailboxLeft().size(), kItems - 200 + 12);

    model = makeModel();
    connectAlice();
    receive();
    EXPECT_EQ(directTexts(*model, bob.id()), texts);
    EXPECT_TRUE(mailboxLeft().isEmpty());
    EXPECT_EQ(model->unreadDirectCount(bob.id()), kItems);
    // What was acknowledged is on disk.
    const QString stored = files.plain(alice, "direct_" + alice.vornId());
    EXPECT_TRUE(stored.contains(texts.first()));
    EXPECT_TRUE(stored.contains(texts.last()));
}

TEST_F(HomeViewModelReceive, AReadOfManyMessagesSoundsOnce) {
    // Whatever sounds (the host's clip, a notification's own sound, the desktop's alert),
    // one read of many messages makes one sound.
    struct Case {
        const char* what;
        bool hostPlays;
        bool refuse;
    };
    const Case cases[] = {
        {"the host's sound plays", true, false},
        {"the notification sounds", false, false},
        {"neither: the desktop's alert", false, true},
    };
    const Peer bob = signUp(2);
    befriend(bob);
    connectAlice();
    int round = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        MethodChannels channels;
        int hostPlays = 0;
        channels.setHandler("vorn/notification_sound", [&](const QString& method, const QVariant&) {
            ++hostPlays;
            return method == "playMessage" ? MethodResult::value(c.hostPlays)
                                           : MethodResult::notImplemented();
        });
        SystemNotificationService sounding(
            std::make_unique<RecordingNotifier>(posted, refuseNotices), &channels);
        model->setNotificationService(&sounding);
        refuseNotices = c.refuse;
        posted.clear();
        alerts = 0;
        ++round;
        for (int i = 0; i < 6; ++i) {
            post(bob, QStringLiteral("消息 %1").arg(i),
                 QStringLiteral("burst-%1-%2").arg(round).arg(i));
        }
        receive();
        ASSERT_EQ(model->unreadDirectCount(bob.id()), 6 * round);
        spin(200);
        const auto sounding_notices =
            std::count_if(posted.cbegin(), posted.cend(),
                          [](const DesktopNotification& n) { return n.playSound; });
        EXPECT_EQ((c.hostPlays ? hostPlays : 0) + sounding_notices + alerts, 1)
            << "host " << hostPlays << ", notices " << sounding_notices << ", alerts " << alerts;
        EXPECT_EQ(hostPlays, 1) << "the host is asked once";
        EXPECT_EQ(posted.size(), c.refuse ? 0 : 6) << "every message is still announced";
        model->setNotificationService(service.get());
    }
}

TEST_F(HomeViewModelReceive, AFailingMailboxShowsTheConnectionStatusUntilItAnswers) {
    connectAlice();
    fail("/v1/mailbox", 503);
    // The failed mailbox request ends up in directError and not in an exception, so waiting for
    // the task succeeds. The fault covers one request, which lets the second poll clear the text
    // again.
    receive();
    EXPECT_EQ(model->directError(), QStringLiteral("连接暂时中断，正在重试…"));
    receive();
    EXPECT_FALSE(model->directError());
}

TEST_F(HomeViewModelReceive, GroupMessagesAreStoredOnceAndOnlyFromMembers) {
    const Peer bob = signUp(2);
    const Peer carol = signUp(3);
    befriend(bob);
    befriend(carol);
    // Alice and bob are the members. Carol is a contact of alice but stays outside the group,
    // which is what makes her frame a forgery later on.
    const ChatGroup group = waitTask(bob.api().createGroup("读书会", {alice.vornId()}));
    connectAlice();

    // The mention carries alice's id in upper case, prefix included. It must still count as hers,
    // so ids in mentions are compared without regard to case.
    const QString frame =
        _encodeGroupMessage(group.groupId(), "gmsg-1", "今晚见", {alice.vornId().toUpper()});
    post(bob, frame, "g1");
    post(bob, frame, "g2"); // the same message delivered a second time
    // Without a message id the mailbox item's id names the message.
    post(bob, _encodeGroupMessage(group.groupId(), "", "好", {}), "g3");
    // Carol is no member: her frame is dropped unseen, neither a group nor a direct message.
    const QString forged = _encodeGroupMessage(group.groupId(), "gmsg-2", "假消息", {});
    post(carol, forged, "g4");
    receive();

    EXPECT_EQ(groupTexts(*model, group.groupId()),
              (QStringList{bob.id() + ": 今晚见", bob.id() + ": 好"}));
    EXPECT_EQ(model->groupMessages().value(group.groupId()).at(1).messageId(), "g3");
    // Bob sent three frames, but two of them carry the id gmsg-1 and count as one message.
    EXPECT_EQ(model->unreadGroupCount(group.groupId()), 2);
    EXPECT_TRUE(model->hasUnreadGroupMention(group.groupId()));
    EXPECT_TRUE(directTexts(*model, carol.id()).isEmpty());
    EXPECT_EQ(model->unreadChatCount(), 2);
    // The repeated frame and the forged one are acknowledged as well; being dropped does not mean
    // waiting in the mailbox.
    EXPECT_TRUE(mailboxLeft().isEmpty());
    ASSERT_TRUE(waitUntil([&] { return posted.size() == 2; }));
    EXPECT_EQ(posted[0].title, "读书会");
    EXPECT_EQ(posted[0].body, "有人@我：今晚见");
    EXPECT_EQ(posted[0].target, "group:" + group.groupId());

    // A member who joins later is found by reading the member list again.
    const Peer dave = signUp(4);
    // Dave befriends bob and not alice: being a member of the group must be enough for his message
    // to be accepted.
    waitTask(dave.api().createFriendRequest({}, bob.id()));
    waitTask(bob.api().manageGroupMember(group.groupId(), "add_member", dave.id()));
    post(dave, _encodeGroupMessage(group.groupId(), "gmsg-3", "我来了", {}), "g5");
    receive();
    EXPECT_EQ(groupTexts(*model, group.groupId()).last(), dave.id() + ": 我来了");

    // Removed again, Dave is no member any more once the groups were read after that.
    befriend(dave);
    waitTask(bob.api().manageGroupMember(group.groupId(), "remove_member", dave.id()));
    waitTask(model->refreshGroups());
    const QString late = _encodeGroupMessage(group.groupId(), "gmsg-4", "我又来了", {});
    post(dave, late, "g6");
    receive();
    EXPECT_EQ(groupTexts(*model, group.groupId()).last(), dave.id() + ": 我来了");
    // Dave is a contact of alice by now, so his rejected frame could wrongly surface as a direct
    // message; that is ruled out as well.
    EXPECT_TRUE(directTexts(*model, dave.id()).isEmpty());
    EXPECT_TRUE(mailboxLeft().isEmpty());

    model->markGroupRead(group.groupId());
    EXPECT_EQ(model->unreadGroupCount(group.groupId()), 0);
    EXPECT_FALSE(model->hasUnreadGroupMention(group.groupId()));
}

TEST_F(HomeViewModelReceive, AMutedGroupCountsAndMarksMentionsButStaysSilent) {
    const Peer bob = signUp(2);
    befriend(bob);
    const ChatGroup group = waitTask(bob.api().createGroup("静音群", {alice.vornId()}));
    // The mute is placed in the record before sign-in. known_contacts already lists bob, so that
    // his friendship is not announced as news and does not disturb the notice count.
    files.writeSealed(alice, "friend_activity_" + alice.vornId(),
                      QStringLiteral(R"({"known_contacts":["%1"],"muted_groups":["%2"]})")
                          .arg(bob.id(), group.groupId()));
    connectAlice();
    const int noticesBefore = model->notificationCount();

    // The list of mentions is empty; the words addressing everyone in the text are enough to mark
    // the group for alice.
    post(bob, _encodeGroupMessage(group.groupId(), "gmsg-1", "@所有人 开会", {}), "g1");
    receive();
    EXPECT_EQ(model->unreadGroupCount(group.groupId()), 1);
    EXPECT_EQ(model->unreadChatCount(), 1);
    EXPECT_TRUE(model->hasUnreadGroupMention(group.groupId()));
    EXPECT_EQ(model->notificationCount(), noticesBefore);
}

TEST_F(HomeViewModelReceive, AStrangersMessageBringsTheContactsAndADeletedChatBack) {
    const Peer carol = signUp(3);
    const Peer dave = signUp(4);
    // A group of a common friend lets carol write before she is a contact.
    befriend(dave);
    waitTask(carol.api().createFriendRequest({}, dave.id()));
    waitTask(dave.api().createGroup("邻居", {alice.vornId(), carol.id()}));
    connectAlice();
    // A chat can be deleted and hidden although carol is not yet a contact, which gives her
    // message something to bring back.
    waitTask(model->deleteDirectChat(carol.id()));
    ASSERT_TRUE(model->isDirectChatHidden(carol.id()));
    post(carol, "你好", "d1");
    refuseNotices = true;

    // Carol becomes a contact after the first contact fetch of the poll, while the mailbox
    // answer is held back; only a second fetch sees her.
    delay("/v1/mailbox", 3000);
    ASSERT_TRUE(waitUntil([&] { return !model->isRefreshingDirect(); }));
    // The task is started but not awaited, because the next steps must happen while its mailbox
    // request is held for three seconds.
    auto poll = model->refreshDirectMessages();
    // The mailbox request is held: the first contact fetch is over.
    waitForFaults(1);
    befriend(carol);
    waitTask(std::move(poll));

    EXPECT_EQ(directTexts(*model, carol.id()), QStringList{"你好"});
    EXPECT_FALSE(model->isDirectChatHidden(carol.id()));
    QStringList contacts;
    for (const ContactSummary& contact : model->contacts()) {
        contacts.append(contact.accountId());
    }
    EXPECT_TRUE(contacts.contains(carol.id()));
    // No desktop notification could be posted: the alert sound stood in for each notice (the
    // message and carol's arrival as a contact).
    EXPECT_EQ(model->notificationCount(), 2);
    EXPECT_TRUE(waitUntil([&] { return alerts == 2; }));
    // notificationCount counts the notices the model raised, so it reaches 2 even though the
    // desktop accepted none.
    EXPECT_TRUE(posted.isEmpty());
}

class HomeViewModelShortSessions : public HomeViewModelReceive {
protected:
    // Sessions end after 3600 seconds, which a test passes by moving the clocks instead of
    // waiting.
    QStringList nodeArgs() const override { return {"--session-ttl", "3600"}; }
    // Registration proofs carry the time: the clients' clock moves with the node's.
    ManualClock clock{QDateTime::currentDateTimeUtc()};
};

TEST_F(HomeViewModelShortSessions, AnExpiredSessionRegistersOnceAndReadsTheMailboxAgain) {
    model = makeModel(clock);
    connectAlice();
    // A poll sends several requests that can meet the expired session. Exactly one more
    // registration in the node's database shows that the expiry is handled once and not per
    // request.
    const long long registered = nodeRegistrations(node().databasePath(), alice.vornId());
    // 7200 seconds are twice the life of a session, so alice's has ended on the node while her
    // model still takes itself for registered. The node's clock and the client's must move by the
    // same amount, or the new proof would carry a time the node does not share.
    ASSERT_EQ(http().post("/admin/clock/advance", {{"seconds", 7200}}).status, 200);
    clock.advanceMs(7200 * 1000);
    // Bob registers after the clock moved, so that his own session is fresh.
    const Peer bob = signUp(2, clock);
    befriend(bob);
    post(bob, "还在吗", "d1");

    receive();
    EXPECT_EQ(nodeRegistrations(node().databasePath(), alice.vornId()), registered + 1);
    EXPECT_TRUE(model->isRegistered());
    EXPECT_EQ(directTexts(*model, bob.id()), QStringList{"还在吗"});
    EXPECT_FALSE(model->directError());
    EXPECT_TRUE(mailboxLeft().isEmpty());
}

TEST_F(HomeViewModelShortSessions, ASendRefusedForAnEndedSessionRegistersAgainWithoutARead) {
    model = makeModel(clock);
    connectAlice();
    ASSERT_TRUE(waitUntil([&] { return !model->isRefreshingDirect(); }));
    // No mailbox read comes in between: the refused send alone must bring the session back.
    for (QTimer* timer : model->findChildren<QTimer*>()) {
        timer->stop();
    }
    const long long registered = nodeRegistrations(node().databasePath(), alice.vornId());
    ASSERT_EQ(http().post("/admin/clock/advance", {{"seconds", 7200}}).status, 200);
    clock.advanceMs(7200 * 1000);
    const Peer bob = signUp(2, clock);
    befriend(bob);

    EXPECT_FALSE(waitTask(model->sendDirectMessage(bob.id(), QStringLiteral("第一次"))));
    EXPECT_EQ(model->directError(), QStringLiteral("会话无效或已过期"));
    ASSERT_TRUE(waitUntil([&] {
        return model->isRegistered() &&
               nodeRegistrations(node().databasePath(), alice.vornId()) == registered + 1;
    }));
    EXPECT_TRUE(waitTask(model->sendDirectMessage(bob.id(), QStringLiteral("第二次"))));
    EXPECT_FALSE(model->directError());
    EXPECT_EQ(directTexts(*model, bob.id()), QStringList{QStringLiteral("第二次")});
    EXPECT_EQ(waitTask(bob.api().mailbox()).size(), 1);
}

TEST_F(HomeViewModelReceive, ContactsOfTheFirstFetchAreTheBaselineAndLaterOnesAreAnnounced) {
    // Numbers 2 to 13 make twelve contacts that exist before alice's first fetch. With no earlier
    // record to compare with, they are taken as known and raise no notice.
    for (int n = 2; n < 14; ++n) {
        befriend(signUp(n));
    }
    connectAlice();
    EXPECT_EQ(model->contacts().size(), 12);
    EXPECT_EQ(model->notificationCount(), 0);
    EXPECT_TRUE(model->newContacts().isEmpty());

    const struct {
        int newcomers;
        const char* body;
    } cases[] = {{1, "有人已添加你为好友"}, {2, "2 位用户已添加你为好友"}};
    // Account numbers continue where the first loop stopped. One newcomer and then two leave three
    // contacts unseen at the end, and the two rounds cover the wording for one person and for
    // several.
    int next = 14;
    for (const auto& c : cases) {
        for (int i = 0; i < c.newcomers; ++i) {
            befriend(signUp(next++));
        }
        waitTask(model->refreshContacts());
        EXPECT_EQ(model->lastNotificationTitle(), QStringLiteral("新好友"));
        EXPECT_EQ(model->lastNotificationBody(), QString::fromUtf8(c.body));
    }
    EXPECT_EQ(model->unreadFriendActivityCount(), 3);
    model->markNewContactsSeen();
    EXPECT_EQ(model->unreadFriendActivityCount(), 0);
}

TEST_F(HomeViewModelReceive, ARequestIsAnnouncedOnceAndAcceptedWithoutANewFriendNotice) {
    // With approval switched on for alice, a request stays pending instead of making a contact at
    // once. That is why the createFriendRequest call below returns true, whereas addFriend gives
    // false for bob in the next test.
    ASSERT_EQ(http()
                  .post("/admin/account", {{"account_id", alice.vornId().toStdString()},
                                           {"friend_approval_required", true}})
                  .status,
              200);
    const Peer bob = signUp(2);
    EXPECT_TRUE(waitTask(bob.api().createFriendRequest("你好", alice.vornId())));
    connectAlice();
    receive();
    ASSERT_EQ(model->friendRequests().size(), 1);
    EXPECT_EQ(model->lastNotificationTitle(), QStringLiteral("新的好友申请"));
    EXPECT_EQ(model->lastNotificationBody(), QStringLiteral("收到一条新的好友申请"));
    EXPECT_EQ(model->notificationCount(), 1);
    model->markFriendRequestsSeen();
    EXPECT_EQ(model->unreadFriendRequestCount(), 0);

    // A restarted client remembers what it announced and what was seen.
    waitTask(model->flushWrites());
    model = makeModel();
    connectAlice();
    receive();
    ASSERT_EQ(model->friendRequests().size(), 1);
    // The new model counts its notices from zero, so a 0 after a poll means the pending request
    // was recognised as already announced.
    EXPECT_EQ(model->notificationCount(), 0);
    EXPECT_EQ(model->unreadFriendRequestCount(), 0);

    EXPECT_TRUE(waitTask(model->resolveFriendRequest(model->friendRequests().first(), "accept")));
    EXPECT_TRUE(model->friendRequests().isEmpty());
    ASSERT_EQ(model->contacts().size(), 1);
    EXPECT_EQ(model->contacts().first().accountId(), bob.id());
    // The contact came about by alice's own acceptance, so it must not appear among the new ones.
    EXPECT_TRUE(model->newContacts().isEmpty());
    EXPECT_EQ(model->notificationCount(), 0);
}

TEST_F(HomeViewModelReceive, AddingAFriendRefusesOneselfAndUnknownAccounts) {
    const Peer bob = signUp(2);
    connectAlice();

    // Uses the address instead of the vorn id, with upper-case digits and the prefix put back to
    // 0x. One's own account must be recognised in that form too, before the question whether it is
    // online comes up.
    EXPECT_FALSE(waitTask(model->addFriend(alice.address().toUpper().replace("0X", "0x"))));
    EXPECT_EQ(model->errorMessage(), QStringLiteral("不能添加自己的账号"));
    EXPECT_FALSE(waitTask(model->addFriend(identityNumber(99).vornId())));
    EXPECT_EQ(model->errorMessage(), QStringLiteral("该账号暂未上线，请让对方先打开Tavelin"));

    // Bob accepts everyone: the contact is there at once and is not announced as new.
    EXPECT_EQ(waitTask(model->addFriend(bob.id(), "你好")), std::optional<bool>(false));
    ASSERT_FALSE(model->contacts().isEmpty());
    EXPECT_EQ(model->contacts().first().accountId(), bob.id());
    EXPECT_TRUE(model->newContacts().isEmpty());
    EXPECT_EQ(model->notificationCount(), 0);
}

TEST_F(HomeViewModelReceive, ReconcilingMarksOnlyMentionsAmongTheUnreadMessages) {
    const QString bob = identityNumber(2).vornId();
    const QString me = alice.vornId();
    // The text doubles as the message id, which suffices because the texts within one group
    // differ.
    auto entry = [](const QString& sender, const QString& text, const QStringList& mentions) {
        return GroupChatEntry({.messageId = text,
                               .text = text,
                               .senderAccountId = sender,
                               .sentAt = QDateTime::currentDateTimeUtc(),
                               .mentionedAccountIds = mentions});
    };
    // Each group: its messages, oldest first, its unread count and whether it gets a mark.
    const struct {
        const char* groupId;
        QList<GroupChatEntry> messages;
        int unread;
        bool marked;
    } cases[] = {
        {"g-read-mention",
         {entry(bob, "m1", {me}), entry(bob, "m2", {}), entry(bob, "m3", {}), entry(bob, "m4", {})},
         3,
         false},
        {"g-unread-mention",
         {entry(bob, "m1", {}), entry(bob, "m2", {me}), entry(bob, "m3", {})},
         2,
         true},
        // The account's own messages do not use up the unread count.
        {"g-own-between",
         {entry(bob, "m1", {me}), entry(me, "m2", {}), entry(bob, "m3", {})},
         2,
         true},
    };
    history::GroupHistory groups;
    // Only the counts are filled in and no mention is recorded, so a mark found later must have
    // been worked out from the stored messages.
    history::UnreadRecord unread;
    for (const auto& c : cases) {
        groups.insert(c.groupId, c.messages);
        unread.counts.insert(QStringLiteral("group:") + c.groupId, c.unread);
    }
    files.writeSealed(alice, history::kGroupsPrefix + me, history::encodeGroupHistory(groups));
    files.writeSealed(alice, history::kUnreadPrefix + me, history::encodeUnreadRecord(unread));
    // Signing in works out the marks: the unread messages are the newest ones that alice did not
    // send. With 3 unread, g-read-mention covers m4, m3 and m2, so the mention in m1 was already
    // read. In g-unread-mention 2 unread cover m3 and m2, which holds the mention. In
    // g-own-between her own m2 is passed over, so 2 unread reach back to m1 and its mention.
    connectAlice();
    for (const auto& c : cases) {
        EXPECT_EQ(model->hasUnreadGroupMention(c.groupId), c.marked) << c.groupId;
        EXPECT_EQ(model->unreadGroupCount(c.groupId), c.unread) << c.groupId;
    }
}

TEST_F(HomeViewModelReceive, ASignOutDuringAPollLeavesTheMailboxAndTheStateAlone) {
    const Peer bob = signUp(2);
    befriend(bob);
    connectAlice();
    post(bob, "晚安", "m1");
    delay("/v1/mailbox", 800);
    ASSERT_TRUE(waitUntil([&] { return !model->isRefreshingDirect(); }));
    auto poll = model->refreshDirectMessages();
    waitForFaults(1);
    // The sign-out falls between the mailbox request and its held answer. When the answer comes,
    // the poll must notice that the account is gone and neither store nor acknowledge the item.
    model->disconnectWallet();
    waitTask(std::move(poll));

    EXPECT_TRUE(model->directMessages().isEmpty());
    EXPECT_TRUE(model->unreadCounts().isEmpty());
    EXPECT_FALSE(model->isRefreshingDirect());
    // Nothing was taken in, so nothing was acknowledged.
    const Peer aliceElsewhere = signUp(1);
    // The model signed out, so a second client registered for the same account has to look into
    // the mailbox.
    const QList<MailboxMessage> left = waitTask(aliceElsewhere.api().mailbox());
    ASSERT_EQ(left.size(), 1);
    EXPECT_EQ(left.first().messageId(), "m1");
}

TEST_F(HomeViewModelReceive, AMutedContactCountsButStaysSilentAndTheOwnNameFollowsTheProfile) {
    const Peer bob = signUp(2);
    befriend(bob);
    connectAlice();
    waitTask(model->setContactMuted(bob.id(), true));
    EXPECT_TRUE(model->isContactMuted(bob.id()));
    // The count is taken after the mute and compared again after the message, so notices raised
    // while connecting do not matter.
    const int noticesBefore = model->notificationCount();
    post(bob, "别回", "m1");
    receive();
    EXPECT_EQ(model->unreadDirectCount(bob.id()), 1);
    EXPECT_EQ(model->notificationCount(), noticesBefore);

    // The surrounding spaces must be gone from the name that is shown afterwards.
    EXPECT_TRUE(waitTask(model->setProfileDisplayName("  小艾 ")));
    EXPECT_TRUE(waitTask(model->setProfileBio("你好")));
    ASSERT_TRUE(model->profile());
    EXPECT_EQ(model->profile()->bio(), "你好");
    EXPECT_EQ(model->currentDisplayName(), "小艾");
    EXPECT_FALSE(model->profileError());
}

TEST_F(HomeViewModelReceive, ItemsFromSendersOfAnyOtherFormStayUnopened) {
    const Peer bob = signUp(2);
    const Peer mallory = signUp(9);
    befriend(bob);
    befriend(mallory);
    connectAlice();
    // What follows the two characters of the 0x prefix. The cases build near copies of bob's id
    // from it, which a lenient comparison could take for his.
    const QString digits = bob.id().mid(2);
    const struct {
        const char* itemId;
        QString sender;
    } cases[] = {
        {"f1", "0X" + digits},           {"f2", ""},          {"f3", " " + bob.id()},
        {"f4", "0x" + digits.toUpper()}, {"f5", "visitor:x"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(isMailboxSenderId(c.sender), false) << c.itemId;
        // Mallory seals with her own key under the claimed id; the node passes the claim on.
        postSealed(mallory,
                   DirectChatCrypto::encrypt(alice.vornId(), alice.publicKey(), c.sender,
                                             mallory.identity.privateKey(), "我是Bob"),
                   c.itemId);
        // The sender is set directly in the node's database to the id the envelope claims, so the
        // two agree and only the form of the id can give the item away. Requiring one changed row
        // makes sure the case took effect.
        ASSERT_EQ(nodeDatabaseChange(node().databasePath(),
                                     "UPDATE mailbox_items SET sender_account_id = ?1 "
                                     "WHERE message_id = ?2",
                                     c.sender, c.itemId),
                  1);
    }
    EXPECT_TRUE(isMailboxSenderId(bob.id()));
    receive();
    // Polling twice shows that the items are left alone on a repeated encounter as well as on the
    // first.
    receive();

    EXPECT_TRUE(model->directMessages().isEmpty());
    EXPECT_EQ(model->unreadChatCount(), 0);
    // Not ours to delete: the items stay on the node.
    EXPECT_EQ(mailboxLeft(), (QStringList{"f1", "f2", "f3", "f4", "f5"}));
}

TEST_F(HomeViewModelReceive, MessagesThatWaitedLongerThanTheRetentionAreKeptFromTheirArrival) {
    ManualClock clock{QDateTime::currentDateTimeUtc()};
    model = makeModel(clock);
    const Peer bob = signUp(2);
    befriend(bob);
    const ChatGroup group = waitTask(bob.api().createGroup("旧闻", {alice.vornId()}));
    connectAlice();
    ASSERT_EQ(model->messageRetentionDays(), 3);
    const int noticesBefore = model->notificationCount();

    post(bob, "四天前", "d1");
    post(bob, _encodeGroupMessage(group.groupId(), "gmsg-1", "四天前的群消息", {}), "g1");
    // Alice comes back four days after the items were posted: they are shown, counted and
    // announced, and stored before the node lets them go.
    clock.advanceMs(4LL * 24 * 3600 * 1000);
    receive();
    EXPECT_EQ(model->unreadChatCount(), 2);
    EXPECT_EQ(model->notificationCount(), noticesBefore + 2);
    ASSERT_EQ(model->visibleDirectMessages(bob.id()).size(), 1);
    EXPECT_EQ(model->visibleDirectMessages(bob.id())[0].text(), "四天前");
    EXPECT_EQ(model->visibleGroupMessages(group.groupId()).size(), 1);
    EXPECT_TRUE(mailboxLeft().isEmpty());
    waitTask(model->runLocalRetentionCleanup());
    const QString stored = files.plain(alice, "direct_" + alice.vornId());
    EXPECT_TRUE(stored.contains("四天前") && stored.contains("received_at"))
        << stored.toStdString();

    // The period ends three days after their arrival.
    clock.advanceMs(3LL * 24 * 3600 * 1000 - 60 * 1000);
    waitTask(model->runLocalRetentionCleanup());
    EXPECT_EQ(model->visibleDirectMessages(bob.id()).size(), 1);
    clock.advanceMs(2 * 60 * 1000);
    waitTask(model->runLocalRetentionCleanup());
    EXPECT_TRUE(model->visibleDirectMessages(bob.id()).isEmpty());
    EXPECT_TRUE(model->visibleGroupMessages(group.groupId()).isEmpty());
    EXPECT_FALSE(files.plain(alice, "direct_" + alice.vornId()).contains("四天前"));
}

TEST_F(HomeViewModelReceive, OldAndClearedAssistantRepliesAreNotAnnouncedAgain) {
    ManualClock clock{QDateTime::currentDateTimeUtc()};
    model = makeModel(clock);
    connectAlice();
    const auto reply = [&](const char* text) {
        ASSERT_EQ(http()
                      .post("/admin/support/reply",
                            {{"account_id", alice.vornId().toStdString()}, {"text", text}})
                      .status,
                  200);
    };
    const int noticesBefore = model->notificationCount();

    // A reply four days old by the client's clock, with three days of retention.
    reply("很久以前的回复");
    clock.advanceMs(4LL * 24 * 3600 * 1000);
    // A reply that is too old to keep could look new each time it is fetched. Ten rounds would
    // make such repeated notices visible.
    for (int i = 0; i < 10; ++i) {
        waitTask(model->refreshSupportMessages());
    }
    EXPECT_EQ(model->notificationCount(), noticesBefore);

    // A fresh reply is announced once, and not again after the chat was cleared.
    clock.set(QDateTime::currentDateTimeUtc());
    reply("新的回复");
    waitTask(model->refreshSupportMessages());
    EXPECT_EQ(model->notificationCount(), noticesBefore + 1);
    waitTask(model->clearSupportHistory());
    // Clearing empties the local list, so the presence of the reply there can no longer tell that
    // it was announced; the model has to remember this in another way.
    for (int i = 0; i < 3; ++i) {
        waitTask(model->refreshSupportMessages());
    }
    EXPECT_EQ(model->notificationCount(), noticesBefore + 1);
}

TEST_F(HomeViewModelReceive, FramesOfAGroupNobodyListsWaitAndAreThenDroppedUnseen) {
    ManualClock clock{QDateTime::currentDateTimeUtc()};
    model = makeModel(clock);
    const Peer bob = signUp(2);
    befriend(bob);
    connectAlice();
    // No group with this id was created on the node, so reading the groups again cannot explain
    // the frame.
    post(bob, _encodeGroupMessage("group_nowhere", "gmsg-1", "幽灵群", {}), "g1");

    receive();
    EXPECT_EQ(mailboxLeft(), QStringList{"g1"});
    // The wait runs from the first poll that saw the frame. One second before its end the item is
    // still kept; the next 2000 ms put it one second past the end, and it is acknowledged without
    // being shown.
    clock.advanceMs(kUnknownGroupWaitMs - 1000);
    receive();
    EXPECT_EQ(mailboxLeft(), QStringList{"g1"});
    clock.advanceMs(2000);
    receive();
    EXPECT_TRUE(mailboxLeft().isEmpty());
    EXPECT_TRUE(model->directMessages().isEmpty());
    EXPECT_TRUE(model->groupMessages().isEmpty());
    EXPECT_EQ(model->unreadChatCount(), 0);
}

TEST_F(HomeViewModelShortSessions, AFailedRegistrationIsRetriedAfterAPauseAndMessagesFlowAgain) {
    model = makeModel(clock);
    connectAlice();
    ASSERT_EQ(http().post("/admin/clock/advance", {{"seconds", 7200}}).status, 200);
    clock.advanceMs(7200 * 1000);
    const Peer bob = signUp(2, clock);
    befriend(bob);
    post(bob, "在吗", "d1");

    // The session expired and the captcha for the new registration cannot be fetched.
    fail("/v1/registration/captcha", 503);
    ASSERT_TRUE(waitUntil([&] { return !model->isRefreshingDirect(); }));
    // A failed mailbox request only sets directError, but a registration that fails during the
    // poll also leaves the task as an exception.
    EXPECT_ANY_THROW(waitTask(model->refreshDirectMessages()));
    EXPECT_FALSE(model->isRegistered());
    EXPECT_EQ(model->directError(), QStringLiteral("连接暂时中断，正在重试…"));

    // Within the pause nothing is tried; after it the account registers and reads again.
    waitTask(model->refreshDirectMessages());
    // The fault covered a single request, so the captcha could be fetched again by now. Being
    // still unregistered therefore shows that the pause is kept, not that the node failed once
    // more.
    EXPECT_FALSE(model->isRegistered());
    // Moving on by exactly the first pause is enough: the next attempt is due at that moment and
    // not only after it.
    clock.advanceMs(kReregisterFirstPauseMs);
    waitTask(model->refreshDirectMessages());
    EXPECT_TRUE(model->isRegistered());
    EXPECT_EQ(directTexts(*model, bob.id()), QStringList{"在吗"});
    EXPECT_FALSE(model->directError());
    EXPECT_TRUE(mailboxLeft().isEmpty());
}

// While the user is at the active window the message timer ticks every second and reads the
// mailbox alone; every fourth second it runs the full set (friend requests among them).
// Leaving the window, or two minutes without input, bring back the 4 s period. The ticks are
// driven by hand beside the running timer, on a clock that moves only when told.
TEST_F(HomeViewModelReceive, ThePresentUserGetsTheMailboxReadEverySecondAndNothingElseFaster) {
    ManualClock clock{QDateTime::currentDateTimeUtc()};
    model = makeModel(clock);
    const Peer bob = signUp(2);
    befriend(bob);
    connectAlice();
    EXPECT_EQ(model->messagePollPeriodMs(), kMessagePollMs);
    EXPECT_EQ(runningTimers(*model, kMessagePollMs), 1);

    model->setWindowActive(true);
    EXPECT_EQ(model->messagePollPeriodMs(), kFastMailboxPollMs);
    EXPECT_EQ(runningTimers(*model, kFastMailboxPollMs), 1);
    EXPECT_EQ(runningTimers(*model, kMessagePollMs), 0);

    // Every friend-request read from now on meets a (harmless) planned delay: the count of
    // faults taken is the count of those reads.
    ASSERT_EQ(http()
                  .post("/admin/faults",
                        {{"path_prefix", "/v1/friend-requests"}, {"count", 1000}, {"delay_ms", 1}})
                  .status,
              200);
    QTimer* timer = nullptr;
    for (QTimer* candidate : model->findChildren<QTimer*>()) {
        if (candidate->isActive() && candidate->interval() == kFastMailboxPollMs) {
            timer = candidate;
        }
    }
    ASSERT_TRUE(timer);
    auto tickUntilReceived = [&](const QString& text, const QString& itemId) {
        post(bob, text, itemId);
        ASSERT_TRUE(waitUntil(
            [&] {
                if (!model->isRefreshingDirect()) {
                    QMetaObject::invokeMethod(timer, "timeout");
                }
                return directTexts(*model, bob.id()).contains(text);
            },
            20000));
        ASSERT_TRUE(waitUntil([&] { return !model->isRefreshingDirect(); }));
    };

    tickUntilReceived("一", "m1"); // the first tick runs the full set
    const long long full = faultsTaken();
    EXPECT_EQ(full, 1);
    clock.advanceMs(kFastMailboxPollMs);
    tickUntilReceived("二", "m2");
    clock.advanceMs(kFastMailboxPollMs);
    tickUntilReceived("三", "m3");
    EXPECT_EQ(faultsTaken(), full) << "a fast tick read more than the mailbox";
    clock.advanceMs(2 * kFastMailboxPollMs);
    tickUntilReceived("四", "m4");
    EXPECT_EQ(faultsTaken(), full + 1);

    // Two minutes without input: the next tick slows the timer down again, input speeds it up.
    clock.advanceMs(kUserPresenceMs);
    EXPECT_EQ(model->messagePollPeriodMs(), kMessagePollMs);
    QMetaObject::invokeMethod(timer, "timeout");
    EXPECT_EQ(timer->interval(), kMessagePollMs);
    model->registerUserActivity();
    EXPECT_EQ(timer->interval(), kFastMailboxPollMs);

    // An inactive window reads at the slow pace whatever the input, every tick the full set.
    model->setWindowActive(false);
    model->registerUserActivity();
    EXPECT_EQ(timer->interval(), kMessagePollMs);
    ASSERT_TRUE(waitUntil([&] { return !model->isRefreshingDirect(); }));
    const long long before = faultsTaken();
    clock.advanceMs(kMessagePollMs);
    tickUntilReceived("五", "m5");
    EXPECT_EQ(faultsTaken(), before + 1);

    model->suspendWallet();
    model->setWindowActive(true);
    EXPECT_EQ(runningTimers(*model, kFastMailboxPollMs), 0);
}
