// The node client's messaging, contact and group endpoints against a real development node,
// with accounts that register through the client itself.

#include "core/errors.hpp"
#include "data/chat_attachment_crypto.hpp"
#include "data/vorn_api.hpp"
#include "data/wallet_identity.hpp"
#include "support/async_test.hpp"
#include "support/devnode_fixture.hpp"
#include "support/http_test_client.hpp"

#include <QFile>
#include <QTemporaryDir>
#include <gtest/gtest.h>
#include <memory>
#include <nlohmann/json.hpp>

using namespace tav;
using test::waitTask;

namespace {

// One registered account with its own client.
struct Member {
    WalletIdentity identity;
    // Null in the fixture's members until `signUp` has run, and `api()` dereferences it unchecked.
    // Being a unique pointer, it also makes a member movable but not copyable.
    std::unique_ptr<VornApiClient> client;

    QString id() const { return identity.vornId(); }
    // Worked out from the address instead of being stored; the mailbox test checks that the node
    // lists this same id for the account.
    QString device() const { return registrationDeviceId(identity.address()); }
    VornApiClient& api() const { return *client; }
};

// Returns the node's message, or a marker text that equals no expected message when the task
// succeeds. Exceptions of other types pass through and fail the test by themselves.
template <typename T> QString apiFailure(QCoro::Task<T> task) {
    try {
        waitTask(std::move(task));
    } catch (const VornApiException& error) {
        return error.message();
    }
    return QStringLiteral("<no VornApiException>");
}

// Keeps the order of the answer, so comparing the result with a list checks the order and any
// duplicates too.
QStringList contactIds(const QList<ContactSummary>& contacts) {
    QStringList ids;
    for (const auto& contact : contacts) {
        ids.append(contact.accountId());
    }
    return ids;
}

// Gives each test two freshly registered accounts, alice and bob, who are not yet contacts. Tests
// make them contacts themselves, because how that happens depends on whether the receiver asks for
// approval.
class VornApiMessagingIntegration : public test::DevnodeTest {
protected:
    void SetUp() override {
        DevnodeTest::SetUp();
        // A fatal failure inside the base class's SetUp returns from that function alone; without
        // this check the sign-ups would go on without a usable node.
        ASSERT_FALSE(HasFatalFailure());
        alice = signUp();
        bob = signUp();
    }

    // The captcha comes first because its token and target are arguments of the registration. Each
    // call makes a new identity, so accounts from different calls never share contacts or
    // mailboxes.
    Member signUp() {
        Member member{_newAccountIdentity(), std::make_unique<VornApiClient>(node().baseUrl())};
        const RegistrationCaptcha captcha = waitTask(member.api().registrationCaptcha());
        waitTask(member.api().registerWallet(member.identity.createRegistrationProof(),
                                             captcha.token(), captcha.target()));
        return member;
    }

    // Set through the node's admin route, not through the client. It has to run before the request
    // is sent, since without approval the node makes the two accounts contacts straight away. The
    // function returns nothing because ASSERT macros work in void functions only.
    void requireApproval(const Member& member) {
        ASSERT_EQ(http()
                      .post("/admin/account", {{"account_id", member.id().toStdString()},
                                               {"friend_approval_required", true}})
                      .status,
                  200);
    }

    // Placeholders that `SetUp` replaces; their identities are never registered.
    Member alice{_newAccountIdentity(), nullptr};
    Member bob{_newAccountIdentity(), nullptr};
};

} // namespace

