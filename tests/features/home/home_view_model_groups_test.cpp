// Groups through the view model against the development node: the owner runs a view model;
// the other members are accounts of their own, with their own clients, so that what the
// owner's operations leave in their mailboxes is read the way they would read it.

#include "data/direct_chat_crypto.hpp"
#include "data/group_envelope.hpp"
#include "features/home/home_extra_device.hpp"
#include "features/home/home_test_support.hpp"
#include "support/devnode_fixture.hpp"

#include <QRegularExpression>
#include <functional>
#include <nlohmann/json.hpp>

using namespace tav;
using namespace tav::test;

namespace {

// One member's account with its own node client.
struct Member {
    // `api` is null until registerMember fills it, so token() may be called only after that.
    WalletIdentity identity;
    std::unique_ptr<VornApiClient> api;

    QString id() const { return identity.vornId(); }
    QByteArray token() const { return api->sessionToken().value_or(QString()).toUtf8(); }
};

// A join event the way a receiving device sees it: the opened frame and its notice.
struct ReceivedJoin {
    QString itemId;
    GroupMessageFrame frame;
    GroupJoinNotice notice;
};

// Decrypts with the recipient's key, then unpacks two layers: the group frame, and the join notice
// held in the frame's text. Plain text that is no frame ends at the first check, an ordinary group
// message at the second; both give nullopt.
std::optional<ReceivedJoin> openJoin(const MailboxMessage& item, const WalletIdentity& recipient) {
    const QString plain = DirectChatCrypto::decrypt(item.senderAccountId(), item.ciphertext(),
                                                    recipient.vornId(), recipient.privateKey());
    auto frame = _decodeGroupMessage(plain);
    if (!frame) {
        return std::nullopt;
    }
    auto notice = GroupJoinNotice::tryParse(frame->text);
    if (!notice) {
        return std::nullopt;
    }
    return ReceivedJoin{item.messageId(), *frame, *notice};
}

} // namespace

// Each test gets a fresh model for the owner, with its own keychain and directory. Bob and Carol
// start as bare identities, without a client or session, until connectWithTwoContacts registers
// them.
class HomeViewModelGroups : public DevnodeTest {
protected:
    void SetUp() override {
        DevnodeTest::SetUp();
        api = std::make_unique<VornApiClient>(node().baseUrl());
        model = std::make_unique<HomeViewModel>(*api, keychain, Clock::system(), files.path());
        // Counts every change signal. Tests set `notified` to 0 right before the step they
        // measure, because setup and earlier steps signal too.
        QObject::connect(model.get(), &ChangeNotifier::changed, [this] { ++notified; });
    }
    // The model works through the client, so it goes first, and both are gone before the base
    // fixture is torn down.
    void TearDown() override {
        model.reset();
        api.reset();
        DevnodeTest::TearDown();
    }

    // The captcha has to be fetched first, since its token and target are part of the
    // registration. The same client is kept afterwards because it holds the session that token()
    // reads.
    void registerMember(Member& member) {
        member.api = std::make_unique<VornApiClient>(node().baseUrl());
        const RegistrationCaptcha captcha = waitTask(member.api->registrationCaptcha());
        waitTask(member.api->registerWallet(member.identity.createRegistrationProof(),
                                            captcha.token(), captcha.target()));
    }
    QByteArray ownerToken() const { return api->sessionToken().value_or(QString()).toUtf8(); }
    // The owner and `other` become contacts (nobody here asks for approval).
    void befriend(const QString& other) {
        // Static, so the ids run on as friend-g-1, friend-g-2 and so forth through all tests of
        // the process and are not reused for another request.
        static int counter = 0;
        const auto reply = http().post("/v1/friend-requests",
                                       {{"request_id", "friend-g-" + std::to_string(++counter)},
                                        {"target_account_id", other.toStdString()},
                                        {"contact_code_version", 0},
                                        {"encrypted_payload", "e30"},
                                        {"ttl_seconds", 86400}},
                                       ownerToken());
        ASSERT_EQ(reply.status, 202) << reply.body.toStdString();
    }
    // Owner connected through the model, Bob and Carol registered and the owner's contacts.
    void connectWithTwoContacts() {
        // The owner connects first because befriend sends the owner's token, and the members
        // register before they are named as targets. A failed ASSERT leaves only this function, so
        // tests wrap the call in ASSERT_NO_FATAL_FAILURE to stop as well.
        ASSERT_TRUE(waitTask(model->connectWallet(owner)))
            << model->errorMessage().value_or("").toStdString();
        registerMember(bob);
        registerMember(carol);
        befriend(bob.id());
        befriend(carol.id());
    }
    // Gives the node a plan for the next `count` requests whose path starts with `path_prefix`.
    // Set it right before the step it is meant for, or another matching request may use it up.
    void fault(const nlohmann::json& plan) {
        ASSERT_EQ(http().post("/admin/faults", plan).status, 200);
    }
    // Gives null when the group is not in the list. Tests look a group up again after each
    // operation, since a success can replace its entry.
    const ChatGroup* listed(const QString& groupId) const {
        for (const ChatGroup& group : model->groups()) {
            if (group.groupId() == groupId) {
                return &group;
            }
        }
        return nullptr;
    }

