/*
 * Drives the node's call endpoints over HTTP: room reservation, the served conference page, page
 * presence and the signals passed between devices or between pages. A test reserves a room with an
 * account's session token, opens the room's page, and cuts a page token and a peer name out of the
 * served HTML. From then on the page is played by requests carrying that page token instead of the
 * session token. Time limits are reached by advancing the node's clock, so the order of reports
 * and clock steps decides what a later request sees.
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

// Lowercase hexadecimal only and exactly 48 digits, anchored at both ends. The page test relies on
// this when it builds one name that fits the pattern but was never reserved and one in capitals
// that cannot fit.
const QRegularExpression kRoomPattern(QStringLiteral("^tavelin-[0-9a-f]{48}$"));

class DevnodeCallsTest : public DevnodeTest {
protected:
    // Alice and Bob become contacts and the stranger stays without any. The 403 answers expected
    // for the stranger rest on this, so a test that needs the stranger as a contact has to connect
    // the account itself.
    void SetUp() override {
        DevnodeTest::SetUp();
        // A fatal assertion in the base SetUp returns from that function alone, so without this
        // check the registrations below would still run against a node that may not be up.
        ASSERT_FALSE(HasFatalFailure());
        alice = registerAccount(http());
        bob = registerAccount(http());
        stranger = registerAccount(http());
        makeContacts(http(), alice, bob);
    }

    HttpReply room(const RegisteredAccount& caller, const json& body) const {
        return http().post("/v1/calls/rooms", body, caller.sessionToken);
    }
    // Reserves a room as Alice with Bob as the other side. A second call gives a different room,
    // which tests use to get two rooms for the same pair. The status is checked with EXPECT
    // because ASSERT macros cannot be used in a function that returns a value.
    json directRoom(bool video = true) const {
        const auto reply = room(alice, {{"kind", "direct"},
                                        {"target_account_id", bob.account.address},
                                        {"group_id", ""},
                                        {"video", video}});
        EXPECT_EQ(reply.status, 201) << reply.body.toStdString();
        return reply.json();
    }
    // Builds an invitation to Bob's device that names no sender, so the same body can be posted
    // with any account's session token. Tests overwrite single fields to make the refused
    // variants. The lifetime of 120 seconds is what the step of 121 seconds in the expiry test
    // exceeds.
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
    // Listing does not consume: a signal stays in the answer until its receiver acknowledges it or
    // it expires, so tests may call this repeatedly.
    json signalsOf(const RegisteredAccount& who) const {
        const auto reply = http().get("/v1/media/signals", who.sessionToken);
        EXPECT_EQ(reply.status, 200) << reply.body.toStdString();
        return reply.json()["signals"];
    }
    // Opening a page has an effect on the node: it replaces the page the same account had in that
    // room, and the older page token is refused afterwards. Keep the answer if its token is needed
    // later. An empty `token` stands for a caller who is not signed in.
    HttpReply page(const std::string& room, const QByteArray& token) {
        return httpRequest("GET",
                           QUrl(node().baseUrl() +
                                QString::fromStdString("/v1/calls/media/" + room + "?video=true")),
                           {}, token);
    }
    // The presence token that a served page carries in its configuration.
    static QByteArray pageToken(const HttpReply& page) {
        // The token is read from the JSON text inside the HTML, so the match depends on there
        // being no space after the colon. Without a match the result is an empty array, which
        // callers can test for.
        const auto match = QRegularExpression(QStringLiteral("\"token\":\"([A-Za-z0-9_-]+)\""))
                               .match(QString::fromUtf8(page.body));
        return match.captured(1).toUtf8();
    }
    // Reports the page as present with the default POST; with DELETE it says that the page leaves.
    HttpReply presence(const std::string& room, const QByteArray& pageToken,
                       const QByteArray& method = "POST");
    HttpReply browserPage(const std::string& room, const QByteArray& token);
    // A request of a served page to the address `path` of its room, with its page token.
    HttpReply pageCall(const std::string& room, const QByteArray& pageToken,
                       const std::string& path, const QByteArray& body = {});
    // The name the other pages of the room know a served page by.
    static std::string pagePeer(const HttpReply& page) {
        // Reads the page's public name, which other pages see in "peers" and use as "to". It is a
        // separate value from the page token and gives an empty string when the page carries none.
        const auto match = QRegularExpression(QStringLiteral("\"self\":\"([0-9a-f]+)\""))
                               .match(QString::fromUtf8(page.body));
        return match.captured(1).toStdString();
    }

    RegisteredAccount alice, bob, stranger;
};

// Checks who may reserve a room and for whom: contacts for a direct call, members for a group
// call. Malformed requests get 400, unknown accounts 404, and known accounts without the needed
// relation 403.
TEST_F(DevnodeCallsTest, RoomsAreReservedForContactsAndGroupMembers) {
    std::set<std::string> names;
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
    // The set drops duplicates, so three entries prove that reserving again for the same pair
    // never handed back an earlier name.
    EXPECT_EQ(names.size(), 3u);

    ASSERT_EQ(http()
                  .post("/v1/groups",
                        {{"group_id", "group_call"},
                         {"name", "家人"},
                         {"member_account_ids", {bob.account.address}}},
                        alice.sessionToken)
                  .status,
              201);
    // Bob reserves although Alice created the group: membership is enough.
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
    // The last two rows differ in what is malformed: an unknown kind, and an account id that is a
    // number instead of a string.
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

// Follows signals from posting through listing to removal, by acknowledgement for the first and by
// age for the second, then tries the posts that must be refused.
TEST_F(DevnodeCallsTest, SignalWaitsForItsDeviceUntilAcknowledgedOrTwoMinutesOld) {
    // The bytes include a zero and values above 0x7F, so text handling would damage them. In
    // URL-safe base64 they read AP8Q_g, whose underscore does not occur in the standard alphabet;
    // the comparison below therefore covers that alphabet as well.
    const QByteArray payload = QByteArray::fromHex("00ff10fe");
    json first = signal("sig-1", payload);
    first["sender_account_id"] = stranger.account.address; // never believed
    ASSERT_EQ(http().post("/v1/media/signals", first, alice.sessionToken).status, 202);
    ASSERT_EQ(http().post("/v1/media/signals", signal("sig-2", "x"), alice.sessionToken).status,
              202);

    json signalList = signalsOf(bob);
    ASSERT_EQ(signalList.size(), 2u);
    // Signals are listed in the order they were posted. The sender fields come from the session
    // that posted them, which is why Alice's address appears here and not the stranger's written
    // into the body.
    EXPECT_EQ(signalList[0]["signal_id"], "sig-1");
    EXPECT_EQ(signalList[0]["sender_account_id"], alice.account.address);
    EXPECT_EQ(signalList[0]["sender_device_id"], alice.deviceId);
    EXPECT_EQ(signalList[0]["media_session_id"], "call-1");
    EXPECT_EQ(signalList[0]["kind"], "video");
    EXPECT_EQ(signalList[0]["signal_type"], "invite");
    EXPECT_EQ(crypto::base64DecodeLenient(
                  QString::fromStdString(signalList[0]["encrypted_payload"].get<std::string>())),
              payload);
    EXPECT_TRUE(signalsOf(alice).empty());

    // The sender's acknowledgement is answered with 204 like a valid one but removes nothing, as
    // the unchanged count of two shows. Only the following one, from the receiving account, takes
    // the signal away.
    EXPECT_EQ(http().post("/v1/media/signals/sig-1/ack", json(), alice.sessionToken).status, 204);
    EXPECT_EQ(signalsOf(bob).size(), 2u);
    EXPECT_EQ(http().post("/v1/media/signals/sig-1/ack", json(), bob.sessionToken).status, 204);
    signalList = signalsOf(bob);
    ASSERT_EQ(signalList.size(), 1u);
    EXPECT_EQ(signalList[0]["signal_id"], "sig-2");

    // One second past the lifetime of 120 seconds; sig-2 was never acknowledged and disappears by
    // age alone.
    advanceNodeClock(http(), 121);
    EXPECT_TRUE(signalsOf(bob).empty());

    // The account is Bob's but the device is Alice's, so the pair does not exist and the answer is
    // 404.
    json foreignDevice = signal("sig-4", "x");
    foreignDevice["target_device_id"] = alice.deviceId;
    struct Refused {
        json body;
        const RegisteredAccount* sender;
        int status;
    };
    // sig-3 has to be waiting before the loop runs, because its first row posts the same id with
    // another payload and expects a conflict.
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
    QNetworkRequest request(
        QUrl(node().baseUrl() + QString::fromStdString("/v1/calls/media/" + room + "/presence")));
    request.setRawHeader("X-Call-Page-Token", pageToken);
    // Like a browser's fetch, a POST states its (empty) length.
    request.setHeader(QNetworkRequest::ContentLengthHeader, 0);
    // A custom request is used so that one function can send both POST and DELETE with the same
    // header and an empty body.
    QNetworkReply* reply = manager.sendCustomRequest(request, method, QByteArray());
    QEventLoop loop;
    QObject::connect(reply, &QNetworkReply::finished, &loop, &QEventLoop::quit);
    // If the reply had already finished, its signal would not come again and the loop would never
    // quit.
    if (!reply->isFinished()) {
        loop.exec();
    }
    HttpReply result;
    // Without an HTTP answer the attribute is invalid and converts to 0, so a failed connection
    // shows up as a status mismatch in the calling test.
    result.status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    result.body = reply->readAll();
    // The manager is the reply's parent; deleting the reply here, before the manager goes out of
    // scope, takes it off the manager's list, so it is not deleted twice.
    delete reply;
    return result;
}

// Goes through the answers to opening a page: 200 for both participants, 401 without a session,
// 403 for an outsider, 404 for a room that was not reserved and 410 once the reservation has run
// out.
TEST_F(DevnodeCallsTest, ConferencePageIsServedToParticipantsOnly) {
    const std::string name = directRoom()["room"];
    const auto served = page(name, alice.sessionToken);
    ASSERT_EQ(served.status, 200) << served.body.toStdString();
    EXPECT_TRUE(served.contentType.startsWith("text/html"));
    for (const char* part : {"window.tavelinCall", "leave:", "setMuted:", "setCameraEnabled:",
                             "switchCamera:", "window.TavelinCall", "postMessage"}) {
        EXPECT_TRUE(served.body.contains(part)) << part;
    }
    EXPECT_EQ(page(name, bob.sessionToken).status, 200);
    EXPECT_EQ(page(name, {}).status, 401);
    EXPECT_EQ(page(name, stranger.sessionToken).status, 403);
    EXPECT_EQ(page("tavelin-" + std::string(48, 'a'), alice.sessionToken).status, 404);
    EXPECT_EQ(page("tavelin-" + std::string(48, 'A'), alice.sessionToken).status, 404);

    // Each open page counts once it reports; a page that leaves no longer counts.
    const QByteArray alicePage = pageToken(served);
    // Bob's page is opened a second time here because the token of the first answer was not kept.
    const QByteArray bobPage = pageToken(page(name, bob.sessionToken));
    ASSERT_FALSE(alicePage.isEmpty());
    // The count is 1 although Bob's page is already open, since it has not reported yet.
    EXPECT_EQ(presence(name, alicePage).json()["count"], 1);
    EXPECT_EQ(presence(name, bobPage).json()["count"], 2);
    EXPECT_EQ(presence(name, "forged").status, 403);

    // Two hours and one second, 7201 seconds, take the room past its end. Both opening a page and
    // reporting from an existing one then answer 410.
    advanceNodeClock(http(), 2 * 3600 + 1);
    EXPECT_EQ(page(name, alice.sessionToken).status, 410);
    EXPECT_EQ(presence(name, bobPage).status, 410);
}

// Always a POST, with the body given as JSON; an empty body states a length of 0. The wait for the
// reply and the status of 0 on a failed connection work as in presence().
HttpReply DevnodeCallsTest::pageCall(const std::string& room, const QByteArray& pageToken,
                                     const std::string& path, const QByteArray& body) {
    QNetworkAccessManager manager;
    QNetworkRequest request(
        QUrl(node().baseUrl() + QString::fromStdString("/v1/calls/media/" + room + path)));
    request.setRawHeader("X-Call-Page-Token", pageToken);
    request.setHeader(QNetworkRequest::ContentTypeHeader, "application/json");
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

// Plays two pages that exchange an offer through the node: both report, one posts the signal, and
// the other collects it with its next report.
TEST_F(DevnodeCallsTest, PagesOfARoomReachEachOtherThroughTheNode) {
    const std::string name = directRoom()["room"];
    const std::string other = directRoom()["room"];
    const auto aliceServed = page(name, alice.sessionToken);
    const auto bobServed = page(name, bob.sessionToken);
    const QByteArray alicePage = pageToken(aliceServed);
    const QByteArray bobPage = pageToken(bobServed);
    // Bob now has a page in each of two rooms. Replacement works per room, so this one leaves the
    // page behind `bobPage` valid.
    const QByteArray elsewhere = pageToken(page(other, bob.sessionToken));
    const std::string aliceName = pagePeer(aliceServed);
    const std::string bobName = pagePeer(bobServed);
    ASSERT_FALSE(aliceName.empty());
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
    ASSERT_EQ(pageCall(name, alicePage, "/signals", QByteArray::fromStdString(offer.dump())).status,
              204);
    json waiting = pageCall(name, bobPage, "/presence").json()["signals"];
    ASSERT_EQ(waiting.size(), 1u);
    EXPECT_EQ(waiting[0]["from"], aliceName);
    EXPECT_EQ(waiting[0]["type"], "offer");
    EXPECT_EQ(waiting[0]["data"], offer["data"]);
    // Unseen signals come again; the cursor acknowledges them.
    EXPECT_EQ(pageCall(name, bobPage, "/presence").json()["signals"], waiting);
    // The cursor is the sequence number of the last signal seen: after a signal numbered 7 the
    // page would report with after=7 and get only later ones. Until then the same signals are
    // repeated, so a lost answer loses nothing.
    const std::string seen = "/presence?after=" + std::to_string(waiting[0]["seq"].get<int>());
    EXPECT_EQ(pageCall(name, bobPage, seen).json()["signals"], json::array());

    struct Refused {
        const char* why;
        QByteArray token;
        std::string room;
        json body;
        int status;
    };
    // A page token holds for its own room alone, hence 403 in both directions between the two
    // rooms. A valid token with an unknown addressee gets 404 instead, and a malformed signal 400.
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
    // A page that left gets nothing more; in a one-to-one room that ends the call.
    EXPECT_EQ(presence(name, bobPage, "DELETE").status, 204);
    EXPECT_EQ(pageCall(name, alicePage, "/signals", QByteArray::fromStdString(offer.dump())).status,
              410);
    EXPECT_EQ(pageCall(name, alicePage, "/presence").status, 410);
}

// What a browser gets for the page of `room`: it says it takes HTML, as a navigation does.
HttpReply DevnodeCallsTest::browserPage(const std::string& room, const QByteArray& token) {
    QNetworkAccessManager manager;
    QNetworkRequest request(QUrl(
        node().baseUrl() + QString::fromStdString("/v1/calls/media/" + room + "?video=false")));
    request.setRawHeader("Authorization", "Bearer " + token);
    // Asking for HTML changes how a refusal is delivered: the status stays the same, but the body
    // is a page carrying the event instead of the plain error that page() gets.
    request.setRawHeader("Accept", "text/html,application/xhtml+xml,*/*;q=0.8");
    QNetworkReply* reply = manager.get(request);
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

