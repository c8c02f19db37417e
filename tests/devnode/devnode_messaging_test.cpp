/*
 * Checks over HTTP how a running node carries mailbox items, stores uploads and keeps the support
 * conversation. An item is posted with the sender's session, waits for the recipient's device, and
 * leaves by acknowledgement or expiry. The fixture registers the accounts and makes two of them
 * contacts before each test, so most tests post as one account and read as another. Reading a
 * mailbox removes nothing, but repeated reads without acknowledgement change the order of later
 * ones, so the number of fetches in a test matters.
 */
#include "support/devnode_accounts.hpp"
#include "support/devnode_fixture.hpp"

#include "crypto/encoding.hpp"

#include <QRegularExpression>
#include <nlohmann/json.hpp>

namespace tav::test {
namespace {

using nlohmann::json;

// Two accounts that are contacts, and a third that knows neither.
class DevnodeMessagingTest : public DevnodeTest {
protected:
    // The node has to be up before accounts can be registered. A fatal failure in the base SetUp
    // returns only from that function, so it is checked here before going on. Tests that want the
    // third account to post to bob must make the two contacts themselves.
    void SetUp() override {
        DevnodeTest::SetUp();
        ASSERT_FALSE(HasFatalFailure());
        alice = registerAccount(http());
        bob = registerAccount(http(), TestAccount::create(), "linux");
        stranger = registerAccount(http());
        makeContacts(http(), alice, bob);
    }

    // Gives a body the node accepts, with the ciphertext encoded here and a lifetime of 604800
    // seconds, which is seven days. Tests for refusals change one field of the result. The id must
    // be fresh in each test unless a duplicate is wanted.
    json item(const std::string& id, const QByteArray& ciphertext,
              const RegisteredAccount& to) const {
        return {{"message_id", id},
                {"recipient_account_id", to.account.address},
                {"recipient_device_id", to.deviceId},
                {"ciphertext", crypto::base64UrlEncode(ciphertext).toStdString()},
                {"ttl_seconds", 604800}};
    }
    // Counts as a fetch by the device but acknowledges nothing. A wrong status is recorded without
    // ending the test.
    json mailbox(const RegisteredAccount& who) const {
        const auto reply = http().get("/v1/mailbox", who.sessionToken);
        EXPECT_EQ(reply.status, 200) << reply.body.toStdString();
        return reply.json()["messages"];
    }
    // Keeps the order of the node's answer, so comparing the result checks the order of delivery
    // too. Each call is one more fetch.
    std::vector<std::string> mailboxIds(const RegisteredAccount& who) const {
        std::vector<std::string> ids;
        for (const auto& message : mailbox(who)) {
            ids.push_back(message["message_id"]);
        }
        return ids;
    }

