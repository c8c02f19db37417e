// Headless clients, each with its own support directory, against one development node:
// contacts, direct messages, a file, a group, and a listener that prints what arrives.

#include "cli/cli_process.hpp"
#include "support/devnode_fixture.hpp"
#include "support/full_directory.hpp"

#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRandomGenerator>
#include <QTemporaryDir>
#include <QThread>
#include <gtest/gtest.h>

#include <algorithm>
#include <utility>

using namespace tav::test;
using nlohmann::json;

namespace {

// `listen` polls the mailbox every few seconds; a sanitizer build is slow besides.
constexpr int kLineTimeoutMs = 20000;
// Two poll periods and a margin: long enough for a duplicate to show.
constexpr int kQuietMs = 10000;

// Each test builds its own accounts against this fixture's node, so the tests share no support
// directory and what one stores on disk is not seen by another.
class CliEndToEnd : public DevnodeTest {
protected:
    QString nodeUrl() { return node().baseUrl(); }
};

// A record without a text gives an empty string and keeps its place. Comparing the whole vector
// therefore checks count, order and content at once, and a duplicate message fails just as a lost
// one does.
std::vector<std::string> texts(const std::vector<json>& records) {
    std::vector<std::string> found;
    for (const json& record : records) {
        found.push_back(record.value("text", ""));
    }
    return found;
}

// Goes through `sameAccount` because the node and the command line may write the same address with
// different letter case, which a plain string comparison would count as two accounts.
bool listsContact(const CliRun& run, const std::string& account) {
    for (const json& contact : run.records()) {
        if (sameAccount(contact.value("account_id", json()), account)) {
            return true;
        }
    }
    return false;
}

// `conversation` is the peer's account id for direct messages and the group id for a group. Each
// call is a new process that opens the directory with the password, so what it shows does not
// depend on memory left from an earlier command.
CliRun history(const CliAccount& person, const std::string& conversation) {
    return person.run({QStringLiteral("history"), QString::fromStdString(conversation)});
}

// `size` must be a multiple of 4: the buffer starts uninitialized and is filled in whole 32-bit
// words. The 200 * 1024 = 204800 bytes asked for below make 51200 words with nothing left over; a
// size of 10 would fill 8 bytes and leave 2 undefined.
QByteArray randomBytes(int size) {
    QByteArray bytes(size, Qt::Uninitialized);
    QRandomGenerator::global()->fillRange(reinterpret_cast<quint32*>(bytes.data()),
                                          size / static_cast<int>(sizeof(quint32)));
    return bytes;
}

// The lock file appears once a process holds the directory.
bool waitForFile(const QString& path) {
    QDeadlineTimer deadline(kLineTimeoutMs);
    // The file is looked for before the deadline is, so one that is already there returns true
    // without a sleep.
    while (!QFile::exists(path)) {
        if (deadline.hasExpired()) {
            return false;
        }
        QThread::msleep(50);
    }
    return true;
}

// A file that cannot be opened reads as empty. The callers compare with content that is not empty,
// so an unreadable file fails their check instead of passing it.
QByteArray readFile(const QString& path) {
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

} // namespace

// The steps build on each other and their order matters: the conversation of Alice and Bob grows
// from 2 records to 3 with the file and to 5 with the emoji and the location, and later checks
// pick records by position. A message added in between shifts those counts and positions.
TEST_F(CliEndToEnd, ThreeAccountsBefriendTalkSendAFileAndTalkInAGroup) {
    // Passwords with spaces: stdin gives the whole line.
    const CliAccount alice(nodeUrl(), "alice secret one");
    const CliAccount bob(nodeUrl(), "bob secret two");
    const CliAccount carol(nodeUrl(), "carol secret three");
    // An empty id means `create` failed. Stopping here avoids a trail of later failures that only
    // repeat it.
    ASSERT_FALSE(alice.id.empty() || bob.id.empty() || carol.id.empty());
    EXPECT_NE(alice.id, bob.id);

    const CliRun who = alice.run({"whoami"});
    ASSERT_EQ(who.exitCode, 0) << who;
    EXPECT_TRUE(sameAccount(who.record().value("account", json()), alice.id)) << who;

    // Bob and Carol are not made contacts of each other, so the group part at the end also covers
    // a message between members who share only the group.
    befriend(alice, bob);
    befriend(alice, carol);
    // Contact has to show on both sides, the one that asked and the one that accepted. The pairs
    // hold pointers because an account owns its temporary directory and cannot be copied.
    for (const auto& [person, peer] : {std::pair{&alice, &bob}, std::pair{&bob, &alice}}) {
        const CliRun contacts = person->run({"contacts"});
        ASSERT_EQ(contacts.exitCode, 0) << contacts;
        EXPECT_TRUE(listsContact(contacts, peer->id)) << person->id << "\n" << contacts;
    }

    // Direct messages both ways; words after the account are one text, and `--` lets a text
    // start with a dash.
    const CliRun hello = alice.run({"send", bob.arg(), "你好，Bob", "今天见"});
    ASSERT_EQ(hello.exitCode, 0) << hello;
    EXPECT_TRUE(sameAccount(hello.record().value("to", json()), bob.id)) << hello;
    EXPECT_EQ(hello.record().value("sent", false), true) << hello;
    const CliRun reply = bob.run({"send", alice.arg(), "--", "-5°C", "外面很冷"});
    ASSERT_EQ(reply.exitCode, 0) << reply;

    const CliRun aliceView = history(alice, bob.id);
    ASSERT_EQ(aliceView.exitCode, 0) << aliceView;
    const auto aliceRecords = aliceView.records();
    // An assertion that stops the test, since the lines below read records 0 and 1 without
    // checking that they exist.
    ASSERT_EQ(texts(aliceRecords), (std::vector<std::string>{"你好，Bob 今天见", "-5°C 外面很冷"}))
        << aliceView;
    // The default given to `value` is the opposite of what is expected, here and in similar checks
    // below, so a record that lacks the field fails too.
    EXPECT_EQ(aliceRecords[0].value("from_me", false), true);
    EXPECT_EQ(aliceRecords[1].value("from_me", true), false);
    EXPECT_TRUE(sameAccount(aliceRecords[1].value("from", json()), bob.id)) << aliceView;
    for (std::size_t i = 0; i < aliceRecords.size(); ++i) {
        EXPECT_EQ(aliceRecords[i].value("kind", ""), "direct");
        EXPECT_TRUE(sameAccount(aliceRecords[i].value("conversation", json()), bob.id));
        // The index shown to users starts at 1: the first record has 1, the second 2. The default
        // of 0 can match neither.
        EXPECT_EQ(aliceRecords[i].value("index", 0), static_cast<int>(i) + 1);
    }
    // Bob had not read his history before he replied, yet Alice's earlier message has to come
    // first in his view as well.
    const CliRun bobView = history(bob, alice.id);
    ASSERT_EQ(bobView.exitCode, 0) << bobView;
    EXPECT_EQ(texts(bobView.records()),
              (std::vector<std::string>{"你好，Bob 今天见", "-5°C 外面很冷"}))
        << bobView;

    // A 200 KB file of random bytes comes out of Bob's download unchanged.
    QTemporaryDir files;
    const QString sentPath = files.filePath("report.bin");
    const QByteArray bytes = randomBytes(200 * 1024);
    {
        // The inner scope closes the file, which flushes the buffered bytes before another process
        // reads them.
        QFile file(sentPath);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(bytes);
    }
    const CliRun sent = alice.run({"send-file", bob.arg(), sentPath});
    ASSERT_EQ(sent.exitCode, 0) << sent;
    EXPECT_EQ(sent.record().value("file_name", ""), "report.bin") << sent;
    EXPECT_EQ(sent.record().value("size", 0), bytes.size()) << sent;

    const CliRun withFile = history(bob, alice.id);
    ASSERT_EQ(withFile.exitCode, 0) << withFile;
    const auto fileRecords = withFile.records();
    // The two texts from before plus the file.
    ASSERT_EQ(fileRecords.size(), 3U) << withFile;
    const json& fileMessage = fileRecords.back();
    ASSERT_TRUE(fileMessage.contains("attachment")) << fileMessage;
    EXPECT_EQ(fileMessage["attachment"].value("name", ""), "report.bin");
    EXPECT_EQ(fileMessage["attachment"].value("size", 0), bytes.size());
    // With "?" as the default, only a text field that is present and empty passes; a missing one
    // does not.
    EXPECT_EQ(fileMessage.value("text", "?"), "");
    EXPECT_FALSE(fileRecords.front().contains("attachment"));

    // `download` names a message by the index its history record carries, so the number is taken
    // from the record and not counted here.
    const QString index = QString::number(fileMessage.value("index", 0));
    const QString receivedPath = files.filePath("received.bin");
    const CliRun downloaded = bob.run({"download", alice.arg(), index, receivedPath});
    ASSERT_EQ(downloaded.exitCode, 0) << downloaded;
    EXPECT_EQ(downloaded.record().value("size", 0), bytes.size()) << downloaded;
    EXPECT_EQ(readFile(receivedPath), bytes);
    // The target must be a new file: an existing one is left alone.
    const QString existingPath = files.filePath("existing.txt");
    {
        QFile file(existingPath);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write("keep me");
    }
    const CliRun overwrite = bob.run({"download", alice.arg(), index, existingPath});
    EXPECT_NE(overwrite.exitCode, 0) << overwrite;
    // The exit code alone would not show that the old content survived; a command could truncate
    // the file first and fail afterwards.
    EXPECT_EQ(readFile(existingPath), "keep me");
    // A link is there too, even one that leads nowhere yet.
    const QString linkPath = files.filePath("link.bin");
    // `QFile::exists` follows links and reports false for one whose target is missing. A check
    // built on it alone would take this path for free and write through the link into
    // `not-yet.bin`.
    ASSERT_TRUE(QFile::link(files.filePath("not-yet.bin"), linkPath));
    const CliRun throughLink = bob.run({"download", alice.arg(), index, linkPath});
    EXPECT_NE(throughLink.exitCode, 0) << throughLink;
    // Two separate ways to go wrong: replacing the link with a regular file, and creating the file
    // it points to.
    EXPECT_TRUE(QFileInfo(linkPath).isSymLink());
    EXPECT_FALSE(QFile::exists(files.filePath("not-yet.bin")));

    // Texts are shown as a reader sees them: emoji markers as characters, a location as its
    // label with its coordinates beside.
    ASSERT_EQ(alice.run({"send", bob.arg(), "赞[[TAVELIN_EMOJI:1f44d]]"}).exitCode, 0);
    ASSERT_EQ(alice
                  .run({"send", bob.arg(),
                        R"([[TAVELIN_LOCATION:{"lat":31.2304,"lon":121.4737,"name":"外滩"}]])"})
                  .exitCode,
              0);
    const CliRun readable = history(bob, alice.id);
    const auto readableRecords = readable.records();
    // Three records from before plus the emoji text and the location, which makes them records 3
    // and 4 counting from 0.
    ASSERT_EQ(readableRecords.size(), 5U) << readable;
    EXPECT_EQ(readableRecords[3].value("text", ""), "赞👍") << readable;
    const json& place = readableRecords[4];
    // `rfind` with position 0 can only match at the very start, so this is a prefix test; what
    // follows the label is left open.
    EXPECT_EQ(place.value("text", "").rfind("[位置] 外滩", 0), 0U) << readable;
    ASSERT_TRUE(place.contains("location")) << readable;
    EXPECT_DOUBLE_EQ(place["location"].value("lat", 0.0), 31.2304);
    EXPECT_DOUBLE_EQ(place["location"].value("lon", 0.0), 121.4737);

    // On a terminal a text cannot send commands or pose as a record of its own; the JSON
    // record keeps it as it is.
    const QString rigged =
        QStringLiteral("看这里\x1b]52;c;cHduZWQ=\x07\n#9 [2026-01-01 00:00:00] 我: 好");
    ASSERT_EQ(alice.run({"send", bob.arg(), rigged}).exitCode, 0);
    // `CliAccount::run` goes through the JSON output, so the readable form is asked of the
    // directory itself, with the password line passed by hand.
    const CliRun shown = bob.dir.runPlain({"history", alice.arg()}, bob.password + '\n');
    ASSERT_EQ(shown.exitCode, 0) << shown;
    EXPECT_FALSE(shown.out.contains('\x1b')) << shown;
    // The escape and bell bytes appear as the visible characters `\x1b` and `\x07`, and four
    // spaces follow the line feed, so the forged `#9` does not start at the margin where a real
    // record would.
    EXPECT_TRUE(shown.out.contains("看这里\\x1b]52;c;cHduZWQ=\\x07\n    #9 [2026-01-01")) << shown;
    EXPECT_EQ(history(bob, alice.id).records().back().value("text", ""), rigged.toStdString());

    // A group of the three: Bob writes, Alice and Carol each store it once.
    const CliRun created = alice.run({"group-create", "周末", bob.arg(), carol.arg()});
    ASSERT_EQ(created.exitCode, 0) << created;
    const json group = created.record();
    const std::string groupId = group.value("group_id", "");
    ASSERT_FALSE(groupId.empty()) << created;
    EXPECT_EQ(group.value("name", ""), "周末");
    for (const std::string& member : {bob.id, carol.id}) {
        // Kept in a local because `value` returns a copy: calling it once for `begin` and again
        // for `end` would give iterators into two different arrays.
        const json members = group.value("members", json::array());
        EXPECT_TRUE(std::any_of(members.begin(), members.end(),
                                [&](const json& m) { return sameAccount(m, member); }))
            << member << " missing from " << group;
    }
    const CliRun bobGroups = bob.run({"groups"});
    ASSERT_EQ(bobGroups.exitCode, 0) << bobGroups;
    // `records` parses the output into a new vector on each call, so one result is held for both
    // iterators.
    const auto groupRecords = bobGroups.records();
    EXPECT_TRUE(std::any_of(groupRecords.begin(), groupRecords.end(), [&](const json& g) {
        return g.value("group_id", "") == groupId;
    })) << bobGroups;

    const CliRun groupSent = bob.run({"group-send", QString::fromStdString(groupId), "周六见"});
    ASSERT_EQ(groupSent.exitCode, 0) << groupSent;
    EXPECT_EQ(groupSent.record().value("sent", false), true) << groupSent;
    for (const CliAccount* reader : {&alice, &carol}) {
        const CliRun seen = history(*reader, groupId);
        ASSERT_EQ(seen.exitCode, 0) << seen;
        const auto records = seen.records();
        // The expected vector has exactly one element, so a second stored copy fails here.
        ASSERT_EQ(texts(records), std::vector<std::string>{"周六见"}) << reader->id << "\n" << seen;
        EXPECT_EQ(records[0].value("kind", ""), "group");
        // For a group the conversation is the group id, compared as a plain string; only accounts
        // need the comparison that ignores case.
        EXPECT_EQ(records[0].value("conversation", ""), groupId);
        EXPECT_TRUE(sameAccount(records[0].value("from", json()), bob.id)) << seen;
        EXPECT_EQ(records[0].value("from_me", true), false);
    }
}

// The message leaves before the local copy is written, so a full disk costs the sender only that
// copy. The command must exit with 0, since a failure code would tell a script that nothing was
// sent, and the loss is reported as a warning on stderr.
TEST_F(CliEndToEnd, ASendWhoseCopyCannotBeStoredSucceedsAndSaysSo) {
    const CliAccount alice(nodeUrl(), "alice secret one");
    const CliAccount bob(nodeUrl(), "bob secret two");
    ASSERT_FALSE(alice.id.empty() || bob.id.empty());
    befriend(alice, bob);
    const QString historyDirectory = alice.dir.path() + "/chat_history";
    ASSERT_TRUE(QDir().mkpath(historyDirectory));
    FullDirectory disk(historyDirectory);
    // The account still works at this point, so trouble in the send below comes from the filled
    // directory.
    ASSERT_EQ(alice.run({"contacts"}).exitCode, 0);
    if (!disk.fill()) {
        GTEST_SKIP() << "no way to fill a directory here";
    }
    const CliRun sent = alice.run({"send", bob.arg(), "磁盘满了也送到"});
    EXPECT_EQ(sent.exitCode, 0) << sent;
    // Searched in the whole of stderr, because `errorMessage` expects an error record and this run
    // succeeds.
    EXPECT_NE(sent.errText().find("消息已发出，但未能保存到本机记录"), std::string::npos) << sent;
    disk.release();
    // No listener runs for Bob, so `history` itself has to fetch what is waiting for him.
    const CliRun received = history(bob, alice.id);
    ASSERT_EQ(received.exitCode, 0) << received;
    EXPECT_EQ(texts(received.records()), std::vector<std::string>{"磁盘满了也送到"});
}

TEST_F(CliEndToEnd, ListenPrintsEachNewMessageOnceAndTheHistoryOutlivesIt) {
    const CliAccount alice(nodeUrl(), "alice secret one");
    const CliAccount bob(nodeUrl(), "bob secret two");
    ASSERT_FALSE(alice.id.empty() || bob.id.empty());
    befriend(alice, bob);

    // A message Bob already has is not new to the listener.
    ASSERT_EQ(alice.run({"send", bob.arg(), "早"}).exitCode, 0);
    // Reading the history moves this message from the mailbox into Bob's store. It has to happen
    // before the listener starts, because a second process on the same directory is refused.
    ASSERT_EQ(texts(history(bob, alice.id).records()), std::vector<std::string>{"早"});

    const auto listener = bob.dir.listen(bob.password + '\n');
    // The sends do not wait for the listener to be ready; a message that arrives earlier stays in
    // the mailbox until it polls.
    for (const char* text : {"第一条", "第二条"}) {
        const CliRun sent = alice.run({"send", bob.arg(), text});
        ASSERT_EQ(sent.exitCode, 0) << sent;
    }
    std::vector<json> heard;
    while (heard.size() < 2) {
        auto record = listener->next(kLineTimeoutMs);
        // Stops the test when a message does not come in time; the loop would otherwise have no
        // end.
        ASSERT_TRUE(record.has_value())
            << "heard " << heard.size() << "; stderr: " << listener->errors().toStdString();
        heard.push_back(std::move(*record));
    }
    // Two messages are in by now. Listening on for the quiet period lets a repeat, or the old
    // message, show up and make the list longer than expected.
    for (json& late : listener->collect(kQuietMs)) {
        heard.push_back(std::move(late));
    }
    EXPECT_EQ(texts(heard), (std::vector<std::string>{"第一条", "第二条"}));
    for (const json& record : heard) {
        EXPECT_EQ(record.value("kind", ""), "direct") << record;
        EXPECT_TRUE(sameAccount(record.value("conversation", json()), alice.id)) << record;
        EXPECT_TRUE(sameAccount(record.value("from", json()), alice.id)) << record;
        EXPECT_EQ(record.value("from_me", true), false) << record;
        EXPECT_FALSE(record.value("sent_at", "").empty()) << record;
    }
    // The listener has to end before the history is read, since it holds the directory.
    EXPECT_EQ(listener->terminate(), 0) << listener->errors().toStdString();

    // What the listener took from the mailbox is on disk: a new process shows it once.
    const CliRun after = history(bob, alice.id);
    ASSERT_EQ(after.exitCode, 0) << after;
    EXPECT_EQ(texts(after.records()), (std::vector<std::string>{"早", "第一条", "第二条"}))
        << after;
    // Without the password the stored history stays closed.
    const CliRun locked = bob.dir.run({"history", alice.arg()}, "not bob's password\n");
    EXPECT_EQ(locked.exitCode, 1) << locked;
    EXPECT_NE(locked.errorMessage().find("安全密码验证失败"), std::string::npos) << locked;
    // Nothing of the history may reach stdout before the password is found wrong.
    EXPECT_TRUE(locked.out.isEmpty()) << locked;
}

// The lock belongs to the support directory: a second process on Bob's is turned away while
// Alice's stays usable against the same node.
TEST_F(CliEndToEnd, ASecondProcessOnTheSameDirectoryIsRefused) {
    const CliAccount alice(nodeUrl(), "alice secret one");
    const CliAccount bob(nodeUrl(), "bob secret two");
    ASSERT_FALSE(alice.id.empty() || bob.id.empty());

    const auto listener = bob.dir.listen(bob.password + '\n');
    // Without this wait `whoami` could start first and take the lock, and the listener would be
    // the one refused.
    ASSERT_TRUE(waitForFile(QDir(bob.dir.path()).filePath(".instance.lock")))
        << listener->errors().toStdString();

    const CliRun refused = bob.run({"whoami"});
    EXPECT_EQ(refused.exitCode, 1) << refused;
    EXPECT_NE(refused.errorMessage().find("另一个Tavelin进程正在使用这个数据目录"),
              std::string::npos)
        << refused;
    EXPECT_TRUE(refused.out.isEmpty()) << refused;

    const CliRun elsewhere = alice.run({"whoami"});
    EXPECT_EQ(elsewhere.exitCode, 0) << elsewhere;
    EXPECT_TRUE(sameAccount(elsewhere.record().value("account", json()), alice.id)) << elsewhere;

    // `terminate` waits for the process to end, so the next command does not race with it for the
    // lock.
    EXPECT_EQ(listener->terminate(), 0) << listener->errors().toStdString();
    // Once it has ended, the directory is free again.
    const CliRun free = bob.run({"whoami"});
    EXPECT_EQ(free.exitCode, 0) << free;
}

// With stdin left open and empty, the listener sits at the password prompt when the signal comes.
// It must still exit with 0, write nothing to stderr and leave each file as it was.
TEST_F(CliEndToEnd, AListenerStoppedBeforeItsPasswordEndsCleanly) {
    const CliAccount bob(nodeUrl(), "bob secret two");
    ASSERT_FALSE(bob.id.empty());
    // Taken while no process runs in the directory. The snapshot leaves out the lock file, so the
    // listener's own lock does not count as a change.
    const auto before = bob.dir.snapshot();

    // Nothing answers the password prompt; the lock shows the listener is up and waiting.
    const auto listener = bob.dir.listen({}, false);
    ASSERT_TRUE(waitForFile(QDir(bob.dir.path()).filePath(".instance.lock")))
        << listener->errors().toStdString();
    EXPECT_EQ(listener->terminate(), 0) << listener->errors().toStdString();
    EXPECT_TRUE(listener->errors().isEmpty()) << listener->errors().toStdString();
    EXPECT_EQ(bob.dir.snapshot(), before);
}