TEST_F(VornApiMessagingIntegration, MailboxItemsReachTheContactAndStayUntilAcknowledged) {
    // Without approval the node makes the two accounts contacts at once.
    EXPECT_FALSE(waitTask(alice.api().createFriendRequest({}, bob.id())));
    // Checked from both sides: one request makes each account a contact of the other.
    EXPECT_EQ(contactIds(waitTask(alice.api().contacts())), QStringList{bob.id()});
    EXPECT_EQ(contactIds(waitTask(bob.api().contacts())), QStringList{alice.id()});

    // A mailbox message is addressed to an account and one of its devices, and this is where a
    // sender learns the device ids.
    const ContactIdentity keys = waitTask(alice.api().contactIdentity(bob.id()));
    EXPECT_EQ(keys.rootPublicKey(), bob.identity.publicKey());
    EXPECT_EQ(keys.deviceIds(), QStringList{bob.device()});

    // 3 bytes and 13 characters make the 16. The length must be given, because the leading zero
    // byte would otherwise end the string at once; zero and non-ASCII bytes also show that the
    // content survives the transport.
    const QByteArray sealed("\x00\xfb\xff sealed bytes", 16);
    waitTask(alice.api().sendMailboxMessage(sealed, "dm-1", bob.id(), keys.deviceIds().first()));
    waitTask(alice.api().sendMailboxMessage("second", "dm-2", bob.id(), bob.device()));
    // The id alone decides: the content differs from the first "dm-1" and the message is still
    // refused. The item count of two below confirms that nothing was added.
    EXPECT_EQ(apiFailure(alice.api().sendMailboxMessage("again", "dm-1", bob.id(), bob.device())),
              "消息编号重复");

    // Read twice, because fetching must not remove anything: an item leaves the mailbox when it is
    // acknowledged, so a client that stops between reading and storing loses nothing.
    for (int read = 0; read < 2; ++read) {
        const QList<MailboxMessage> items = waitTask(bob.api().mailbox());
        ASSERT_EQ(items.size(), 2) << "read " << read;
        EXPECT_EQ(items[0].messageId(), "dm-1");
        EXPECT_EQ(items[0].senderAccountId(), alice.id());
        EXPECT_EQ(items[0].ciphertext(), sealed);
        EXPECT_EQ(items[1].ciphertext(), "second");
    }
    waitTask(bob.api().ackMailboxMessage("dm-1"));
    const QList<MailboxMessage> rest = waitTask(bob.api().mailbox());
    ASSERT_EQ(rest.size(), 1);
    EXPECT_EQ(rest[0].messageId(), "dm-2");
    // The sender's own mailbox receives no copy.
    EXPECT_TRUE(waitTask(alice.api().mailbox()).isEmpty());

    // Strangers cannot write into the mailbox; the node's reason reaches the caller.
    Member carol = signUp();
    EXPECT_EQ(apiFailure(carol.api().sendMailboxMessage("x", "dm-3", bob.id(), bob.device())),
              "只能给好友或群成员发送消息");
}

TEST_F(VornApiMessagingIntegration,
       ABacklogIsAcknowledgedWholeAndAClosedClientAcknowledgesNothing) {
    EXPECT_FALSE(waitTask(alice.api().createFriendRequest({}, bob.id())));
    QStringList ids;
    // Sent one after another, each awaited, so that the order in the mailbox is the order of
    // `ids`.
    for (int i = 0; i < 90; ++i) {
        ids.append(QStringLiteral("backlog-%1").arg(i));
        waitTask(alice.api().sendMailboxMessage("sealed", ids.last(), bob.id(), bob.device()));
    }
    // Ids that name no waiting item fail on their own and hold up none of the others.
    waitTask(bob.api().ackMailboxMessages(ids.first(50) + QStringList{"no-such-item", "."}));
    QStringList left;
    for (const MailboxMessage& item : waitTask(bob.api().mailbox())) {
        left.append(item.messageId());
    }
    // 90 sent and the first 50 acknowledged leave backlog-50 to backlog-89. Comparing the ids, not
    // just their number, shows that the right ones went.
    EXPECT_EQ(left, ids.sliced(50));

    // Once closed (the program ends), a client sends no acknowledgement any more.
    bob.api().close();
    // The call still finishes normally; that it sent nothing can be seen only from the node's
    // side.
    waitTask(bob.api().ackMailboxMessages(ids.sliced(50)));
    // The closed client is of no more use for looking, so a second one registers with bob's
    // identity and reads the same mailbox. It finds the same 40 items; had the last call gone out,
    // there would be none.
    VornApiClient again(node().baseUrl());
    const RegistrationCaptcha captcha = waitTask(again.registrationCaptcha());
    waitTask(again.registerWallet(bob.identity.createRegistrationProof(), captcha.token(),
                                  captcha.target()));
    EXPECT_EQ(waitTask(again.mailbox()).size(), 40);
}

