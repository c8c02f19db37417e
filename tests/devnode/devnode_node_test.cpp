/*
 * Drives a running node process over HTTP and through its command line, checking node information,
 * error bodies, restart and stop, injected faults and flag checks. Fixture tests send requests
 * through http() and control the process through node(), while the command-line and no-admin tests
 * start their own process. Faults posted to /admin/faults change the answers to later requests and
 * are used up by them, so the order of requests inside a test matters.
 */
#include "support/devnode_fixture.hpp"

#include <QProcess>
#include <nlohmann/json.hpp>

namespace tav::test {
namespace {

using nlohmann::json;

TEST_F(DevnodeTest, NodeInfoDescribesTheNode) {
    const auto reply = http().get("/v1/node");
    ASSERT_EQ(reply.status, 200) << reply.transportError.toStdString();
    EXPECT_TRUE(reply.contentType.startsWith("application/json"));
    const auto body = reply.json();
    ASSERT_TRUE(body.is_object()) << reply.body.toStdString();
    ASSERT_TRUE(body["node_id"].is_string());
    EXPECT_FALSE(body["node_id"].get<std::string>().empty());
    EXPECT_EQ(body["node_domain"], "localhost");
    EXPECT_TRUE(body["version"].is_string());
    ASSERT_TRUE(body["capabilities"].is_array());
    for (const auto& capability : body["capabilities"]) {
        EXPECT_TRUE(capability.is_string());
    }
}

TEST_F(DevnodeTest, UnknownPathAndMalformedBodyGetTheErrorBody) {
    const auto unknown = http().get("/v1/no-such-endpoint");
    EXPECT_EQ(unknown.status, 404);
    EXPECT_EQ(unknown.errorMessage(), "接口不存在");

    // Three ways to be malformed: broken syntax, valid JSON that is not an object, and no body at
    // all. They share one status and one message.
    for (const QByteArray& body : {QByteArray("{not json"), QByteArray("[1,2]"), QByteArray()}) {
        const auto malformed = http().raw("POST", "/admin/faults", body);
        EXPECT_EQ(malformed.status, 400) << body.toStdString();
        EXPECT_EQ(malformed.errorMessage(), "请求格式不正确") << body.toStdString();
    }
}

TEST_F(DevnodeTest, RestartKeepsTheNodeIdAndTakesNewFlags) {
    const auto before = http().get("/v1/node").json();
    ASSERT_TRUE(before.is_object());

    node().restart({"--domain", "node.example"});
    const auto after = http().get("/v1/node").json();
    ASSERT_TRUE(after.is_object());
    // The id was read from the old process, so equality here means it outlives the process, while
    // the domain follows the flags of the new one.
    EXPECT_EQ(after["node_id"], before["node_id"]);
    EXPECT_EQ(after["node_domain"], "node.example");
}

TEST_F(DevnodeTest, StopsCleanlyOnTerminate) {
    // Shows that the node answered before the stop, so the failed request at the end can be put
    // down to the stop.
    ASSERT_EQ(http().get("/v1/node").status, 200);
    EXPECT_EQ(node().stop(), 0);
    // Status 0 means that no HTTP answer arrived.
    EXPECT_EQ(http().get("/v1/node").status, 0) << "the port still answers";
}

TEST(DevnodeCommandLine, BadFlagsPrintUsageAndExitWithTwo) {
    // Covers an unknown flag, a port above 65535, a missing value, and zero, negative, empty or
    // non-numeric limits.
    for (const QStringList& args :
         {QStringList{"--bogus"}, QStringList{"--port", "70000"}, QStringList{"--port"},
          QStringList{"--session-ttl", "0"}, QStringList{"--captcha-rate", "0"},
          QStringList{"--mailbox-sender-limit", "many"}, QStringList{"--upload-quota", "-1"},
          QStringList{"--signal-sender-limit", "0"},
          QStringList{"--group-call-participants", "two"},

          QStringList{"--visitor-conversation-rate", "0"}, QStringList{"--visitor-text-rate", "x"},
          QStringList{"--visitor-conversation-texts", "-3"}, QStringList{"--visitor-page-size", ""},
          QStringList{"--visitor-upload-quota", "0"}}) {
        QProcess process;
        process.start(QStringLiteral(TAVELIN_DEVNODE_PATH), args);
        // If the node took a bad flag and kept serving, this wait would run out after ten seconds
        // and end the test.
        ASSERT_TRUE(process.waitForFinished(10000));
        EXPECT_EQ(process.exitCode(), 2) << args.join(' ').toStdString();
        EXPECT_TRUE(process.readAllStandardError().contains("usage:"));
        EXPECT_TRUE(process.readAllStandardOutput().isEmpty());
    }
}

TEST_F(DevnodeTest, StatusFaultsAnswerTheNextRequestsThenStop) {
    ASSERT_EQ(http()
                  .post("/admin/faults", {{"path_prefix", "/v1/node"},
                                          {"count", 2},
                                          {"status", 503},
                                          {"body", "<html>proxy</html>"},
                                          {"content_type", "text/html"}})
                  .status,
              200);
    // A count of 2 spends the fault on exactly these two requests; the third reaches the real
    // endpoint again. A string body is sent as it stands, without JSON quoting.
    for (int i = 0; i < 2; ++i) {
        const auto faulty = http().get("/v1/node");
        EXPECT_EQ(faulty.status, 503);
        EXPECT_EQ(faulty.body, "<html>proxy</html>");
    }
    EXPECT_EQ(http().get("/v1/node").status, 200);

    // Default body, JSON body, and a path outside the prefix left alone.
    ASSERT_EQ(http().post("/admin/faults", {{"path_prefix", "/v1/"}, {"status", 500}}).status, 200);
    ASSERT_EQ(http()
                  .post("/admin/faults", {{"path_prefix", "/v1/node"},
                                          {"status", 429},
                                          {"body", {{"error", {{"message", "太频繁"}}}}}})
                  .status,
              200);
    // Neither prefix matches this path, so it gets the ordinary 404 and uses up neither fault.
    EXPECT_EQ(http().get("/v2/other").status, 404);
    // Both faults match, and the one posted first wins although the other has the longer prefix.
    // Without a count each serves one request, so the 429 comes next.
    const auto first = http().get("/v1/node");
    EXPECT_EQ(first.status, 500);
    EXPECT_EQ(first.errorMessage(), "模拟故障");
    const auto second = http().get("/v1/node");
    EXPECT_EQ(second.status, 429);
    EXPECT_EQ(second.errorMessage(), "太频繁");
}

TEST_F(DevnodeTest, DelayFaultHoldsTheRequestBackThenServesIt) {
    // With no status given, the fault only postpones the request; the real answer still follows.
    ASSERT_EQ(http().post("/admin/faults", {{"path_prefix", "/v1/node"}, {"delay_ms", 700}}).status,
              200);
    const auto delayed = http().get("/v1/node");
    EXPECT_EQ(delayed.status, 200);
    EXPECT_GE(delayed.elapsedMs, 700);
    EXPECT_TRUE(delayed.json().is_object());
}

TEST_F(DevnodeTest, ClearedFaultsNoLongerApplyAndBadFaultsAreRefused) {
    ASSERT_EQ(http().post("/admin/faults", {{"path_prefix", "/"}, {"status", 503}}).status, 200);
    // The pending fault covers "/" yet this DELETE gets 200, so the admin path is not subject to
    // faults.
    EXPECT_EQ(http().del("/admin/faults").status, 200);
    EXPECT_EQ(http().get("/v1/node").status, 200);

    // In order: no prefix, a prefix without its leading slash, a status out of range, a status as
    // text, a zero count and a negative delay.
    for (const json& bad : {json{{"status", 503}}, json{{"path_prefix", "v1"}, {"status", 503}},
                            json{{"path_prefix", "/v1"}, {"status", 42}},
                            json{{"path_prefix", "/v1"}, {"status", "503"}},
                            json{{"path_prefix", "/v1"}, {"count", 0}, {"status", 503}},
                            json{{"path_prefix", "/v1"}, {"delay_ms", -5}}}) {
        const auto reply = http().post("/admin/faults", bad);
        EXPECT_EQ(reply.status, 400) << bad.dump();
        EXPECT_FALSE(reply.errorMessage().empty()) << bad.dump();
    }
    // A refused fault must not be queued; a stored one could answer here with its 503.
    EXPECT_EQ(http().get("/v1/node").status, 200);
}

// Derives from the plain gtest base, so the usual fixture node with its admin flag plays no part.
class DevnodeWithoutAdminTest : public ::testing::Test {};

TEST_F(DevnodeWithoutAdminTest, AdminRoutesAreAbsentWithoutTheFlag) {
    // --admin is passed by the fixture process; a node started without it must not serve
    // the admin paths, so start one by hand.
    QTemporaryDir dir;
    // Declared after the directory and so destroyed before it: the process is gone by the time its
    // database folder is removed.
    QProcess process;
    // Port 0 lets the system pick a free port, which the node reports on its first output line.
    process.start(QStringLiteral(TAVELIN_DEVNODE_PATH),
                  {"--port", "0", "--db", dir.filePath("node.sqlite3")});
    ASSERT_TRUE(process.waitForReadyRead(20000));
    const QString line = QString::fromUtf8(process.readLine()).trimmed();
    ASSERT_TRUE(line.startsWith("listening on ")) << line.toStdString();
    // "listening on " is 13 characters long, so mid(13) leaves just the port: "listening on 40123"
    // gives "40123".
    NodeHttp node(QStringLiteral("http://127.0.0.1:") + line.mid(13));
    EXPECT_EQ(node.post("/admin/faults", {{"path_prefix", "/"}, {"status", 503}}).status, 404);
    EXPECT_EQ(node.get("/v1/node").status, 200);
    process.terminate();
    EXPECT_TRUE(process.waitForFinished(10000));
    EXPECT_EQ(process.exitCode(), 0);
}

} // namespace
} // namespace tav::test
