#include "core/errors.hpp"
#include "data/vorn_api.hpp"
#include "data/vorn_api_test_support.hpp"
#include "support/async_test.hpp"
#include "support/canned_http_server.hpp"

#include <QElapsedTimer>
#include <QFile>
#include <QTemporaryDir>
#include <functional>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

using namespace tav;
using test::acceptedRegistration;
using test::apiFailure;
using test::CannedHttpServer;
using test::kAccount;
using test::sampleProof;
using test::waitTask;

TEST(VornApiBaseUrl, PlainHttpOnlyForLoopbackHosts) {
    const std::pair<const char*, bool> cases[] = {
        {"http://127.0.0.1:18787", true},
        {"http://127.8.9.10/", true},
        {"http://[::1]:8080", true},
        {"http://LocalHost:5", true},
        {"https://node.example", true},
        {"https://node.example/base/path/", true},
        {"http://node.example", false},
        {"http://10.0.0.8:18787", false},
        {"http://localhost.evil.example", false},
        {"http://127.0.0.1.evil.example", false},
        {"ftp://127.0.0.1", false},
        {"https://user:secret@node.example", false},
        {"/v1/node", false},
        {"not a url", false},
    };
    for (const auto& [url, accepted] : cases) {
        if (accepted) {
            EXPECT_NO_THROW(VornApiClient{QString::fromUtf8(url)}) << url;
        } else {
            EXPECT_THROW(VornApiClient{QString::fromUtf8(url)}, FormatError) << url;
        }
    }
    EXPECT_EQ(VornApiClient().baseUrl(), QUrl(QString::fromUtf8(settings::kNodeBaseUrl)));
}

TEST_F(VornApi, ErrorStatusesCarryTheNodeMessageOrTheStatus) {
    struct Case {
        int status;
        QByteArray body;
        QByteArray contentType;
        QString message;
    };
    const QByteArray chinese = QStringLiteral("滑动验证已过期").toUtf8();
    const Case cases[] = {
        {503, R"({"error":{"message":""}})", "application/json", QStringLiteral("节点返回 503")},
        {502, "<html><body>Bad Gateway</body></html>", "text/html", QStringLiteral("节点返回 502")},
        {404, R"({"error":"missing"})", "application/json", QStringLiteral("节点返回 404")},
        {409, R"({"error":{"message":7}})", "application/json", QStringLiteral("节点返回 409")},
        {500, "", "", QStringLiteral("节点返回 500")},
        {400, R"({"error":{"message":")" + chinese + R"(","code":"expired"}})",
         "application/json; charset=utf-8", QStringLiteral("滑动验证已过期")},
        // Without a charset the body is Latin-1, as the node's Content-Type says nothing else.
        {400, R"({"error":{"message":")" + chinese + R"("}})", "application/json",
         QString::fromLatin1(chinese)},
        {400, "{\"error\":{\"message\":\"caf\xe9\"}}", "application/json; charset=ISO-8859-1",
         QStringLiteral("café")},
        {400, R"({"error":{"message":"x"}})", "application/json; charset=no-such-charset",
         QStringLiteral("节点返回 400")},
        // The one success status of the endpoint is 200; another 2xx is a failure.
        {201, R"({"token":"t","target":5})", "application/json", QStringLiteral("节点返回 201")},
    };
    for (const auto& c : cases) {
        server.on("GET", "/v1/registration/captcha",
                  {.status = c.status, .body = c.body, .contentType = c.contentType});
        try {
            waitTask(client.registrationCaptcha());
            ADD_FAILURE() << c.status << " " << c.body.toStdString() << " succeeded";
        } catch (const VornApiException& error) {
            EXPECT_EQ(error.message(), c.message) << c.body.toStdString();
            EXPECT_EQ(error.statusCode(), c.status);
        }
    }
}