TEST_F(VornApiMessagingIntegration, AFriendRequestWaitsForTheDecision) {
    requireApproval(bob);
    // True means that the request waits for a decision; the tests without approval get false and
    // are contacts at once.
    EXPECT_TRUE(waitTask(alice.api().createFriendRequest(R"({"n":"甲"})", bob.id())));
    EXPECT_TRUE(waitTask(alice.api().contacts()).isEmpty());

    const QList<FriendRequestSummary> requests = waitTask(bob.api().friendRequests());
    ASSERT_EQ(requests.size(), 1);
    EXPECT_EQ(requests[0].senderAccountId(), alice.id());
    EXPECT_TRUE(requests[0].requestId().startsWith("friend-"));
    // Accepting does two things, both checked below: the request leaves the list, and the contact
    // appears on the sender's side.
    waitTask(bob.api().resolveFriendRequest(requests[0].requestId(), "accept"));
    EXPECT_TRUE(waitTask(bob.api().friendRequests()).isEmpty());
    EXPECT_EQ(contactIds(waitTask(alice.api().contacts())), QStringList{bob.id()});
    EXPECT_EQ(waitTask(alice.api().contactProfile(bob.id())).accountId(), bob.id());

    // A third account for the refusal, since alice is a contact by now.
    Member carol = signUp();
    EXPECT_TRUE(waitTask(carol.api().createFriendRequest({}, bob.id())));
    const QList<FriendRequestSummary> second = waitTask(bob.api().friendRequests());
    ASSERT_EQ(second.size(), 1);
    waitTask(bob.api().resolveFriendRequest(second[0].requestId(), "reject"));
    // Still alice alone, so the rejection added nobody.
    EXPECT_EQ(contactIds(waitTask(bob.api().contacts())), QStringList{alice.id()});
    // A decision is final: the rejected request no longer exists and cannot be accepted
    // afterwards.
    EXPECT_EQ(apiFailure(bob.api().resolveFriendRequest(second[0].requestId(), "accept")),
              "好友申请不存在或已过期");
}

TEST_F(VornApiMessagingIntegration, GroupsAreCreatedAndManagedByRole) {
    // Bob has to be a contact before alice names him as a member of the new group.
    waitTask(alice.api().createFriendRequest({}, bob.id()));
    // The spaces around the name are there to be removed; the created group is called 读书会 without
    // them.
    const ChatGroup created =
        waitTask(alice.api().createGroup(QStringLiteral("  读书会 "), {bob.id()}));
    EXPECT_TRUE(created.groupId().startsWith("group_"));
    EXPECT_EQ(created.name(), "读书会");
    EXPECT_EQ(created.role(), "owner");
    const QString groupId = created.groupId();

    const QList<ChatGroup> bobsGroups = waitTask(bob.api().groups());
    ASSERT_EQ(bobsGroups.size(), 1);
    EXPECT_EQ(bobsGroups[0].groupId(), groupId);
    // The role is that of the account asking: the same group reads "owner" for alice and "member"
    // for bob.
    EXPECT_EQ(bobsGroups[0].role(), "member");
    // The owner counts as a member, hence two.
    EXPECT_EQ(waitTask(bob.api().groupMembers(groupId)).size(), 2);

    // A plain member may not change the settings; the owner may.
    EXPECT_EQ(apiFailure(bob.api().updateGroup(groupId, {.name = QStringLiteral("x")})),
              "只有群主或管理员可以修改群资料");
    // Sets two fields and leaves out the rest. The name checked below must survive, so a field
    // left out has to mean "unchanged" and not "empty".
    const ChatGroup updated =
        waitTask(alice.api().updateGroup(groupId, {.announcement = QStringLiteral("周五见"),
                                                   .searchVisibility = QStringLiteral("visible")}));
    EXPECT_EQ(updated.announcement(), "周五见");
    EXPECT_EQ(updated.searchVisibility(), "visible");
    EXPECT_EQ(updated.name(), "读书会");

    waitTask(alice.api().manageGroupMember(groupId, "mute_member", bob.id(), 30));
    // Returns a copy, because the list it searches is a temporary that is gone after the
    // statement. The lambda returns a value, so it cannot use ASSERT; it records a failure and
    // hands back an empty member to let the test go on.
    auto findBob = [&](const QList<ChatGroupMember>& members) {
        for (const auto& member : members) {
            if (member.accountId() == bob.id()) {
                return member;
            }
        }
        ADD_FAILURE() << "bob is no member";
        return ChatGroupMember({});
    };
    EXPECT_TRUE(findBob(waitTask(alice.api().groupMembers(groupId))).isMuted());
    waitTask(alice.api().manageGroupMember(groupId, "unmute_member", bob.id()));
    waitTask(alice.api().manageGroupMember(groupId, "promote_admin", bob.id()));
    // Fetched once after both changes, so it shows that the promotion kept the mute lifted.
    const ChatGroupMember admin = findBob(waitTask(alice.api().groupMembers(groupId)));
    EXPECT_FALSE(admin.isMuted());
    EXPECT_EQ(admin.role(), "admin");
    EXPECT_EQ(waitTask(bob.api().groups())[0].role(), "admin");

    // Bob names himself as the member concerned. The group goes on without him, with alice as its
    // one member.
    waitTask(bob.api().manageGroupMember(groupId, "leave_group", bob.id()));
    EXPECT_TRUE(waitTask(bob.api().groups()).isEmpty());
    EXPECT_EQ(waitTask(alice.api().groupMembers(groupId)).size(), 1);
}