// Both pages report before one leaves, so the end is caused by the departure from a running call.
// After it the room answers 410 to everyone, including the account that left.
TEST_F(DevnodeCallsTest, AOneToOneRoomIsOverOnceOneSideLeftIt) {
    const std::string name = directRoom()["room"];
    const QByteArray alicePage = pageToken(page(name, alice.sessionToken));
    const QByteArray bobPage = pageToken(page(name, bob.sessionToken));
    EXPECT_EQ(presence(name, alicePage).json()["count"], 1);
    EXPECT_EQ(presence(name, bobPage).json()["count"], 2);
    EXPECT_EQ(presence(name, alicePage, "DELETE").status, 204);

    // The one left behind hears that the call is over; nobody opens the page again.
    const auto after = presence(name, bobPage);
    EXPECT_EQ(after.status, 410);
    EXPECT_EQ(after.errorMessage(), "通话已结束");
    EXPECT_EQ(page(name, alice.sessionToken).status, 410);
    EXPECT_EQ(page(name, bob.sessionToken).status, 410);
    // A browser is told in a page that reports it as the conference's own event.
    const auto refused = browserPage(name, bob.sessionToken);
    EXPECT_EQ(refused.status, 410);
    EXPECT_TRUE(refused.body.contains(R"({"type":"disconnected","message":"通话已结束"})"))
        << refused.body.toStdString();
    EXPECT_TRUE(refused.body.contains("TavelinCall"));
}

