#include "support/devnode_accounts.hpp"
#include "support/devnode_fixture.hpp"

#include <QRegularExpression>
#include <nlohmann/json.hpp>

namespace tav::test {
namespace {

using nlohmann::json;

// An account with a share link, and a visitor who opened a conversation through it.
class DevnodeVisitorsTest : public DevnodeTest {
protected:
    void SetUp() override {
        DevnodeTest::SetUp();
        ASSERT_FALSE(HasFatalFailure());
        owner = registerAccount(http());
        const auto link =
            http().post("/v1/external-links", {{"label", "连接聊"}}, owner.sessionToken);
        ASSERT_EQ(link.status, 201) << link.body.toStdString();
        handle = link.json()["link"]["account_handle"];
        const auto opened =
            http().post(QString::fromStdString("/v1/visitor/links/" + handle + "/conversations"),
                        {{"visitor_name", "  小王 "}});
        ASSERT_EQ(opened.status, 201) << opened.body.toStdString();
        conversation = opened.json()["conversation_id"];
        visitorToken = QByteArray::fromStdString(opened.json()["visitor_token"]);
        EXPECT_EQ(opened.json()["account"]["account_id"], owner.account.address);
    }

    QString ownerPath(const std::string& rest = {}) const {
        return QString::fromStdString("/v1/external-chats/" + conversation + rest);
    }
    QString visitorPath(const std::string& rest = {}) const {
        return QString::fromStdString("/v1/visitor/conversations/" + conversation + rest);
    }
    HttpReply visitorSays(const std::string& text) const {
        return http().post(visitorPath("/messages"), {{"text", text}}, visitorToken);
    }
    json conversations() const {
        const auto reply = http().get("/v1/external-chats", owner.sessionToken);
        EXPECT_EQ(reply.status, 200) << reply.body.toStdString();
        return reply.json()["conversations"];
    }
    json active() const {
        const auto reply = http().get("/v1/external-calls/active", owner.sessionToken);
        EXPECT_EQ(reply.status, 200) << reply.body.toStdString();
        return reply.json()["active"];
    }
    HttpReply decide(bool asOwner, const std::string& room, const char* action) const {
        return asOwner
                   ? http().post(ownerPath("/calls/" + room), {{"action", action}},
                                 owner.sessionToken)
                   : http().post(visitorPath("/calls/" + room), {{"action", action}}, visitorToken);
    }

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
    EXPECT_EQ(listed[0]["unread_count"], 2);
    EXPECT_EQ(listed[0]["last_message"], "在吗？");
    EXPECT_TRUE(listed[0]["last_message_at"].is_string());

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
    const auto seen = http().get(visitorPath("/messages"), visitorToken).json()["messages"];
    ASSERT_EQ(seen.size(), 3u);
    EXPECT_EQ(seen[2]["text"], "在的");
    EXPECT_EQ(conversations()[0]["unread_count"], 0); // the account's own message is read

    // Visitor messages lapse after a week.
    advanceNodeClock(http(), 7 * 24 * 3600 + 1);
    EXPECT_TRUE(http().get(visitorPath("/messages"), visitorToken).json()["messages"].empty());
}

TEST_F(DevnodeVisitorsTest, OnlyTheRightPartiesReachAConversation) {
    RegisteredAccount other = registerAccount(http());
    EXPECT_EQ(http().get(ownerPath("/messages"), other.sessionToken).status, 404);
    EXPECT_EQ(http().post(ownerPath("/messages"), {{"text", "x"}}, other.sessionToken).status, 404);
    EXPECT_EQ(visitorSays("   ").status, 400);
    EXPECT_EQ(http().post(visitorPath("/messages"), {{"text", "x"}}).status, 401);

    // A second visitor's token does not open the first visitor's conversation.
    const auto second = http().post(
        QString::fromStdString("/v1/visitor/links/" + handle + "/conversations"), json::object());
    ASSERT_EQ(second.status, 201);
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
    ASSERT_EQ(text.rfind(prefix, 0), 0u) << text;
    const json invitation = json::parse(text.substr(prefix.size()));
    EXPECT_EQ(invitation["room"], room);
    EXPECT_EQ(invitation["video"], false);
    EXPECT_EQ(invitation["expires_at"], call["expires_at"]);
    EXPECT_EQ(conversations()[0]["last_message"], text);

    json state = active();
    ASSERT_TRUE(state.is_object());
    EXPECT_EQ(state["state"], "ringing");
    EXPECT_EQ(state["initiated_by"], "owner");
    EXPECT_EQ(state["conversation_id"], conversation);
    EXPECT_EQ(state["visitor_name"], "小王");
    EXPECT_EQ(state["call"]["room"], room);
    EXPECT_EQ(http().raw("POST", ownerPath("/calls"), "{}", owner.sessionToken).status, 409);

    // The caller cannot answer its own call; the visitor can, once.
    EXPECT_EQ(decide(true, room, "accept").status, 403);
    const auto accepted = decide(false, room, "accept");
    ASSERT_EQ(accepted.status, 200) << accepted.body.toStdString();
    EXPECT_EQ(accepted.json()["state"], "accepted");
    const auto polled = http().get(ownerPath("/calls/" + room), owner.sessionToken);
    ASSERT_EQ(polled.status, 200);
    EXPECT_EQ(polled.json()["state"], "accepted");
    EXPECT_EQ(polled.json()["call"]["kind"], "external");

    // Both sides may open the room's page.
    const QString pagePath = QString::fromStdString("/v1/calls/media/" + room + "?video=false");
    EXPECT_EQ(http().get(pagePath, owner.sessionToken).status, 200);
    EXPECT_EQ(http().get(pagePath, visitorToken).status, 200);

    const auto ended = decide(true, room, "end");
    ASSERT_EQ(ended.status, 200);
    EXPECT_EQ(ended.json()["state"], "ended");
    EXPECT_EQ(decide(false, room, "end").json()["state"], "ended"); // repeating is harmless
    EXPECT_EQ(decide(false, room, "accept").status, 409);
    EXPECT_TRUE(active().is_null());
    // The room of a finished call no longer serves its page.
    EXPECT_EQ(http().get(pagePath, owner.sessionToken).status, 410);
    EXPECT_EQ(http().get(pagePath, visitorToken).status, 410);
}

TEST_F(DevnodeVisitorsTest, VisitorCallsRingUntilDecidedOrMissed) {
    struct Case {
        const char* name;
        bool ownerDecides;
        const char* action; // nullptr: nobody answers
        const char* finalState;
    };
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
        EXPECT_EQ(decide(false, room, "accept").status, 403) << name; // the caller's own call

        if (action) {
            EXPECT_EQ(decide(ownerDecides, room, action).status, 200) << name;
        } else {
            advanceNodeClock(http(), 61);
        }
        const auto state = http().get(visitorPath("/calls/" + room), visitorToken);
        ASSERT_EQ(state.status, 200) << name;
        EXPECT_EQ(state.json()["state"], finalState) << name;
        EXPECT_TRUE(active().is_null()) << name;
    }
}

} // namespace
} // namespace tav::test