    RegisteredAccount alice, bob, stranger;
};

TEST_F(DevnodeMessagingTest, MailboxItemWaitsForItsDeviceUntilAcknowledged) {
    // Bytes whose base64 needs padding and uses both alphabets' special characters.
    const QByteArray ciphertext = QByteArray::fromHex("fbff01fe7f3e");
    json body = item("dm-1-0", ciphertext, bob);
    body["sender_account_id"] = stranger.account.address; // never believed
    const auto posted = http().post("/v1/messages", body, alice.sessionToken);
    ASSERT_EQ(posted.status, 202) << posted.body.toStdString();

    const json messages = mailbox(bob);
    ASSERT_EQ(messages.size(), 1u);
    EXPECT_EQ(messages[0]["message_id"], "dm-1-0");
    EXPECT_EQ(messages[0]["sender_account_id"], alice.account.address);
    // Accepts either base64 alphabet by mapping the standard one to the URL one before the strict
    // decoding. The first three bytes, fb ff 01, read +/8B in the standard alphabet and -_8B in
    // the URL one.
    const auto decoded = crypto::base64UrlDecodeStrictPadded(
        QString::fromStdString(messages[0]["ciphertext"].get<std::string>())
            .replace('+', '-')
            .replace('/', '_'));
    ASSERT_TRUE(decoded.has_value()) << messages[0]["ciphertext"];
    EXPECT_EQ(*decoded, ciphertext);
    // The sender gets no copy of what was posted.
    EXPECT_TRUE(mailbox(alice).empty());

    // Only the recipient's own acknowledgement removes it; every acknowledgement answers 204.
    EXPECT_EQ(http().post("/v1/mailbox/dm-1-0/ack", json(), alice.sessionToken).status, 204);
    // The 204 given to alice does not tell whether anything was removed, so the mailbox itself is
    // read after it.
    EXPECT_EQ(mailboxIds(bob), std::vector<std::string>{"dm-1-0"});
    EXPECT_EQ(http().post("/v1/mailbox/dm-1-0/ack", json(), bob.sessionToken).status, 204);
    EXPECT_TRUE(mailbox(bob).empty());
    EXPECT_EQ(http().post("/v1/mailbox/dm-1-0/ack", json(), bob.sessionToken).status, 204);

    // An acknowledged id cannot be delivered again.
    const auto again = http().post("/v1/messages", body, alice.sessionToken);
    // The id stays taken after an acknowledgement, unlike after expiry, where it can be used
    // again.
    EXPECT_EQ(again.status, 409);
    EXPECT_EQ(again.errorMessage(), "消息编号重复");
}

TEST_F(DevnodeMessagingTest, MailboxRefusesWhatItCannotDeliver) {
    // Must be accepted first: it takes the id that the duplicate case reuses, and it is the one
    // item that may be left at the end.
    ASSERT_EQ(http().post("/v1/messages", item("dm-2-0", "x", bob), alice.sessionToken).status,
              202);

    json unknown = item("dm-3-0", "x", bob);
    // A newly created address that was never registered with the node.
    unknown["recipient_account_id"] = TestAccount::create().address;
    json foreignDevice = item("dm-4-0", "x", bob);
    // The device exists, but it belongs to alice and not to the recipient named in the item.
    foreignDevice["recipient_device_id"] = alice.deviceId;
    // One byte over 256 KiB before encoding. In base64 it becomes 349528 characters, still under
    // the 512 KiB bound on the request, so the refusal is the one for the message and not the one
    // for the request.
    json oversized = item("dm-5-0", QByteArray(256 * 1024 + 1, 'c'), bob);
    json notBase64 = item("dm-6-0", "x", bob);
    notBase64["ciphertext"] = "不是base64";

    // The sender is a pointer to a member of the fixture, which outlives the table.
    struct Refused {
        const char* what;
        json body;
        const RegisteredAccount* sender;
        int status;
        const char* message;
    };
    // Every case but the stranger's is posted by a contact of bob, so the check on contacts cannot
    // be what refuses it.
    for (const auto& [what, body, sender, status, message] : std::vector<Refused>{
             {"duplicate id", item("dm-2-0", "y", bob), &alice, 409, "消息编号重复"},
             {"unknown recipient", unknown, &alice, 404, "目标账户不存在"},
             {"device of another account", foreignDevice, &alice, 404, "目标设备不存在"},
             {"stranger", item("dm-7-0", "x", bob), &stranger, 403, "只能给好友或群成员发送消息"},
             {"oversized", oversized, &alice, 413, "消息内容过大"},
             {"not base64", notBase64, &alice, 400, "字段内容不是有效的 base64：ciphertext"},
         }) {
        const auto reply = http().post("/v1/messages", body, sender->sessionToken);
        EXPECT_EQ(reply.status, status) << what;
        EXPECT_EQ(reply.errorMessage(), message) << what;
    }
    // None of the refused items was stored, and the duplicate did not add a second entry.
    EXPECT_EQ(mailboxIds(bob), std::vector<std::string>{"dm-2-0"});
    EXPECT_EQ(http().post("/v1/messages", item("dm-8-0", "x", bob)).status, 401);
}

TEST_F(DevnodeMessagingTest, ItemsTheDeviceNeverAcknowledgesStopHidingNewOnes) {
    // One friend request is enough to post; a full fetch of items the device cannot open
    // would otherwise stand before everything that comes after it.
    makeContacts(http(), stranger, bob);
    // 200 is also the most that one fetch returns, so these items fill an answer completely.
    for (int i = 0; i < 200; ++i) {
        ASSERT_EQ(http()
                      .post("/v1/messages", item("junk-" + std::to_string(i), "?", bob),
                            stranger.sessionToken)
                      .status,
                  202);
    }
    // Three fetches without an acknowledgement mark the items as ones the device does not deal
    // with. The size stays at 200, so none of them is dropped for that.
    for (int poll = 0; poll < 3; ++poll) {
        ASSERT_EQ(mailbox(bob).size(), 200u);
    }
    ASSERT_EQ(http().post("/v1/messages", item("dm-real", "r", bob), alice.sessionToken).status,
              202);

    const auto ids = mailboxIds(bob);
    // 201 items are waiting now and the answer still holds 200.
    ASSERT_EQ(ids.size(), 200u);
    EXPECT_EQ(ids[0], "dm-real");
    // Set back, not dropped: the junk still follows, oldest first.
    EXPECT_EQ(ids[1], "junk-0");
    // The new item takes the first place, junk-0 to junk-198 take the other 199, and junk-199 is
    // left for later.
    EXPECT_EQ(ids[199], "junk-198");
}

class DevnodeMailboxBoundTest : public DevnodeMessagingTest {
protected:
    QStringList nodeArgs() const override { return {"--mailbox-sender-limit", "3"}; }
};

TEST_F(DevnodeMailboxBoundTest, OneSenderKeepsABoundedNumberWaitingForADevice) {
    // Without this the items would be refused with 403 before the limit is reached.
    makeContacts(http(), stranger, bob);
    for (int i = 0; i < 3; ++i) {
        ASSERT_EQ(http()
                      .post("/v1/messages", item("s-" + std::to_string(i), "x", bob),
                            stranger.sessionToken)
                      .status,
                  202);
    }
    // The refusal does not use up the id: s-3 is accepted below once there is room.
    const auto refused = http().post("/v1/messages", item("s-3", "x", bob), stranger.sessionToken);
    EXPECT_EQ(refused.status, 429);
    EXPECT_EQ(refused.errorMessage(), "对方设备未接收的消息过多，请稍后再试");

    // Other senders are not held back, and an acknowledgement makes room again.
    EXPECT_EQ(http().post("/v1/messages", item("a-0", "x", bob), alice.sessionToken).status, 202);
    // Brings the stranger's waiting items from 3 down to 2, so one more fits.
    ASSERT_EQ(http().post("/v1/mailbox/s-0/ack", json(), bob.sessionToken).status, 204);
    EXPECT_EQ(http().post("/v1/messages", item("s-3", "x", bob), stranger.sessionToken).status,
              202);
    // The order is that of acceptance. The first try with s-3 was refused, so it stands behind
    // a-0.
    EXPECT_EQ(mailboxIds(bob), (std::vector<std::string>{"s-1", "s-2", "a-0", "s-3"}));
}

TEST_F(DevnodeMessagingTest, MailboxItemsLapseWithTheirTimeToLive) {
    json shortLived = item("dm-short", "s", bob);
    shortLived["ttl_seconds"] = 60;
    ASSERT_EQ(http().post("/v1/messages", shortLived, alice.sessionToken).status, 202);
    ASSERT_EQ(http().post("/v1/messages", item("dm-week", "w", bob), alice.sessionToken).status,
              202);
    EXPECT_EQ(mailboxIds(bob), (std::vector<std::string>{"dm-short", "dm-week"}));

    // Moves the node's clock instead of waiting: 61 seconds is just past the lifetime of 60, while
    // the other item has almost all of its week left.
    advanceNodeClock(http(), 61);
    EXPECT_EQ(mailboxIds(bob), std::vector<std::string>{"dm-week"});
    // The clock is now 604861 seconds ahead, past the week of 604800. The session has to outlast
    // this jump, because the mailbox is still expected to answer 200.
    advanceNodeClock(http(), 7 * 24 * 3600);
    EXPECT_TRUE(mailbox(bob).empty());
    // Once expired, the id is free again.
    EXPECT_EQ(http().post("/v1/messages", shortLived, alice.sessionToken).status, 202);
}

TEST_F(DevnodeMessagingTest, UploadsAreStoredUnderRandomNamesAndServedByteForByte) {
    QByteArray content;
    // The cast keeps the low byte. As 7 is odd, i * 7 runs through all 256 byte values, zero and
    // line ends included, so any treatment of the content as text would show.
    for (int i = 0; i < 70000; ++i) {
        content.append(static_cast<char>(i * 7));
    }
    // mimeType is what the answer to the upload reports, servedAs is the content type of the
    // download.
    struct Case {
        const char* fileName;
        bool encrypted;
        const char* mimeType;
        const char* servedAs;
    };
    // Of these types, only the image is served as what it is. The PDF and the text keep their type
    // in the report but are downloaded as plain bytes. The first name also has a path in it and an
    // ending in capitals.
    for (const auto& [fileName, encrypted, mimeType, servedAs] : std::vector<Case>{
             {"../../报告.PDF", false, "application/pdf", "application/octet-stream"},
             {"photo.png", false, "image/png", "image/png"},
             {"notes.txt", false, "text/plain; charset=utf-8", "application/octet-stream"},
             {"payload.bin", true, "application/octet-stream", "application/octet-stream"},
         }) {
        const auto reply = http().upload("/v1/uploads", content, QString::fromUtf8(fileName),
                                         encrypted, alice.sessionToken);
        ASSERT_EQ(reply.status, 201) << fileName << " " << reply.body.toStdString();
        const json attachment = reply.json()["attachment"];
        const std::string url = attachment["url"];
        // The address is made of 32 hex digits and nothing else, so no part of the client's file
        // name gets into it.
        EXPECT_TRUE(QRegularExpression("^/uploads/[0-9a-f]{32}$")
                        .match(QString::fromStdString(url))
                        .hasMatch())
            << url;
        EXPECT_EQ(attachment["mime_type"], mimeType) << fileName;
        EXPECT_EQ(attachment["size"], content.size());
        // The name reported back has lost the folders of the first case.
        EXPECT_EQ(attachment["name"].get<std::string>().find('/'), std::string::npos);

        // Downloaded without a session: knowing the address is enough.
        const auto download = httpRequest("GET", QUrl(node().baseUrl() + url.c_str()));
        ASSERT_EQ(download.status, 200) << fileName;
        EXPECT_EQ(download.body, content) << fileName;
        EXPECT_EQ(download.contentType, servedAs) << fileName;
    }

    // A well-formed name that was never given out.
    EXPECT_EQ(http().get("/uploads/0123456789abcdef0123456789abcdef").status, 404);
    // %2F is an encoded slash, so once decoded this would point to a file one folder above the
    // uploads.
    EXPECT_EQ(http().get("/uploads/..%2Fnode.sqlite3").status, 404);
    EXPECT_EQ(http().upload("/v1/uploads", content, "a.bin", true).status, 401);
    EXPECT_EQ(http().upload("/v1/uploads", {}, "empty.bin", true, alice.sessionToken).status, 400);
}

TEST_F(DevnodeMessagingTest, UploadLimitIsFiftyMebibytesPlusTheTag) {
    // 52428800 + 16 = 52428816 bytes are accepted, and one byte more is refused. Even with its
    // form that request stays below the 51 MiB that the node refuses by its announced length, so
    // the error is the one about the file.
    const qsizetype limit = 50LL * 1024 * 1024 + 16;
    QByteArray content(limit, 'v');
    auto reply = http().upload("/v1/uploads", content, "media.mp4", true, alice.sessionToken);
    // A failure prints only the first 200 bytes of the body.
    ASSERT_EQ(reply.status, 201) << reply.body.left(200).toStdString();
    EXPECT_EQ(reply.json()["attachment"]["size"], limit);

    content.append('v');
    reply = http().upload("/v1/uploads", content, "media.mp4", true, alice.sessionToken);
    EXPECT_EQ(reply.status, 413);
    EXPECT_EQ(reply.errorMessage(), "文件不能超过 50MB");
}

TEST_F(DevnodeMessagingTest, AssistantAnswersAndOperatorRepliesJoinTheConversation) {
    const auto sent =
        http().post("/v1/support/messages", {{"text", "  我的消息发不出去  "}}, alice.sessionToken);
    ASSERT_EQ(sent.status, 200) << sent.body.toStdString();
    // Kept to check that the answer given at once is the same text that the conversation stores as
    // its second message.
    const std::string reply = sent.json()["reply"];
    EXPECT_FALSE(reply.empty());
    EXPECT_TRUE(sent.json()["sent_at"].is_string());

    const auto operatorReply =
        http().post("/admin/support/reply",
                    {{"account_id", alice.account.address}, {"text", "请更新到最新版本"}});
    ASSERT_EQ(operatorReply.status, 200) << operatorReply.body.toStdString();

    auto list = http().get("/v1/support/messages?limit=300", alice.sessionToken);
    ASSERT_EQ(list.status, 200);
    const json messages = list.json()["messages"];
    ASSERT_EQ(messages.size(), 3u);
    EXPECT_EQ(messages[0]["sender"], "user");
    // The spaces around the text were cut off before it was stored.
    EXPECT_EQ(messages[0]["text"], "我的消息发不出去");
    EXPECT_EQ(messages[1]["text"], reply);
    EXPECT_NE(messages[1]["sender"], "admin");
    EXPECT_EQ(messages[2]["sender"], "admin");
    EXPECT_EQ(messages[2]["text"], "请更新到最新版本");
    // A set drops duplicates, so three entries mean three different ids.
    std::set<std::string> ids;
    for (const auto& message : messages) {
        ids.insert(message["message_id"].get<std::string>());
    }
    EXPECT_EQ(ids.size(), 3u);

    // The limit keeps the newest messages, still oldest first; other accounts see nothing.
    list = http().get("/v1/support/messages?limit=2", alice.sessionToken);
    // Of the three messages the user's own is left out. Had the oldest been kept instead, the last
    // one here would be the assistant's and not the operator's.
    ASSERT_EQ(list.json()["messages"].size(), 2u);
    EXPECT_EQ(list.json()["messages"][1]["sender"], "admin");
    EXPECT_TRUE(http().get("/v1/support/messages", bob.sessionToken).json()["messages"].empty());

    // Nothing is left of this text once it is trimmed, so it counts as empty.
    EXPECT_EQ(http().post("/v1/support/messages", {{"text", " \n "}}, alice.sessionToken).status,
              400);
    EXPECT_EQ(http().get("/v1/support/messages?limit=abc", alice.sessionToken).status, 400);
    EXPECT_EQ(http()
                  .post("/admin/support/reply",
                        {{"account_id", TestAccount::create().address}, {"text", "x"}})
                  .status,
              404);
}

} // namespace
} // namespace tav::test
