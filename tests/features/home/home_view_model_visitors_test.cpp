// Web visitor conversations against the development node, with a visitor that seals its
// texts as the visitor page does.

#include "build_settings.hpp"
#include "core/errors.hpp"
#include "crypto/encoding.hpp"
#include "data/external_web_crypto.hpp"
#include "features/home/home_test_support.hpp"
#include "support/devnode_fixture.hpp"
#include "support/node_database.hpp"
#include "support/web_visitor.hpp"
#include "support/widget_wait.hpp"

#include <QFile>
#include <nlohmann/json.hpp>

using namespace tav;
using namespace tav::test;

// Each test starts with Alice connected and one external link created. Visitors talk to the node
// directly through that link's handle, and the model learns of their messages only when the test
// refreshes, loads or sends. What reached the other side is therefore checked with a separate read
// by the visitor.
class HomeViewModelVisitors : public DevnodeTest {
protected:
    void SetUp() override {
        DevnodeTest::SetUp();
        api = std::make_unique<VornApiClient>(node().baseUrl());
        model = std::make_unique<HomeViewModel>(*api, keychain, Clock::system(), files.path());
        // Replaces the alert sound with an empty function, since the tests here raise notices.
        model->setAlertSound([] {});
        // A fatal failure in SetUp keeps the test body from running, so the tests can rely on a
        // connected account and a valid handle.
        ASSERT_TRUE(waitTask(model->connectWallet(alice)))
            << model->errorMessage().value_or("").toStdString();
        const auto link = waitTask(model->createExternalLink());
        ASSERT_TRUE(link) << model->externalError().value_or("").toStdString();
        handle = link->accountHandle();
    }
    void TearDown() override {
        model.reset();
        api.reset();
        DevnodeTest::TearDown();
    }

    // The conversation is opened before the visitor is handed out, so a test can send at once.
    // Different ids give separate conversations under the same handle.
    WebVisitor visitor(const QString& id) {
        WebVisitor made(node().baseUrl(), handle, id);
        made.open();
        return made;
    }
    // Shows what the model holds, as "sender: text". A conversation that is not loaded or has been
    // cleared gives an empty list.
    QStringList texts(const QString& conversationId) const {
        QStringList out;
        for (const auto& message : model->externalMessages().value(conversationId)) {
            out.append(message.sender() + ": " + message.text());
        }
        return out;
    }
    // Reads from the node with the visitor's own key, in the same form as texts(), so both sides
    // can be compared with the same strings.
    QStringList seenBy(const WebVisitor& who) const {
        QStringList out;
        for (const auto& seen : who.read()) {
            out.append(seen.sender + ": " + seen.text);
        }
        return out;
    }
    // Whether the planned fault met its request.
    bool waitUntilFaultTaken() {
        // Needed when a test starts a request and must know that this one, and not a later one,
        // has used up the fault.
        return waitUntil([&] { return http().get("/admin/faults").json()["taken"] >= 1; });
    }
    void fault(nlohmann::json body) { ASSERT_EQ(http().post("/admin/faults", body).status, 200); }

    std::unique_ptr<VornApiClient> api;
    MemorySecureStore keychain;
    HistoryFiles files;
    std::unique_ptr<HomeViewModel> model;
    const WalletIdentity alice = identityNumber(1);
    QString handle;
};

