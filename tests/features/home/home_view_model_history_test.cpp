/*
 * Runs view models over record files on disk and checks what they load, hide, prune and write
 * back. Tests seed sealed or raw records, connect the fixture's account and compare the model's
 * state with the files opened again. The canned node answers 503, so registration fails after the
 * local history is loaded and the state seen comes from the disk. A manual clock sets the age of
 * messages, while the settings file and an in-memory keychain supply the retention period. Models
 * from makeModel share one directory, so building a second one plays a restart.
 */
#include "features/home/conversation_records.hpp"
#include "features/home/home_test_support.hpp"
#include "platform/settings_records.hpp"
#include "platform/settings_store.hpp"
#include "support/canned_http_server.hpp"

#include <QTimeZone>
#include <nlohmann/json.hpp>

using namespace tav;
using namespace tav::test;

namespace {

// Must match the view model's own greeting character for character, since whole entries and whole
// records are compared with it.
const QString kGreeting = QStringLiteral("你好，我是Tavelin助手。有问题随时告诉我。");
const QString kEarlierGreeting =
    QStringLiteral("你好，我是Tavelin助手。很高兴成为你的好友，有问题随时告诉我。");

// ordered_json keeps keys in the order they were inserted, where plain json would sort them. The
// tests compare record text exactly, so the order written here has to be the order the view model
// writes.
QString dumped(const nlohmann::ordered_json& value) {
    return QString::fromStdString(value.dump());
}

// Builds the array explicitly, because nlohmann reads a brace list as an object when every item is
// a pair that starts with a string. An empty list gives [] here.
nlohmann::ordered_json list(std::initializer_list<nlohmann::ordered_json> items) {
    nlohmann::ordered_json array = nlohmann::ordered_json::array();
    for (const auto& item : items) {
        array.push_back(item);
    }
    return array;
}

// The keys and their order are those of a stored chat entry, because some tests compare the dumped
// text with the file. The time is UTC with milliseconds, such as 2026-03-01T12:00:00.000Z for the
// fixture's starting time.
nlohmann::ordered_json entry(const QString& text, const QDateTime& sentAt, bool fromMe = false) {
    return {{"message_id", ""},
            {"text", text.toStdString()},
            {"from_me", fromMe},
            {"sent_at", iso(sentAt).toStdString()}};
}

QStringList texts(const QList<ChatEntry>& entries) {
    QStringList result;
    for (const ChatEntry& e : entries) {
        result.append(e.text());
    }
    return result;
}

} // namespace

// The view model reads its records at connect, before it reaches the node; this node answers
// nothing, so connecting loads the history and then fails to register.
class History : public ::testing::Test {
protected:
    History()
        : api(server.baseUrl()),
          clock(QDateTime(QDate(2026, 3, 1), QTime(12, 0), QTimeZone::utc())) {
        // Set before any model exists, so each connect in this fixture meets the same failure.
        server.json("GET", "/v1/node", 503, "{}");
    }

    std::unique_ptr<HomeViewModel> makeModel() {
        return std::make_unique<HomeViewModel>(api, keychain, clock, files.path());
    }
    // The result of connectWallet is not checked, as registration cannot succeed here. The 503
    // message shows that connecting got as far as the node, which comes after the records are
    // read. A failed ASSERT leaves only this helper, not the calling test.
    void connect(HomeViewModel& model) {
        waitTask(model.connectWallet(owner));
        ASSERT_TRUE(model.identity());
        ASSERT_EQ(model.errorMessage(), QStringLiteral("节点返回 503"));
    }
    // The account id is part of the name, and the seal is bound to the full name: a record sealed
    // under one name does not open under another.
    QString record(const char* prefix) const {
        return QString::fromLatin1(prefix) + owner.vornId();
    }
    // Counts back from the manual clock, so the same call gives a later time once the clock has
    // moved: ago(7200) is 10:00 at the start. Tests that need a fixed time keep the result in a
    // variable.
    QDateTime ago(qint64 seconds) const { return clock.now().addSecs(-seconds); }
    // The period in the settings file; nullopt when none is stored or the file is unreadable.
    std::optional<int> storedDays() const {
        try {
            // A new store on each call reads what is on disk, not the period the model holds in
            // memory.
            return SettingsStore(files.path()).read<RetentionSettings>().days;
        } catch (const AppError&) {
            return std::nullopt;
        }
    }