TEST_F(VornApi, NodeInfoReportsOnlyTheStatus) {
    server.json("GET", "/v1/node", 200,
                R"({"node_id":"n1","node_domain":"node.example","capabilities":["chat"]})");
    EXPECT_EQ(waitTask(client.nodeInfo()).nodeDomain(), "node.example");
    const auto& request = server.requests().last();
    EXPECT_EQ(request.method, "GET");
    EXPECT_EQ(request.target, "/v1/node");
    EXPECT_EQ(request.header("Accept"), "application/json");
    EXPECT_FALSE(request.header("Authorization"));

    server.json("GET", "/v1/node", 503, R"({"error":{"message":"维护中"}})");
    EXPECT_EQ(apiFailure(client.nodeInfo()), "节点返回 503");
    server.json("GET", "/v1/node", 200, "[]");
    EXPECT_EQ(apiFailure(client.nodeInfo()), "节点信息格式不正确");
    server.json("GET", "/v1/node", 200, R"({"node_id":5})");
    EXPECT_THROW(waitTask(client.nodeInfo()), FormatError);
}

TEST_F(VornApi, RegistrationCaptchaNeedsTokenAndTarget) {
    server.json("GET", "/v1/registration/captcha", 200, R"({"token":"tk","target":41.8})");
    const RegistrationCaptcha captcha = waitTask(client.registrationCaptcha());
    EXPECT_EQ(captcha.token(), "tk");
    EXPECT_EQ(captcha.target(), 41);
    EXPECT_FALSE(server.requests().last().header("Authorization"));
    EXPECT_FALSE(server.requests().last().header("Accept"));

    for (const char* body : {R"({"token":"tk"})", R"({"token":1,"target":2})",
                             R"({"token":"tk","target":"2"})", "[]", "<html>"}) {
        server.json("GET", "/v1/registration/captcha", 200, body);
        EXPECT_EQ(apiFailure(client.registrationCaptcha()), "滑动验证数据格式不正确") << body;
    }
}

TEST_F(VornApi, RegisterWalletSendsTheProofAndKeepsItsToken) {
    server.json("POST", "/v1/wallet/register", 201, acceptedRegistration());
    const WalletRegistrationResult result =
        waitTask(client.registerWallet(sampleProof(), QStringLiteral("captcha-token"), 57));
    EXPECT_EQ(result.vornAccount(), kAccount);
    EXPECT_EQ(client.sessionToken(), QStringLiteral("token-1"));

    const auto& request = server.requests().last();
    EXPECT_EQ(request.method, "POST");
    EXPECT_EQ(request.target, "/v1/wallet/register");
    EXPECT_EQ(request.header("Accept"), "application/json");
    EXPECT_EQ(request.header("Content-Type"), "application/json");
    EXPECT_FALSE(request.header("Authorization"));
    EXPECT_EQ(request.body, R"({"account_id":")" + kAccount.toLatin1() + R"(","vorn_account":")" +
                                kAccount.toLatin1() +
                                R"(","display_name":"Tavelin 9ee7","root_public_key":"BPub",)"
                                R"("device_id":"tav-macOS-d2e4169ee7","session_token":"token-1",)"
                                R"("timestamp":1714552200,"nonce":"nonce","signature":"sig",)"
                                R"("captcha_token":"captcha-token","captcha_position":57})");

    // A later registration replaces the token.
    waitTask(client.registerWallet(sampleProof(QStringLiteral("token-2")), {}, 0));
    EXPECT_EQ(client.sessionToken(), QStringLiteral("token-2"));
}