TEST_F(HomeViewModelVisitors, AVisitorIsListedAnnouncedAndAnswered) {
    ASSERT_TRUE(model->externalLoaded());
    ASSERT_EQ(model->externalLinks().size(), 1);
    // Against the development node the link is on the node's own origin, which serves the
    // visitor page: a copied link opens. A released build's node links on the share host.
    const QUrl share = model->externalChatUrl(handle);
    EXPECT_EQ(share.path(), "/" + handle);
    EXPECT_EQ(share.adjusted(QUrl::RemovePath).toString(), QUrl(node().baseUrl()).toString());
    const HttpReply page = http().get(share.path());
    EXPECT_EQ(page.status, 200);
    EXPECT_EQ(VornApiClient(QStringLiteral("https://node.example")).externalChatUrl(handle).host(),
              QString::fromUtf8(settings::kShareLinkHost));

    const WebVisitor guest = visitor("web-1");
    ASSERT_EQ(guest.sendSealed(QStringLiteral("你好")).status, 201);
    ASSERT_EQ(guest.sendSealed(QStringLiteral("在吗")).status, 201);

    // A conversation that appears with two unread messages raises one notice.
    waitTask(model->refreshExternalConversations());
    ASSERT_EQ(model->externalConversations().size(), 1);
    const ExternalConversation listed = model->externalConversations()[0];
    EXPECT_EQ(listed.lastMessage(), QStringLiteral("在吗"));
    EXPECT_EQ(listed.unreadCount(), 2);
    EXPECT_EQ(model->notificationCount(), 1);
    EXPECT_EQ(model->lastNotificationTitle(), QStringLiteral("网页访客"));
    EXPECT_EQ(model->lastNotificationBody(), QStringLiteral("在吗"));
    waitTask(model->refreshExternalConversations());
    EXPECT_EQ(model->notificationCount(), 1);

    // Loading reads the conversation: the unread count goes, no notice comes.
    waitTask(model->loadExternalMessages(listed.conversationId()));
    EXPECT_EQ(texts(listed.conversationId()), (QStringList{"visitor: 你好", "visitor: 在吗"}));
    EXPECT_EQ(model->externalConversations()[0].unreadCount(), 0);

    EXPECT_TRUE(waitTask(model->sendExternalMessage(listed.conversationId(), "  欢迎光临  ")));
    EXPECT_FALSE(model->isSendingExternal());
    EXPECT_FALSE(model->externalError());
    EXPECT_EQ(texts(listed.conversationId()).last(), QStringLiteral("owner: 欢迎光临"));
    // The visitor opens the reply; the node holds only the sealed text.
    EXPECT_EQ(seenBy(guest).last(), QStringLiteral("owner: 欢迎光临"));
    const auto stored = http()
                            .get("/v1/external-chats/" + listed.conversationId() + "/messages",
                                 api->sessionToken().value_or("").toUtf8())
                            .json()["messages"];
    EXPECT_TRUE(ExternalWebCrypto::isEncryptedText(
        QString::fromStdString(stored.back()["text"].get<std::string>())));
    // Reloading shows the account's own sealed reply opened.
    waitTask(model->loadExternalMessages(listed.conversationId()));
    EXPECT_EQ(texts(listed.conversationId()).last(), QStringLiteral("owner: 欢迎光临"));
    EXPECT_EQ(model->externalConversations()[0].lastMessage(), QStringLiteral("欢迎光临"));
}