    // The server is declared before api, which takes its address. Models are locals of the tests
    // and so are destroyed before the clock, keychain and client they use.
    CannedHttpServer server;
    VornApiClient api;
    MemorySecureStore keychain;
    ManualClock clock;
    HistoryFiles files;
    const WalletIdentity owner = identityNumber(1);
};

TEST_F(History, LoadersKeepWhatTheRecordsHoldAndDropTheEmpty) {
    const QDateTime t1 = ago(3600);
    // A bad item costs only itself: 0xaa keeps "hi" and loses its empty entry, 0xcc is skipped
    // whole, and 0xdd drops 5 and "x" but keeps "yo". A field of the wrong type inside an entry is
    // another matter and makes the whole record unreadable, as a later test shows.
    files.writeSealed(owner, record("direct_"),
                      dumped({
                          {"0xaa", list({entry("hi", t1), entry("", t1)})},
                          {"0xbb", list({entry("", t1)})}, // only empty entries: no conversation
                          {"0xcc", "not a list"},
                          {"0xdd", {5, "x", entry("yo", t1, true)}},
                      }));
    // Of the three entries only the first has both a sender and a text, so one remains.
    files.writeSealed(owner, record("groups_"),
                      dumped({{"g1",
                               {{{"message_id", "m1"},
                                 {"text", "a"},
                                 {"sender_account_id", "0xaa"},
                                 {"sent_at", iso(t1).toStdString()},
                                 {"mentioned_account_ids", {"0x1"}}},
                                {{"text", "no sender"}, {"sender_account_id", ""}},
                                {{"text", ""}, {"sender_account_id", "0xaa"}}}}}));
    files.writeSealed(owner, record("support_"),
                      dumped(list({entry(kEarlierGreeting, ago(7200), true), entry("q", t1, true),
                                   entry("", t1)})));
    // Only positive whole numbers count as unread: 2 stays, while 0, -1, the string "3" and 1.5
    // are dropped. Among the mentions, the empty string and the number 5 are dropped in the same
    // way.
    files.writeSealed(owner, record("unread_"),
                      dumped({{"direct:0xaa", 2},
                              {"group:g1", 0},
                              {"direct:0xbb", -1},
                              {"direct:0xcc", "3"},
                              {"direct:0xdd", 1.5},
                              {"_mentions", {"g1", "", 5}}}));
    files.writeSealed(owner, record("friend_activity_"),
                      dumped({{"known_contacts", {"0xaa", ""}},
                              {"unread_contacts", {"0xaa"}},
                              {"muted_contacts", "not a list"},
                              {"muted_groups", {"g1"}}}));

    auto model = makeModel();
    connect(*model);

    EXPECT_EQ(model->directMessages().keys(), (QStringList{"0xaa", "0xdd"}));
    EXPECT_EQ(texts(model->directMessages().value("0xaa")), QStringList{"hi"});
    ASSERT_EQ(model->directMessages().value("0xdd").size(), 1);
    EXPECT_EQ(model->directMessages().value("0xdd")[0].fields(),
              (ChatEntry::Fields{.text = "yo", .fromMe = true, .sentAt = t1}));
    ASSERT_EQ(model->groupMessages().value("g1").size(), 1);
    EXPECT_EQ(model->groupMessages().value("g1")[0].mentionedAccountIds(), QStringList{"0x1"});

    // The earlier greeting is replaced by the current one, keeping its side and time.
    ASSERT_EQ(model->supportMessages().size(), 2);
    EXPECT_EQ(model->supportMessages()[0].fields(),
              (ChatEntry::Fields{.text = kGreeting, .fromMe = true, .sentAt = ago(7200)}));

    EXPECT_EQ(model->unreadCounts(), (QMap<QString, int>{{"direct:0xaa", 2}}));
    EXPECT_EQ(model->unreadGroupMentions(), QSet<QString>{"g1"});
    EXPECT_EQ(model->newContacts(), QSet<QString>{"0xaa"});
    // The value that is no list gives an empty set and does not keep the other lists of the same
    // record from loading.
    EXPECT_TRUE(model->mutedContacts().isEmpty());
    EXPECT_EQ(model->mutedGroups(), QSet<QString>{"g1"});
}

