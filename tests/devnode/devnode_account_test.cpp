/*
 * Exercises the test node's account, username and app version routes over HTTP, both as a
 * signed-in client and as the local administrator. Values go in through PUT or the admin POST
 * routes and are read back with GET, in places after a restart to show that they were stored. The
 * fixture registers one account per test and keeps its token. The last test starts a node of its
 * own, because it has to be reachable from outside loopback.
 */
#include "support/devnode_accounts.hpp"
#include "support/devnode_fixture.hpp"

#include <QHostAddress>
#include <QNetworkInterface>
#include <QProcess>
#include <nlohmann/json.hpp>

namespace tav::test {
namespace {

using nlohmann::json;

class DevnodeAccountTest : public DevnodeTest {
protected:
    void SetUp() override {
        DevnodeTest::SetUp();
        ASSERT_FALSE(HasFatalFailure());
        me = registerAccount(http());
    }
    // Asks the node afresh on each call, so after a restart it shows what was stored and not what
    // an earlier reply said.
    json account(const QByteArray& token) {
        const auto reply = http().get("/v1/account", token);
        EXPECT_EQ(reply.status, 200) << reply.body.toStdString();
        return reply.json()["account"];
    }
    RegisteredAccount me;
};

TEST_F(DevnodeAccountTest, DisplayNameAndBioAreTrimmedCheckedAndKept) {
    // Spaces and tabs are cut at both ends, while the space between the words stays.
    auto reply = http().put("/v1/account/display-name", {{"display_name", "  小明 Ming \t"}},
                            me.sessionToken);
    ASSERT_EQ(reply.status, 200) << reply.body.toStdString();
    EXPECT_EQ(reply.json()["account"]["display_name"], "小明 Ming");

    // A line break inside a bio is kept, although the same character inside a display name is
    // refused below.
    reply = http().put("/v1/account/bio", {{"bio", "\n第一行\n第二行  "}}, me.sessionToken);
    ASSERT_EQ(reply.status, 200) << reply.body.toStdString();
    EXPECT_EQ(reply.json()["account"]["bio"], "第一行\n第二行");

    struct Refused {
        const char* path;
        json body;
        const char* message;
    };
    // One over the limit of 64.
    const std::string longName(65, 'x');
    std::string longBio;
    // One over the limit of 500; each of these characters takes three bytes in UTF-8, so the text
    // is 1503 bytes long.
    for (int i = 0; i < 501; ++i) {
        longBio += "字";
    }
    // Three spaces are trimmed to nothing and count as empty. An absent field and one of the wrong
    // type have different messages, and null counts as a wrong type, not as absent.
    for (const auto& [path, body, message] : std::vector<Refused>{
             {"/v1/account/display-name", {{"display_name", "   "}}, "昵称不能为空"},
             {"/v1/account/display-name", {{"display_name", longName}}, "昵称不能超过 64 个字符"},
             {"/v1/account/display-name", {{"display_name", "a\nb"}}, "昵称包含无效字符"},
             {"/v1/account/display-name", {{"display_name", 7}}, "字段类型不正确：display_name"},
             {"/v1/account/display-name", {{"name", "x"}}, "缺少字段：display_name"},
             {"/v1/account/bio", {{"bio", longBio}}, "个人简介不能超过 500 个字符"},
             {"/v1/account/bio", {{"bio", std::string("a\x01z")}}, "个人简介包含无效字符"},
             {"/v1/account/bio", {{"bio", nullptr}}, "字段类型不正确：bio"},
         }) {
        const auto refused = http().put(path, body, me.sessionToken);
        EXPECT_EQ(refused.status, 400) << body.dump();
        EXPECT_EQ(refused.errorMessage(), message) << body.dump();
    }
    // 64 characters of Chinese text are within the limit (characters, not bytes).
    std::string sixtyFour;
    // This comes to 192 bytes, so a limit counted in bytes would refuse it.
    for (int i = 0; i < 64; ++i) {
        sixtyFour += "名";
    }
    EXPECT_EQ(http()
                  .put("/v1/account/display-name", {{"display_name", sixtyFour}}, me.sessionToken)
                  .status,
              200);
    // An empty bio is accepted, unlike an empty display name.
    EXPECT_EQ(http().put("/v1/account/bio", {{"bio", ""}}, me.sessionToken).status, 200);

    // A later registration of the account keeps the chosen name; a restart keeps it too.
    registerAccount(http(), me.account, "linux");
    node().restart({});
    // The token from the first registration is used here, so it must have survived both the second
    // registration and the restart.
    const auto profile = account(me.sessionToken);
    EXPECT_EQ(profile["display_name"], sixtyFour);
    EXPECT_EQ(profile["bio"], "");
    EXPECT_EQ(http().put("/v1/account/bio", {{"bio", "x"}}).status, 401);
}

TEST_F(DevnodeAccountTest, UsernamesAreFoundAndReportedAfterTheAdminSetsThem) {
    auto lookup = http().get("/v1/users/by-username/alice_01", me.sessionToken);
    EXPECT_EQ(lookup.status, 404);
    EXPECT_EQ(lookup.errorMessage(), "用户不存在");
    // Without a username the field is an empty string, not null and not left out.
    EXPECT_EQ(http().get("/v1/membership", me.sessionToken).json(),
              json({{"membership", {{"username", ""}}}}));

    const auto set = http().post("/admin/account",
                                 {{"account_id", me.account.address}, {"username", "Alice_01"}});
    ASSERT_EQ(set.status, 200) << set.body.toStdString();
    EXPECT_EQ(set.json()["account"]["username"], "Alice_01");

    const auto peer = registerAccount(http());
    // Either spelling finds the account, and the reply keeps the capitals the administrator gave.
    for (const char* handle : {"Alice_01", "alice_01"}) {
        lookup = http().get(QString("/v1/users/by-username/") + handle, peer.sessionToken);
        ASSERT_EQ(lookup.status, 200) << handle;
        EXPECT_EQ(lookup.json()["account"]["account_id"], me.account.address);
        EXPECT_EQ(lookup.json()["account"]["username"], "Alice_01");
    }
    // The whole name has to match. %40 decodes to an @ sign that is not part of the name, Alice_0
    // is just a prefix, and the last one is looked up as ordinary text despite its quote.
    for (const char* handle : {"%40Alice_01", "Alice_0", "x'%20OR%201=1--"}) {
        EXPECT_EQ(http().get(QString("/v1/users/by-username/") + handle, peer.sessionToken).status,
                  404)
            << handle;
    }
    EXPECT_EQ(http().get("/v1/users/by-username/Alice_01").status, 401);
    EXPECT_EQ(http().get("/v1/membership", me.sessionToken).json()["membership"]["username"],
              "Alice_01");

    // Usernames are unique without regard to case; bad ones and unknown accounts are refused.
    EXPECT_EQ(http()
                  .post("/admin/account",
                        {{"account_id", peer.account.address}, {"username", "ALICE_01"}})
                  .status,
              409);
    EXPECT_EQ(http()
                  .post("/admin/account",
                        {{"account_id", peer.account.address}, {"username", "no spaces"}})
                  .status,
              400);
    // The id has the right shape but belongs to no registered account, so the answer is 404 and
    // not 400.
    EXPECT_EQ(http()
                  .post("/admin/account",
                        {{"account_id", "0x" + std::string(40, '0')}, {"username", "bob"}})
                  .status,
              404);
    // Clearing frees the name.
    EXPECT_EQ(
        http()
            .post("/admin/account", {{"account_id", me.account.address}, {"username", nullptr}})
            .status,
        200);
    EXPECT_EQ(http().get("/v1/users/by-username/alice_01", peer.sessionToken).status, 404);
}

TEST_F(DevnodeAccountTest, FriendApprovalAvatarAndAppVersionFollowTheAdmin) {
    EXPECT_EQ(http().get("/v1/account/friend-approval", me.sessionToken).json(),
              json({{"required", false}}));
    // With nothing announced the fields are present as null, so a client can rely on the keys.
    EXPECT_EQ(http().get("/v1/app-version").json(),
              json({{"version", nullptr}, {"release_notes", nullptr}, {"download_url", nullptr}}));

    ASSERT_EQ(http()
                  .post("/admin/account", {{"account_id", me.account.address},
                                           {"friend_approval_required", true},
                                           {"avatar_url", "/media/avatars/me.png"}})
                  .status,
              200);
    EXPECT_EQ(http().get("/v1/account/friend-approval", me.sessionToken).json(),
              json({{"required", true}}));
    EXPECT_EQ(account(me.sessionToken)["avatar_url"], "/media/avatars/me.png");
    // A path on the node was accepted above; a value with a script scheme is refused.
    EXPECT_EQ(http()
                  .post("/admin/account",
                        {{"account_id", me.account.address}, {"avatar_url", "javascript:alert(1)"}})
                  .status,
              400);

    const json announced = {{"version", "1.2.0"},
                            {"release_notes", "修复若干问题"},
                            {"download_url", "https://example.test/get"}};
    ASSERT_EQ(http().post("/admin/app-version", announced).status, 200);
    EXPECT_EQ(http().get("/v1/app-version").json(), announced);
    node().restart({});
    EXPECT_EQ(http().get("/v1/app-version").json(), announced);
    // An announcement replaces the earlier one as a whole: the fields left out become null and do
    // not keep the 1.2.0 notes and address.
    ASSERT_EQ(http().post("/admin/app-version", {{"version", "1.3.0"}}).status, 200);
    EXPECT_EQ(http().get("/v1/app-version").json(),
              json({{"version", "1.3.0"}, {"release_notes", nullptr}, {"download_url", nullptr}}));
    EXPECT_EQ(http().post("/admin/app-version", {{"version", 13}}).status, 400);
}

TEST(DevnodeAdminAccess, AdminRoutesAnswerOnlyLoopbackClients) {
    QHostAddress outside;
    for (const QHostAddress& address : QNetworkInterface::allAddresses()) {
        if (address.protocol() == QAbstractSocket::IPv4Protocol && !address.isLoopback()) {
            outside = address;
            break;
        }
    }
    if (outside.isNull()) {
        GTEST_SKIP() << "no non-loopback IPv4 address on this machine";
    }
    DevnodeProcess node({"--host", "0.0.0.0"});
    // A connection to the machine's own outside address also comes from that address, so the node
    // sees a client that is not loopback.
    const NodeHttp viaOutside(QString("http://%1:%2").arg(outside.toString()).arg(node.port()));
    const json fault = {{"path_prefix", "/v1/node"}, {"status", 503}};
    const auto refused = viaOutside.post("/admin/faults", fault);
    EXPECT_EQ(refused.status, 403) << refused.transportError.toStdString();
    EXPECT_EQ(refused.errorMessage(), "仅允许本机访问管理接口");
    // Had the refused request taken effect, this would answer 503.
    EXPECT_EQ(viaOutside.get("/v1/node").status, 200) << "the fault must not have been planted";
    // The same request over loopback is accepted. It comes last because it does plant the fault,
    // which would spoil the check above.
    EXPECT_EQ(NodeHttp(node.baseUrl()).post("/admin/faults", fault).status, 200);
}

} // namespace
} // namespace tav::test
