// An account's life in one support directory: imported from a phrase or key, its local
// retention setting, and signing out.

#include "cli/cli_process.hpp"
#include "support/devnode_fixture.hpp"

#include <QDir>
#include <QFile>
#include <gtest/gtest.h>

using namespace tav::test;
using nlohmann::json;

namespace {

class CliAccountLifecycle : public DevnodeTest {};

const QByteArray kPassword = "imported secret 1";

} // namespace

// Each secret gets a directory of its own, so no case meets the account of the one before. The
// import is checked twice: by its own record, and by a second process that can know the account
// only from what the first left on disk.
TEST_F(CliAccountLifecycle, ImportGivesTheAccountOfThePhraseOrKey) {
    struct Case {
        QByteArray secret;
        std::string account;
    };
    // The second secret is the private key 1, whose public key is the curve's generator point
    // itself.
    const std::vector<Case> cases = {
        // The account key is the BIP-32 master key of the phrase's seed, with no child path:
        // not the address other wallets show for this phrase (0x9858…da94 at m/44'/60'/0'/0/0).
        {"abandon abandon abandon abandon abandon abandon abandon abandon abandon abandon "
         "abandon about",
         "0xa8e070649a1d98651d281fdd428bd3eec0d279e0"},
        {"0x0000000000000000000000000000000000000000000000000000000000000001",
         "0x7e5f4552091a69125d5dfcb7b8c2659029395bdf"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.account);
        CliDirectory dir(node().baseUrl());
        // The order on stdin matters: the secret is the first line, the new password the second.
        const CliRun imported = dir.run({"import"}, c.secret + '\n' + kPassword + '\n');
        ASSERT_EQ(imported.exitCode, 0) << imported;
        EXPECT_TRUE(sameAccount(imported.record().value("account", json()), c.account)) << imported;
        // The last 20 characters are searched for as well, to catch output that shows only the end
        // of a secret; for the phrase that is "bandon abandon about".
        for (const QByteArray& secret : {c.secret, kPassword, c.secret.right(20)}) {
            EXPECT_FALSE(imported.out.contains(secret) || imported.err.contains(secret))
                << imported;
        }
        const CliRun who = dir.run({"whoami"}, kPassword + '\n');
        ASSERT_EQ(who.exitCode, 0) << who;
        EXPECT_TRUE(sameAccount(who.record().value("account", json()), c.account)) << who;
    }
}