TEST_F(History, AnEmptyAccountGetsTheGreetingAndWritesItsRecords) {
    auto model = makeModel();
    connect(*model);
    EXPECT_TRUE(model->directMessages().isEmpty());
    ASSERT_EQ(model->supportMessages().size(), 1);
    EXPECT_EQ(model->supportMessages()[0].fields(),
              (ChatEntry::Fields{.text = kGreeting, .sentAt = clock.now()}));
    // The first load creates the record even though there is nothing in it yet.
    EXPECT_EQ(files.plain(owner, record("direct_")), QStringLiteral("{}"));
    EXPECT_EQ(files.plain(owner, record("support_")),
              dumped(list({entry(kGreeting, clock.now())})));
}

// A long-used account's conversation record is tens of megabytes: it is read, opened and
// decoded while the window keeps handling events.
TEST_F(History, ConversationRecordsLoadWithoutHoldingTheEventLoop) {
    constexpr int kMessages = 20000;
    nlohmann::ordered_json many = nlohmann::ordered_json::array();
    // Times rise with i, from 20000 seconds ago (about five and a half hours) to 1 second ago, so
    // the entries are in order and well inside the default period of 3 days.
    for (int i = 0; i < kMessages; ++i) {
        many.push_back(entry(QStringLiteral("m%1").arg(i), ago(kMessages - i), i % 2 == 0));
    }
    files.writeSealed(owner, record("direct_"), dumped({{"0xaa", many}}));

    auto model = makeModel();
    int turnsBeforeLoaded = 0;
    QTimer ticker;
    // A timer with interval 0 fires on each turn of the event loop, so it counts the turns that
    // pass while the history is still missing. A load that blocked the loop would leave the count
    // at 0.
    ticker.setInterval(0);
    QObject::connect(&ticker, &QTimer::timeout, [&] {
        if (model->directMessages().isEmpty()) {
            ++turnsBeforeLoaded;
        }
    });
    ticker.start();
    auto connecting = model->connectWallet(owner);
    // The call has returned with nothing loaded yet, so the record is not decoded inside
    // connectWallet's first stretch.
    EXPECT_TRUE(model->directMessages().isEmpty());
    waitTask(std::move(connecting));
    ticker.stop();

    EXPECT_GT(turnsBeforeLoaded, 0);
    const QList<ChatEntry> loaded = model->directMessages().value("0xaa");
    ASSERT_EQ(loaded.size(), kMessages);
    EXPECT_EQ(loaded.first().text(), QStringLiteral("m0"));
    EXPECT_EQ(loaded.last().text(), QStringLiteral("m%1").arg(kMessages - 1));
}

