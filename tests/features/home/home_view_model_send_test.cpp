// Sending against the development node. What a send delivered is read the way the peers read
// it: from each device's own mailbox, opened with the peer's key.

#include "core/errors.hpp"
#include "data/chat_attachment_downloader.hpp"
#include "data/direct_chat_crypto.hpp"
#include "data/group_envelope.hpp"
#include "features/groups/group_mentions.hpp"
#include "features/home/home_send_peers.hpp"
#include "features/home/home_test_support.hpp"
#include "platform/http_client.hpp"
#include "support/devnode_fixture.hpp"
#include "support/full_directory.hpp"
#include "support/node_database.hpp"

#include <QDir>
#include <QSignalSpy>
#include <nlohmann/json.hpp>

using namespace tav;
using namespace tav::test;

namespace {

// One item as a device of a peer found it in its mailbox.
struct Delivered {
    // The sender makes this id. The tests below read its parts: a time stamp shared by one send
    // and an index for the recipient device.
    QString messageId;
    // Raw sealed bytes, already taken out of Base64, so they can be compared between devices and
    // handed to `open` as they are.
    QByteArray ciphertext;
};

// Reading does not take the items out: a second call with the same token returns the earlier items
// again along with newer ones. Tests that read a mailbox twice therefore expect the running total,
// not the difference.
QList<Delivered> mailboxOf(const NodeHttp& node, const QByteArray& token) {
    QList<Delivered> items;
    // Kept in a named local because the loop walks a reference into it. Ranging over
    // `node.get(...).json()["messages"]` directly could leave that reference pointing into a
    // destroyed temporary.
    const auto body = node.get("/v1/mailbox", token).json();
    for (const auto& item : body["messages"]) {
        items.append({QString::fromStdString(item["message_id"].get<std::string>()),
                      QByteArray::fromBase64(
                          QByteArray::fromStdString(item["ciphertext"].get<std::string>()))});
    }
    return items;
}

} // namespace

// Alice sends through the view model, while her peers exist as identities and session tokens used
// straight against the node. That split lets a test compare what the model claims with what the
// node holds. Tests connect Alice themselves, because some must prepare a fault or a directory
// before the account opens.
class HomeViewModelSending : public DevnodeTest {
protected:
    // A peer account with a session on each of its devices, first device first.
    struct Peer {
        // All devices of a peer are registered with this one identity, so its private key opens an
        // item from whichever device's mailbox it came.
        WalletIdentity identity;
        // The position here is the order of registration. The direct test relies on it matching
        // the device index at the end of a mailbox item id.
        QList<QByteArray> deviceTokens;
        QString id() const { return identity.vornId(); }
    };

    // The base class goes first because `node().baseUrl()` needs its node. The client comes next,
    // since the model is built on a reference to it.
    void SetUp() override {
        DevnodeTest::SetUp();
        api = std::make_unique<VornApiClient>(node().baseUrl());
        model = std::make_unique<HomeViewModel>(*api, keychain, Clock::system(), files.path());
    }
    void TearDown() override {
        // The model goes before the client it was built on, and both go before the node's fixture.
        // A test may have reset the model already; resetting an empty pointer does nothing.
        model.reset();
        api.reset();
        DevnodeTest::TearDown();
    }

    // A failed ASSERT here leaves this helper and not the calling test, which runs on with the
    // failure recorded. The message streamed out is the model's own reason.
    void connectAlice() {
        ASSERT_TRUE(waitTask(model->connectWallet(alice)))
            << model->errorMessage().value_or("").toStdString();
    }
    // Registers peer `n` on `devices` devices and makes it a contact of Alice.
    Peer contactPeer(int n, int devices = 1) {
        // Four names, so `devices` may be at most 4; a fifth device would read past the end of the
        // array.
        static const char* const platforms[] = {"macOS", "Windows", "Linux", "iOS"};
        Peer peer{identityNumber(n), {}};
        for (int d = 0; d < devices; ++d) {
            // Each registration yields a separate session token, and with it a separate mailbox,
            // for the same identity.
            peer.deviceTokens.append(
                registerDevice(http(), peer.identity.privateKey(), platforms[d]));
        }
        // Uses Alice's session, so `connectAlice` has to come before. Without a session the token
        // would be the empty string. `n` must also differ from 1, which is Alice herself.
        makeContactsWith(http(), api->sessionToken().value_or("").toUtf8(), peer.id());
        return peer;
    }
    // Makes the next `count` requests whose path starts with `path` answer with `status`. With 200
    // and a body it forges a successful answer instead of a failure. Faults are used up by
    // requests, so a test must know how many its send will make.
    void fail(const char* path, int count, int status, nlohmann::json body = nullptr) {
        nlohmann::json fault = {{"path_prefix", path}, {"count", count}, {"status", status}};
        // A null body leaves the field out of the fault altogether, instead of sending a JSON null
        // as the answer to give.
        if (!body.is_null()) {
            fault["body"] = std::move(body);
        }
        ASSERT_EQ(http().post("/admin/faults", fault).status, 200);
    }
    // The next `count` message posts are stored by the node, but their answers are lost on the
    // way back (a proxy's 502 page replaces them).
    void loseAnswers(int count) {
        // `after_serving` is what separates this from `fail`: the request is carried out first and
        // its answer replaced afterwards. The sender sees the same kind of failure in both cases,
        // but here the recipient already has the item.
        ASSERT_EQ(http()
                      .post("/admin/faults", {{"path_prefix", "/v1/messages"},
                                              {"count", count},
                                              {"status", 502},
                                              {"body", "<html>Bad Gateway</html>"},
                                              {"content_type", "text/html"},
                                              {"after_serving", true}})
                      .status,
                  200);
    }
    QString open(const Delivered& item, const Peer& peer) {
        // The sender is fixed to Alice and the recipient to `peer`, so this opens items that Alice
        // sealed for that peer.
        return DirectChatCrypto::decrypt(alice.vornId(), item.ciphertext, peer.id(),
                                         peer.identity.privateKey());
    }