TEST_F(DevnodeCallsTest, APageThatStopsReportingLapsesAndEachParticipantHasOnePage) {
    const std::string name = directRoom()["room"];
    const QByteArray bobPage = pageToken(page(name, bob.sessionToken));
    // One account asking for the page again and again keeps one page: each takes the place
    // of the one before, whose reports are refused from then on.
    QByteArray first;
    QByteArray latest;
    // Only the first of Alice's 30 pages reports inside the loop. It was present when the second
    // replaced it, so the later count of 1 shows that a replaced page is not counted beside its
    // successor.
    for (int i = 0; i < 30; ++i) {
        latest = pageToken(page(name, alice.sessionToken));
        if (i == 0) {
            first = latest;
            EXPECT_EQ(presence(name, first).json()["count"], 1);
        }
    }
    EXPECT_EQ(presence(name, first).status, 403);
    const json aliceView = presence(name, latest).json();
    EXPECT_EQ(aliceView["count"], 1);
    const json bobView = presence(name, bobPage).json();
    EXPECT_EQ(bobView["count"], 2);
    EXPECT_EQ(bobView["peers"].size(), 1u);

    // A page that stops reporting no longer counts after ten seconds ...
    advanceNodeClock(http(), 11);
    EXPECT_EQ(presence(name, bobPage).json()["count"], 1);
    EXPECT_EQ(presence(name, bobPage).json()["peers"], json::array());
    // ... comes back if it reports again within a minute ...
    EXPECT_EQ(presence(name, latest).json()["count"], 2);
    // ... and is gone after a minute of silence.
    advanceNodeClock(http(), 30);
    // This report at second 41 keeps Bob's page alive. At second 72 he has been silent for 31
    // seconds, but Alice, last heard at second 11, for 61, so her token is refused.
    EXPECT_EQ(presence(name, bobPage).status, 200);
    advanceNodeClock(http(), 31);
    EXPECT_EQ(presence(name, bobPage).json()["count"], 1);
    EXPECT_EQ(presence(name, latest).status, 403);
}