TEST_F(History, WritesRecordsThatTheNextRunReads) {
    const QDateTime t1 = ago(60);
    files.writeSealed(
        owner, record("direct_"),
        dumped({{"0xaa", list({entry("gone", t1)})}, {"0xdd", list({entry("yo", t1, true)})}}));
    const QString groups = dumped(
        {{"g1",
          {{{"text", "a"}, {"sender_account_id", "0xaa"}, {"sent_at", iso(t1).toStdString()}}}}});
    files.writeSealed(owner, record("groups_"), groups);
    // Each key has its own fate: deleting the chat removes direct:0xaa, reading the group removes
    // group:g1 and its mention, and direct:0xee and g2 must survive untouched.
    files.writeSealed(owner, record("unread_"),
                      dumped({{"direct:0xaa", 2},
                              {"direct:0xee", 4},
                              {"group:g1", 1},
                              {"_mentions", {"g1", "g2"}}}));
    {
        // The block destroys this model before the files are checked and the next model reads
        // them.
        auto model = makeModel();
        connect(*model);
        waitTask(model->deleteDirectChat("0xaa"));
        model->markGroupRead("g1");
        waitTask(model->deleteSupportChat());
        model->deleteExternalChat("c1");
        EXPECT_TRUE(model->isDirectChatHidden("0xaa"));
        EXPECT_TRUE(model->supportChatHidden());
        EXPECT_TRUE(model->isExternalChatHidden("c1"));
        EXPECT_TRUE(model->supportMessages().isEmpty()); // no greeting until the next load
    }
    EXPECT_EQ(files.plain(owner, record("direct_")),
              dumped({{"0xdd", list({entry("yo", t1, true)})}}));
    EXPECT_EQ(files.plain(owner, record("unread_")),
              dumped({{"direct:0xee", 4}, {"_mentions", {"g2"}}}));
    // The deleted chat is stored as an empty list. The next load finds no entry in it and puts the
    // greeting back, as the end of this test checks.
    EXPECT_EQ(files.plain(owner, record("support_")), QStringLiteral("[]"));
    // A conversation record that nothing changed is not written again (it may be tens of
    // megabytes).
    EXPECT_EQ(files.plain(owner, record("groups_")), groups);

    auto restarted = makeModel();
    connect(*restarted);
    EXPECT_EQ(restarted->directMessages().keys(), QStringList{"0xdd"});
    ASSERT_EQ(restarted->groupMessages().value("g1").size(), 1);
    EXPECT_EQ(restarted->groupMessages().value("g1")[0].text(), QStringLiteral("a"));
    EXPECT_EQ(restarted->unreadCounts(), (QMap<QString, int>{{"direct:0xee", 4}}));
    EXPECT_EQ(restarted->unreadGroupMentions(), QSet<QString>{"g2"});
    // Hidden conversations are kept in memory only.
    EXPECT_FALSE(restarted->isDirectChatHidden("0xaa"));
    EXPECT_FALSE(restarted->supportChatHidden());
    EXPECT_FALSE(restarted->isExternalChatHidden("c1"));
    EXPECT_EQ(texts(restarted->supportMessages()), QStringList{kGreeting});
}

TEST_F(History, ARecordThatCannotBeReadIsNeverOverwritten) {
    const WalletIdentity other = identityNumber(2);
    const QString direct = record("direct_");
    const QString valid = dumped({{"0xaa", list({entry("hi", ago(60))})}});
    const QString sealed = sealLocalHistory(owner.privateKey(), direct, valid);
    QByteArray tampered = sealed.toUtf8();
    // The prefix tav-local-history-v1: takes 21 characters, so index 40 is the 20th character of
    // the sealed body. Choosing between A and B makes sure that the character really changes.
    tampered[40] = tampered[40] == 'A' ? 'B' : 'A';
    // Each case fails at a different step: decoding the bytes, opening the seal, parsing the JSON
    // or reading an entry. The last one puts a two-byte character in place of the first two body
    // characters, as mid(23) skips the 21 of the prefix and 2 more, so the length stays the same.
    const std::pair<const char*, QByteArray> cases[] = {
        {"legacy text that is no JSON", "{not json"},
        {"sealed for another record",
         sealLocalHistory(owner.privateKey(), record("groups_"), valid).toUtf8()},
        {"sealed by another account", sealLocalHistory(other.privateKey(), direct, valid).toUtf8()},
        {"tampered", tampered},
        {"too short", "tav-local-history-v1:AAAA"},
        {"no UTF-8", QByteArray("\xff\xfe{}", 4)},
        {"opens, but not an object",
         sealLocalHistory(owner.privateKey(), direct, "[1,2]").toUtf8()},
        {"opens, entry of the wrong type",
         sealLocalHistory(owner.privateKey(), direct, R"({"0xaa":[{"text":5}]})").toUtf8()},
        {"opens, but a text is no UTF-8",
         sealLocalHistoryUtf8(owner.privateKey(), direct,
                              QByteArray(R"({"0xaa":[{"text":"\xff\xfe","from_me":true}]})"))},
        {"a byte beyond ASCII in the sealed body",
         QByteArray("tav-local-history-v1:") + QByteArray("\xc3\xa4") + sealed.toUtf8().mid(23)},
    };
    for (const auto& [what, bytes] : cases) {
        SCOPED_TRACE(what);
        // A directory for each case, so that records and settings of one case cannot reach the
        // next.
        HistoryFiles fresh;
        fresh.writeRaw(direct, bytes);
        auto model = std::make_unique<HomeViewModel>(api, keychain, clock, fresh.path());
        waitTask(model->connectWallet(owner));
        EXPECT_TRUE(model->directMessages().isEmpty());
        EXPECT_TRUE(waitTask(model->setMessageRetention(7)));
        // Changing the period and clearing a conversation are both occasions to save. The file
        // must still hold the same bytes afterwards, or history that could not be read would be
        // lost for good.
        waitTask(model->clearDirectHistory("0xaa"));
        EXPECT_EQ(fresh.raw(direct), bytes);
        // Only that record is kept aside; the others are written as usual.
        EXPECT_EQ(fresh.plain(owner, record("support_")),
                  dumped(list({entry(kGreeting, clock.now())})));
        EXPECT_TRUE(waitTask(model->setMessageRetention(3)));
    }
}