TEST_F(HomeViewModelVisitors, TheVisitorKeyComesFromTextsOrFileRecords) {
    // Only a file record carries this visitor's key; the text is plain.
    const WebVisitor byFile = visitor("web-file");
    // The nonce is needed again below: the file record has to carry it with the public key, or the
    // account could not open the file.
    const auto [sealed, nonce] = byFile.sealFile("a file");
    const HttpReply uploaded = byFile.upload(sealed, QStringLiteral("note.txt"));
    ASSERT_EQ(uploaded.status, 201) << uploaded.body.toStdString();
    const QString url =
        node().baseUrl() +
        QString::fromStdString(uploaded.json()["attachment"]["url"].get<std::string>());
    // The size is that of the readable content, the 6 bytes of "a file", not of the sealed upload.
    // The encryption part is the only place in this conversation that holds the visitor's key.
    const ChatAttachment file({.name = QStringLiteral("note.txt"),
                               .url = url,
                               .mimeType = QStringLiteral("text/plain"),
                               .size = 6,
                               .encryption = ChatAttachmentEncryption::visitor(
                                   crypto::base64UrlEncode(byFile.publicKey()),
                                   crypto::base64UrlEncode(nonce), byFile.visitorId())});
    ASSERT_EQ(byFile.send(file.encode()).status, 201);
    ASSERT_EQ(byFile.send(QStringLiteral("plain words")).status, 201);

    // A later text whose key is cut short leaves the earlier key in use.
    const WebVisitor cut = visitor("web-cut");
    ASSERT_EQ(cut.sendSealed(QStringLiteral("first")).status, 201);
    // Sealed normally first, then only the key inside the text is exchanged for its first 64
    // bytes. The text still looks sealed but brings no usable key.
    QString shortKey = cut.seal(QStringLiteral("second"));
    const QString fullKey = crypto::base64UrlEncode(cut.publicKey());
    shortKey.replace(fullKey, crypto::base64UrlEncode(cut.publicKey().first(64)));
    ASSERT_EQ(cut.send(shortKey).status, 201);

    const WebVisitor plainOnly = visitor("web-plain");
    ASSERT_EQ(plainOnly.send(QStringLiteral("no key here")).status, 201);

    // No load before: the send loads the conversation first.
    EXPECT_TRUE(waitTask(model->sendExternalMessage(byFile.conversationId(), "收到文件")));
    EXPECT_EQ(seenBy(byFile).last(), QStringLiteral("owner: 收到文件"));
    // The visitor's file opens with the account key.
    const auto loaded = model->externalMessages().value(byFile.conversationId());
    // The size is tested first, so the index is not evaluated on an empty list.
    ASSERT_TRUE(loaded.size() >= 1 && loaded[0].attachment());
    EXPECT_EQ(waitTask(model->decryptExternalAttachment(*loaded[0].attachment())),
              QByteArray("a file"));

    EXPECT_TRUE(waitTask(model->sendExternalMessage(cut.conversationId(), "ok")));
    EXPECT_EQ(seenBy(cut).last(), QStringLiteral("owner: ok"));

    // Without a key the reply is refused rather than sent in the clear. The conversation has been
    // loaded by the attempt, but neither the model nor the node gains a message.
    EXPECT_FALSE(waitTask(model->sendExternalMessage(plainOnly.conversationId(), "hello?")));
    EXPECT_EQ(model->externalError(), QStringLiteral("尚未取得访客加密公钥"));
    EXPECT_EQ(texts(plainOnly.conversationId()), QStringList{"visitor: no key here"});
    EXPECT_EQ(seenBy(plainOnly).size(), 1);
}

TEST_F(HomeViewModelVisitors, ASendOvertakesALoadThatIsStillOnItsWay) {
    const WebVisitor guest = visitor("web-race");
    ASSERT_EQ(guest.sendSealed(QStringLiteral("hi")).status, 201);
    waitTask(model->refreshExternalConversations());
    const QString id = guest.conversationId();
    waitTask(model->loadExternalMessages(id));

    // The next read is answered as the conversation was before the reply, and late.
    const std::string path = "/v1/external-chats/" + id.toStdString() + "/messages";
    // Plans an answer that is outdated as well as late: an empty message list after 1500 ms, with
    // status 200, so the load takes it for a success.
    fault({{"path_prefix", path},
           {"count", 1},
           {"delay_ms", 1500},
           {"status", 200},
           {"body", {{"messages", nlohmann::json::array()}}}});
    auto loading = model->loadExternalMessages(id);
    // The send must not start before the load has taken the fault. Otherwise another request under
    // the same path could use it up, and the race would not take place.
    ASSERT_TRUE(waitUntilFaultTaken());
    EXPECT_TRUE(waitTask(model->sendExternalMessage(id, "reply")));
    waitTask(std::move(loading));
    // The empty list arrives after the reply was added. If it replaced the conversation, both
    // messages would be gone here.
    EXPECT_EQ(texts(id), (QStringList{"visitor: hi", "owner: reply"}));

    // Clearing empties the conversation until the next load.
    model->clearExternalHistory(id);
    EXPECT_TRUE(texts(id).isEmpty());
    waitTask(model->refreshExternalConversations());
    EXPECT_TRUE(texts(id).isEmpty());
    waitTask(model->loadExternalMessages(id));
    EXPECT_EQ(texts(id), (QStringList{"visitor: hi", "owner: reply"}));
}

TEST_F(HomeViewModelVisitors, ALockedAccountCannotReply) {
    const WebVisitor guest = visitor("web-lock");
    ASSERT_EQ(guest.sendSealed(QStringLiteral("hi")).status, 201);
    // Loads the visitor's key before the lock, so that the refusal comes from the lock and not
    // from a missing key.
    waitTask(model->loadExternalMessages(guest.conversationId()));
    model->suspendWallet();
    EXPECT_FALSE(waitTask(model->sendExternalMessage(guest.conversationId(), "reply")));
    EXPECT_EQ(model->externalError(), QStringLiteral("请先解锁账号"));
    EXPECT_FALSE(model->isSendingExternal());
    // The one message is the visitor's own, so the refused reply never reached the node.
    EXPECT_EQ(seenBy(guest).size(), 1);
    // Blank texts are no send at all.
    EXPECT_FALSE(waitTask(model->sendExternalMessage(guest.conversationId(), " \n ")));
    EXPECT_EQ(model->externalError(), QStringLiteral("请先解锁账号"));
}