    std::unique_ptr<VornApiClient> api;
    MemorySecureStore keychain;
    HistoryFiles files;
    std::unique_ptr<HomeViewModel> model;
    int notified = 0;
    // Numbers 1 to 3 give three different keys that stay the same from test to test.
    const WalletIdentity owner = identityNumber(1);
    Member bob{identityNumber(2), nullptr};
    Member carol{identityNumber(3), nullptr};
};

// No wallet is connected here, so creating must give no group, and its error must be announced by
// exactly one change signal.
TEST_F(HomeViewModelGroups, CreatingAGroupNeedsASession) {
    notified = 0;
    EXPECT_FALSE(waitTask(model->createGroup("团队", {})));
    EXPECT_EQ(model->groupError(), QStringLiteral("请先登录账号"));
    EXPECT_EQ(notified, 1);
    EXPECT_TRUE(model->groups().isEmpty());
}

// The steps build on one list: two groups made through the model, then a third made directly at
// the node, which is changed until the owner leaves it. Reordering them breaks the expected
// counts.
TEST_F(HomeViewModelGroups, CreateRefreshManageAndUpdate) {
    ASSERT_NO_FATAL_FAILURE(connectWithTwoContacts());
    // Locked: the session stays, and the 4 s poll cannot refresh between the steps below.
    model->suspendWallet();

    // The name is padded on purpose; it must come back without the outer spaces.
    const auto first = waitTask(model->createGroup("  团队  ", {bob.id()}));
    ASSERT_TRUE(first) << model->groupError().value_or("").toStdString();
    EXPECT_EQ(first->name(), QStringLiteral("团队"));
    EXPECT_EQ(first->role(), QStringLiteral("owner"));
    const auto second = waitTask(model->createGroup("第二个", {}));
    ASSERT_TRUE(second);
    // The newest group comes first.
    ASSERT_EQ(model->groups().size(), 2);
    EXPECT_EQ(model->groups().at(0).groupId(), second->groupId());
    EXPECT_EQ(model->groups().at(1).groupId(), first->groupId());

    // A group id holding "/" (made by another client) goes through every operation.
    const QString slashed = QStringLiteral("team/alpha");
    // Sent past the model, which therefore does not know this group yet. That makes it the new
    // group in the first refresh below.
    ASSERT_EQ(http()
                  .post("/v1/groups",
                        {{"group_id", slashed.toStdString()},
                         {"name", "斜杠"},
                         {"member_account_ids", {bob.id().toStdString()}}},
                        ownerToken())
                  .status,
              201);

    // Each row runs `before`, refreshes with `notify` and expects `notices` change signals. The
    // order matters: the first row has to bring in the third group, so that in the second row
    // nothing but a name differs.
    struct Refresh {
        const char* what;
        std::function<void()> before;
        bool notify;
        int notices;
    };
    const std::vector<Refresh> refreshes = {
        {"a new group notifies even when quiet", [] {}, false, 1},
        {"a renamed group alone does not",
         [&] {
             ASSERT_EQ(
                 http()
                     .patch("/v1/groups/" + first->groupId(), {{"name", "改名"}}, ownerToken())
                     .status,
                 200);
         },
         false, 0},
        {"asked to notify, it does", [] {}, true, 1},
    };
    for (const Refresh& refresh : refreshes) {
        SCOPED_TRACE(refresh.what);
        refresh.before();
        notified = 0;
        waitTask(model->refreshGroups(refresh.notify));
        EXPECT_EQ(notified, refresh.notices);
        EXPECT_FALSE(model->groupError());
    }
    // Two groups from the model and the one posted directly make three.
    ASSERT_EQ(model->groups().size(), 3);
    ASSERT_TRUE(listed(first->groupId()));
    EXPECT_EQ(listed(first->groupId())->name(), QStringLiteral("改名"));
    ASSERT_TRUE(listed(slashed));

    // A failing refresh leaves the list and says why.
    fault({{"path_prefix", "/v1/groups"}, {"count", 1}, {"status", 503}});
    const QList<ChatGroup> before = model->groups();
    notified = 0;
    // A quiet refresh records the node's error text but sends no signal, unlike the refused member
    // action further down, which must send one.
    waitTask(model->refreshGroups(false));
    EXPECT_EQ(model->groupError(), QStringLiteral("模拟故障"));
    EXPECT_EQ(model->groups(), before);
    EXPECT_EQ(notified, 0);

    // Membership of the "/" group: a success clears the error and replaces the entry.
    const auto added = waitTask(model->manageGroupMember(slashed, "add_member", carol.id()));
    ASSERT_TRUE(added) << model->groupError().value_or("").toStdString();
    EXPECT_FALSE(model->groupError());
    const auto promoted = waitTask(model->manageGroupMember(slashed, "promote_admin", bob.id()));
    ASSERT_TRUE(promoted);
    const auto muted = waitTask(model->manageGroupMember(slashed, "mute_member", carol.id(), 30));
    ASSERT_TRUE(muted);
    const QList<ChatGroupMember> members = waitTask(model->loadGroupMembers(slashed));
    // A map makes the role check independent of the order in which the members are listed. The
    // loop also checks that the mute reached Carol and nobody else.
    QMap<QString, QString> roles;
    for (const ChatGroupMember& member : members) {
        roles[member.accountId()] = member.role();
        EXPECT_EQ(member.isMuted(), member.accountId() == carol.id());
    }
    EXPECT_EQ(roles, (QMap<QString, QString>{
                         {owner.vornId(), "owner"}, {bob.id(), "admin"}, {carol.id(), "member"}}));

    // A refused action keeps the list and shows the node's reason.
    const QList<ChatGroup> beforeRefusal = model->groups();
    notified = 0;
    // Carol has been a member since the first action on this group, so adding her again is what
    // the node refuses.
    EXPECT_FALSE(waitTask(model->manageGroupMember(slashed, "add_member", carol.id())));
    EXPECT_EQ(model->groupError(), QStringLiteral("该用户已在群内"));
    EXPECT_EQ(model->groups(), beforeRefusal);
    EXPECT_EQ(notified, 1);

    GroupUpdate update;
    update.name = QStringLiteral("新群名");
    update.announcement = QStringLiteral("周五开会");
    const auto updated = waitTask(model->updateGroupSettings(slashed, update));
    ASSERT_TRUE(updated) << model->groupError().value_or("").toStdString();
    EXPECT_FALSE(model->groupError());
    ASSERT_TRUE(listed(slashed));
    EXPECT_EQ(listed(slashed)->name(), QStringLiteral("新群名"));
    EXPECT_EQ(listed(slashed)->announcement(), QStringLiteral("周五开会"));
    // Still three, since the update has to replace the entry in place and not add a second one.
    EXPECT_EQ(model->groups().size(), 3);

    GroupUpdate badHandle;
    // One character is below the minimum of 4 named in the expected error, so the update fails and
    // the name set before must survive.
    badHandle.username = QStringLiteral("x");
    EXPECT_FALSE(waitTask(model->updateGroupSettings(slashed, badHandle)));
    EXPECT_EQ(model->groupError(), QStringLiteral("群账号须为 4–32 位字母、数字或下划线"));
    EXPECT_EQ(listed(slashed)->name(), QStringLiteral("新群名"));

    // Leaving answers with the group as it was left; it disappears with the next refresh.
    const auto left = waitTask(model->manageGroupMember(slashed, "leave_group", owner.vornId()));
    ASSERT_TRUE(left);
    EXPECT_TRUE(listed(slashed));
    notified = 0;
    waitTask(model->refreshGroups(false));
    EXPECT_FALSE(listed(slashed));
    // A group that vanishes counts as a change, so even a quiet refresh signals once while the
    // list goes from 3 to 2.
    EXPECT_EQ(notified, 1);
    EXPECT_EQ(model->groups().size(), 2);
}

