// The node client's own readers against the node's answers: what the node says about calls,
// signals and visitors must parse exactly as the desktop client reads it.

#include "data/models.hpp"
#include "data/vorn_api.hpp"
#include "data/wallet_identity.hpp"
#include "support/async_test.hpp"
#include "support/devnode_accounts.hpp"
#include "support/devnode_fixture.hpp"

#include <QDateTime>
#include <QRegularExpression>
#include <nlohmann/json.hpp>

#include <memory>

namespace tav::test {
namespace {

using nlohmann::json;

// The account is kept beside the client so that helpers which make plain HTTP requests can act for
// the same person.
struct SignedIn {
    RegisteredAccount account;
    std::unique_ptr<VornApiClient> client;
};

// Registers a fresh account through the client itself, with a real proof and captcha.
SignedIn signIn(const NodeHttp& node, const QString& baseUrl) {
    // Fills the account by hand, as nothing here goes through `registerAccount`. Device id and
    // session token are taken from the proof parts, so plain requests and the client share one
    // session.
    SignedIn result;
    result.account.account = TestAccount::create();
    const ProofParts parts = ProofParts::forAccount(result.account.account);
    result.account.deviceId = parts.deviceId;
    result.account.sessionToken = QByteArray::fromStdString(parts.sessionToken);
    const auto q = [](const std::string& text) {
        return QString::fromStdString(text);
    };
    // The signature covers the message built from the same parts that are passed here. Changing a
    // part after signing would make the proof disagree with its signature.
    const WalletRegistrationProof proof(
        q(parts.accountId), q(parts.vornAccount), q(parts.displayName), q(parts.rootPublicKey),
        q(parts.deviceId), q(parts.sessionToken), parts.timestamp, q(parts.nonce),
        q(signMessage(result.account.account, parts.message())));
    const Captcha captcha = fetchCaptcha(node);
    result.client = std::make_unique<VornApiClient>(baseUrl);
    // Waits for the registration to finish, so the account is known to the node before
    // `makeContacts` or a test uses it.
    waitTask(result.client->registerWallet(proof, q(captcha.token), captcha.target));
    return result;
}

class DevnodeClientCallsTest : public DevnodeTest {
protected:
    void SetUp() override {
        DevnodeTest::SetUp();
        // Registering would fail in confusing ways against a node that didn't start, so the set-up
        // ends here when the base class has failed.
        ASSERT_FALSE(HasFatalFailure());
        alice = signIn(http(), node().baseUrl());
        bob = signIn(http(), node().baseUrl());
        // Must come before the tests reserve rooms or send signals, because the node refuses both
        // between accounts that aren't contacts.
        makeContacts(http(), alice.account, bob.account);
    }