    std::unique_ptr<VornApiClient> api;
    // The key store and the history files belong to the fixture and not to the model, so a test
    // can replace the model and have the new one find what the old one left.
    MemorySecureStore keychain;
    HistoryFiles files;
    std::unique_ptr<HomeViewModel> model;
    const WalletIdentity alice = identityNumber(1);
};

// ---- Direct ----

TEST_F(HomeViewModelSending, ADirectMessageReachesEveryDeviceOfTheContactOnce) {
    // Connecting comes before `contactPeer`, which needs the session token.
    connectAlice();
    const Peer bob = contactPeer(2, 3);
    int notified = 0;
    // Attached after the setup, so the counter starts at zero for the sends under test and is not
    // raised by connecting.
    QObject::connect(model.get(), &ChangeNotifier::changed, [&] { ++notified; });

    // Text of nothing but white space is refused before any state changes, which is why no
    // notification is expected either.
    EXPECT_FALSE(waitTask(model->sendDirectMessage(bob.id(), " \n\t ")));
    EXPECT_EQ(notified, 0);

    auto sending = model->sendDirectMessage(bob.id(), "  你好 Bob  ");
    // The flag is already up when the call returns, before anything waits on the task. A caller
    // can therefore disable its send button at once.
    EXPECT_TRUE(model->isSendingDirect());
    // One send at a time: the second answers at once and leaves the first alone.
    EXPECT_FALSE(waitTask(model->sendDirectMessage(bob.id(), "second"), 1));
    EXPECT_TRUE(model->isSendingDirect());
    EXPECT_TRUE(waitTask(std::move(sending)));
    EXPECT_FALSE(model->isSendingDirect());
    EXPECT_FALSE(model->directError());

    QStringList ids;
    QSet<QByteArray> ciphertexts;
    for (int device = 0; device < 3; ++device) {
        const auto items = mailboxOf(http(), bob.deviceTokens[device]);
        ASSERT_EQ(items.size(), 1) << "device " << device;
        ids.append(items[0].messageId);
        ciphertexts.insert(items[0].ciphertext);
        EXPECT_EQ(open(items[0], bob), QStringLiteral("你好 Bob"));
    }
    // A set of size 1 means the three devices got identical bytes: a direct message is sealed once
    // and posted per device. Group messages differ, being sealed for each device.
    EXPECT_EQ(ciphertexts.size(), 1);
    // Takes the field between the two dashes: "dm-abc-0" gives "abc".
    const QString stamp = ids[0].section(u'-', 1, 1);
    EXPECT_TRUE(ids[0].startsWith("dm-")) << ids[0].toStdString();
    // Comparing the whole list proves that the three ids share one stamp and that the last number
    // follows the order of the devices.
    EXPECT_EQ(ids, (QStringList{"dm-" + stamp + "-0", "dm-" + stamp + "-1", "dm-" + stamp + "-2"}));
    // The time in base 36 is a recent one.
    bool ok = false;
    const qint64 micros = stamp.toLongLong(&ok, 36);
    ASSERT_TRUE(ok);
    // The stamp counts microseconds, so dividing by 1000 gives milliseconds to set against the
    // clock; 60000 allows one minute either way.
    EXPECT_LT(std::abs(micros / 1000 - QDateTime::currentMSecsSinceEpoch()), 60000);

    const auto stored = model->directMessages().value(bob.id());
    ASSERT_EQ(stored.size(), 1);
    EXPECT_EQ(stored[0].text(), QStringLiteral("你好 Bob"));
    EXPECT_TRUE(stored[0].fromMe());
    // The local copy of a direct message carries no id, unlike a group message, whose id is stored
    // and also sent inside the frame.
    EXPECT_EQ(stored[0].messageId(), QString());
    // Written to the account's record as well.
    EXPECT_TRUE(files.plain(alice, "direct_" + alice.vornId()).contains("你好 Bob"));
}

