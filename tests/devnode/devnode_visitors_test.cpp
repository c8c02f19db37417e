/*
 * Tests chats, calls and uploads between an account and an anonymous web visitor who arrives
 * through a share link. SetUp registers the account, creates the link and opens one conversation;
 * the handle, conversation id and two tokens it stores feed the path and request helpers that the
 * tests build on. Account requests carry the session token and visitor requests the visitor token,
 * and the node judges path and token together. A derived fixture repeats this setup under low
 * limits, so the conversation opened there already counts against them. Expiry is reached by
 * advancing the node's clock, not by waiting.
 */
#include "support/devnode_accounts.hpp"
#include "support/devnode_fixture.hpp"

#include <QDir>
#include <QFileInfo>
#include <QRegularExpression>
#include <nlohmann/json.hpp>

namespace tav::test {
namespace {

using nlohmann::json;

// An account with a share link, and a visitor who opened a conversation through it.
class DevnodeVisitorsTest : public DevnodeTest {
protected:
    // The rest is appended unchanged, so it has to bring its own leading slash or question mark.
    // The path is valid only once SetUp has stored the handle.
    QString linkPath(const std::string& rest = {}) const {
        return QString::fromStdString("/v1/visitor/links/" + handle + rest);
    }
    void SetUp() override {
        DevnodeTest::SetUp();
        // A failed ASSERT in the base SetUp returns only from that function, so without this check
        // the setup would go on against a node that may not be running.
        ASSERT_FALSE(HasFatalFailure());
        owner = registerAccount(http());
        const auto link =
            http().post("/v1/external-links", {{"label", "连接聊"}}, owner.sessionToken);
        ASSERT_EQ(link.status, 201) << link.body.toStdString();
        handle = link.json()["link"]["account_handle"];
        // The name goes out with blanks around it; the account's listing is later expected to show
        // it trimmed, as "小王".
        const auto opened =
            http().post(QString::fromStdString("/v1/visitor/links/" + handle + "/conversations"),
                        {{"visitor_name", "  小王 "}});
        ASSERT_EQ(opened.status, 201) << opened.body.toStdString();
        conversation = opened.json()["conversation_id"];
        visitorToken = QByteArray::fromStdString(opened.json()["visitor_token"]);
        EXPECT_EQ(opened.json()["account"]["account_id"], owner.account.address);
    }

    // The account and the visitor reach the same conversation id under different prefixes, each
    // with its own kind of token.
    QString ownerPath(const std::string& rest = {}) const {
        return QString::fromStdString("/v1/external-chats/" + conversation + rest);
    }
    QString visitorPath(const std::string& rest = {}) const {
        return QString::fromStdString("/v1/visitor/conversations/" + conversation + rest);
    }
    // Returns the whole reply instead of asserting, because some tests expect the text to be
    // refused.
    HttpReply visitorSays(const std::string& text) const {
        return http().post(visitorPath("/messages"), {{"text", text}}, visitorToken);
    }
    // Uses EXPECT because gtest's ASSERT macros can only be used in functions returning void. The
    // same holds for active().
    json conversations() const {
        const auto reply = http().get("/v1/external-chats", owner.sessionToken);
        EXPECT_EQ(reply.status, 200) << reply.body.toStdString();
        return reply.json()["conversations"];
    }
    // Gives JSON null when no call is under way, which the tests use to tell that a call is over.
    json active() const {
        const auto reply = http().get("/v1/external-calls/active", owner.sessionToken);
        EXPECT_EQ(reply.status, 200) << reply.body.toStdString();
        return reply.json()["active"];
    }
    // The role selects path and token together, so one flag switches the acting side. The reply is
    // returned unchecked, since refusals such as 403 and 409 are tested through it too.
    HttpReply decide(bool asOwner, const std::string& room, const char* action) const {
        return asOwner
                   ? http().post(ownerPath("/calls/" + room), {{"action", action}},
                                 owner.sessionToken)
                   : http().post(visitorPath("/calls/" + room), {{"action", action}}, visitorToken);
    }