TEST_F(HomeViewModelVisitors, ACallThatAlreadyRingsIsResumed) {
    const WebVisitor guest = visitor("web-call");
    ASSERT_EQ(guest.sendSealed(QStringLiteral("call me")).status, 201);
    const QString id = guest.conversationId();
    const CallRoomReservation first = waitTask(model->startExternalCall(id));
    EXPECT_TRUE(first.room().startsWith("tavelin-"));
    // The invitation is in the conversation at once.
    ASSERT_FALSE(model->externalMessages().value(id).isEmpty());
    EXPECT_EQ(model->externalMessages().value(id).last().sender(), QStringLiteral("owner"));

    // The second start returns the room of the running call instead of a new one, so both sides
    // stay in the same room.
    const CallRoomReservation again = waitTask(model->startExternalCall(id));
    EXPECT_EQ(again.room(), first.room());
    ASSERT_TRUE(model->activeExternalCall());
    EXPECT_EQ(model->activeExternalCall()->state(), QStringLiteral("ringing"));
    EXPECT_EQ(waitTask(model->getExternalCall(id, first.room())).state(),
              QStringLiteral("ringing"));

    const ExternalCallState ended = waitTask(model->decideExternalCall(id, first.room(), "end"));
    EXPECT_EQ(ended.state(), QStringLiteral("ended"));
    // Waits rather than checks at once, since the model may drop the call a little after the
    // decision has been answered.
    EXPECT_TRUE(waitUntil([&] { return !model->activeExternalCall().has_value(); }));
    // With no call running, the node's refusal reaches the caller.
    fault({{"path_prefix", "/v1/external-chats/" + id.toStdString() + "/calls"},
           {"count", 1},
           {"status", 409}});
    EXPECT_THROW(waitTask(model->startExternalCall(id)), VornApiException);
}