// Repeats the fixture with low limits, so that the third participant and the fourth waiting signal
// already meet the bounds.
class DevnodeCallBoundsTest : public DevnodeCallsTest {
protected:
    QStringList nodeArgs() const override {
        return {"--signal-sender-limit", "3", "--group-call-participants", "2"};
    }
};

TEST_F(DevnodeCallBoundsTest, AGroupCallTakesItsNumberOfParticipants) {
    const RegisteredAccount carol = registerAccount(http());
    makeContacts(http(), alice, carol);
    ASSERT_EQ(http()
                  .post("/v1/groups",
                        {{"group_id", "crowd"},
                         {"name", "大家"},
                         {"member_account_ids", {bob.account.address, carol.account.address}}},
                        alice.sessionToken)
                  .status,
              201);
    const auto reserved = room(
        alice,
        {{"kind", "group"}, {"target_account_id", ""}, {"group_id", "crowd"}, {"video", false}});
    ASSERT_EQ(reserved.status, 201) << reserved.body.toStdString();
    const std::string name = reserved.json()["room"];

    // An opened page holds a place before it has reported: neither of these two has when Carol is
    // turned away.
    const QByteArray alicePage = pageToken(page(name, alice.sessionToken));
    const QByteArray bobPage = pageToken(page(name, bob.sessionToken));
    const auto full = page(name, carol.sessionToken);
    EXPECT_EQ(full.status, 409);
    EXPECT_EQ(full.errorMessage(), "通话人数已满");
    const auto fullPage = browserPage(name, carol.sessionToken);
    EXPECT_EQ(fullPage.status, 409);
    EXPECT_TRUE(fullPage.body.contains(R"({"type":"failed","message":"通话人数已满"})"));
    // Someone present may open the page again (it takes the place of the older one).
    EXPECT_EQ(page(name, bob.sessionToken).status, 200);

    // Leaving a group call makes room, and does not end it for the others.
    EXPECT_EQ(presence(name, alicePage, "DELETE").status, 204);
    const QByteArray carolPage = pageToken(page(name, carol.sessionToken));
    ASSERT_FALSE(carolPage.isEmpty());
    // Carol is alone in the count because Bob's newer page has not reported; his place is still
    // taken.
    EXPECT_EQ(presence(name, carolPage).json()["count"], 1);
    EXPECT_EQ(presence(name, bobPage).status, 403); // replaced above
}