    // SetUp fills these four in order: the link needs the account's session token, and the
    // conversation needs the link's handle.
    RegisteredAccount owner;
    std::string handle;
    std::string conversation;
    QByteArray visitorToken;
};

TEST_F(DevnodeVisitorsTest, VisitorWritesAndTheAccountReadsAndAnswers) {
    const auto links = http().get("/v1/external-links", owner.sessionToken).json()["links"];
    ASSERT_EQ(links.size(), 1u);
    EXPECT_EQ(links[0]["account_handle"], handle);
    EXPECT_EQ(links[0]["label"], "连接聊");
    EXPECT_EQ(links[0]["enabled"], true);

    EXPECT_TRUE(conversations().empty()); // nothing said yet
    ASSERT_EQ(visitorSays("你好").status, 201);
    ASSERT_EQ(visitorSays("在吗？").status, 201);

    json listed = conversations();
    ASSERT_EQ(listed.size(), 1u);
    EXPECT_EQ(listed[0]["conversation_id"], conversation);
    EXPECT_EQ(listed[0]["visitor_name"], "小王");
    // Both visitor texts count as unread until the account loads the messages.
    EXPECT_EQ(listed[0]["unread_count"], 2);
    EXPECT_EQ(listed[0]["last_message"], "在吗？");
    EXPECT_TRUE(listed[0]["last_message_at"].is_string());

    // Loading the messages as the account also marks them read: the count checked below drops from
    // 2 to 0.
    const auto loaded = http().get(ownerPath("/messages"), owner.sessionToken);
    ASSERT_EQ(loaded.status, 200);
    const json messages = loaded.json()["messages"];
    ASSERT_EQ(messages.size(), 2u);
    EXPECT_EQ(messages[0]["sender"], "visitor");
    EXPECT_EQ(messages[0]["text"], "你好");
    EXPECT_TRUE(messages[0]["expires_at"].is_string());
    EXPECT_EQ(conversations()[0]["unread_count"], 0);

    const auto answered =
        http().post(ownerPath("/messages"), {{"text", "在的"}}, owner.sessionToken);
    ASSERT_EQ(answered.status, 201) << answered.body.toStdString();
    EXPECT_EQ(answered.json()["message"]["sender"], "owner");
    // The visitor sees both sides of the talk, oldest first: two own texts at 0 and 1, then the
    // answer at index 2.
    const auto seen = http().get(visitorPath("/messages"), visitorToken).json()["messages"];
    ASSERT_EQ(seen.size(), 3u);
    EXPECT_EQ(seen[2]["text"], "在的");
    EXPECT_EQ(conversations()[0]["unread_count"], 0); // the account's own message is read

    // Visitor messages lapse after a week.
    advanceNodeClock(http(), 7 * 24 * 3600 + 1);
    // The clock moved by 604801 seconds, one second past seven days.
    EXPECT_TRUE(http().get(visitorPath("/messages"), visitorToken).json()["messages"].empty());
}

TEST_F(DevnodeVisitorsTest, OnlyTheRightPartiesReachAConversation) {
    RegisteredAccount other = registerAccount(http());
    // Another account is told 404, as if the conversation did not exist, whereas a wrong or absent
    // visitor token gets 401.
    EXPECT_EQ(http().get(ownerPath("/messages"), other.sessionToken).status, 404);
    EXPECT_EQ(http().post(ownerPath("/messages"), {{"text", "x"}}, other.sessionToken).status, 404);
    // Text made only of blanks counts as empty and is refused.
    EXPECT_EQ(visitorSays("   ").status, 400);
    EXPECT_EQ(http().post(visitorPath("/messages"), {{"text", "x"}}).status, 401);

    // A second visitor's token does not open the first visitor's conversation.
    const auto second = http().post(
        QString::fromStdString("/v1/visitor/links/" + handle + "/conversations"), json::object());
    ASSERT_EQ(second.status, 201);
    // No name was sent, so the node supplies its default one.
    EXPECT_EQ(second.json()["visitor_name"], "网页访客");
    const QByteArray secondToken = QByteArray::fromStdString(second.json()["visitor_token"]);
    EXPECT_EQ(http().get(visitorPath("/messages"), secondToken).status, 401);
    EXPECT_EQ(
        http().post("/v1/visitor/links/0000000000000000/conversations", json::object()).status,
        404);
}

TEST_F(DevnodeVisitorsTest, AccountCallsTheVisitorWhoAnswers) {
    EXPECT_TRUE(active().is_null());
    ASSERT_EQ(visitorSays("可以通话吗").status, 201);

    const auto started = http().raw("POST", ownerPath("/calls"), "{}", owner.sessionToken);
    ASSERT_EQ(started.status, 201) << started.body.toStdString();
    const json call = started.json()["call"];
    const std::string room = call["room"];
    // The fixed prefix is followed by 48 lower-case hex digits, which is 24 bytes written out.
    // Such a name needs no escaping in the URL paths built from it below.
    EXPECT_TRUE(QRegularExpression("^tavelin-[0-9a-f]{48}$")
                    .match(QString::fromStdString(room))
                    .hasMatch());
    EXPECT_EQ(call["kind"], "external");
    EXPECT_EQ(call["video"], false);
    EXPECT_TRUE(call["service_url"].is_string());

    // The invitation is a message of the conversation.
    const json message = started.json()["message"];
    EXPECT_EQ(message["sender"], "owner");
    const std::string text = message["text"];
    const std::string prefix = "TAVELIN-EXTERNAL-CALL-V1\n";
    // Searching backwards from position 0 can match only at the very start, so this is a
    // starts-with test. What follows the prefix line is parsed as JSON.
    ASSERT_EQ(text.rfind(prefix, 0), 0u) << text;
    const json invitation = json::parse(text.substr(prefix.size()));
    EXPECT_EQ(invitation["room"], room);
    EXPECT_EQ(invitation["video"], false);
    // The invitation and the call must agree on the expiry, since the visitor's side can learn of
    // it from the message alone.
    EXPECT_EQ(invitation["expires_at"], call["expires_at"]);
    EXPECT_EQ(conversations()[0]["last_message"], text);

    json state = active();
    ASSERT_TRUE(state.is_object());
    EXPECT_EQ(state["state"], "ringing");
    EXPECT_EQ(state["initiated_by"], "owner");
    EXPECT_EQ(state["conversation_id"], conversation);
    EXPECT_EQ(state["visitor_name"], "小王");
    EXPECT_EQ(state["call"]["room"], room);
    // A second call is refused with 409 while the first is still ringing.
    EXPECT_EQ(http().raw("POST", ownerPath("/calls"), "{}", owner.sessionToken).status, 409);

    // The caller cannot answer its own call; the visitor can, once.
    EXPECT_EQ(decide(true, room, "accept").status, 403);
    const auto accepted = decide(false, room, "accept");
    ASSERT_EQ(accepted.status, 200) << accepted.body.toStdString();
    EXPECT_EQ(accepted.json()["state"], "accepted");
    // The visitor accepted, and the account learns of it by polling the same room under its own
    // path.
    const auto polled = http().get(ownerPath("/calls/" + room), owner.sessionToken);
    ASSERT_EQ(polled.status, 200);
    EXPECT_EQ(polled.json()["state"], "accepted");
    EXPECT_EQ(polled.json()["call"]["kind"], "external");

    // Both sides may open the room's page.
    const QString pagePath = QString::fromStdString("/v1/calls/media/" + room + "?video=false");
    // One page address serves both parties; only the token differs.
    EXPECT_EQ(http().get(pagePath, owner.sessionToken).status, 200);
    EXPECT_EQ(http().get(pagePath, visitorToken).status, 200);

    const auto ended = decide(true, room, "end");
    ASSERT_EQ(ended.status, 200);
    EXPECT_EQ(ended.json()["state"], "ended");
    EXPECT_EQ(decide(false, room, "end").json()["state"], "ended"); // repeating is harmless
    // The visitor was allowed to accept this call earlier, so the refusal is now about its state:
    // 409, not the 403 given to a caller.
    EXPECT_EQ(decide(false, room, "accept").status, 409);
    EXPECT_TRUE(active().is_null());
    // The room of a finished call no longer serves its page.
    EXPECT_EQ(http().get(pagePath, owner.sessionToken).status, 410);
    EXPECT_EQ(http().get(pagePath, visitorToken).status, 410);
}

TEST_F(DevnodeVisitorsTest, VisitorCallsRingUntilDecidedOrMissed) {
    struct Case {
        const char* name;
        // Has no effect when the action is null, since nobody decides then.
        bool ownerDecides;
        const char* action; // nullptr: nobody answers
        const char* finalState;
    };
    // The cases share one conversation, so each must end with no active call before the next one
    // starts.
    for (const auto& [name, ownerDecides, action, finalState] : std::vector<Case>{
             {"declined by the account", true, "decline", "declined"},
             {"cancelled by the visitor", false, "end", "ended"},
             {"not answered", true, nullptr, "missed"},
         }) {
        const auto started = http().raw("POST", visitorPath("/calls"), "{}", visitorToken);
        ASSERT_EQ(started.status, 201) << name << started.body.toStdString();
        const std::string room = started.json()["call"]["room"];
        EXPECT_EQ(started.json()["message"]["sender"], "visitor");

        const json ringing = active();
        ASSERT_TRUE(ringing.is_object()) << name;
        EXPECT_EQ(ringing["initiated_by"], "visitor");
        EXPECT_EQ(ringing["state"], "ringing");
        // The rule for account calls holds in the other direction as well: whoever started the
        // call cannot accept it.
        EXPECT_EQ(decide(false, room, "accept").status, 403) << name; // the caller's own call

        if (action) {
            EXPECT_EQ(decide(ownerDecides, room, action).status, 200) << name;
        } else {
            // After 61 seconds without an answer the node must report the call as missed, with no
            // request from either side to end it.
            advanceNodeClock(http(), 61);
        }
        // The room can still be queried once the call is over, which is how the final state is
        // read although active() is already null.
        const auto state = http().get(visitorPath("/calls/" + room), visitorToken);
        ASSERT_EQ(state.status, 200) << name;
        EXPECT_EQ(state.json()["state"], finalState) << name;
        EXPECT_TRUE(active().is_null()) << name;
    }
}

} // namespace
} // namespace tav::test