// Follows one join into three mailboxes, Bob's and those of Carol's two devices, then repeats the
// addition under two conditions in which no announcement may arrive. The later mailbox counts rely
// on the first join still being there.
TEST_F(HomeViewModelGroups, AddingAMemberAnnouncesTheJoinToEveryDeviceOfTheOthers) {
    ASSERT_NO_FATAL_FAILURE(connectWithTwoContacts());
    // Carol reads on a second device as well.
    const QByteArray carolLaptop =
        registerExtraDevice(http(), carol.identity.privateKey(), "Linux");

    // Created with Bob only, so that Carol comes in through add_member, the action that sends the
    // announcement.
    const auto group = waitTask(model->createGroup("团队", {bob.id()}));
    ASSERT_TRUE(group);
    const QString groupId = group->groupId();
    ASSERT_TRUE(waitTask(model->manageGroupMember(groupId, "add_member", carol.id())));

    const QList<ChatGroupMember> members = waitTask(model->loadGroupMembers(groupId));
    // The notice must carry the display name the node gives, so the expected value is read from
    // the member list and not written into the test.
    QString carolName;
    for (const ChatGroupMember& member : members) {
        if (member.accountId() == carol.id()) {
            carolName = member.displayName().trimmed();
        }
    }
    ASSERT_FALSE(carolName.isEmpty());

    // Opens every item with the recipient's key and reports any that is not a join sent by the
    // owner. It uses EXPECT because ASSERT cannot be used in a lambda that returns a value.
    auto joinsOf = [&](const QList<MailboxMessage>& items, const WalletIdentity& recipient) {
        std::vector<ReceivedJoin> joins;
        for (const MailboxMessage& item : items) {
            EXPECT_EQ(item.senderAccountId(), owner.vornId());
            auto join = openJoin(item, recipient);
            EXPECT_TRUE(join) << item.messageId().toStdString();
            if (join) {
                joins.push_back(*join);
            }
        }
        return joins;
    };
    // The second device has only a session token and no client, so its mailbox is fetched over
    // HTTP and turned into the same message type. Carol's key opens these items too, since
    // encryption is per account.
    const auto laptopReply = http().get("/v1/mailbox", carolLaptop);
    ASSERT_EQ(laptopReply.status, 200);
    QList<MailboxMessage> laptopItems;
    const json::Json laptopBody = json::Json::parse(laptopReply.body.toStdString());
    for (const auto& item : laptopBody.at("messages")) {
        laptopItems.append(MailboxMessage::fromJson(item));
    }
    struct Device {
        const char* who;
        std::vector<ReceivedJoin> joins;
    };
    const std::vector<Device> devices = {
        {"bob", joinsOf(waitTask(bob.api->mailbox()), bob.identity)},
        {"carol's first device", joinsOf(waitTask(carol.api->mailbox()), carol.identity)},
        {"carol's second device", joinsOf(laptopItems, carol.identity)},
    };
    QSet<QString> itemIds;
    QSet<QString> messageIds;
    for (const Device& device : devices) {
        SCOPED_TRACE(device.who);
        // Exactly one join per device, which also makes front() valid on the next line.
        ASSERT_EQ(device.joins.size(), 1u);
        const ReceivedJoin& join = device.joins.front();
        EXPECT_EQ(join.frame.groupId, groupId);
        EXPECT_TRUE(join.frame.mentionedAccountIds.isEmpty());
        EXPECT_EQ(join.notice, GroupJoinNotice(carol.id(), carolName));
        EXPECT_EQ(join.notice.label(), carolName + QStringLiteral("加入群聊"));
        itemIds.insert(join.itemId);
        messageIds.insert(join.frame.messageId);
    }
    // One frame, one mailbox item per (recipient, device).
    EXPECT_EQ(messageIds.size(), 1);
    ASSERT_EQ(itemIds.size(), 3);
    // Accepts ids such as gm-1712-0-1: a number, then two indexes that are 0 or 1. Two recipients
    // with at most two devices each never need a higher index.
    const QRegularExpression itemPattern(QStringLiteral("^gm-(\\d+)-([01])-([01])$"));
    for (const QString& id : itemIds) {
        EXPECT_TRUE(itemPattern.match(id).hasMatch()) << id.toStdString();
    }
    EXPECT_TRUE(messageIds.begin()->startsWith(QStringLiteral("gmsg-")));

    // The owner's own chat shows the same event.
    const QList<GroupChatEntry> ownCopy = model->groupMessages().value(groupId);
    // The owner gets no mailbox item to compare; the local entry must carry the message id of the
    // frames that were sent.
    ASSERT_EQ(ownCopy.size(), 1);
    EXPECT_EQ(ownCopy.front().messageId(), *messageIds.begin());
    EXPECT_EQ(ownCopy.front().senderAccountId(), owner.vornId());
    EXPECT_EQ(GroupJoinNotice::tryParse(ownCopy.front().text()),
              GroupJoinNotice(carol.id(), carolName));

    // Carol leaves and is added again while the node does not list her as active yet: the
    // addition succeeds and nobody hears of it.
    ASSERT_TRUE(waitTask(model->manageGroupMember(groupId, "remove_member", carol.id())));
    const std::string membersPath = "/v1/groups/" + groupId.toStdString() + "/members";
    // The manage path also starts with membersPath, so the add request itself could use up the
    // faked member list set below. This plan, with no delay, is there to take that request and
    // leave the list for the lookup that follows.
    fault({{"path_prefix", membersPath + "/manage"}, {"count", 1}, {"delay_ms", 0}});
    // This list only replaces one answer; the membership stored at the node is not touched by it.
    nlohmann::json notYetActive = nlohmann::json::array();
    notYetActive.push_back({{"account_id", owner.vornId().toStdString()}, {"role", "owner"}});
    notYetActive.push_back({{"account_id", bob.id().toStdString()}});
    notYetActive.push_back({{"account_id", carol.id().toStdString()}, {"status", "invited"}});
    fault({{"path_prefix", membersPath},
           {"count", 1},
           {"status", 200},
           {"body", {{"members", notYetActive}}}});
    ASSERT_TRUE(waitTask(model->manageGroupMember(groupId, "add_member", carol.id())));
    // Reading a mailbox removes nothing, so the 1 is the first join; a second announcement would
    // make it 2.
    EXPECT_EQ(waitTask(bob.api->mailbox()).size(), 1);
    EXPECT_EQ(waitTask(carol.api->mailbox()).size(), 1);
    EXPECT_EQ(model->groupMessages().value(groupId).size(), 1);

    // A failing announcement does not undo the addition.
    ASSERT_TRUE(waitTask(model->manageGroupMember(groupId, "remove_member", carol.id())));
    // Every copy (two members, three devices) is refused.
    fault({{"path_prefix", "/v1/messages"}, {"count", 3}, {"status", 503}});
    const auto again = waitTask(model->manageGroupMember(groupId, "add_member", carol.id()));
    ASSERT_TRUE(again);
    EXPECT_FALSE(model->groupError());
    // The count covers the owner's side: an announcement that no device accepted must not appear
    // in the owner's own chat either.
    EXPECT_EQ(model->groupMessages().value(groupId).size(), 1);
}