TEST_F(VornApiMessagingIntegration, AssistantAndUploadsRoundTrip) {
    const SupportReply reply = waitTask(alice.api().sendSupportMessage(QStringLiteral("你好")));
    // The wording is the node's own affair, so the test asks just for some answer.
    EXPECT_FALSE(reply.reply().isEmpty());
    // Plays the human on the other end through the admin route, so that the history holds a
    // message from a sender other than the user.
    ASSERT_EQ(http()
                  .post("/admin/support/reply",
                        {{"account_id", alice.id().toStdString()}, {"text", "人工回复"}})
                  .status,
              200);
    const QList<SupportServerMessage> history = waitTask(alice.api().supportMessages());
    // At least two, not exactly two, as the node's automatic answer may be in the history as well.
    // For the same reason the checks look at the first and last entries only.
    ASSERT_GE(history.size(), 2);
    EXPECT_EQ(history.first().sender(), "user");
    EXPECT_EQ(history.first().text(), "你好");
    EXPECT_EQ(history.last().sender(), "admin");
    EXPECT_EQ(history.last().text(), "人工回复");

    QTemporaryDir dir;
    // Named unlike either upload, so the names and types checked below can come only from the name
    // passed in.
    const QString path = dir.filePath("photo.bin");
    // 25 bytes repeated 40 times make 1000. The first byte is not valid UTF-8 by itself, so
    // treating the content as text would damage it.
    const QByteArray content = QByteArray("\x89PNG plain picture bytes ", 25).repeated(40);
    {
        // The file lives in its own block: its destructor writes out the buffer and closes it
        // before the upload reads the path.
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(content);
    }
    const ChatAttachment sealed =
        waitTask(alice.api().uploadEncryptedChatAttachment("假期.PNG", path));
    EXPECT_EQ(sealed.name(), "假期.PNG");
    // Found from the ending regardless of case: .PNG counts as .png.
    EXPECT_EQ(sealed.mimeType(), "image/png");
    ASSERT_TRUE(sealed.url().startsWith(node().baseUrl() + "/uploads/"))
        << sealed.url().toStdString();
    // Fetched with a plain HTTP request instead of the client, to see the bytes as the node stores
    // them.
    const test::HttpReply stored = test::httpRequest("GET", QUrl(sealed.url()));
    ASSERT_EQ(stored.status, 200);
    // The attachment itself carries what is needed to decrypt, so whoever receives it can read the
    // file without asking the node for more.
    EXPECT_EQ(ChatAttachmentCrypto::decrypt(stored.body, *sealed.encryption()), content);

    // The same file without encryption: no key data in the attachment, and the stored bytes equal
    // the content as it was. Markdown is sent as plain text.
    const ChatAttachment plain = waitTask(alice.api().uploadAttachment("notes.md", path));
    EXPECT_EQ(plain.name(), "notes.md");
    EXPECT_EQ(plain.mimeType(), "text/plain; charset=utf-8");
    EXPECT_EQ(plain.size(), content.size());
    EXPECT_FALSE(plain.encryption());
    EXPECT_EQ(test::httpRequest("GET", QUrl(plain.url())).body, content);
}
