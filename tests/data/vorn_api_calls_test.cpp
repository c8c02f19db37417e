/*
 * Drives the node client's call, signal and visitor-chat methods against a local HTTP server that
 * gives prepared answers. The fixture registers the client first, so each test starts with a token
 * in place. A test then sets an answer for a method and path, runs the client's task to its end,
 * and checks both the parsed result and the request the server recorded. Setting another answer
 * for the same route replaces the earlier one, which lets one test go from a good answer to a
 * broken one.
 */
#include "core/errors.hpp"
#include "crypto/encoding.hpp"
#include "data/vorn_api.hpp"
#include "support/async_test.hpp"
#include "support/canned_http_server.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

using namespace tav;
using test::CannedHttpServer;
using test::waitTask;

namespace {

const QString kAccount = QStringLiteral("0x52908400098527886e0f7030069857d2e4169ee7");
// 48 digits after the prefix, the length the page address test below requires: 47 are refused.
const QByteArray kRoom = "tavelin-" + QByteArray(48, 'a');
// Kept as bare JSON text so that it can serve both as a whole answer and as the value of "call"
// inside a larger one.
const QByteArray kReservation =
    R"({"room":")" + kRoom +
    R"(","kind":"direct","video":true,"service_url":"https://m.example",)"
    R"("expires_at":"2030-01-01T00:00:00Z"})";

class VornApiCalls : public ::testing::Test {
protected:
    // Registers through the client's own method, with an answer that repeats the account and
    // device id of the proof. "token-9" from the proof is the token that later shows up in the
    // authorization header.
    VornApiCalls() : client(server.baseUrl()) {
        server.json(
            "POST", "/v1/wallet/register", 201,
            R"({"account_id":")" + kAccount.toLatin1() + R"(","vorn_account":")" +
                kAccount.toLatin1() +
                R"(","device_id":"tav-linux-d2e4169ee7","expires_at":"2030-01-01T00:00:00Z"})");
        waitTask(client.registerWallet(WalletRegistrationProof(kAccount, kAccount, "Tavelin 9ee7",
                                                               "BPub", "tav-linux-d2e4169ee7",
                                                               "token-9", 1714552200, "n", "s"),
                                       "c", 1));
    }

    nlohmann::json lastBody() const {
        return nlohmann::json::parse(server.requests().back().body.toStdString());
    }

    // Has to stay declared before `client`: members are built in this order, and the client's
    // constructor argument asks the server for its address.
    CannedHttpServer server;
    VornApiClient client;
};

} // namespace

TEST_F(VornApiCalls, CallRoomBodiesAndStrictReservations) {
    server.json("POST", "/v1/calls/rooms", 201, kReservation);
    const CallRoomReservation direct = waitTask(client.createCallRoom("0xpeer", true));
    EXPECT_EQ(direct.room(), QString::fromLatin1(kRoom));
    // Bodies are compared as text, so the order of the members counts too. The target that does
    // not apply is sent as an empty string, not left out: the group id here, the account id in the
    // group call below.
    EXPECT_EQ(server.requests().back().body,
              R"({"kind":"direct","target_account_id":"0xpeer","group_id":"","video":true})");
    waitTask(client.createCallRoom({}, false, "group_1"));
    EXPECT_EQ(server.requests().back().body,
              R"({"kind":"group","target_account_id":"","group_id":"group_1","video":false})");

    // The room is too short, the video flag is text, and the address and expiry are missing.
    server.json("POST", "/v1/calls/rooms", 201, R"({"room":"x","kind":"direct","video":"yes"})");
    // Caught by hand rather than with EXPECT_THROW, because the message is checked as well as the
    // type.
    try {
        waitTask(client.createCallRoom("0xpeer", true));
        FAIL() << "a loose reservation was accepted";
    } catch (const FormatError& error) {
        EXPECT_EQ(error.message(), "通话房间资料不完整");
    }
    // An answer that is no object at all fails as an API error, unlike an object with bad fields,
    // which is a format error.
    server.json("POST", "/v1/calls/rooms", 201, "[]");
    EXPECT_THROW(waitTask(client.createCallRoom("0xpeer", true)), VornApiException);
}