// Suspending and connecting the same model again stands for a new run. Neither id belongs to a
// group created here, so muting must not depend on the group list.
TEST_F(HomeViewModelGroups, GroupMutesAreRememberedAcrossRuns) {
    ASSERT_NO_FATAL_FAILURE(connectWithTwoContacts());
    waitTask(model->setGroupMuted("team/alpha", true));
    waitTask(model->setGroupMuted("g2", true));
    waitTask(model->setGroupMuted("g2", false));
    EXPECT_TRUE(model->isGroupMuted("team/alpha"));
    EXPECT_FALSE(model->isGroupMuted("g2"));

    model->suspendWallet();
    // False is the expected answer for this second connection, whereas the first one in
    // connectWithTwoContacts had to give true.
    EXPECT_FALSE(waitTask(model->connectWallet(owner)));
    EXPECT_TRUE(model->isGroupMuted("team/alpha"));
    EXPECT_FALSE(model->isGroupMuted("g2"));
}

// Covers the three answers of the page: 401 without a token, 200 for members of the group, and 403
// for Carol, whose session is valid but who was left out of the group.
TEST_F(HomeViewModelGroups, ACallRoomPageOpensOnlyWithTheAuthorizationHeader) {
    ASSERT_NO_FATAL_FAILURE(connectWithTwoContacts());
    const auto group = waitTask(model->createGroup("通话", {bob.id()}));
    ASSERT_TRUE(group);

    const CallRoomReservation room = waitTask(model->createCallRoom(group->groupId(), true));
    EXPECT_EQ(room.kind(), QStringLiteral("group"));
    EXPECT_TRUE(room.video());
    const QUrl page = model->callMediaPageUrl(room);
    EXPECT_EQ(page.path(), QStringLiteral("/v1/calls/media/") + room.room());
    // The query has to be exactly this, so the session token cannot be part of the address and
    // travels in the header alone.
    EXPECT_EQ(page.query(), QStringLiteral("video=true"));
    const QString header = model->callMediaAuthorizationHeader();
    ASSERT_TRUE(header.startsWith(QStringLiteral("Bearer ")));

    const HttpReply without = httpRequest("GET", page);
    EXPECT_EQ(without.status, 401);
    // httpRequest takes the bare token, as with bob.token() below, so mid(7) cuts off the six
    // letters of "Bearer" and the space.
    const HttpReply with = httpRequest("GET", page, {}, header.mid(7).toUtf8());
    EXPECT_EQ(with.status, 200);
    EXPECT_TRUE(with.contentType.startsWith("text/html"));
    EXPECT_TRUE(with.body.contains(room.room().toUtf8()));
    // Another member of the group may open the page with the header of its own session.
    EXPECT_EQ(httpRequest("GET", page, {}, bob.token()).status, 200);
    EXPECT_EQ(httpRequest("GET", page, {}, carol.token()).status, 403);
}