TEST_F(History, ALegacyPlainRecordIsSealedInPlace) {
    const QString plain = dumped({{"0xaa", list({entry("old", ago(60))})}});
    files.writeRaw(record("direct_"), plain.toUtf8());
    // Written by hand with an empty mentions list, which has to come back in the same form after
    // sealing.
    files.writeRaw(record("unread_"), R"({"direct:0xaa":1,"_mentions":[]})");
    auto model = makeModel();
    connect(*model);
    EXPECT_EQ(texts(model->directMessages().value("0xaa")), QStringList{"old"});
    EXPECT_EQ(model->unreadDirectCount("0xaa"), 1);
    for (const char* prefix : {"direct_", "unread_"}) {
        // The prefix tells a sealed record from a plain one; the comparisons below show that
        // sealing left the content as it was.
        EXPECT_TRUE(files.raw(record(prefix)).startsWith("tav-local-history-v1:")) << prefix;
    }
    EXPECT_EQ(files.plain(owner, record("direct_")), plain);
    EXPECT_EQ(files.plain(owner, record("unread_")), R"({"direct:0xaa":1,"_mentions":[]})");
}

TEST_F(History, RetentionHidesAtOnceAndPrunesInOnePass) {
    constexpr qint64 day = 86400;
    // A time of exactly zero marks an entry that never expires, so "pinned" outlives each cleanup
    // below.
    const QDateTime epoch = QDateTime::fromMSecsSinceEpoch(0, QTimeZone::utc());
    files.writeSealed(
        owner, record("direct_"),
        dumped({{"0xaa", list({entry("two days", ago(2 * day)), entry("one day", ago(day)),
                               entry("fresh", ago(600))})}}));
    files.writeSealed(owner, record("support_"),
                      dumped(list({entry("pinned", epoch), entry("two days", ago(2 * day))})));
    auto model = makeModel();
    connect(*model);
    model->startLocalRetentionScheduler();
    model->startLocalRetentionScheduler();
    // The second start must not add another timer, or each period would run the cleanup twice.
    EXPECT_EQ(runningTimers(*model, kRetentionCleanupMs), 1);
    EXPECT_EQ(texts(model->visibleDirectMessages("0xaa")),
              (QStringList{"two days", "one day", "fresh"}));

    // "two days" is now 3 days and 1 second old: off the screen at once, off the disk with
    // the next cleanup pass.
    clock.advanceMs((day + 1) * 1000);
    EXPECT_EQ(texts(model->visibleDirectMessages("0xaa")), (QStringList{"one day", "fresh"}));
    EXPECT_EQ(texts(model->visibleSupportMessages()), QStringList{"pinned"});
    EXPECT_TRUE(files.plain(owner, record("direct_")).contains("two days"));
    int notified = 0;
    QObject::connect(model.get(), &ChangeNotifier::changed, [&] { ++notified; });
    waitTask(model->runLocalRetentionCleanup());
    // The pass prunes two records, direct and support, but announces the change once.
    EXPECT_EQ(notified, 1);
    EXPECT_FALSE(files.plain(owner, record("direct_")).contains("two days"));
    EXPECT_EQ(texts(model->supportMessages()), QStringList{"pinned"}); // the epoch entry stays
    EXPECT_EQ(files.plain(owner, record("support_")), dumped(list({entry("pinned", epoch)})));
    waitTask(model->runLocalRetentionCleanup());
    EXPECT_EQ(notified, 1); // nothing changed, nothing saved or announced

    // "one day" is now exactly at the cutoff: not shown, but not deleted yet.
    clock.advanceMs((day - 1) * 1000);
    // Both steps together make exactly 2 days, so "one day" is 259200 seconds old. Showing needs
    // an age below the limit and deleting needs one above it, so at the limit itself the entry is
    // hidden but still stored.
    EXPECT_EQ(texts(model->visibleDirectMessages("0xaa")), QStringList{"fresh"});
    waitTask(model->runLocalRetentionCleanup());
    EXPECT_EQ(texts(model->directMessages().value("0xaa")), (QStringList{"one day", "fresh"}));

    // Keeping for ever shows all that is still stored; what was pruned stays gone.
    EXPECT_TRUE(waitTask(model->setMessageRetention(0)));
    // 0 is a stored choice that means no limit, unlike nullopt, which means that nothing is
    // stored.
    EXPECT_EQ(storedDays(), 0);
    EXPECT_EQ(model->messageRetentionLabel(), QStringLiteral("永不销毁"));
    EXPECT_EQ(texts(model->visibleDirectMessages("0xaa")), (QStringList{"one day", "fresh"}));
    // This is 34,560,000,000 milliseconds, too much for 32 bits; day is a qint64, so the product
    // is computed in 64 bits.
    clock.advanceMs(400 * day * 1000);
    waitTask(model->runLocalRetentionCleanup());
    EXPECT_EQ(texts(model->visibleDirectMessages("0xaa")), (QStringList{"one day", "fresh"}));
}