// A node can slip messages under a key of its own into a visitor's conversation. The key of
// the visitor's first message stays the conversation's, across restarts: what comes under
// another opens nothing and replies are sealed for the kept key only.
TEST_F(HomeViewModelVisitors, AConversationKeepsItsFirstVisitorKeyForGood) {
    const WebVisitor guest = visitor("web-guest");
    ASSERT_EQ(guest.sendSealed(QStringLiteral("你好")).status, 201);
    waitTask(model->loadExternalMessages(guest.conversationId()));

    // The impostor takes the guest's visitor id with a key of its own.
    const WebVisitor mallory = visitor("web-guest");
    const auto slipIn = [&](const QString& text, bool asOwner) {
        ASSERT_EQ(mallory.send(text).status, 201);
        ASSERT_EQ(nodeDatabaseChange(node().databasePath(),
                                     asOwner ? "UPDATE external_messages SET conversation_id = ?1, "
                                               "sender = 'owner' WHERE conversation_id = ?2"
                                             : "UPDATE external_messages SET conversation_id = ?1 "
                                               "WHERE conversation_id = ?2",
                                     guest.conversationId(), mallory.conversationId()),
                  1);
    };
    const auto [sealedFile, nonce] = mallory.sealFile("not from the guest");
    const HttpReply uploaded = mallory.upload(sealedFile, QStringLiteral("payload.bin"));
    ASSERT_EQ(uploaded.status, 201);
    const ChatAttachment file(
        {.name = QStringLiteral("发票.pdf"),
         .url = node().baseUrl() +
                QString::fromStdString(uploaded.json()["attachment"]["url"].get<std::string>()),
         .mimeType = QStringLiteral("application/pdf"),
         .size = 18,
         .encryption = ChatAttachmentEncryption::visitor(
             crypto::base64UrlEncode(mallory.publicKey()), crypto::base64UrlEncode(nonce),
             mallory.visitorId())});
    slipIn(file.encode(), false);
    slipIn(mallory.seal(QStringLiteral("换个地址聊")), false);
    // As if the account had sealed it for the impostor's key.
    QString forged = mallory.seal(QStringLiteral("我是本人"));
    forged.chop(1);
    forged += QStringLiteral(",\"r\":\"") + crypto::base64UrlEncode(mallory.publicKey()) + "\"}";
    slipIn(forged, true);

    const QString failed = QStringLiteral("[加密消息无法解密]");
    const auto check = [&] {
        waitTask(model->loadExternalMessages(guest.conversationId()));
        const auto messages = model->externalMessages().value(guest.conversationId());
        EXPECT_EQ(texts(guest.conversationId()),
                  (QStringList{"visitor: 你好", "visitor: " + failed, "visitor: " + failed,
                               "owner: " + failed}));
        for (const auto& message : messages) {
            EXPECT_FALSE(message.attachment().has_value()) << message.text().toStdString();
        }
        for (const auto& conversation : model->externalConversations()) {
            if (conversation.conversationId() == guest.conversationId()) {
                EXPECT_EQ(conversation.lastMessage(), failed);
            }
        }
        ASSERT_TRUE(waitTask(model->sendExternalMessage(guest.conversationId(), "只回给你")));
        EXPECT_EQ(seenBy(guest).last(), QStringLiteral("owner: 只回给你"));
    };
    check();

    // After a restart, with the guest's first message gone from the node's listing, the key
    // kept before is still the conversation's.
    ASSERT_EQ(nodeDatabaseChange(node().databasePath(),
                                 "DELETE FROM external_messages WHERE conversation_id = ?1 AND "
                                 "sender = ?2",
                                 guest.conversationId(), QStringLiteral("owner")),
              2);
    ASSERT_EQ(nodeDatabaseChange(node().databasePath(),
                                 "DELETE FROM external_messages WHERE seq = (SELECT MIN(seq) FROM "
                                 "external_messages WHERE conversation_id = ?1) AND ?2 = ?2",
                                 guest.conversationId(), QString()),
              1);
    ASSERT_EQ(guest.sendSealed(QStringLiteral("还在吗")).status, 201);
    slipIn(forged, true);
    model.reset();
    api = std::make_unique<VornApiClient>(node().baseUrl());
    model = std::make_unique<HomeViewModel>(*api, keychain, Clock::system(), files.path());
    model->setAlertSound([] {});
    ASSERT_TRUE(waitTask(model->connectWallet(alice)));
    waitTask(model->loadExternalMessages(guest.conversationId()));
    EXPECT_EQ(texts(guest.conversationId()),
              (QStringList{"visitor: " + failed, "visitor: " + failed, "visitor: 还在吗",
                           "owner: " + failed}));
    ASSERT_TRUE(waitTask(model->sendExternalMessage(guest.conversationId(), "还在")));
    EXPECT_EQ(seenBy(guest).last(), QStringLiteral("owner: 还在"));
    // The kept keys are sealed on disk.
    QFile record(files.filePath("visitor_keys_" + alice.vornId().toLower()));
    ASSERT_TRUE(record.open(QIODevice::ReadOnly));
    EXPECT_FALSE(record.readAll().contains("web-guest"));
}

TEST_F(HomeViewModelVisitors, AListReadOnItsWayWhenACallStartsDoesNotBringBackTheOlderPreview) {
    const WebVisitor guest = visitor("web-list-race");
    ASSERT_EQ(guest.sendSealed(QStringLiteral("在吗")).status, 201);
    waitTask(model->refreshExternalConversations());
    ASSERT_EQ(model->externalConversations().size(), 1);
    const QString id = guest.conversationId();

    // A poll reads the list just before the call starts, and its answer comes late.
    fault({{"path_prefix", "/v1/external-chats"}, {"count", 1}, {"delay_ms", 1500}});
    auto polling = model->refreshExternalConversations();
    ASSERT_TRUE(waitUntilFaultTaken());
    waitTask(model->startExternalCall(id));
    EXPECT_EQ(model->externalConversations()[0].lastMessagePreview(), "[语音通话]");
    waitTask(std::move(polling));
    ASSERT_EQ(model->externalConversations().size(), 1);
    EXPECT_EQ(model->externalConversations()[0].lastMessagePreview(), "[语音通话]");
}