// The limit counts waiting signals from one sender, so it is freed by the receiver's
// acknowledgement and does not touch other senders.
TEST_F(DevnodeCallBoundsTest, OneSenderKeepsABoundedNumberOfSignalsWaitingForADevice) {
    for (int i = 0; i < 3; ++i) {
        ASSERT_EQ(http()
                      .post("/v1/media/signals", signal("s-" + std::to_string(i), "x"),
                            alice.sessionToken)
                      .status,
                  202);
    }
    const auto refused = http().post("/v1/media/signals", signal("s-3", "x"), alice.sessionToken);
    EXPECT_EQ(refused.status, 429);
    EXPECT_EQ(refused.errorMessage(), "对方设备未接收的信令过多，请稍后再试");

    // Another sender is not held back, and an acknowledgement makes room again.
    makeContacts(http(), stranger, bob);
    EXPECT_EQ(http().post("/v1/media/signals", signal("t-0", "x"), stranger.sessionToken).status,
              202);
    ASSERT_EQ(http().post("/v1/media/signals/s-0/ack", json(), bob.sessionToken).status, 204);
    EXPECT_EQ(http().post("/v1/media/signals", signal("s-3", "x"), alice.sessionToken).status, 202);
    // s-1, s-2 and s-3 from Alice and t-0 from the stranger; s-0 was acknowledged.
    EXPECT_EQ(signalsOf(bob).size(), 4u);
}