TEST_F(History, TheStoredPeriodIsTakenOnlyWhenAllowed) {
    // The period lives in the settings file; a value earlier builds left in the keychain is
    // taken once, when the file holds none, and the file wins from then on.
    struct Case {
        std::optional<QByteArray> file;
        std::optional<QString> keychain;
        bool readFails;
        int days;
        const char* label;
        // The period in the settings file once the model has started; nullopt stands both for no
        // file and for one that cannot be read.
        std::optional<int> fileAfter;
    };
    // A period that is not allowed, such as 5, falls back to 3 but is not corrected in the file.
    // From the keychain, 30 is copied into the file, while 5, "abc" and a failed read leave no
    // file behind.
    const Case cases[] = {
        {R"({"days":7})", std::nullopt, false, 7, "本机保留 7 天", 7},
        {R"({"days":0})", "30", false, 0, "永不销毁", 0},
        {R"({"days":5})", std::nullopt, false, 3, "本机保留 3 天", 5},
        {std::nullopt, "7", false, 7, "本机保留 7 天", 7},
        {std::nullopt, "30", false, 30, "本机保留 30 天", 30},
        {std::nullopt, "0", false, 0, "永不销毁", 0},
        {std::nullopt, "5", false, 3, "本机保留 3 天", std::nullopt},
        {std::nullopt, "abc", false, 3, "本机保留 3 天", std::nullopt},
        {std::nullopt, std::nullopt, false, 3, "本机保留 3 天", std::nullopt},
        {std::nullopt, "7", true, 3, "本机保留 3 天", std::nullopt},
        // A damaged file is left as it is; the keychain's value holds for the run.
        {"not json", "7", false, 7, "本机保留 7 天", std::nullopt},
    };
    const QString settingsFile = SettingsStore(files.path()).path(RetentionSettings::fileName());
    for (const Case& c : cases) {
        SCOPED_TRACE(QString::fromUtf8(c.file.value_or("(no file)")).toStdString() + " / " +
                     c.keychain.value_or("(none)").toStdString());
        // Without this the file of the previous case would win over the keychain value under test.
        QFile::remove(settingsFile);
        if (c.file) {
            QDir().mkpath(QFileInfo(settingsFile).path());
            QFile file(settingsFile);
            ASSERT_TRUE(file.open(QIODevice::WriteOnly));
            file.write(*c.file);
        }
        MemorySecureStore store;
        if (c.keychain) {
            store.values.insert(kMessageRetentionKey, *c.keychain);
        }
        // Must be set before the model is built, because the model looks for its period without
        // waiting for a wallet to connect.
        store.failReads = c.readFails;
        HomeViewModel model(api, store, clock, files.path());
        // Gives the event loop a turn, so that a keychain read begun by the constructor can
        // finish.
        spin(0);
        EXPECT_EQ(model.messageRetentionDays(), c.days);
        EXPECT_EQ(model.messageRetentionLabel(), QString::fromUtf8(c.label));
        EXPECT_EQ(storedDays(), c.fileAfter);
        EXPECT_EQ(store.writes, 0); // the keychain keeps only secrets
    }

    QFile::remove(settingsFile);
    auto model = makeModel();
    // A period outside the allowed ones is refused: the call returns false, the default of 3 stays
    // and no file is written.
    EXPECT_FALSE(waitTask(model->setMessageRetention(5)));
    EXPECT_EQ(model->messageRetentionDays(), 3);
    EXPECT_EQ(storedDays(), std::nullopt);
    EXPECT_TRUE(waitTask(model->setMessageRetention(7)));
    EXPECT_EQ(storedDays(), 7);
    EXPECT_TRUE(keychain.values.isEmpty());
    // A settings file that cannot be written: the period still changes for this run.
    QFile::remove(settingsFile);
    // Creates a directory where the file should be, so writing the settings has to fail.
    ASSERT_TRUE(QDir().mkpath(settingsFile));
    EXPECT_TRUE(waitTask(model->setMessageRetention(30)));
    EXPECT_EQ(model->messageRetentionDays(), 30);
    // Clears the way again; the following check shows that the 30 was held in memory only.
    QDir(settingsFile).removeRecursively();
    EXPECT_EQ(storedDays(), std::nullopt);
}