// Each case breaks a different step of the send: finding the devices, checking the key, posting
// the item, and reaching the node at all.
TEST_F(HomeViewModelSending, AFailedDirectSendNamesTheReasonAndStoresNothing) {
    connectAlice();
    const Peer bob = contactPeer(2);
    const QString identityPath = "/v1/contacts/" + bob.id() + "/identity";
    // A valid key, so that in the first case the empty device list alone can be the cause of the
    // failure.
    const std::string key = identityNumber(2).publicKey().toBase64().toStdString();
    struct Case {
        const char* name;
        std::function<void()> arrange;
        QString error;
    };
    // The order matters: the last case stops the node, after which no fault could be set. Each
    // earlier fault has a count of 1 and is used up by its own send, so it does not reach the next
    // case.
    const std::vector<Case> cases = {
        {"no device",
         [&] {
             fail(identityPath.toUtf8(), 1, 200,
                  {{"account_id", bob.id().toStdString()},
                   {"root_public_key", key},
                   {"device_ids", nlohmann::json::array()}});
         },
         "该好友当前没有可用设备"},
        {"key of the wrong length",
         [&] {
             // One device is listed here, so the refusal comes from the 33-byte key. The user
             // reads the same text as for a contact without devices.
             fail(identityPath.toUtf8(), 1, 200,
                  {{"account_id", bob.id().toStdString()},
                   {"root_public_key", QByteArray(33, 2).toBase64().toStdString()},
                   {"device_ids", {"tav-macOS-1"}}});
         },
         "该好友当前没有可用设备"},
        {"node refuses the item",
         [&] {
             // The node's own `error.message` is shown to the user unchanged, in place of a
             // general text.
             fail("/v1/messages", 1, 403, {{"error", {{"message", "对方已拒收"}}}});
         },
         "对方已拒收"},
        {"node unreachable", [&] { node().stop(); }, "发送失败，请检查网络后重试"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        c.arrange();
        EXPECT_FALSE(waitTask(model->sendDirectMessage(bob.id(), "hello")));
        EXPECT_EQ(model->directError(), c.error);
        EXPECT_FALSE(model->isSendingDirect());
        // Holds after each case, so a failed try leaves no half-sent entry behind in the
        // conversation.
        EXPECT_TRUE(model->directMessages().value(bob.id()).isEmpty());
    }
}

// The account changes while two sends are in flight. Their results must still reach the callers,
// but must not be filed under whichever account is connected when they finish.
TEST_F(HomeViewModelSending, ASendThatOutlivesItsAccountStaysOutOfTheNextAccountsRecords) {
    connectAlice();
    const Peer bob = contactPeer(2);
    const ChatGroup group = waitTask(api->createGroup("两人群", {bob.id()}));
    const WalletIdentity carol = identityNumber(3);
    // The count of 2 covers one post for the direct message and one for the group message, since
    // Bob is the sole recipient of each. The delay has to outlast the wait before the disconnect.
    ASSERT_EQ(http()
                  .post("/admin/faults",
                        {{"path_prefix", "/v1/messages"}, {"count", 2}, {"delay_ms", 2500}})
                  .status,
              200);
    auto direct = model->sendDirectMessage(bob.id(), "只给 Bob");
    // Direct and group sends are separate channels: this one starts although the direct send is
    // still running.
    auto grouped = model->sendGroupMessage(group, "只在两人群");
    spin(400); // both items are held back at the node
    model->disconnectWallet();
    ASSERT_TRUE(waitTask(model->connectWallet(carol)));

    // The node took both; Carol's conversations and records get neither.
    EXPECT_TRUE(waitTask(std::move(direct)));
    // True although Alice is no longer connected: the answer tells what became of the item at the
    // node, not whether a copy was stored.
    EXPECT_TRUE(waitTask(std::move(grouped)));
    EXPECT_FALSE(model->isSendingDirect() || model->isSendingGroup());
    EXPECT_TRUE(model->directMessages().isEmpty());
    EXPECT_TRUE(model->groupMessages().isEmpty());
    // Record names contain the account id, so this reads the file a misfiled copy would have been
    // written to.
    EXPECT_FALSE(files.plain(carol, "direct_" + carol.vornId()).contains("只给 Bob"));
    EXPECT_FALSE(files.plain(carol, "group_" + carol.vornId()).contains("只在两人群"));
}

// The node took the item, but its answer was lost on the way back: the user's second try of
// the same text reaches the contact's devices no second time. A later message with the same
// text is a new message.
TEST_F(HomeViewModelSending, ASendRetriedAfterItsAnswerWasLostArrivesOnce) {
    connectAlice();
    const Peer bob = contactPeer(2, 2);
    // One lost answer is enough for two devices, because the direct send stops at the first device
    // that fails.
    loseAnswers(1);
    EXPECT_FALSE(waitTask(model->sendDirectMessage(bob.id(), "到了吗？")));
    // The replacement page is HTML and has no JSON error message, so the text falls back to the
    // bare status.
    EXPECT_EQ(model->directError(), QStringLiteral("节点返回 502"));
    // The first device already holds its copy; the second gets its first one now.
    EXPECT_TRUE(waitTask(model->sendDirectMessage(bob.id(), " 到了吗？ ")))
        << model->directError().value_or("").toStdString();
    EXPECT_FALSE(model->directError());
    // One item per device shows that the retry was recognised as the same message, even though its
    // text came with spaces around it. The comparison uses the trimmed text.
    for (int device = 0; device < 2; ++device) {
        const auto items = mailboxOf(http(), bob.deviceTokens[device]);
        ASSERT_EQ(items.size(), 1) << "device " << device;
        EXPECT_EQ(open(items[0], bob), QStringLiteral("到了吗？"));
    }
    ASSERT_EQ(model->directMessages().value(bob.id()).size(), 1);

    // The send before this one succeeded, which ends the retry. The same text now gets a fresh id
    // and is delivered as a second item.
    EXPECT_TRUE(waitTask(model->sendDirectMessage(bob.id(), "到了吗？")));
    EXPECT_EQ(mailboxOf(http(), bob.deviceTokens[0]).size(), 2);
    EXPECT_EQ(model->directMessages().value(bob.id()).size(), 2);
}

TEST_F(HomeViewModelSending, ASentMessageWhoseCopyCannotBeStoredIsKeptAndWrittenLater) {
    const QString historyDirectory = files.path() + "/chat_history";
    // The directory has to exist before `FullDirectory` takes it over, and at this point no
    // account has been connected that might have created it.
    ASSERT_TRUE(QDir().mkpath(historyDirectory));
    FullDirectory disk(historyDirectory);
    connectAlice();
    const Peer bob = contactPeer(2);
    // Filled after connecting and adding the contact, so that the setup can still write its files
    // and the first write to fail is that of a sent message.
    if (!disk.fill()) {
        GTEST_SKIP() << "no way to fill a directory here";
    }
    QSignalSpy notices(model.get(), &HomeViewModel::noticeRaised);
    // The node took both: each counts as sent, and the user hears once that the copies wait.
    EXPECT_TRUE(waitTask(model->sendDirectMessage(bob.id(), "一")));
    EXPECT_TRUE(waitTask(model->sendDirectMessage(bob.id(), "二")));
    EXPECT_FALSE(model->directError());
    // Two copies failed to be written but one notice was raised: the user is told about the state,
    // not about each message.
    ASSERT_EQ(notices.size(), 1);
    EXPECT_EQ(notices[0][0].toString(), QStringLiteral("消息已发出，但未能保存到本机记录"));
    EXPECT_EQ(mailboxOf(http(), bob.deviceTokens[0]).size(), 2);
    const QString direct = "direct_" + alice.vornId();
    // The record lacks the text while the model still holds it in memory. The later save writes
    // from there.
    EXPECT_FALSE(files.plain(alice, direct).contains("一"));

    // Once there is room the next periodic save writes them, with nothing else changing.
    disk.release();
    // Stands in for the periodic run. No message is sent in between, so the model must have
    // remembered by itself that a write is still owed.
    waitTask(model->runLocalRetentionCleanup());
    const QString stored = files.plain(alice, direct);
    EXPECT_TRUE(stored.contains("一") && stored.contains("二")) << stored.toStdString();
    EXPECT_FALSE(model->storageError());
}

TEST_F(HomeViewModelSending, ARetryInALaterRunOfASendWhoseAnswerWasLostArrivesOnce) {
    // As the command line does it: each try is a run of its own over the same records.
    connectAlice();
    const Peer bob = contactPeer(2, 2);
    loseAnswers(1);
    EXPECT_FALSE(waitTask(model->sendDirectMessage(bob.id(), "到了吗？")));
    // The unconfirmed send has to be on disk before the model is replaced, since the next one can
    // learn of it from the records alone.
    waitTask(model->flushWrites());
    // The new model is built before the assignment destroys the old one, so both exist for a
    // moment over the same files. Flushing first means the records are complete by then.
    model = std::make_unique<HomeViewModel>(*api, keychain, Clock::system(), files.path());
    connectAlice();
    EXPECT_TRUE(waitTask(model->sendDirectMessage(bob.id(), "到了吗？")))
        << model->directError().value_or("").toStdString();
    for (int device = 0; device < 2; ++device) {
        EXPECT_EQ(mailboxOf(http(), bob.deviceTokens[device]).size(), 1) << "device " << device;
    }
    // The failed try of the first run stored no entry, so the conversation read back in this run
    // holds just the confirmed one.
    EXPECT_EQ(model->directMessages().value(bob.id()).size(), 1);

    // Confirmed, it is forgotten there too: a third run's same text is a new message.
    waitTask(model->flushWrites());
    model = std::make_unique<HomeViewModel>(*api, keychain, Clock::system(), files.path());
    connectAlice();
    EXPECT_TRUE(waitTask(model->sendDirectMessage(bob.id(), "到了吗？")));
    EXPECT_EQ(mailboxOf(http(), bob.deviceTokens[0]).size(), 2);
}

// The view model goes away while its sends wait for the node, and the node then refuses
// them: the failures reach the callers and touch nothing of the view model.
TEST_F(HomeViewModelSending, SendsThatFailAfterTheViewModelWentTouchNothingOfIt) {
    connectAlice();
    const Peer bob = contactPeer(2);
    const ChatGroup group = waitTask(api->createGroup("两人群", {bob.id()}));
    // These two faults sit on the first thing each send asks for: the contact's identity and the
    // group's members. Both sends therefore fail before any item is posted.
    fail(qPrintable("/v1/contacts/" + bob.id() + "/identity"), 1, 503);
    fail(qPrintable("/v1/groups/" + group.groupId() + "/members"), 1, 503);
    auto direct = model->sendDirectMessage(bob.id(), "只给 Bob");
    auto grouped = model->sendGroupMessage(group, "只在两人群");
    // If either send had already finished, destroying the model would prove nothing, so the test
    // stops here in that case.
    ASSERT_TRUE(model->isSendingDirect() && model->isSendingGroup());
    // The two tasks outlive the model and go on through `api`, which the fixture keeps until
    // TearDown.
    model.reset();
    EXPECT_FALSE(waitTask(std::move(direct)));
    EXPECT_FALSE(waitTask(std::move(grouped)));
    EXPECT_TRUE(mailboxOf(http(), bob.deviceTokens[0]).isEmpty());
}

TEST_F(HomeViewModelSending, ADirectAttachmentOpensToTheSentBytesAtTheContact) {
    connectAlice();
    const Peer bob = contactPeer(2);
    // The eight bytes of the PNG signature, followed by filler that need not be a real picture.
    QByteArray image("\x89PNG\r\n\x1a\n", 8);
    for (int i = 0; i < 70000; ++i) {
        // The values run 7, 38, 69 and so on below 251 and repeat every 251 bytes. As 251 is an
        // odd prime, blocks of a power-of-two size do not line up with the pattern, so a swapped
        // or dropped block would change the result. The file is 70008 bytes long.
        image.append(char((i * 31 + 7) % 251));
    }
    QTemporaryDir dir;
    const QString path = dir.filePath("photo.png");
    {
        // Scoped so that the file is closed, and its buffered bytes written, before the upload
        // reads it.
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(image);
    }

    ASSERT_TRUE(waitTask(model->sendDirectAttachment(bob.id(), "海边.png", path)))
        << model->directError().value_or("").toStdString();

    const auto items = mailboxOf(http(), bob.deviceTokens[0]);
    ASSERT_EQ(items.size(), 1);
    // An attachment travels as the text of an ordinary message; parsing the opened text gives the
    // description back.
    const auto attachment = ChatAttachment::tryParse(open(items[0], bob));
    ASSERT_TRUE(attachment);
    // The name given by the caller is used, not "photo.png" from the path.
    EXPECT_EQ(attachment->name(), QStringLiteral("海边.png"));
    // The size stated is that of the original bytes, not of the sealed upload.
    EXPECT_EQ(attachment->size(), image.size());
    HttpClient httpClient;
    ChatAttachmentDownloader downloader(QUrl(node().baseUrl()), httpClient);
    EXPECT_EQ(waitTask(downloader.download(*attachment, bob.id(), bob.identity.privateKey())),
              image);
    ASSERT_EQ(model->directMessages().value(bob.id()).size(), 1);
    EXPECT_EQ(model->directMessages().value(bob.id())[0].attachment(), attachment);

    // A file that cannot be uploaded is not sent.
    EXPECT_FALSE(waitTask(model->sendDirectAttachment(bob.id(), "gone.png", dir.filePath("x"))));
    EXPECT_TRUE(model->directError());
    EXPECT_EQ(model->directMessages().value(bob.id()).size(), 1);
}

// A file series shares the direct channel with single messages. Where a second text would be
// refused at once, the series waits its turn.
TEST_F(HomeViewModelSending, AFileSeriesLetsATextSentMeanwhileGoFirst) {
    connectAlice();
    const Peer bob = contactPeer(2);
    QTemporaryDir dir;
    const QString path = dir.filePath("一.txt");
    {
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write("first");
    }
    // The text holds the direct channel: the series waits until it is free again.
    auto text = model->sendDirectMessage(bob.id(), "先到的文字");
    ASSERT_TRUE(model->isSendingDirect());
    auto series = model->sendFileSeries(
        Conversation::contact(ContactSummary({.accountId = bob.id()})), {path});
    // The series counts as running from the call on, even while it waits. The key is the
    // conversation's kind and the contact's id, so it is tracked per conversation.
    EXPECT_TRUE(model->isSendingFileSeries(QStringLiteral("contact-") + bob.id()));
    EXPECT_TRUE(waitTask(std::move(text)));
    const HomeViewModel::FileSeriesResult result = waitTask(std::move(series));
    EXPECT_EQ(result.sent, 1);
    EXPECT_EQ(result.failed, 0);
    EXPECT_FALSE(model->isSendingFileSeries(QStringLiteral("contact-") + bob.id()));

    const auto stored = model->directMessages().value(bob.id());
    ASSERT_EQ(stored.size(), 2);
    EXPECT_EQ(stored[0].text(), QStringLiteral("先到的文字"));
    ASSERT_TRUE(stored[1].attachment());
    // A series takes each name from the file itself, in contrast to `sendDirectAttachment`, which
    // is given one.
    EXPECT_EQ(stored[1].attachment()->name(), QStringLiteral("一.txt"));
}

// ---- Group ----

class HomeViewModelGroupSending : public HomeViewModelSending {
protected:
    // A group of Alice and `size` contacts with one device each.
    ChatGroup groupOf(int size) {
        // Starts over, so that the indexes in `peers` always belong to the latest group.
        peers.clear();
        QStringList ids;
        for (int i = 0; i < size; ++i) {
            // Numbers from 100 up stay clear of the ones the other tests use; `groupOf(20)` takes
            // 100 to 119.
            peers.append(contactPeer(100 + i));
            ids.append(peers.last().id());
        }
        return waitTask(api->createGroup("测试群", ids));
    }
    // Kept in order of creation, which need not be the order in which the node lists the members.
    QList<Peer> peers;
};

TEST_F(HomeViewModelGroupSending, AGroupMessageReachesEveryOtherMemberWithItsMentions) {
    connectAlice();
    const ChatGroup group = groupOf(20);
    // Needed twice: for the label under which Carol can be mentioned, and for the order that
    // decides the recipient indexes.
    const auto members = waitTask(api->groupMembers(group.groupId()));
    const Peer& carol = peers[2];
    QString carolLabel;
    for (const auto& member : members) {
        if (member.accountId() == carol.id()) {
            carolLabel = groupMemberMentionLabel(member);
        }
    }
    ASSERT_FALSE(carolLabel.isEmpty());

    const QString text = "  明天见 @" + carolLabel + " 好吗  ";
    ASSERT_TRUE(waitTask(model->sendGroupMessage(group, text)))
        << model->groupSendError().value_or("").toStdString();
    EXPECT_FALSE(model->isSendingGroup());

    const auto stored = model->groupMessages().value(group.groupId());
    ASSERT_EQ(stored.size(), 1);
    EXPECT_EQ(stored[0].text(), text.trimmed());
    EXPECT_EQ(stored[0].senderAccountId(), alice.vornId());
    EXPECT_EQ(stored[0].mentionedAccountIds(), QStringList{carol.id()});
    // Skips the five-character prefix of the id and leaves the time in base 36.
    const QString micros = stored[0].messageId().mid(5);
    // Building the id again from the parsed number checks the whole format. Text that is not base
    // 36 parses to 0 and would give a different id.
    EXPECT_EQ(stored[0].messageId(), groupMessageId(micros.toLongLong(nullptr, 36)));

    QSet<QByteArray> ciphertexts;
    for (int i = 0; i < peers.size(); ++i) {
        const auto items = mailboxOf(http(), peers[i].deviceTokens[0]);
        ASSERT_EQ(items.size(), 1) << "recipient " << i;
        // Recipients are indexed in the order the node lists the members, without Alice.
        int recipientIndex = -1;
        // The index is raised before the match is tested, so it is already that of the member
        // found. With members p5, Alice, p2 the search for p2 gives 0 at p5, stays at 0 for Alice,
        // and stops at 1.
        for (const auto& member : members) {
            if (member.accountId() != alice.vornId()) {
                ++recipientIndex;
            }
            if (member.accountId() == peers[i].id()) {
                break;
            }
        }
        EXPECT_EQ(items[0].messageId,
                  groupMailboxItemId(micros.toLongLong(nullptr, 36), recipientIndex, 0));
        ciphertexts.insert(items[0].ciphertext);
        const auto frame = _decodeGroupMessage(open(items[0], peers[i]));
        ASSERT_TRUE(frame);
        EXPECT_EQ(frame->groupId, group.groupId());
        // The id inside the frame names the message and is the same for all members, while the
        // mailbox item id differs per recipient and device.
        EXPECT_EQ(frame->messageId, stored[0].messageId());
        EXPECT_EQ(frame->text, text.trimmed());
        EXPECT_EQ(frame->mentionedAccountIds, QStringList{carol.id()});
    }
    // Sealed afresh for every device.
    EXPECT_EQ(ciphertexts.size(), peers.size());
}

// A group send counts as successful as soon as one device has accepted it, in contrast to a direct
// send, which fails on the first device.
TEST_F(HomeViewModelGroupSending, AGroupSendFailsOnlyWhenNobodyGotIt) {
    connectAlice();
    const ChatGroup group = groupOf(10);
    struct Case {
        const char* name;
        std::function<void()> arrange;
        bool sent;
        std::optional<QString> error;
    };
    // The counts follow from the ten members with one device each: ten failed identity fetches
    // leave nobody to post to, while nine failed posts out of ten leave one delivery.
    const std::vector<Case> cases = {
        {"every identity fetch fails", [&] { fail("/v1/contacts/", 10, 500); }, false,
         "发送失败，请重试"},
        {"members cannot be fetched",
         [&] {
             fail(("/v1/groups/" + group.groupId() + "/members").toUtf8(), 1, 403,
                  {{"error", {{"message", "你不在该群中"}}}});
         },
         false, "你不在该群中"},
        {"one device of ten accepts", [&] { fail("/v1/messages", 9, 500); }, true, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const auto before = model->groupMessages().value(group.groupId()).size();
        c.arrange();
        // The case name doubles as the text, so no case can be taken for a retry of the one
        // before.
        EXPECT_EQ(waitTask(model->sendGroupMessage(group, c.name)), c.sent);
        // The last case expects no error, which also shows that a successful send clears the one
        // left by the case before it.
        EXPECT_EQ(model->groupSendError(), c.error);
        EXPECT_FALSE(model->isSendingGroup());
        EXPECT_EQ(model->groupMessages().value(group.groupId()).size(), before + (c.sent ? 1 : 0));
        // Removes what a case may not have used up, so it cannot hit the sends of the next one.
        ASSERT_EQ(http().del("/admin/faults").status, 200);
    }
    int delivered = 0;
    for (const Peer& peer : peers) {
        delivered += mailboxOf(http(), peer.deviceTokens[0]).size();
    }
    // The first two cases post nothing and the third gets one of its ten posts through, so the
    // total is 10 - 9 = 1.
    EXPECT_EQ(delivered, 1);
}

// The node took members' copies but its answers were lost on the way back, and refused the
// rest: the user's second try of the same text reaches the members still without it and the
// others no second time. A later message with the same text is a new message.
TEST_F(HomeViewModelGroupSending, AGroupSendRetriedAfterItsAnswersWereLostArrivesOnce) {
    connectAlice();
    const ChatGroup group = groupOf(3);
    struct Case {
        QString text;
        int lost;
        int refused;
    };
    const std::vector<Case> cases = {
        {"都到了吗？", 3, 0}, // the second try meets only ids the node already holds
        {"这次呢？", 2, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text.toStdString());
        loseAnswers(c.lost);
        if (c.refused > 0) {
            fail("/v1/messages", c.refused, 503);
        }
        // Fails although the node holds some copies already: the model can count only the answers
        // that reached it.
        EXPECT_FALSE(waitTask(model->sendGroupMessage(group, c.text)));
        EXPECT_EQ(model->groupSendError(), QStringLiteral("发送失败，请重试"));

        EXPECT_TRUE(waitTask(model->sendGroupMessage(group, " " + c.text + " ")))
            << model->groupSendError().value_or("").toStdString();
        EXPECT_FALSE(model->groupSendError());
        const auto stored = model->groupMessages().value(group.groupId());
        ASSERT_FALSE(stored.isEmpty());
        EXPECT_EQ(stored.last().text(), c.text);
        for (int i = 0; i < peers.size(); ++i) {
            QStringList ids;
            for (const Delivered& item : mailboxOf(http(), peers[i].deviceTokens[0])) {
                const auto frame = _decodeGroupMessage(open(item, peers[i]));
                ASSERT_TRUE(frame);
                // The mailbox also holds the messages of earlier cases, so the items are narrowed
                // down to this text.
                if (frame->text == c.text) {
                    ids.append(frame->messageId);
                }
            }
            // Joining the ids checks number and value in one step: a member without the message
            // gives an empty string, a second copy gives two ids with a space between, and neither
            // equals the stored id.
            EXPECT_EQ(ids.join(u' ').toStdString(), stored.last().messageId().toStdString())
                << "recipient " << i;
        }
    }
    EXPECT_EQ(model->groupMessages().value(group.groupId()).size(), qsizetype(cases.size()));

    EXPECT_TRUE(waitTask(model->sendGroupMessage(group, cases[0].text)));
    for (int i = 0; i < peers.size(); ++i) {
        // One item from each of the two cases and one from the send just made, so three per
        // member.
        EXPECT_EQ(mailboxOf(http(), peers[i].deviceTokens[0]).size(), qsizetype(cases.size()) + 1)
            << "recipient " << i;
    }
    EXPECT_EQ(model->groupMessages().value(group.groupId()).size(), qsizetype(cases.size()) + 1);
}

// With no recipients, "nobody got it" must not count as a failure: the message is kept as a note
// to oneself.
TEST_F(HomeViewModelGroupSending, AGroupOfOnlyTheAccountStoresWithoutSending) {
    connectAlice();
    const ChatGroup group = groupOf(0);
    ASSERT_TRUE(waitTask(model->sendGroupMessage(group, "备忘")));
    EXPECT_FALSE(model->groupSendError());
    ASSERT_EQ(model->groupMessages().value(group.groupId()).size(), 1);
    // There is no peer whose mailbox could be read, so the node's database is asked directly for
    // items that Alice sent.
    EXPECT_EQ(nodeDatabaseCount(node().databasePath(),
                                "SELECT COUNT(*) FROM mailbox_items WHERE sender_account_id = ?1",
                                alice.vornId()),
              0);
}

TEST_F(HomeViewModelGroupSending, AGroupAttachmentTravelsAsItsSealedMarker) {
    connectAlice();
    const ChatGroup group = groupOf(2);
    QTemporaryDir dir;
    const QString path = dir.filePath("plan.pdf");
    {
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write("%PDF-1.4 plan");
    }
    auto sending = model->sendGroupAttachment(group, "计划.pdf", path);
    EXPECT_TRUE(waitTask(std::move(sending)));
    for (const Peer& peer : peers) {
        const auto items = mailboxOf(http(), peer.deviceTokens[0]);
        ASSERT_EQ(items.size(), 1);
        const auto frame = _decodeGroupMessage(open(items[0], peer));
        ASSERT_TRUE(frame);
        const auto attachment = ChatAttachment::tryParse(frame->text);
        ASSERT_TRUE(attachment);
        EXPECT_EQ(attachment->name(), QStringLiteral("计划.pdf"));
        // Group files are sealed before upload and the frame carries what is needed to open them;
        // the assistant's attachments below carry no such part.
        EXPECT_TRUE(attachment->encryption());
    }

    // A second send while one runs answers false at once; a failed upload names its reason.
    auto running = model->sendGroupMessage(group, "first");
    EXPECT_FALSE(waitTask(model->sendGroupMessage(group, "second"), 1));
    EXPECT_TRUE(waitTask(std::move(running)));
    EXPECT_FALSE(waitTask(model->sendGroupAttachment(group, "gone.pdf", dir.filePath("gone"))));
    EXPECT_TRUE(model->groupSendError());
    EXPECT_FALSE(model->isSendingGroup());
    // The attachment and "first" are stored; the refused "second" and the file that could not be
    // read leave nothing.
    EXPECT_EQ(model->groupMessages().value(group.groupId()).size(), 2);
}

// ---- Assistant ----

TEST_F(HomeViewModelSending, AnAssistantSendRegistersFirstWhenUnlockedButNotRegistered) {
    // A single failure: the registration made while connecting uses it up, and the one made by the
    // later send goes through.
    fail("/v1/wallet/register", 1, 503);
    EXPECT_FALSE(waitTask(model->connectWallet(alice)));
    // Unlocking and registering are separate steps. The identity stays available after the node
    // refused, which is what lets a later send catch up.
    ASSERT_TRUE(model->identity());
    ASSERT_FALSE(model->isRegistered());

    ASSERT_TRUE(waitTask(model->sendSupportMessage("  我的账号怎么备份？ ")));
    EXPECT_TRUE(model->isRegistered());
    EXPECT_FALSE(model->isSendingSupport());
    // The node's copy replaced the local one: the question and the automatic answer.
    const auto messages = model->supportMessages();
    // A lower bound, because the test depends on the first and the last entry and not on how many
    // answers lie between.
    ASSERT_GE(messages.size(), 2);
    EXPECT_EQ(messages[0].text(), QStringLiteral("我的账号怎么备份？"));
    EXPECT_TRUE(messages[0].fromMe());
    EXPECT_FALSE(messages[0].messageId().isEmpty());
    EXPECT_FALSE(messages.last().fromMe());
}

// The opposite of a failed direct or group send: the question stays in the conversation and in the
// record although the call returns false.
TEST_F(HomeViewModelSending, AFailedAssistantSendKeepsTheQuestion) {
    connectAlice();
    waitTask(model->refreshSupportMessages());
    fail("/v1/support/messages", 1, 503, {{"error", {{"message", "维护中"}}}});
    EXPECT_FALSE(waitTask(model->sendSupportMessage("有人吗")));
    EXPECT_FALSE(model->isSendingSupport());
    ASSERT_FALSE(model->supportMessages().isEmpty());
    EXPECT_EQ(model->supportMessages().last().text(), QStringLiteral("有人吗"));
    EXPECT_TRUE(model->supportMessages().last().fromMe());
    EXPECT_TRUE(files.plain(alice, "support_" + alice.vornId()).contains("有人吗"));
}

TEST_F(HomeViewModelSending, AnOperatorReplyArrivesWithTheNextRefresh) {
    connectAlice();
    ASSERT_TRUE(waitTask(model->sendSupportMessage("你好")));
    const auto reply =
        http().post("/admin/support/reply",
                    {{"account_id", alice.vornId().toStdString()}, {"text", "您好，我是客服小林"}});
    ASSERT_EQ(reply.status, 200) << reply.body.toStdString();
    // Counted from here on, so the notifications of the send above are left out.
    int notified = 0;
    QObject::connect(model.get(), &ChangeNotifier::changed, [&] { ++notified; });

    waitTask(model->refreshSupportMessages());
    // Copied out, so the entry does not depend on the list returned by the call.
    const ChatEntry last = model->supportMessages().last();
    EXPECT_EQ(last.text(), QStringLiteral("您好，我是客服小林"));
    EXPECT_FALSE(last.fromMe());
    // The same id the node gave the operator's post, which shows the entry came from the node and
    // was not made up locally.
    EXPECT_EQ(last.messageId().toStdString(), reply.json()["message_id"].get<std::string>());
    EXPECT_GE(notified, 1); // a poll may notify as well
    // Without a session there is nothing to refresh.
    model->disconnectWallet();
    waitTask(model->refreshSupportMessages());
    // Disconnecting empties the conversation, and the refresh without a session must not bring the
    // old account's messages back.
    EXPECT_TRUE(model->supportMessages().isEmpty());
}

TEST_F(HomeViewModelSending, AnAssistantAttachmentIsUploadedAsItIs) {
    connectAlice();
    QTemporaryDir dir;
    const QString path = dir.filePath("log.txt");
    {
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write("plain log line\n");
    }
    ASSERT_TRUE(waitTask(model->sendSupportAttachment("log.txt", path)));
    std::optional<ChatAttachment> sent;
    // The sent entry need not be the last one, as an automatic answer may follow it, so the list
    // is searched for the account's own attachment.
    for (const ChatEntry& entry : model->supportMessages()) {
        if (entry.fromMe() && entry.attachment()) {
            sent = entry.attachment();
        }
    }
    ASSERT_TRUE(sent);
    EXPECT_FALSE(sent->encryption());
    HttpClient httpClient;
    ChatAttachmentDownloader downloader(QUrl(node().baseUrl()), httpClient);
    // The address alone is enough to fetch the bytes: no account and no private key are passed,
    // unlike the download of a contact's attachment.
    EXPECT_EQ(waitTask(downloader.downloadPlain(sent->url())), QByteArray("plain log line\n"));
}
