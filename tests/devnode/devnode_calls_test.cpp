/*
 * Drives the node over HTTP through the life of a call: reserving a room, passing signals between
 * devices, and letting the served pages of a room find each other. Alice and Bob are contacts and
 * the stranger is not, which gives the tests both an allowed and a refused caller. A room name
 * comes from `directRoom`, `page` loads its HTML with a session token, and `pageToken` and
 * `pagePeer` read the page's own token and name out of that HTML. From then on `presence` and
 * `pageCall` act as the page, with the page token alone. Expiry is tested by moving the node's
 * clock forward, so whatever was created before such a step may have lapsed after it.
 */
#include "support/devnode_accounts.hpp"
#include "support/devnode_fixture.hpp"

#include "crypto/encoding.hpp"

#include <QEventLoop>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QRegularExpression>
#include <nlohmann/json.hpp>

namespace tav::test {
namespace {

using nlohmann::json;

// The anchors make this a check of the whole name: the prefix and exactly 48 lower-case hex
// digits, with nothing before or after.
const QRegularExpression kRoomPattern(QStringLiteral("^tavelin-[0-9a-f]{48}$"));

class DevnodeCallsTest : public DevnodeTest {
protected:
    void SetUp() override {
        DevnodeTest::SetUp();
        // A failed ASSERT in the base SetUp returns from that function only, so this one has to
        // stop itself before it talks to a node that may not be up.
        ASSERT_FALSE(HasFatalFailure());
        alice = registerAccount(http());
        bob = registerAccount(http());
        // The stranger is registered like the others but is never made a contact, so a 403 for
        // this account comes from the missing relation and not from a missing login.
        stranger = registerAccount(http());
        makeContacts(http(), alice, bob);
    }

    // Returns the raw reply without checking it, because the tests of refusals need the status;
    // `directRoom` is the variant that expects success.
    HttpReply room(const RegisteredAccount& caller, const json& body) const {
        return http().post("/v1/calls/rooms", body, caller.sessionToken);
    }
    json directRoom(bool video = true) const {
        const auto reply = room(alice, {{"kind", "direct"},
                                        {"target_account_id", bob.account.address},
                                        {"group_id", ""},
                                        {"video", video}});
        // EXPECT is used because ASSERT can't stand in a function that returns a value; after a
        // failure the caller still goes on with whatever JSON came back.
        EXPECT_EQ(reply.status, 201) << reply.body.toStdString();
        return reply.json();
    }
    // Builds a valid invitation from Alice to Bob's device. Tests copy it and change one field to
    // get a refusal, so the other fields have to stay acceptable to the node. The lifetime of 120
    // seconds is what the clock step of 121 seconds in the signal test relies on.
    json signal(const std::string& id, const QByteArray& payload) const {
        return {{"signal_id", id},
                {"media_session_id", "call-1"},
                {"kind", "video"},
                {"signal_type", "invite"},
                {"target_account_id", bob.account.address},
                {"target_device_id", bob.deviceId},
                {"encrypted_payload", crypto::base64UrlEncode(payload).toStdString()},
                {"ttl_seconds", 120}};
    }
    json signalsOf(const RegisteredAccount& who) const {
        const auto reply = http().get("/v1/media/signals", who.sessionToken);
        EXPECT_EQ(reply.status, 200) << reply.body.toStdString();
        return reply.json()["signals"];
    }
    // An empty token is the way to ask for the page without a login, which the node is expected to
    // answer with 401.
    HttpReply page(const std::string& room, const QByteArray& token) {
        return httpRequest("GET",
                           QUrl(node().baseUrl() +
                                QString::fromStdString("/v1/calls/media/" + room + "?video=true")),
                           {}, token);
    }
    // The presence token that a served page carries in its configuration.
    static QByteArray pageToken(const HttpReply& page) {
        // The class in the pattern covers the URL-safe base64 alphabet without padding. When
        // nothing matches, `captured(1)` is empty, so a page without a token gives an empty result
        // and not an error; callers check for that where it matters.
        const auto match = QRegularExpression(QStringLiteral("\"token\":\"([A-Za-z0-9_-]+)\""))
                               .match(QString::fromUtf8(page.body));
        return match.captured(1).toUtf8();
    }
    HttpReply presence(const std::string& room, const QByteArray& pageToken,
                       const QByteArray& method = "POST");
    // A request of a served page to the address `path` of its room, with its page token.
    HttpReply pageCall(const std::string& room, const QByteArray& pageToken,
                       const std::string& path, const QByteArray& body = {});
    // The name the other pages of the room know a served page by.
    static std::string pagePeer(const HttpReply& page) {
        // Like the token, the name is empty when the page doesn't carry one. It is public to the
        // room, whereas the token is what proves that a request comes from this page.
        const auto match = QRegularExpression(QStringLiteral("\"self\":\"([0-9a-f]+)\""))
                               .match(QString::fromUtf8(page.body));
        return match.captured(1).toStdString();
    }