// In both halves an 800 ms delay holds the node's answer back, so that the session ends while the
// request is still open.
TEST_F(HomeViewModelGroups, AnswersThatArriveAfterTheSessionEndedChangeNothing) {
    ASSERT_NO_FATAL_FAILURE(connectWithTwoContacts());
    const auto kept = waitTask(model->createGroup("留下", {}));
    ASSERT_TRUE(kept);

    // Locked while the node creates the group: the answer is not put into the list.
    fault({{"path_prefix", "/v1/groups"}, {"count", 1}, {"delay_ms", 800}});
    // A QCoro task starts running when it is called, so the request is under way before the wallet
    // is suspended; waiting for it comes later. Waiting here would let the answer arrive in time
    // and test nothing.
    auto creating = model->createGroup("锁定时", {});
    model->suspendWallet();
    EXPECT_FALSE(waitTask(std::move(creating)));
    // Suspending keeps the groups already listed, so the one created earlier must remain, alone.
    ASSERT_EQ(model->groups().size(), 1);
    EXPECT_EQ(model->groups().front().groupId(), kept->groupId());

    // Signed out while the list is fetched: the old account's groups do not come back.
    fault({{"path_prefix", "/v1/groups"}, {"count", 1}, {"delay_ms", 800}});
    auto refreshing = model->refreshGroups();
    model->disconnectWallet();
    waitTask(std::move(refreshing));
    // Signing out empties the list, unlike suspending, and the late answer may bring back neither
    // groups nor an error.
    EXPECT_TRUE(model->groups().isEmpty());
    EXPECT_FALSE(model->groupError());
}