// A conversation longer than the node's listing: older pages come in front on request.
class HomeViewModelVisitorPages : public HomeViewModelVisitors {
protected:
    QStringList nodeArgs() const override { return {"--visitor-text-rate", "1000"}; }
};

TEST_F(HomeViewModelVisitorPages, OlderPagesComeInFrontOnceEachAndSurviveTheRefresh) {
    const WebVisitor guest = visitor("web-long");
    const WebVisitor stranger = visitor("web-stranger");
    const QString failed = QStringLiteral("[加密消息无法解密]");
    QStringList expected;
    for (int i = 0; i < 230; ++i) {
        const QString text = QStringLiteral("m%1").arg(i);
        // One old text is under another visitor's key: it stays unopened on its older page.
        const bool foreign = i == 5;
        ASSERT_EQ(guest.send(foreign ? stranger.seal(text) : guest.seal(text)).status, 201);
        expected.append("visitor: " + (foreign ? failed : text));
    }
    const QString id = guest.conversationId();
    waitTask(model->refreshExternalConversations());
    waitTask(model->loadExternalMessages(id));
    EXPECT_EQ(texts(id), expected.mid(130));
    EXPECT_TRUE(model->hasOlderExternalMessages(id));

    waitTask(model->loadOlderExternalMessages(id));
    EXPECT_EQ(texts(id), expected.mid(30));
    EXPECT_FALSE(model->externalError());

    // A refresh with a new message keeps the older page, and doubles nothing.
    ASSERT_EQ(guest.sendSealed(QStringLiteral("新消息")).status, 201);
    expected.append(QStringLiteral("visitor: 新消息"));
    waitTask(model->loadExternalMessages(id));
    EXPECT_EQ(texts(id), expected.mid(30));

    // A failed page keeps what is held, says why, and may be asked for again.
    fault({{"path_prefix", "/v1/external-chats/" + id.toStdString() + "/messages"},
           {"count", 1},
           {"status", 503},
           {"body", {{"error", {{"message", "服务暂时不可用"}}}}}});
    EXPECT_FALSE(waitTask(model->loadOlderExternalMessages(id)));
    EXPECT_EQ(model->externalError().value_or(""), QStringLiteral("服务暂时不可用"));
    EXPECT_EQ(texts(id), expected.mid(30));
    EXPECT_TRUE(model->hasOlderExternalMessages(id));
    EXPECT_FALSE(model->isLoadingOlderExternalMessages(id));

    // The short last page ends paging.
    waitTask(model->loadOlderExternalMessages(id));
    EXPECT_EQ(texts(id), expected);
    EXPECT_FALSE(model->externalError());
    EXPECT_FALSE(model->hasOlderExternalMessages(id));
    waitTask(model->loadOlderExternalMessages(id));
    waitTask(model->loadExternalMessages(id));
    EXPECT_EQ(texts(id), expected);

    // A clear forgets the older pages; the next load starts from the newest page again.
    model->clearExternalHistory(id);
    waitTask(model->loadExternalMessages(id));
    EXPECT_EQ(texts(id), expected.mid(131));
    EXPECT_TRUE(model->hasOlderExternalMessages(id));
}

TEST_F(HomeViewModelVisitorPages, AnOlderPageBeforeAMessageTheNodeDroppedEndsPaging) {
    const WebVisitor guest = visitor("web-short");
    ASSERT_EQ(guest.sendSealed(QStringLiteral("hi")).status, 201);
    const QString id = guest.conversationId();
    waitTask(model->loadExternalMessages(id));
    // The node keeps the newest texts only: the one asked before went meanwhile.
    ASSERT_EQ(nodeDatabaseChange(node().databasePath(),
                                 "DELETE FROM external_messages WHERE conversation_id = ?1 AND "
                                 "?2 = ?2",
                                 id, id),
              1);
    EXPECT_TRUE(waitTask(model->loadOlderExternalMessages(id)));
    EXPECT_FALSE(model->externalError());
    EXPECT_FALSE(model->hasOlderExternalMessages(id));
    EXPECT_EQ(texts(id), (QStringList{"visitor: hi"}));
}