TEST_F(History, DeletedConversationsComeBackWhenRestored) {
    files.writeSealed(owner, record("unread_"),
                      dumped({{"direct:0xaa", 2}, {"group:g1", 3}, {"_mentions", {"g1"}}}));
    auto model = makeModel();
    connect(*model);
    int notified = 0;
    QObject::connect(model.get(), &ChangeNotifier::changed, [&] { ++notified; });

    waitTask(model->deleteGroupChat("g1"));
    EXPECT_TRUE(model->isGroupChatHidden("g1"));
    // Deleting a chat clears its unread count and its mention too, so no badge is left for a chat
    // that is no longer listed.
    EXPECT_EQ(model->unreadGroupCount("g1"), 0);
    EXPECT_FALSE(model->hasUnreadGroupMention("g1"));
    waitTask(model->deleteDirectChat("0xaa"));
    EXPECT_EQ(model->unreadDirectCount("0xaa"), 0);

    notified = 0;
    model->restoreGroupChat("g1");
    model->restoreGroupChat("g1");
    model->restoreDirectChat("0xaa");
    model->restoreSupportChat(); // was not hidden
    // Four calls but two notices: restoring g1 a second time and restoring the support chat change
    // nothing, so they announce nothing.
    EXPECT_EQ(notified, 2);
    EXPECT_FALSE(model->isGroupChatHidden("g1"));
    EXPECT_FALSE(model->isDirectChatHidden("0xaa"));

    model->deleteExternalChat("c1");
    model->restoreExternalChat("c1");
    EXPECT_FALSE(model->isExternalChatHidden("c1"));
}