TEST_F(VornApiCalls, ConferencePageAddressNeedsAWellFormedRoom) {
    // Fills the reservation from fields instead of from a server answer, so that malformed room
    // names get as far as the address builder.
    auto reservation = [](QString room) {
        return CallRoomReservation({.room = std::move(room), .kind = "group", .video = false});
    };
    EXPECT_EQ(client.callMediaPageUrl(reservation(QString::fromLatin1(kRoom))).toString(),
              server.baseUrl() + "/v1/calls/media/" + kRoom + "?video=false");
    // One digit short, digits in upper case, a capital in the prefix, and a valid name with a path
    // behind it. The last one shows that the whole name has to match, not just its beginning;
    // otherwise the address would lead to another path.
    for (const QString& bad :
         {QString("tavelin-" + QString(47, 'a')), QString("tavelin-" + QString(48, 'A')),
          QString("Tavelin-" + QString(48, 'a')),
          QString("tavelin-" + QString(48, 'a') + "/../x")}) {
        try {
            client.callMediaPageUrl(reservation(bad));
            ADD_FAILURE() << bad.toStdString();
        } catch (const VornApiException& error) {
            EXPECT_EQ(error.message(), "通话房间名称无效");
        }
    }
    EXPECT_EQ(client.callMediaAuthorizationHeader(), "Bearer token-9");
    // This client never registered, so it has no token to put in a header.
    VornApiClient anonymous(server.baseUrl());
    EXPECT_THROW(anonymous.callMediaAuthorizationHeader(), VornApiException);
}

TEST_F(VornApiCalls, SignalsCarryTheirPayloadUnpaddedAndAreAcknowledged) {
    server.on("POST", "/v1/media/signals", {202, {}});
    // The length is given with the bytes. fb ff is written "-_8" in the expected body, without the
    // "=" that a third character would otherwise be followed by.
    waitTask(client.sendMediaSignal(QByteArray("\xfb\xff", 2), "video", "session-1", "sig-1",
                                    "invite", "0xpeer", "tav-linux-peer"));
    EXPECT_EQ(
        server.requests().back().body,
        R"({"signal_id":"sig-1","media_session_id":"session-1","kind":"video",)"
        R"("signal_type":"invite","target_account_id":"0xpeer",)"
        R"("target_device_id":"tav-linux-peer","encrypted_payload":"-_8","ttl_seconds":120})");

    // Three entries, two results: the number 7 is skipped, while the signal whose payload does not
    // decode stays in the list with an empty payload. The padded "-_8=" is read although the
    // client itself sends no padding.
    server.json("GET", "/v1/media/signals", 200,
                R"({"signals":[{"signal_id":"a","encrypted_payload":"-_8="},7,
                   {"signal_id":"b","encrypted_payload":"not base64!"}]})");
    const auto signalList = waitTask(client.mediaSignals());
    ASSERT_EQ(signalList.size(), 2);
    EXPECT_EQ(signalList[0].encryptedPayload(), QByteArray("\xfb\xff", 2));
    // The answer names no kind, and "audio" is what the client fills in.
    EXPECT_EQ(signalList[0].kind(), "audio");
    EXPECT_TRUE(signalList[1].encryptedPayload().isEmpty());

    // The slash inside the id has to travel as %2F; left as it is, it would split the id into two
    // path segments.
    server.on("POST", "/v1/media/signals/a%2Fb/ack", {204, {}});
    waitTask(client.ackMediaSignal("a/b"));
    EXPECT_EQ(server.requests().back().target, "/v1/media/signals/a%2Fb/ack");

    // A "signals" member of the wrong type is an error, not an empty list.
    server.json("GET", "/v1/media/signals", 200, R"({"signals":{}})");
    EXPECT_THROW(waitTask(client.mediaSignals()), VornApiException);
}

TEST_F(VornApiCalls, VisitorMessagesGetAbsoluteUploadAddresses) {
    const QString relativeMarker = R"([[TAVELIN_ATTACHMENT:{"name":"a.png","url":"/uploads/)" +
                                   QString(32, 'c') + R"(","mime_type":"image/png","size":3}]])";
    // The member order and the stray space before "mime_type" are deliberate test data: decoding
    // and encoding this marker again would be likely to alter them, so the comparison below shows
    // that the text was left alone.
    const QString absoluteMarker =
        R"([[TAVELIN_ATTACHMENT:{"name":"b.png","url":"https://cdn.example/x.png","size":3, "mime_type":"image/png"}]])";
    // The JSON library turns a brace list into an object when its elements are all pairs that
    // begin with a string, and into an array otherwise. Each message therefore becomes an object,
    // and the three together an array.
    nlohmann::json messages = {
        {"messages",
         {{{"message_id", "m1"}, {"sender", "visitor"}, {"text", relativeMarker.toStdString()}},
          {{"message_id", "m2"}, {"sender", "visitor"}, {"text", absoluteMarker.toStdString()}},
          {{"message_id", "m3"}, {"sender", "owner"}, {"text", "你好"}}}}};
    server.json("GET", "/v1/external-chats/conv-1/messages", 200,
                QByteArray::fromStdString(messages.dump()));
    const auto list = waitTask(client.externalMessages("conv-1"));
    ASSERT_EQ(list.size(), 3);
    const QString absoluteUrl = server.baseUrl() + "/uploads/" + QString(32, 'c');
    ASSERT_TRUE(list[0].attachment().has_value());
    EXPECT_EQ(list[0].attachment()->url(), absoluteUrl);
    // The text is rewritten along with the attachment, so the two cannot name different addresses.
    EXPECT_EQ(list[0].text(), list[0].attachment()->encode());
    EXPECT_TRUE(list[0].text().contains(absoluteUrl));
    EXPECT_EQ(list[1].text(), absoluteMarker); // byte for byte
    EXPECT_EQ(list[2].text(), "你好");
}

