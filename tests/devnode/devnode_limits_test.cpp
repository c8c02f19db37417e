// What the node holds for a client before and beyond its session: bodies, JSON nesting,
// captchas, uploads, and the files it keeps. And how fast one kept-alive connection answers.

#include "support/devnode_accounts.hpp"
#include "support/devnode_fixture.hpp"
#include "support/raw_http_connection.hpp"

#include <QDir>
#include <QFileInfo>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <chrono>
#include <sys/stat.h>
#include <vector>

namespace tav::test {
namespace {

using nlohmann::json;
using namespace std::chrono_literals;

// Copies only the body into an HttpReply, so replies read from a bare socket get their error
// message from the same parser as replies from http(). The other fields of that HttpReply keep
// their defaults and must not be read.
std::string errorMessageOf(const RawHttpResponse& response) {
    HttpReply reply;
    reply.body = response.body;
    return reply.errorMessage();
}

TEST_F(DevnodeTest, BodiesARouteWouldNotTakeAreRefusedBeforeTheyAreSent) {
    // Only the head is sent: the node must answer without waiting for the body, and then end
    // the connection, since the body it did not read would follow.
    struct Case {
        const char* what;
        QByteArray head;
        int status;
        const char* message;
    };
    // Builds a head that announces a length and ends with the blank line, but sends no body byte.
    // A node that waited for the body would never answer these requests.
    const auto post = [](const char* path, qint64 length) {
        return QByteArray("POST ") + path + " HTTP/1.1\r\nHost: node\r\nContent-Type: " +
               "application/json\r\nContent-Length: " + QByteArray::number(length) + "\r\n\r\n";
    };
    // Each length lies above the bound of its route, the tightest by one byte: 16 * 1024 + 1 is
    // 16385. None of the heads carries a session, so the size is judged before the session, and
    // the unknown path gets 413 rather than 404. Without a usable length the answer is 411.
    for (const auto& [what, head, status, message] : std::vector<Case>{
             {"8 MiB of '[' to the registration", post("/v1/wallet/register", 8 << 20), 413,
              "请求内容过大"},
             {"a registration over 16 KiB", post("/v1/wallet/register", 16 * 1024 + 1), 413,
              "请求内容过大"},
             {"a JSON route over 64 KiB", post("/v1/friend-requests", 64 * 1024 + 1), 413,
              "请求内容过大"},
             {"a mailbox item over 512 KiB", post("/v1/messages", 512 * 1024 + 1), 413,
              "请求内容过大"},
             {"an upload over 50 MiB and its form", post("/v1/uploads", 51LL << 20), 413,
              "请求内容过大"},
             {"an unknown path", post("/v1/no-such-route", 1 << 20), 413, "请求内容过大"},
             {"a chunked body",
              "POST /v1/messages HTTP/1.1\r\nHost: node\r\nTransfer-Encoding: chunked\r\n\r\n", 411,
              "请求须注明内容长度"},
             {"a body without a length", "POST /v1/messages HTTP/1.1\r\nHost: node\r\n\r\n", 411,
              "请求须注明内容长度"},
         }) {
        // Every case needs a connection of its own, since the node closes it after refusing.
        RawHttpConnection connection(node().port());
        ASSERT_TRUE(connection.send(head)) << what;
        const auto response = connection.readResponse();
        ASSERT_TRUE(response.has_value()) << what;
        EXPECT_EQ(response->status, status) << what;
        EXPECT_EQ(errorMessageOf(*response), message) << what;
        EXPECT_TRUE(connection.closedByPeer()) << what;
    }
    EXPECT_EQ(http().get("/v1/node").status, 200);
}

TEST_F(DevnodeTest, DeeplyNestedJsonIsRefusedAndTheNodeStaysUp) {
    // nested(2) gives [[1]], so the depth counts the arrays alone and not an object around them.
    const auto nested = [](int depth) {
        return std::string(static_cast<size_t>(depth), '[') + "1" +
               std::string(static_cast<size_t>(depth), ']');
    };
    struct Case {
        const char* what;
        const char* path;
        std::string body;
    };
    // All three bodies must stay under the size bounds, or 413 would hide the check on depth. The
    // first has 16383 bytes, one less than 16 KiB, and the second a little over 60000. In the
    // third the outer object counts as a level too: 1 + 32 makes 33, one more than the 32 accepted
    // below.
    for (const auto& [what, path, body] : std::vector<Case>{
             {"unclosed brackets up to the registration's bound", "/v1/wallet/register",
              std::string(16 * 1024 - 1, '[')},
             {"a nested value inside an object", "/admin/faults",
              R"({"path_prefix":"/x","status":503,"body":)" + nested(30000) + "}"},
             {"one level more than taken", "/admin/faults",
              R"({"path_prefix":"/x","status":503,"body":)" + nested(32) + "}"},
         }) {
        // Sent as raw bytes, because the unclosed brackets are not JSON and could not be built as
        // a json value.
        const auto reply = http().raw("POST", path, QByteArray::fromStdString(body));
        EXPECT_EQ(reply.status, 400) << what;
        EXPECT_EQ(reply.errorMessage(), "请求格式不正确") << what;
    }
    // Brackets inside strings are text, and ordinary nesting is taken.
    const auto fine =
        http().post("/admin/faults",
                    json::parse(R"({"path_prefix":"/x","status":503,"body":)" + nested(31) + "}"));
    EXPECT_EQ(fine.status, 200) << fine.body.toStdString();
    // 40000 opening brackets inside a string would fail a depth check that counted brackets
    // without following the quotes.
    EXPECT_EQ(http()
                  .post("/admin/faults",
                        {{"path_prefix", "/x"}, {"status", 503}, {"body", std::string(40000, '[')}})
                  .status,
              200);
    // The two accepted faults are for /x, so they do not touch this request.
    EXPECT_EQ(http().get("/v1/node").status, 200);
}

TEST_F(DevnodeTest, RequestsOnOneKeptAliveConnectionAnswerWithoutStalling) {
    // A guard against answers held back by Nagle's algorithm until the client's delayed
    // acknowledgement (about 40 ms a request on loopback), not a speed goal.
    const auto account = registerAccount(http());
    RawHttpConnection connection(node().port());
    // The two requests alternate, one without a session and one with it, so each is timed ten
    // times on the same connection.
    const QByteArray requests[] = {
        "GET /v1/node HTTP/1.1\r\nHost: node\r\n\r\n",
        "GET /v1/mailbox HTTP/1.1\r\nHost: node\r\nAuthorization: Bearer " + account.sessionToken +
            "\r\n\r\n",
    };
    std::vector<double> milliseconds;
    for (int i = 0; i < 20; ++i) {
        const auto started = std::chrono::steady_clock::now();
        ASSERT_TRUE(connection.send(requests[i % 2]));
        // The response has to be read to its end before the next send, or the following
        // measurement would begin with leftover bytes.
        const auto response = connection.readResponse();
        ASSERT_TRUE(response.has_value()) << "request " << i;
        ASSERT_EQ(response->status, 200) << response->body.toStdString();
        milliseconds.push_back(
            std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - started)
                .count());
    }
    // Puts the eleventh smallest of the 20 times at index 10, so a few slow outliers do no harm.
    // One stalling route is still caught: with ten fast answers and ten of about 40 ms, index 10
    // holds the fastest of the slow ones, which is over 20 ms.
    std::nth_element(milliseconds.begin(), milliseconds.begin() + 10, milliseconds.end());
    EXPECT_LT(milliseconds[10], 20.0);
}

class DevnodeCaptchaRateTest : public DevnodeTest {
protected:
    // With a rate of 3 the loop uses up the whole allowance and the next request is refused.
    QStringList nodeArgs() const override { return {"--captcha-rate", "3"}; }
};

TEST_F(DevnodeCaptchaRateTest, OneAddressGetsItsRateOfCaptchasThenWaits) {
    // Kept because the registration after the refusal needs the token and target of the first one.
    std::vector<Captcha> captchas;
    for (int i = 0; i < 3; ++i) {
        captchas.push_back(fetchCaptcha(http()));
    }
    const auto refused = http().get("/v1/registration/captcha");
    EXPECT_EQ(refused.status, 429);
    EXPECT_EQ(refused.errorMessage(), "验证请求过于频繁，请稍后再试");

    // Captchas already handed out still register.
    const TestAccount account = TestAccount::create();
    ProofParts parts = ProofParts::forAccount(account);
    const auto registered =
        http().post("/v1/wallet/register",
                    registrationBody(parts, account, captchas[0].token, captchas[0].target));
    EXPECT_EQ(registered.status, 201) << registered.body.toStdString();
}

class DevnodeUploadQuotaTest : public DevnodeTest {
protected:
    // The flag counts in MiB: the uploads below fill it at exactly 1024 KiB.
    QStringList nodeArgs() const override { return {"--upload-quota", "1"}; }
};

TEST_F(DevnodeUploadQuotaTest, AnAccountKeepsUploadsUpToItsQuota) {
    const auto alice = registerAccount(http());
    const auto bob = registerAccount(http());
    const auto upload = [&](const RegisteredAccount& who, qsizetype size) {
        return http().upload("/v1/uploads", QByteArray(size, 'u'), "clip.bin", true,
                             who.sessionToken);
    };
    // Leaves 1024 - 700 = 324 KiB. The next upload of 400 KiB would come to 1100 KiB and is
    // refused whole, without using up what is left.
    EXPECT_EQ(upload(alice, 700 * 1024).status, 201);
    const auto over = upload(alice, 400 * 1024);
    EXPECT_EQ(over.status, 413);
    EXPECT_EQ(over.errorMessage(), "上传空间已用完");
    // What is left still fits, and every account has its own quota.
    EXPECT_EQ(upload(alice, 324 * 1024).status, 201);
    // 700 + 324 KiB fill the quota exactly, so even a single byte is too much now.
    EXPECT_EQ(upload(alice, 1).status, 413);
    EXPECT_EQ(upload(bob, 1000 * 1024).status, 201);

    // A refused upload, with a session or without, leaves nothing behind.
    EXPECT_EQ(http().upload("/v1/uploads", QByteArray(900 * 1024, 'x'), "a.bin", true).status, 401);
    const QDir uploads(QFileInfo(node().databasePath()).dir().filePath("uploads"));
    // The three files are the accepted ones of 700, 324 and 1000 KiB. A partial file left by a
    // refused upload would raise the count.
    EXPECT_EQ(uploads.entryList(QDir::Files).size(), 3);
}

TEST(DevnodeFiles, DatabaseAndUploadsAreClosedToOtherUsers) {
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    // Neither folder exists yet, so the node has to create both levels, and the mode of each is
    // checked below.
    const QString folder = dir.filePath("private/node");
    const QString database = folder + "/node.sqlite3";
    // The usual mask of a login shell, which would leave files readable by everyone.
    const mode_t previousMask = ::umask(022);
    // The child process inherits the mask in force when it is started. The mask belongs to the
    // whole test process, so it is put back at once. Under 022 a file created with 0666 ends up as
    // 0644, so the 0600 expected below has to come from the node itself.
    auto node = std::make_unique<DevnodeProcess>(QStringList{"--db", database});
    ::umask(previousMask);
    const NodeHttp http(node->baseUrl());
    const auto account = registerAccount(http);
    ASSERT_EQ(http.upload("/v1/uploads", "bytes", "a.bin", true, account.sessionToken).status, 201);

    // A failed stat gives -1u, which equals none of the expected modes, so a missing file fails
    // the check as well.
    const auto modeOf = [](const QString& path) {
        struct stat info {};
        return ::stat(path.toLocal8Bit().constData(), &info) == 0 ? (info.st_mode & 0777) : -1u;
    };
    EXPECT_EQ(modeOf(dir.filePath("private")), 0700u);
    EXPECT_EQ(modeOf(folder), 0700u);
    // SQLite keeps its write-ahead log and shared memory in these two files next to the database.
    // The log holds recently written pages, so it needs the same mode. They are looked at while
    // the node still runs, because SQLite normally removes them when the last connection closes.
    for (const char* suffix : {"", "-wal", "-shm"}) {
        EXPECT_EQ(modeOf(database + suffix), 0600u) << "node.sqlite3" << suffix;
    }
    const QDir uploads(folder + "/uploads");
    EXPECT_EQ(modeOf(uploads.path()), 0700u);
    const QStringList stored = uploads.entryList(QDir::Files);
    // Fatal, because stored[0] is read next.
    ASSERT_EQ(stored.size(), 1);
    EXPECT_EQ(modeOf(uploads.filePath(stored[0])), 0600u);
}

} // namespace
} // namespace tav::test