TEST_F(VornApi, RegisterWalletRefusesAnswersThatDoNotConfirmThisIdentity) {
    const QByteArray account = kAccount.toLatin1();
    const QByteArray device = "tav-macOS-d2e4169ee7";
    auto body = [&](QByteArray accountId, QByteArray vornAccount, QByteArray deviceId,
                    QByteArray expiresAt) {
        return R"({"account_id":)" + accountId + R"(,"vorn_account":)" + vornAccount +
               R"(,"device_id":)" + deviceId + R"(,"expires_at":)" + expiresAt + "}";
    };
    const QByteArray a = '"' + account + '"';
    const QByteArray d = '"' + device + '"';
    const QByteArray t = "\"2030-01-01T00:00:00Z\"";
    struct Case {
        int status;
        QByteArray body;
        const char* message;
    };
    const Case cases[] = {
        {200, acceptedRegistration(), "节点返回 200"},
        {201, "[]", "服务器注册结果格式不正确"},
        {201, "<html>ok</html>", "服务器注册结果格式不正确"},
        {201, body(a, a, d, "\"soon\""), "服务器未返回完整的账号资料"},
        {201, body(a, a, d, "null"), "服务器未返回完整的账号资料"},
        {201, body(a, a, "\"\"", t), "服务器未返回完整的账号资料"},
        {201, body(a, "1", d, t), "服务器未返回完整的账号资料"},
        {201, body('"' + account.toUpper() + '"', a, d, t), "服务器返回的账号资料与本机身份不一致"},
        {201, body(a, "\"0xother\"", d, t), "服务器返回的账号资料与本机身份不一致"},
        {201, body(a, a, "\"tav-macOS-other\"", t), "服务器返回的账号资料与本机身份不一致"},
    };
    for (const auto& c : cases) {
        server.json("POST", "/v1/wallet/register", c.status, c.body);
        EXPECT_EQ(apiFailure(client.registerWallet(sampleProof(), {}, 0)),
                  QString::fromUtf8(c.message))
            << c.body.toStdString();
        EXPECT_FALSE(client.sessionToken()) << c.body.toStdString();
    }
}

TEST_F(VornApi, AuthorizedCallsWithoutASessionSendNothing) {
    QTemporaryDir dir;
    const QString file = dir.filePath(QStringLiteral("a.txt"));
    {
        QFile out(file);
        ASSERT_TRUE(out.open(QIODevice::WriteOnly));
        out.write("hello");
    }
    const std::pair<const char*, std::function<QString()>> calls[] = {
        {"accountProfile",
         [&] {
             return apiFailure(client.accountProfile());
         }},
        {"friendApprovalRequired",
         [&] {
             return apiFailure(client.friendApprovalRequired());
         }},
        {"updateDisplayName",
         [&] {
             return apiFailure(client.updateDisplayName("x"));
         }},
        {"updateBio",
         [&] {
             return apiFailure(client.updateBio("x"));
         }},
        {"resolveUsername",
         [&] {
             return apiFailure(client.resolveUsername("x"));
         }},
        {"accountUsername",
         [&] {
             return apiFailure(client.accountUsername());
         }},
        {"mailbox",
         [&] {
             return apiFailure(client.mailbox());
         }},
        {"ackMailboxMessage",
         [&] {
             return apiFailure(client.ackMailboxMessage("m"));
         }},
        {"sendMailboxMessage",
         [&] {
             return apiFailure(client.sendMailboxMessage("c", "m", "0xb", "d"));
         }},
        {"supportMessages",
         [&] {
             return apiFailure(client.supportMessages());
         }},
        {"sendSupportMessage",
         [&] {
             return apiFailure(client.sendSupportMessage("hi"));
         }},
        {"uploadEncryptedChatAttachment",
         [&] {
             return apiFailure(client.uploadEncryptedChatAttachment("a.txt", file));
         }},
        {"uploadAttachment",
         [&] {
             return apiFailure(client.uploadAttachment("a.txt", file));
         }},
        {"contacts",
         [&] {
             return apiFailure(client.contacts());
         }},
        {"contactProfile",
         [&] {
             return apiFailure(client.contactProfile("0xb"));
         }},
        {"contactIdentity",
         [&] {
             return apiFailure(client.contactIdentity("0xb"));
         }},
        {"friendRequests",
         [&] {
             return apiFailure(client.friendRequests());
         }},
        {"createFriendRequest",
         [&] {
             return apiFailure(client.createFriendRequest("", "0xb"));
         }},
        {"resolveFriendRequest",
         [&] {
             return apiFailure(client.resolveFriendRequest("r", "accept"));
         }},
        {"groups",
         [&] {
             return apiFailure(client.groups());
         }},
        {"createGroup",
         [&] {
             return apiFailure(client.createGroup("g", {"0xb"}));
         }},
        {"groupMembers",
         [&] {
             return apiFailure(client.groupMembers("g"));
         }},
        {"manageGroupMember",
         [&] {
             return apiFailure(client.manageGroupMember("g", "remove_member", "0xb"));
         }},
        {"updateGroup",
         [&] {
             return apiFailure(client.updateGroup("g", {.name = QStringLiteral("n")}));
         }},
    };
    for (const auto& [name, call] : calls) {
        EXPECT_EQ(call(), "钱包尚未注册") << name;
    }
    registered();
    client.clearSessionToken();
    const int connectionsBefore = server.connections();
    EXPECT_EQ(apiFailure(client.accountProfile()), "钱包尚未注册");
    test::spin(100);
    EXPECT_EQ(server.connections(), connectionsBefore);
    EXPECT_EQ(server.requests().size(), 1) << "only the registration reached the node";
}

