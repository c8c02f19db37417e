// What tavelin-cli does with bad input: a clear message, the documented exit code, and no
// change to the support directory or to what the peer receives.

#include "cli/cli_process.hpp"
#include "support/devnode_fixture.hpp"

#include <QDirIterator>
#include <QFile>
#include <gtest/gtest.h>

using namespace tav::test;
using nlohmann::json;

namespace {

constexpr int kFailed = 1;
constexpr int kUsage = 2;

class CliInput : public DevnodeTest {};

} // namespace

TEST_F(CliInput, BadInputIsRefusedWithAMessageAndChangesNothing) {
    const CliAccount alice(node().baseUrl(), "alice secret one");
    const CliAccount bob(node().baseUrl(), "bob secret two");
    // Carol is registered on the node but not one of Alice's contacts.
    const CliAccount carol(node().baseUrl(), "carol secret three");
    ASSERT_FALSE(alice.id.empty() || bob.id.empty() || carol.id.empty());
    befriend(alice, bob);
    const QByteArray password = alice.password + '\n';
    const QByteArray wrongPassword = "not alice's password\n";

    struct Case {
        const char* name;
        QStringList args;
        QByteArray input;
        int exitCode;
        const char* message;
        // Refused before the wallet is opened: the directory stays byte for byte the same.
        bool untouched;
    };
    const std::vector<Case> cases = {
        {"unknown command", {"frobnicate"}, password, kUsage, "未知命令：frobnicate", true},
        {"password option", {"--password", "x", "whoami"}, {}, kUsage, "未知选项", true},
        {"malformed account", {"send", "0x12zz", "hi"}, password, kUsage, "账号格式无效", true},
        {"missing text", {"send", bob.arg()}, password, kUsage, "用法：tavelin-cli send", true},
        {"blank text", {"send", bob.arg(), "   "}, password, kUsage, "消息内容不能为空", true},
        {"no such file", {"send-file", bob.arg(), "/no/a"}, password, kUsage, "文件不存在", true},
        {"retention outside the choices", {"retention", "5"}, {}, kUsage, "保留期限只能是", true},
        {"wrong password", {"contacts"}, wrongPassword, kFailed, "安全密码验证失败", true},
        {"not a contact", {"send", carol.arg(), "hi"}, password, kFailed, "不是你的好友", false},
        {"unknown request", {"accept", "nope"}, password, kFailed, "未知好友申请", false},
        // Words of 100 KiB each: one argument cannot be longer than 128 KiB.
        {"text over the size limit",
         {"send", bob.arg(), QString(100 * 1024, 'x'), QString(100 * 1024, 'y'),
          QString(100 * 1024, 'z')},
         password,
         kUsage,
         "消息内容过大",
         true},
    };

    const CliRun carolBefore = carol.run({"history", alice.arg()});
    const CliRun aliceBefore = alice.run({"history", carol.arg()});
    ASSERT_FALSE(alice.dir.snapshot().empty());
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const auto before = alice.dir.snapshot();
        const CliRun run = alice.dir.run(c.args, c.input);
        EXPECT_EQ(run.exitCode, c.exitCode) << run;
        EXPECT_NE(run.errorMessage().find(c.message), std::string::npos) << run;
        EXPECT_TRUE(run.out.isEmpty()) << run;
        for (const QByteArray& secret : {alice.password, wrongPassword.trimmed()}) {
            EXPECT_FALSE(run.out.contains(secret) || run.err.contains(secret)) << run;
        }
        if (c.untouched) {
            EXPECT_EQ(alice.dir.snapshot(), before);
        }
    }

    // A contact list the node fails to give is said as such, not as a stranger.
    ASSERT_EQ(http()
                  .post("/admin/faults",
                        {{"path_prefix", "/v1/contacts"}, {"count", 20}, {"status", 500}})
                  .status,
              200);
    const CliRun unlisted = alice.run({"send", bob.arg(), "hi"});
    EXPECT_EQ(unlisted.exitCode, kFailed) << unlisted;
    EXPECT_NE(unlisted.errorMessage().find("无法读取好友列表"), std::string::npos) << unlisted;
    ASSERT_EQ(http().del("/admin/faults").status, 200);

    // The message to a non-contact went nowhere: Carol has nothing from Alice, and Alice's
    // view of Carol is what it was.
    const CliRun carolAfter = carol.run({"history", alice.arg()});
    EXPECT_EQ(carolAfter.exitCode, carolBefore.exitCode) << carolAfter;
    EXPECT_TRUE(carolAfter.records().empty()) << carolAfter;
    const CliRun aliceAfter = alice.run({"history", carol.arg()});
    EXPECT_EQ(aliceAfter.exitCode, aliceBefore.exitCode) << aliceAfter;
    EXPECT_EQ(aliceAfter.out, aliceBefore.out) << aliceAfter;
}

TEST_F(CliInput, TheNewPasswordIsNeverPrinted) {
    // Plain output this time: what a person at a terminal or a log would see.
    const QByteArray password = "a password nobody sees";
    CliDirectory dir(node().baseUrl());
    const CliRun created = dir.runPlain({"create"}, password + '\n');
    ASSERT_EQ(created.exitCode, 0) << created;
    EXPECT_FALSE(created.out.isEmpty()) << created;
    EXPECT_FALSE(created.out.contains(password) || created.err.contains(password)) << created;

    const CliRun who = dir.runPlain({"whoami"}, password + '\n');
    ASSERT_EQ(who.exitCode, 0) << who;
    EXPECT_FALSE(who.out.contains(password) || who.err.contains(password)) << who;
}

TEST_F(CliInput, AHistoryThatIsNotAllStoredSaysSoAndFails) {
    const CliAccount alice(node().baseUrl(), "alice secret one");
    const CliAccount bob(node().baseUrl(), "bob secret two");
    befriend(alice, bob);
    ASSERT_EQ(bob.run({"send", alice.arg(), "你好"}).exitCode, 0);
    const CliRun stored = alice.run({"history", bob.arg()});
    ASSERT_EQ(stored.exitCode, 0) << stored;
    ASSERT_EQ(stored.records().size(), 1u) << stored;

    // The record of the conversation is damaged on disk.
    QDirIterator it(alice.dir.path(), {"direct_*"}, QDir::Files, QDirIterator::Subdirectories);
    ASSERT_TRUE(it.hasNext());
    const QString record = it.next();
    QFile damaged(record);
    ASSERT_TRUE(damaged.open(QIODevice::WriteOnly | QIODevice::Truncate));
    damaged.write("{not json");
    damaged.close();
    const CliRun run = alice.run({"history", bob.arg()});
    EXPECT_EQ(run.exitCode, kFailed) << run;
    EXPECT_NE(run.errorMessage().find("聊天记录文件已损坏"), std::string::npos) << run;
    EXPECT_NE(run.errorMessage().find(record.toStdString()), std::string::npos) << run;
}