namespace tav::test {
namespace {

// What one anonymous client can make the node hold and hand out, with the bounds set low.
class DevnodeVisitorBoundsTest : public DevnodeVisitorsTest {
protected:
    // Limits small enough to reach in a few requests: three conversations, four visitor texts, six
    // texts kept and three per page. The upload tests below fit a quota of 1 meaning 1024 KiB.
    QStringList nodeArgs() const override {
        return {"--visitor-conversation-rate",  "3", "--visitor-text-rate", "4",
                "--visitor-conversation-texts", "6", "--visitor-page-size", "3",
                "--visitor-upload-quota",       "1", "--upload-quota",      "1"};
    }
    // Reduces messages to their texts, so one comparison checks content, number and order.
    std::vector<std::string> texts(const json& messages) const {
        std::vector<std::string> out;
        for (const auto& message : messages) {
            out.push_back(message["text"]);
        }
        return out;
    }
};

TEST_F(DevnodeVisitorBoundsTest, ConversationsPerLinkAndAddressAreRationed) {
    // The fixture opened one; two more fit in the hour, the next is refused.
    for (int i = 0; i < 2; ++i) {
        EXPECT_EQ(http().post(linkPath("/conversations"), json::object()).status, 201);
    }
    const auto refused = http().post(linkPath("/conversations"), json::object());
    EXPECT_EQ(refused.status, 429);
    EXPECT_EQ(refused.errorMessage(), "新对话过于频繁，请稍后再试");
    // Another link of the account has its own ration.
    const auto other = http().post("/v1/external-links", {{"label", "另一个"}}, owner.sessionToken);
    ASSERT_EQ(other.status, 201);
    const std::string otherHandle = other.json()["link"]["account_handle"];
    // The first link has just been refused, so a 201 here shows that the count is kept for each
    // link and not for the whole account.
    EXPECT_EQ(
        http()
            .post(QString::fromStdString("/v1/visitor/links/" + otherHandle + "/conversations"),
                  json::object())
            .status,
        201);
}

TEST_F(DevnodeVisitorBoundsTest, TextsAreRationedCappedAndListedByPages) {
    for (int i = 1; i <= 4; ++i) {
        ASSERT_EQ(visitorSays("v" + std::to_string(i)).status, 201);
    }
    const auto refused = visitorSays("v5");
    EXPECT_EQ(refused.status, 429);
    EXPECT_EQ(refused.errorMessage(), "发送过于频繁，请稍后再试");
    // A call puts its invitation into the conversation as a message, so it falls under the text
    // ration, which the four texts have used up.
    EXPECT_EQ(http().post(visitorPath("/calls"), json::object(), visitorToken).status, 429);
    // The account is not rationed; the conversation keeps its newest six texts.
    for (int i = 1; i <= 4; ++i) {
        // Together with v1 to v4 this makes eight texts, and the cap of six drops v1 and v2.
        ASSERT_EQ(http()
                      .post(ownerPath("/messages"), {{"text", "o" + std::to_string(i)}},
                            owner.sessionToken)
                      .status,
                  201);
    }
    // A page is the newest three, oldest first, on both sides; "before" reaches back.
    const auto page = [&](bool asOwner, const std::string& query) {
        const auto reply = asOwner ? http().get(ownerPath("/messages" + query), owner.sessionToken)
                                   : http().get(visitorPath("/messages" + query), visitorToken);
        EXPECT_EQ(reply.status, 200) << reply.body.toStdString();
        return reply.json()["messages"];
    };
    const json newest = page(true, "");
    EXPECT_EQ(texts(newest), (std::vector<std::string>{"o2", "o3", "o4"}));
    EXPECT_EQ(texts(page(false, "")), texts(newest));
    // Asks for what precedes o2. The limit of 10 is cut to the page size of 3, which gives v3, v4
    // and o1.
    const json earlier =
        page(false, "?before=" + newest[0]["message_id"].get<std::string>() + "&limit=10");
    EXPECT_EQ(texts(earlier), (std::vector<std::string>{"v3", "v4", "o1"}));
    // v3 is now the oldest text kept, so nothing lies before it and the page is empty rather than
    // an error.
    EXPECT_TRUE(page(true, "?before=" + earlier[0]["message_id"].get<std::string>()).empty());
    EXPECT_EQ(texts(page(true, "?limit=1")), (std::vector<std::string>{"o4"}));
    EXPECT_EQ(http().get(ownerPath("/messages?limit=0"), owner.sessionToken).status, 400);
    // An id the conversation does not know is a bad request, not an empty page.
    EXPECT_EQ(http().get(ownerPath("/messages?before=ext-nothing"), owner.sessionToken).status,
              400);

    // The account's listing of conversations is a page too, newest activity first.
    std::vector<std::string> opened;
    // With the fixture's conversation these make three, just within the hourly ration. Each needs
    // a text, since a conversation without one is not listed, and the text is accepted although
    // the first visitor's ration is spent.
    for (int i = 0; i < 2; ++i) {
        const auto reply = http().post(linkPath("/conversations"), json::object());
        ASSERT_EQ(reply.status, 201);
        ASSERT_EQ(
            http()
                .post(QString::fromStdString("/v1/visitor/conversations/" +
                                             reply.json()["conversation_id"].get<std::string>() +
                                             "/messages"),
                      {{"text", "hi"}}, QByteArray::fromStdString(reply.json()["visitor_token"]))
                .status,
            201);
        opened.push_back(reply.json()["conversation_id"]);
    }
    // Writing in the oldest conversation makes it the latest active one, so it has to move ahead
    // of the two opened after it.
    ASSERT_EQ(http().post(ownerPath("/messages"), {{"text", "o5"}}, owner.sessionToken).status,
              201);
    const json listed = conversations();
    ASSERT_EQ(listed.size(), 3u);
    EXPECT_EQ(listed[0]["conversation_id"], conversation);
    const auto one = http().get("/v1/external-chats?limit=1", owner.sessionToken).json();
    EXPECT_EQ(one["conversations"].size(), 1u);
}

TEST_F(DevnodeVisitorBoundsTest, VisitorUploadsHaveTheirOwnQuotaAndGoWithTheirConversation) {
    // Uploads a payload of the given size as the first visitor and returns the reply, so that a
    // refusal can be checked too.
    const auto visitorUpload = [&](qsizetype size) {
        return http().upload(visitorPath("/uploads"), QByteArray(size, 'v'), "payload.bin", true,
                             visitorToken);
    };
    ASSERT_EQ(visitorUpload(700 * 1024).status, 201);
    // 700 KiB are already stored, and 400 more would make 1100, above the 1024 allowed. The sum is
    // what counts, as either file alone would fit.
    const auto over = visitorUpload(400 * 1024);
    EXPECT_EQ(over.status, 413);
    EXPECT_EQ(over.errorMessage(), "访客上传空间已用完");
    // The account's own quota is untouched by its visitors.
    EXPECT_EQ(http()
                  .upload("/v1/uploads", QByteArray(1000 * 1024, 'o'), "clip.bin", true,
                          owner.sessionToken)
                  .status,
              201);
    // Uploaded files lie in a folder next to the database. Two are expected, one from each side,
    // so the refused upload must leave nothing behind.
    const QDir uploads(QFileInfo(node().databasePath()).dir().filePath("uploads"));
    EXPECT_EQ(uploads.entryList(QDir::Files).size(), 2);

    // A week after its last text the conversation goes, with its file; the quota is free.
    ASSERT_EQ(visitorSays("看看这个").status, 201);
    advanceNodeClock(http(), 7 * 24 * 3600 + 1);
    EXPECT_TRUE(conversations().empty());
    // The two sides get different answers for a conversation that is gone: the account finds
    // nothing under the id, while the visitor's token is no longer accepted.
    EXPECT_EQ(http().get(ownerPath("/messages"), owner.sessionToken).status, 404);
    EXPECT_EQ(http().get(visitorPath("/messages"), visitorToken).status, 401);
    // The file left over is the account's own upload, which does not depend on the conversation.
    EXPECT_EQ(uploads.entryList(QDir::Files).size(), 1);
    const auto fresh = http().post(linkPath("/conversations"), json::object());
    ASSERT_EQ(fresh.status, 201);
    // 900 KiB would exceed the quota if the expired 700 still counted, so success shows that their
    // space was given back.
    EXPECT_EQ(http()
                  .upload(QString::fromStdString(
                              "/v1/visitor/conversations/" +
                              fresh.json()["conversation_id"].get<std::string>() + "/uploads"),
                          QByteArray(900 * 1024, 'v'), "payload.bin", true,
                          QByteArray::fromStdString(fresh.json()["visitor_token"]))
                  .status,
              201);
}

} // namespace
} // namespace tav::test