TEST_F(VornApi, AccountProfileAndUpdatesMakeAvatarsAbsolute) {
    registered();
    server.json(
        "GET", "/v1/account", 200,
        R"({"account":{"account_id":"0xa","display_name":"甲","avatar_url":"/avatars/a b.png"}})");
    const UserProfile profile = waitTask(client.accountProfile());
    EXPECT_EQ(profile.displayName(), "甲");
    EXPECT_EQ(profile.avatarUrl(), server.baseUrl() + "/avatars/a%20b.png");
    const auto& get = server.requests().last();
    EXPECT_EQ(get.header("Authorization"), "Bearer token-1");
    EXPECT_EQ(get.header("Accept"), "application/json");
    EXPECT_FALSE(get.header("Content-Type"));

    server.json("PUT", "/v1/account/display-name", 200,
                R"({"account":{"avatar_url":"https://cdn.example/a.png"}})");
    EXPECT_EQ(waitTask(client.updateDisplayName(QStringLiteral("  新名字 \n"))).avatarUrl(),
              "https://cdn.example/a.png");
    const auto& put = server.requests().last();
    EXPECT_EQ(put.method, "PUT");
    EXPECT_EQ(put.body, QStringLiteral(R"({"display_name":"新名字"})").toUtf8());
    EXPECT_EQ(put.header("Content-Type"), "application/json");
    EXPECT_EQ(put.header("Authorization"), "Bearer token-1");

    server.json("PUT", "/v1/account/bio", 200, R"({"account":{"bio":"hi","avatar_url":""}})");
    const UserProfile updated = waitTask(client.updateBio(QStringLiteral(" hi ")));
    EXPECT_EQ(updated.bio(), "hi");
    EXPECT_EQ(updated.avatarUrl(), "");
    EXPECT_EQ(server.requests().last().body, R"({"bio":"hi"})");

    server.json("GET", "/v1/account", 200, R"({"account":"0xa"})");
    EXPECT_EQ(apiFailure(client.accountProfile()), "账号资料格式不正确");
    server.json("PUT", "/v1/account/display-name", 200, "{}");
    EXPECT_EQ(apiFailure(client.updateDisplayName("x")), "昵称更新结果格式不正确");
    server.json("PUT", "/v1/account/bio", 200, "[]");
    EXPECT_EQ(apiFailure(client.updateBio("x")), "个人简介更新结果格式不正确");
    // A field of the wrong type fails the record itself, and that error passes through.
    server.json("GET", "/v1/account", 200, R"({"account":{"online":"yes"}})");
    EXPECT_THROW(waitTask(client.accountProfile()), FormatError);
}

TEST(VornApiPaths, EndpointPathsReplaceTheBasePath) {
    CannedHttpServer server;
    VornApiClient client(server.baseUrl() + "/node/api/");
    server.json("GET", "/v1/app-version", 200, R"({"version":"1.0.1","download_url":null})");
    const AppUpdateInfo update = waitTask(client.appVersion());
    EXPECT_EQ(update.version(), "1.0.1");
    EXPECT_FALSE(update.downloadUrl());
    EXPECT_EQ(server.requests().last().target, "/v1/app-version");
    EXPECT_EQ(server.requests().last().header("Accept"), "application/json");

    server.json("GET", "/v1/app-version", 200, R"(["1.0.1"])");
    EXPECT_EQ(apiFailure(client.appVersion()), "版本信息格式不正确");
}

TEST_F(VornApi, ResolveUsernameDropsTheFirstAtAndEncodesTheRest) {
    registered();
    const std::pair<const char*, const char*> cases[] = {
        {"@a@b", "/v1/users/by-username/a%40b"},
        {"neo@", "/v1/users/by-username/neo"},
        {"a/b c?d#e", "/v1/users/by-username/a%2Fb%20c%3Fd%23e"},
        {"x-_.!~*'()", "/v1/users/by-username/x-_.!~*'()"},
        {"中文", "/v1/users/by-username/%E4%B8%AD%E6%96%87"},
    };
    server.json("GET", "/v1/users/by-username/a%40b", 200, R"({"account":{"account_id":"0xab"}})");
    for (const auto& [handle, target] : cases) {
        try {
            waitTask(client.resolveUsername(QString::fromUtf8(handle)));
        } catch (const VornApiException&) {
            // Unrouted paths answer 404; only the request line matters here.
        }
        EXPECT_EQ(server.requests().last().target, target) << handle;
    }
    EXPECT_EQ(waitTask(client.resolveUsername(QStringLiteral("@a@b"))), "0xab");

    // Resolution would turn ".../by-username/.." into "/v1/users/": refused before sending.
    const auto sent = server.requests().size();
    for (const char* handle : {"..", "@.", "@.."}) {
        EXPECT_THROW(waitTask(client.resolveUsername(QString::fromUtf8(handle))), FormatError)
            << handle;
    }
    EXPECT_EQ(server.requests().size(), sent);

    server.json("GET", "/v1/users/by-username/neo", 200, R"({"account":{}})");
    EXPECT_EQ(waitTask(client.resolveUsername(QStringLiteral("neo"))), "");
    for (const char* body : {"[]", R"({"account":null})", R"({"account":"0xab"})",
                             R"({"account":{"account_id":5}})"}) {
        server.json("GET", "/v1/users/by-username/neo", 200, body);
        EXPECT_THROW(waitTask(client.resolveUsername(QStringLiteral("neo"))), FormatError) << body;
    }
}

TEST_F(VornApi, FriendApprovalIsRequiredOnlyByJsonTrue) {
    registered();
    const std::pair<const char*, bool> cases[] = {
        {R"({"required":true})", true},
        {R"({"required":"true"})", false},
        {R"({"required":1})", false},
        {R"({"required":false})", false},
        {"{}", false},
        {"[true]", false},
        {"not json", false},
    };
    for (const auto& [body, required] : cases) {
        server.json("GET", "/v1/account/friend-approval", 200, body);
        EXPECT_EQ(waitTask(client.friendApprovalRequired()), required) << body;
    }
    server.json("GET", "/v1/account/friend-approval", 401,
                R"({"error":{"message":"会话无效或已过期"}})");
    EXPECT_EQ(apiFailure(client.friendApprovalRequired()), "会话无效或已过期");
}

TEST_F(VornApi, AccountUsernameReadsTheMembership) {
    registered();
    server.json("GET", "/v1/membership", 200, R"({"membership":{"username":"neo"}})");
    EXPECT_EQ(waitTask(client.accountUsername()), "neo");
    server.json("GET", "/v1/membership", 200, R"({"membership":{}})");
    EXPECT_EQ(waitTask(client.accountUsername()), "");
    for (const char* body : {R"({"membership":"neo"})", "{}", "[]"}) {
        server.json("GET", "/v1/membership", 200, body);
        EXPECT_EQ(apiFailure(client.accountUsername()), "会员资料格式不正确") << body;
    }
}

TEST_F(VornApi, TimeoutsAndTransportFailuresPassThrough) {
    server.on("GET", "/v1/node", {.silent = true});
    QElapsedTimer elapsed;
    elapsed.start();
    EXPECT_THROW(waitTask(client.nodeInfo()), TimeoutError);
    // The node information request is bounded by 5 s.
    EXPECT_GE(elapsed.elapsed(), 4900);
    EXPECT_LT(elapsed.elapsed(), 7000);

    quint16 closedPort = 0;
    {
        QTcpServer probe;
        probe.listen(QHostAddress::LocalHost);
        closedPort = probe.serverPort();
    }
    VornApiClient unreachable(QStringLiteral("http://127.0.0.1:%1").arg(closedPort));
    EXPECT_THROW(waitTask(unreachable.appVersion()), NetworkError);

    client.close();
    EXPECT_ANY_THROW(waitTask(client.appVersion()));
}