    RegisteredAccount alice, bob, stranger;
};

TEST_F(DevnodeCallsTest, RoomsAreReservedForContactsAndGroupMembers) {
    std::set<std::string> names;
    // Video is asked for twice on purpose: with the same caller, target and flag, the node must
    // still hand out a new room, so the three passes have to leave three names in the set.
    for (const bool video : {true, false, true}) {
        const json reservation = directRoom(video);
        const std::string name = reservation["room"];
        EXPECT_TRUE(kRoomPattern.match(QString::fromStdString(name)).hasMatch()) << name;
        names.insert(name);
        EXPECT_EQ(reservation["kind"], "direct");
        EXPECT_EQ(reservation["video"], video);
        EXPECT_TRUE(reservation["service_url"].is_string());
        EXPECT_TRUE(reservation["expires_at"].is_string());
    }
    EXPECT_EQ(names.size(), 3u);

    // Fatal, because the group reservation and the stranger's refusal below both need this group
    // to exist.
    ASSERT_EQ(http()
                  .post("/v1/groups",
                        {{"group_id", "group_call"},
                         {"name", "家人"},
                         {"member_account_ids", {bob.account.address}}},
                        alice.sessionToken)
                  .status,
              201);
    // Bob asks although Alice created the group, which shows that membership is enough to reserve
    // a group room. The field of the other kind is sent as an empty string here, as `directRoom`
    // does with the group id.
    const auto group = room(bob, {{"kind", "group"},
                                  {"target_account_id", ""},
                                  {"group_id", "group_call"},
                                  {"video", false}});
    ASSERT_EQ(group.status, 201) << group.body.toStdString();
    EXPECT_TRUE(kRoomPattern.match(QString::fromStdString(group.json()["room"])).hasMatch());
    EXPECT_EQ(group.json()["kind"], "group");

    struct Refused {
        const RegisteredAccount* caller;
        json body;
        int status;
    };
    // The rows tell the refusals apart: no contact or no member gives 403, an unknown account 404,
    // and an unknown kind or an id of the wrong JSON type 400. They leave out the fields that
    // don't matter, such as the video flag, and the node must still answer with exactly these
    // statuses.
    for (const auto& [caller, body, status] : std::vector<Refused>{
             {&stranger, {{"kind", "direct"}, {"target_account_id", bob.account.address}}, 403},
             {&alice, {{"kind", "direct"}, {"target_account_id", "0xnobody"}}, 404},
             {&stranger, {{"kind", "group"}, {"group_id", "group_call"}}, 403},
             {&alice, {{"kind", "party"}}, 400},
             {&alice, {{"kind", "direct"}, {"target_account_id", 5}}, 400},
         }) {
        EXPECT_EQ(room(*caller, body).status, status) << body.dump();
    }
}

TEST_F(DevnodeCallsTest, SignalWaitsForItsDeviceUntilAcknowledgedOrTwoMinutesOld) {
    // The bytes hold a zero and values that aren't valid UTF-8, so a payload treated as text on
    // the way would come back changed. In URL-safe base64 they begin "AP8Q_g", where the standard
    // alphabet would have a slash in place of the underscore.
    const QByteArray payload = QByteArray::fromHex("00ff10fe");
    json first = signal("sig-1", payload);
    first["sender_account_id"] = stranger.account.address; // never believed
    ASSERT_EQ(http().post("/v1/media/signals", first, alice.sessionToken).status, 202);
    ASSERT_EQ(http().post("/v1/media/signals", signal("sig-2", "x"), alice.sessionToken).status,
              202);

    json signalList = signalsOf(bob);
    // Fatal, since the lines below index the list. They also rely on the signals coming back in
    // the order they were sent.
    ASSERT_EQ(signalList.size(), 2u);
    EXPECT_EQ(signalList[0]["signal_id"], "sig-1");
    // The forged sender in the body has been replaced by the account and device of the session
    // that posted the signal.
    EXPECT_EQ(signalList[0]["sender_account_id"], alice.account.address);
    EXPECT_EQ(signalList[0]["sender_device_id"], alice.deviceId);
    EXPECT_EQ(signalList[0]["media_session_id"], "call-1");
    EXPECT_EQ(signalList[0]["kind"], "video");
    EXPECT_EQ(signalList[0]["signal_type"], "invite");
    EXPECT_EQ(crypto::base64DecodeLenient(
                  QString::fromStdString(signalList[0]["encrypted_payload"].get<std::string>())),
              payload);
    EXPECT_TRUE(signalsOf(alice).empty());

    // Alice sent the signal but isn't its addressee. Her acknowledgement is answered with 204 like
    // a real one, yet Bob's list keeps both signals; only his own acknowledgement removes one.
    EXPECT_EQ(http().post("/v1/media/signals/sig-1/ack", json(), alice.sessionToken).status, 204);
    EXPECT_EQ(signalsOf(bob).size(), 2u);
    EXPECT_EQ(http().post("/v1/media/signals/sig-1/ack", json(), bob.sessionToken).status, 204);
    signalList = signalsOf(bob);
    ASSERT_EQ(signalList.size(), 1u);
    EXPECT_EQ(signalList[0]["signal_id"], "sig-2");

    // One second past the lifetime of 120 seconds. The signal sig-2 was never acknowledged, so its
    // disappearance is due to its age alone.
    advanceNodeClock(http(), 121);
    EXPECT_TRUE(signalsOf(bob).empty());

    // The device exists but belongs to Alice, while the target account is still Bob's, so the pair
    // doesn't match and the node answers 404.
    json foreignDevice = signal("sig-4", "x");
    foreignDevice["target_device_id"] = alice.deviceId;
    struct Refused {
        json body;
        const RegisteredAccount* sender;
        int status;
    };
    // Sent after the clock step so that it is still alive when the table repeats its id. The
    // repeat carries another payload and is refused with 409 all the same: the id decides, not the
    // content.
    ASSERT_EQ(http().post("/v1/media/signals", signal("sig-3", "x"), alice.sessionToken).status,
              202);
    for (const auto& [body, sender, status] : std::vector<Refused>{
             {signal("sig-3", "y"), &alice, 409},
             {foreignDevice, &alice, 404},
             {signal("sig-5", "x"), &stranger, 403},
         }) {
        EXPECT_EQ(http().post("/v1/media/signals", body, sender->sessionToken).status, status)
            << body.dump();
    }
}

HttpReply DevnodeCallsTest::presence(const std::string& room, const QByteArray& pageToken,
                                     const QByteArray& method) {
    // The page sends its presence token in a header of its own, not as a bearer token.
    QNetworkAccessManager manager;
    // The request is built by hand because the shared helpers send their token as the session's
    // bearer token, which isn't how a page identifies itself.
    QNetworkRequest request(
        QUrl(node().baseUrl() + QString::fromStdString("/v1/calls/media/" + room + "/presence")));
    request.setRawHeader("X-Call-Page-Token", pageToken);
    // Like a browser's fetch, a POST states its (empty) length.
    request.setHeader(QNetworkRequest::ContentLengthHeader, 0);
    QNetworkReply* reply = manager.sendCustomRequest(request, method, QByteArray());
    QEventLoop loop;
    QObject::connect(reply, &QNetworkReply::finished, &loop, &QEventLoop::quit);
    // If the reply had already finished, the quit signal would have been spent before the loop
    // began and `exec` would never return, so the loop is entered only while there is something to
    // wait for.
    if (!reply->isFinished()) {
        loop.exec();
    }
    HttpReply result;
    // The attribute is unset when no HTTP answer arrived, which makes the status 0. An expectation
    // of a real status then fails and the test doesn't hang or crash.
    result.status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    result.body = reply->readAll();
    // The body has been read by now, and the reply has to go while its manager still lives; the
    // manager is a local and is destroyed when the function returns.
    delete reply;
    return result;
}

TEST_F(DevnodeCallsTest, ConferencePageIsServedToParticipantsOnly) {
    const std::string name = directRoom()["room"];
    const auto served = page(name, alice.sessionToken);
    ASSERT_EQ(served.status, 200) << served.body.toStdString();
    EXPECT_TRUE(served.contentType.startsWith("text/html"));
    // These are the names that the program embedding the page calls or listens to, so a page
    // without one of them would load and still be of no use to it.
    for (const char* part : {"window.tavelinCall", "leave:", "setMuted:", "setCameraEnabled:",
                             "switchCamera:", "window.TavelinCall", "postMessage"}) {
        EXPECT_TRUE(served.body.contains(part)) << part;
    }
    EXPECT_EQ(page(name, bob.sessionToken).status, 200);
    EXPECT_EQ(page(name, {}).status, 401);
    EXPECT_EQ(page(name, stranger.sessionToken).status, 403);
    // Both names have 48 characters after the prefix. The first has the right form but was never
    // reserved, the second is upper-case and could not be a room name; the node answers 404 to
    // both.
    EXPECT_EQ(page("tavelin-" + std::string(48, 'a'), alice.sessionToken).status, 404);
    EXPECT_EQ(page("tavelin-" + std::string(48, 'A'), alice.sessionToken).status, 404);

    // Each open page counts once it reports; a page that leaves no longer counts.
    const QByteArray alicePage = pageToken(served);
    // This is Bob's second page, since one was already served to him above. That one never
    // reported its presence, so the count below reaches 2 and not 3 although three pages were
    // handed out.
    const QByteArray bobPage = pageToken(page(name, bob.sessionToken));
    ASSERT_FALSE(alicePage.isEmpty());
    EXPECT_EQ(presence(name, alicePage).json()["count"], 1);
    EXPECT_EQ(presence(name, bobPage).json()["count"], 2);
    EXPECT_EQ(presence(name, alicePage, "DELETE").status, 204);
    EXPECT_EQ(presence(name, bobPage).json()["count"], 1);
    EXPECT_EQ(presence(name, "forged").status, 403);

    // This is 7201 seconds, one more than two hours. A room that has run out answers 410, to page
    // loads and presence reports alike, which keeps it apart from the 404 of a name that was never
    // reserved. The step stands last because nothing in the room works after it.
    advanceNodeClock(http(), 2 * 3600 + 1);
    EXPECT_EQ(page(name, alice.sessionToken).status, 410);
    EXPECT_EQ(presence(name, bobPage).status, 410);
}

HttpReply DevnodeCallsTest::pageCall(const std::string& room, const QByteArray& pageToken,
                                     const std::string& path, const QByteArray& body) {
    QNetworkAccessManager manager;
    QNetworkRequest request(
        QUrl(node().baseUrl() + QString::fromStdString("/v1/calls/media/" + room + path)));
    request.setRawHeader("X-Call-Page-Token", pageToken);
    request.setHeader(QNetworkRequest::ContentTypeHeader, "application/json");
    // The length is that of the actual body, which is empty for a plain presence report and the
    // JSON text for a signal.
    request.setHeader(QNetworkRequest::ContentLengthHeader, body.size());
    QNetworkReply* reply = manager.post(request, body);
    QEventLoop loop;
    QObject::connect(reply, &QNetworkReply::finished, &loop, &QEventLoop::quit);
    if (!reply->isFinished()) {
        loop.exec();
    }
    HttpReply result;
    result.status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    result.body = reply->readAll();
    delete reply;
    return result;
}

TEST_F(DevnodeCallsTest, PagesOfARoomReachEachOtherThroughTheNode) {
    const std::string name = directRoom()["room"];
    // A second room of the same two people. Bob may enter both, so when his token from here is
    // refused in the first room, the reason can only be that a token is bound to its room.
    const std::string other = directRoom()["room"];
    const auto aliceServed = page(name, alice.sessionToken);
    const auto bobServed = page(name, bob.sessionToken);
    const QByteArray alicePage = pageToken(aliceServed);
    const QByteArray bobPage = pageToken(bobServed);
    const QByteArray elsewhere = pageToken(page(other, bob.sessionToken));
    const std::string aliceName = pagePeer(aliceServed);
    const std::string bobName = pagePeer(bobServed);
    ASSERT_FALSE(aliceName.empty());
    // Fatal, because with equal names a signal addressed to Bob could not be told from one
    // addressed to Alice.
    ASSERT_NE(aliceName, bobName);
    // The names tell nothing of the tokens.
    EXPECT_FALSE(aliceServed.body.contains(QByteArray::fromStdString(bobName)));

    // Present pages see each other (not themselves).
    EXPECT_EQ(pageCall(name, alicePage, "/presence").json()["peers"], json::array());
    const json bobView = pageCall(name, bobPage, "/presence").json();
    EXPECT_EQ(bobView["count"], 2);
    EXPECT_EQ(bobView["peers"], json::array({aliceName}));

    const json offer = {
        {"to", bobName}, {"type", "offer"}, {"data", {{"type", "offer"}, {"sdp", "v=0"}}}};
    // Sent only after both pages reported, as a signal needs a present addressee; the end of this
    // test shows the same offer refused once Bob's page has left.
    ASSERT_EQ(pageCall(name, alicePage, "/signals", QByteArray::fromStdString(offer.dump())).status,
              204);
    // Signals aren't fetched by a request of their own: they come with the answer to the next
    // presence report of the page they are addressed to.
    json waiting = pageCall(name, bobPage, "/presence").json()["signals"];
    ASSERT_EQ(waiting.size(), 1u);
    EXPECT_EQ(waiting[0]["from"], aliceName);
    EXPECT_EQ(waiting[0]["type"], "offer");
    EXPECT_EQ(waiting[0]["data"], offer["data"]);
    // Unseen signals come again; the cursor acknowledges them.
    EXPECT_EQ(pageCall(name, bobPage, "/presence").json()["signals"], waiting);
    // The cursor is the sequence number of the last signal seen. With a number of 7, for instance,
    // the path becomes "/presence?after=7" and the node leaves out what the page already has.
    const std::string seen = "/presence?after=" + std::to_string(waiting[0]["seq"].get<int>());
    EXPECT_EQ(pageCall(name, bobPage, seen).json()["signals"], json::array());

    struct Refused {
        const char* why;
        QByteArray token;
        std::string room;
        json body;
        int status;
    };
    // Each row spoils one thing about an otherwise acceptable signal. The two token rows mirror
    // each other: a page of the other room calling into this one, and a page of this room calling
    // into the other.
    const std::vector<Refused> refused{
        {"unknown type",
         alicePage,
         name,
         {{"to", bobName}, {"type", "hello"}, {"data", json::object()}},
         400},
        {"data not an object",
         alicePage,
         name,
         {{"to", bobName}, {"type", "answer"}, {"data", "x"}},
         400},
        {"page of another room", elsewhere, name, offer, 403},
        {"nobody of that name",
         alicePage,
         name,
         {{"to", "0123"}, {"type", "offer"}, {"data", json::object()}},
         404},
        {"to a page in another room", alicePage, other, offer, 403},
    };
    for (const Refused& c : refused) {
        EXPECT_EQ(
            pageCall(c.room, c.token, "/signals", QByteArray::fromStdString(c.body.dump())).status,
            c.status)
            << c.why;
    }
    // A page that left gets nothing more.
    EXPECT_EQ(presence(name, bobPage, "DELETE").status, 204);
    EXPECT_EQ(pageCall(name, alicePage, "/signals", QByteArray::fromStdString(offer.dump())).status,
              404);
    // The page that left is gone from the list of peers as well, so the others stop addressing it.
    EXPECT_EQ(pageCall(name, alicePage, "/presence").json()["peers"], json::array());
}

TEST_F(DevnodeCallsTest, NodeInfoNamesTheConferenceService) {
    const auto info = http().get("/v1/node").json();
    ASSERT_TRUE(info["jitsi_url"].is_string());
    // The trailing slash is part of the contract: a room name is appended directly to this address
    // to get the page.
    EXPECT_TRUE(QString::fromStdString(info["jitsi_url"]).endsWith("/v1/calls/media/"));
}

} // namespace
} // namespace tav::test