TEST_F(CliAccountLifecycle, AnAccountThatCannotBeMadeLeavesNoWallet) {
    struct Case {
        const char* name;
        QStringList args;
        QByteArray input;
        const char* message;
    };
    // Twelve times "abandon" are all valid words, so only the checksum is wrong; "about" as the
    // last word would make it right. "short" has 5 characters, under the minimum of 8 that the
    // message names.
    const std::vector<Case> cases = {
        {"phrase with a wrong checksum",
         {"import"},
         "abandon abandon abandon abandon abandon abandon abandon abandon abandon abandon "
         "abandon abandon\n" +
             kPassword + '\n',
         "助记词"},
        {"password too short", {"create"}, "short\n", "安全密码至少需要 8 位"},
        {"no password at all", {"create"}, {}, "未读到安全密码"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        CliDirectory dir(node().baseUrl());
        const CliRun refused = dir.run(c.args, c.input);
        // Exit code 2 stands for refused input; the cases below, where the input is good but the
        // directory's state forbids the command, expect 1.
        EXPECT_EQ(refused.exitCode, 2) << refused;
        EXPECT_NE(refused.errorMessage().find(c.message), std::string::npos) << refused;
        EXPECT_FALSE(QFile::exists(dir.path() + "/wallet/identity.v2"));
        const CliRun who = dir.run({"whoami"}, kPassword + '\n');
        EXPECT_EQ(who.exitCode, 1) << who;
    }

    // A directory that has an account keeps it: a second create is refused.
    const CliAccount existing(node().baseUrl(), kPassword);
    // Without a first account the second create would have nothing to collide with.
    ASSERT_FALSE(existing.id.empty());
    const CliRun again = existing.dir.run({"create"}, kPassword + '\n');
    EXPECT_EQ(again.exitCode, 1) << again;
    EXPECT_NE(again.errorMessage().find("本机已有账号"), std::string::npos) << again;
    const CliRun who = existing.run({"whoami"});
    // Both creates use the same password, so a replaced wallet would still open; only the account
    // id shows that the first one is still there.
    EXPECT_TRUE(sameAccount(who.record().value("account", json()), existing.id)) << who;

    // A record this version cannot read may be the only copy of an account: it stays.
    CliDirectory damaged(node().baseUrl());
    const QString record = damaged.path() + "/wallet/identity.v2";
    // QFile creates the file but not the folders above it.
    ASSERT_TRUE(QDir().mkpath(damaged.path() + "/wallet"));
    {
        // The inner block closes the file before the command starts; until then the text may still
        // sit in QFile's buffer, unseen by another process.
        QFile file(record);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write("not a wallet record");
    }
    const CliRun replaced = damaged.run({"create"}, kPassword + '\n');
    EXPECT_EQ(replaced.exitCode, 1) << replaced;
    EXPECT_NE(replaced.errorMessage().find("账号文件无法识别"), std::string::npos) << replaced;
    QFile kept(record);
    ASSERT_TRUE(kept.open(QIODevice::ReadOnly));
    EXPECT_EQ(kept.readAll(), "not a wallet record");
}

// The steps share one directory and build on each other: the 7 set here must still be stored when
// the older settings file appears, and the account imported first is the one signed out at the
// end.
TEST_F(CliAccountLifecycle, RetentionPersistsAndSignOutRemovesTheAccount) {
    CliDirectory dir(node().baseUrl());
    const CliRun imported = dir.run({"import"}, "abandon abandon abandon abandon abandon abandon "
                                                "abandon abandon abandon abandon abandon about\n" +
                                                    kPassword + '\n');
    ASSERT_EQ(imported.exitCode, 0) << imported;
    const json account = imported.record().value("account", json());

    // Retention needs no password: nothing on stdin.
    const CliRun initial = dir.run({"retention"});
    ASSERT_EQ(initial.exitCode, 0) << initial;
    // The default is 3 days. The fallback of -1 is no valid period, so a record without the field
    // fails the check.
    EXPECT_EQ(initial.record().value("retention_days", -1), 3) << initial;
    const CliRun set = dir.run({"retention", "7"});
    ASSERT_EQ(set.exitCode, 0) << set;
    EXPECT_EQ(set.record().value("retention_days", -1), 7) << set;
    // A new process, so the 7 can only come from disk.
    const CliRun shown = dir.run({"retention"});
    ASSERT_EQ(shown.exitCode, 0) << shown;
    EXPECT_EQ(shown.record().value("retention_days", -1), 7) << shown;
    EXPECT_EQ(shown.record().value("label", ""), set.record().value("label", "")) << shown;

    // A period an earlier build kept in "settings/cli.json" is taken once, when the settings
    // store has none; from then on the store's own file wins.
    {
        QFile earlier(dir.path() + "/settings/cli.json");
        ASSERT_TRUE(earlier.open(QIODevice::WriteOnly));
        // The older file holds the period as a string, "30", while the record must give the number
        // 30.
        earlier.write(R"({"vorn_message_retention_days":"30"})");
    }
    // Both files exist now, and the stored 7 wins over 30. With retention.json removed, the next
    // run answers 30 and writes the file again, which the last check confirms.
    EXPECT_EQ(dir.run({"retention"}).record().value("retention_days", -1), 7);
    ASSERT_TRUE(QFile::remove(dir.path() + "/settings/retention.json"));
    EXPECT_EQ(dir.run({"retention"}).record().value("retention_days", -1), 30);
    EXPECT_TRUE(QFile::exists(dir.path() + "/settings/retention.json"));

    const CliRun signedOut = dir.run({"sign-out"}, kPassword + '\n');
    ASSERT_EQ(signedOut.exitCode, 0) << signedOut;
    EXPECT_EQ(signedOut.record().value("signed_out", false), true) << signedOut;
    // get<std::string>() throws on a JSON value of another type, so anything but a string is
    // compared as an empty one.
    EXPECT_TRUE(sameAccount(signedOut.record().value("account", json()),
                            account.is_string() ? account.get<std::string>() : ""))
        << signedOut;

    // The password is the one that opened the account, so the refusal comes from the missing
    // wallet. Stdout must stay empty, so that a caller reading records there finds none.
    const CliRun who = dir.run({"whoami"}, kPassword + '\n');
    EXPECT_EQ(who.exitCode, 1) << who;
    EXPECT_NE(who.errorMessage().find("还没有账号"), std::string::npos) << who;
    EXPECT_TRUE(who.out.isEmpty()) << who;
}