TEST_F(VornApiCalls, VisitorConversationsLinksAndCalls) {
    server.json("GET", "/v1/external-links", 200,
                R"({"links":[{"link_id":"l1","account_handle":"h1","enabled":true}]})");
    const auto links = waitTask(client.externalLinks());
    ASSERT_EQ(links.size(), 1);
    // The answer has no label, so the client supplies this one.
    EXPECT_EQ(links[0].label(), "外链聊天");

    server.json("POST", "/v1/external-links", 201, R"({"link":{"link_id":"l2","label":"连接聊"}})");
    // Called without a label, the client still sends one, as the recorded body shows.
    EXPECT_EQ(waitTask(client.createExternalLink()).linkId(), "l2");
    EXPECT_EQ(server.requests().back().body, R"({"label":"连接聊"})");

    server.json("POST", "/v1/external-chats/conv-1/calls", 201,
                R"({"call":)" + kReservation + R"(,"message":{"message_id":"m9","text":"x"}})");
    const auto [call, message] = waitTask(client.startExternalCall("conv-1"));
    EXPECT_EQ(call.room(), QString::fromLatin1(kRoom));
    EXPECT_EQ(message.messageId(), "m9");
    EXPECT_EQ(server.requests().back().body, "{}");
    // The same call without its message: half an answer is refused rather than returned with an
    // empty message.
    server.json("POST", "/v1/external-chats/conv-1/calls", 201, R"({"call":)" + kReservation + "}");
    EXPECT_THROW(waitTask(client.startExternalCall("conv-1")), VornApiException);

    // Carries no visitor name, which is why the decided call below shows the substitute. The text
    // is used again as the value of "active".
    const QByteArray state =
        R"({"call":)" + kReservation +
        R"(,"conversation_id":"conv-1","state":"accepted","initiated_by":"owner"})";
    server.json("POST", "/v1/external-chats/conv-1/calls/" + kRoom, 200, state);
    const ExternalCallState decided =
        waitTask(client.decideExternalCall("conv-1", kRoom, "accept"));
    EXPECT_EQ(decided.state(), "accepted");
    EXPECT_EQ(decided.visitorName(), "匿名用户");
    EXPECT_EQ(server.requests().back().body, R"({"action":"accept"})");

    // A null "active" means that no call is running and gives an empty optional, not an error.
    server.json("GET", "/v1/external-calls/active", 200, R"({"active":null})");
    EXPECT_FALSE(waitTask(client.activeExternalCall()).has_value());
    server.json("GET", "/v1/external-calls/active", 200, R"({"active":)" + state + "}");
    EXPECT_EQ(waitTask(client.activeExternalCall())->conversationId(), "conv-1");

    // On the share host for a node over https; a development node's own origin otherwise.
    EXPECT_EQ(VornApiClient(QStringLiteral("https://node.example"))
                  .externalChatUrl("张 三/x")
                  .toString(QUrl::FullyEncoded),
              "https://" + QString::fromUtf8(settings::kShareLinkHost) +
                  "/%E5%BC%A0%20%E4%B8%89%2Fx");
    // The handle stays one path segment: its space becomes %20, its slash %2F, and 张 its three
    // UTF-8 bytes E5 BC A0. The comparison needs the fully encoded form, since QUrl's default text
    // shows such characters decoded.
    EXPECT_EQ(VornApiClient(QStringLiteral("http://127.0.0.1:18787"))
                  .externalChatUrl("张 三/x")
                  .toString(QUrl::FullyEncoded),
              "http://127.0.0.1:18787/%E5%BC%A0%20%E4%B8%89%2Fx");
}