    SignedIn alice, bob;
};

TEST_F(DevnodeClientCallsTest, RoomsSignalsAndThePageReadAsTheClientExpects) {
    // The target is given by account address, and the flag asks for video. Both are read back from
    // the parsed reservation rather than from the JSON, so an error in the client's reader shows
    // here.
    const CallRoomReservation room = waitTask(
        alice.client->createCallRoom(QString::fromStdString(bob.account.account.address), true));
    EXPECT_EQ(room.kind(), "direct");
    EXPECT_TRUE(room.video());
    // Compared with the real clock, which is sound as this test never moves the node's clock.
    EXPECT_GT(room.expiresAt(), QDateTime::currentDateTimeUtc());

    // The page loads with exactly the address and header the client builds.
    const QUrl pageUrl = bob.client->callMediaPageUrl(room);
    const QString header = bob.client->callMediaAuthorizationHeader();
    // Fatal, because the next line cuts off these seven characters to get the bare token that
    // `httpRequest` expects.
    ASSERT_TRUE(header.startsWith("Bearer "));
    const auto page = httpRequest("GET", pageUrl, {}, header.mid(7).toUtf8());
    EXPECT_EQ(page.status, 200);
    EXPECT_TRUE(page.body.contains("window.tavelinCall"));

    // The length is given explicitly because the text contains a zero byte, at which a constructor
    // that looks for the end of the string would stop. The byte after it isn't valid UTF-8, so the
    // comparison below also fails if the payload is handled as text.
    const QByteArray payload("sealed \x00\xff payload", 18);
    waitTask(alice.client->sendMediaSignal(payload, "video", "call-7", "sig-7", "invite",
                                           QString::fromStdString(bob.account.account.address),
                                           QString::fromStdString(bob.account.deviceId)));
    const QList<MediaSignal> signalList = waitTask(bob.client->mediaSignals());
    // The checks below index the list, which is out of range if nothing arrived.
    ASSERT_EQ(signalList.size(), 1);
    EXPECT_EQ(signalList[0].signalId(), "sig-7");
    EXPECT_EQ(signalList[0].senderAccountId(),
              QString::fromStdString(alice.account.account.address));
    // Alice passed no sender to the client; the account and device read here were added by the
    // node from her session.
    EXPECT_EQ(signalList[0].senderDeviceId(), QString::fromStdString(alice.account.deviceId));
    EXPECT_EQ(signalList[0].encryptedPayload(), payload);
    // Waiting for the acknowledgement matters: the list is read again right after it and must
    // already be empty.
    waitTask(bob.client->ackMediaSignal("sig-7"));
    EXPECT_TRUE(waitTask(bob.client->mediaSignals()).isEmpty());
}

TEST_F(DevnodeClientCallsTest, VisitorConversationAndCallReadAsTheClientExpects) {
    const ExternalLinkSummary link = waitTask(alice.client->createExternalLink());
    EXPECT_FALSE(link.accountHandle().isEmpty());
    // No label was passed when the link was made, so this is the one a link gets by default.
    EXPECT_EQ(link.label(), "连接聊");
    EXPECT_EQ(waitTask(alice.client->externalLinks()).size(), 1);
    // The empty answer is checked before any call exists, so that the value found later is known
    // to come from the call made in this test.
    EXPECT_FALSE(waitTask(alice.client->activeExternalCall()).has_value());

    // The visitor has no account and sends no token. The handle in the link is enough to open a
    // conversation, and the answer supplies the token for the steps that follow.
    const auto opened = http().post("/v1/visitor/links/" + link.accountHandle() + "/conversations",
                                    {{"visitor_name", "小李"}});
    ASSERT_EQ(opened.status, 201);
    const QString conversationId = QString::fromStdString(opened.json()["conversation_id"]);
    const QByteArray visitorToken = QByteArray::fromStdString(opened.json()["visitor_token"]);
    const QString visitorPath = "/v1/visitor/conversations/" + conversationId;
    // Sent as the visitor with the token of the conversation. It has to succeed before the owner's
    // client reads, since the unread count, the last message and the message list below all come
    // from it.
    ASSERT_EQ(http().post(visitorPath + "/messages", {{"text", "你好"}}, visitorToken).status, 201);

    const QList<ExternalConversation> conversations =
        waitTask(alice.client->externalConversations());
    ASSERT_EQ(conversations.size(), 1);
    EXPECT_EQ(conversations[0].visitorName(), "小李");
    EXPECT_EQ(conversations[0].unreadCount(), 1);
    EXPECT_EQ(conversations[0].lastMessage(), "你好");
    // Ties the conversation to the link it was opened through, using the id the client read when
    // the link was made.
    EXPECT_EQ(conversations[0].linkId(), link.linkId());

    const QList<ExternalChatMessage> messages =
        waitTask(alice.client->externalMessages(conversationId));
    ASSERT_EQ(messages.size(), 1);
    EXPECT_EQ(messages[0].sender(), "visitor");
    EXPECT_TRUE(messages[0].expiresAt().has_value());
    // The same reader is used for a message the owner sends; the node marks it with the other
    // role, although it belongs to the same conversation.
    EXPECT_EQ(waitTask(alice.client->sendExternalMessage(conversationId, "在的")).sender(),
              "owner");

    // Starting a call gives two things: the call itself for the owner, and an invitation text for
    // the visitor. The text begins with a fixed first line, newline included, by which it can be
    // recognised.
    const auto [call, invitation] = waitTask(alice.client->startExternalCall(conversationId));
    EXPECT_EQ(call.kind(), "external");
    // Nothing here asks for video, and the call must read as a voice call; the preview in the list
    // of conversations says the same.
    EXPECT_FALSE(call.video());
    EXPECT_TRUE(invitation.text().startsWith("TAVELIN-EXTERNAL-CALL-V1\n"));
    EXPECT_EQ(waitTask(alice.client->externalConversations())[0].lastMessagePreview(),
              "[语音通话]");

    // The owner started the call and the visitor hasn't answered, hence "ringing". The room name
    // of the call is the key for reading it and for both decisions below.
    ExternalCallState state = waitTask(alice.client->getExternalCall(conversationId, call.room()));
    EXPECT_EQ(state.state(), "ringing");
    EXPECT_EQ(state.initiatedBy(), "owner");
    EXPECT_EQ(state.visitorName(), "小李");
    // The visitor accepts by plain HTTP, playing the part of a browser, so the owner's client can
    // learn of it only by asking the node.
    ASSERT_EQ(http()
                  .post(visitorPath + "/calls/" + call.room(), {{"action", "accept"}}, visitorToken)
                  .status,
              200);
    const auto active = waitTask(alice.client->activeExternalCall());
    // Fatal, because reading an empty optional on the next lines would be undefined behaviour.
    ASSERT_TRUE(active.has_value());
    EXPECT_EQ(active->state(), "accepted");
    EXPECT_EQ(active->call().room(), call.room());
    // The decision returns the new state, so the end of the call is checked without asking again.
    state = waitTask(alice.client->decideExternalCall(conversationId, call.room(), "end"));
    EXPECT_EQ(state.state(), "ended");
}

} // namespace
} // namespace tav::test