// A listing that hits a bound leaves the rest waiting, and acknowledging what was listed brings up
// the remainder: 120 signals come as 100 and then 20.
TEST_F(DevnodeCallsTest, ASignalListingIsBoundedInCountAndBytes) {
    for (int i = 0; i < 120; ++i) {
        ASSERT_EQ(http()
                      .post("/v1/media/signals", signal("n-" + std::to_string(i), "x"),
                            alice.sessionToken)
                      .status,
                  202);
    }
    json listed = signalsOf(bob);
    ASSERT_EQ(listed.size(), 100u);
    EXPECT_EQ(listed[0]["signal_id"], "n-0");
    EXPECT_EQ(listed[99]["signal_id"], "n-99");
    for (const json& signal : listed) {
        ASSERT_EQ(http()
                      .post(QString::fromStdString("/v1/media/signals/" +
                                                   signal["signal_id"].get<std::string>() + "/ack"),
                            json(), bob.sessionToken)
                      .status,
                  204);
    }
    listed = signalsOf(bob);
    ASSERT_EQ(listed.size(), 20u);
    // Empties the queue, so that the next listing starts with the large signals and its count is
    // theirs alone.
    for (const json& signal : listed) {
        http().post(QString::fromStdString("/v1/media/signals/" +
                                           signal["signal_id"].get<std::string>() + "/ack"),
                    json(), bob.sessionToken);
    }

    // Large payloads: about a mebibyte a listing.
    const QByteArray large(256 * 1024, 'p');
    // Six payloads of 262144 bytes exceed the bound. Four of them make 1048576 bytes, exactly one
    // mebibyte before encoding, and the oldest come first.
    for (int i = 0; i < 6; ++i) {
        ASSERT_EQ(http()
                      .post("/v1/media/signals", signal("big-" + std::to_string(i), large),
                            alice.sessionToken)
                      .status,
                  202);
    }
    listed = signalsOf(bob);
    EXPECT_EQ(listed.size(), 4u);
    EXPECT_EQ(listed[0]["signal_id"], "big-0");
}

TEST_F(DevnodeCallsTest, NodeInfoNamesTheConferenceService) {
    const auto info = http().get("/v1/node").json();
    ASSERT_TRUE(info["jitsi_url"].is_string());
    // The published address ends where the room name is to be appended, matching the path that
    // page() builds.
    EXPECT_TRUE(QString::fromStdString(info["jitsi_url"]).endsWith("/v1/calls/media/"));
}

} // namespace
} // namespace tav::test
