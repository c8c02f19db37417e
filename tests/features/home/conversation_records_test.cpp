#include "features/home/conversation_records.hpp"

#include "features/home/home_state.hpp"
#include "features/home/home_test_support.hpp"

#include <QSemaphore>
#include <QThreadPool>
#include <QTimeZone>
#include <QtConcurrent/QtConcurrentRun>
#include <nlohmann/json.hpp>

using namespace tav;
using namespace tav::test;

namespace {

// The two records of many conversations load through one function; each row is one of them,
// with a message that arrives while its stored record is still being read.
struct ConversationsCase {
    const char* what;
    const char* prefix;
    std::string stored;                                 // the record's plain text on disk
    std::function<void(HomeState&)> arrive;             // a receive while the record loads
    std::function<QStringList(const HomeState&)> texts; // the conversation "c1" in memory
    std::function<QCoro::Task<bool>(ConversationRecords&)> save;
};

// Keeps the shared pool's one worker busy until released, so that a record's read waits: a
// read that finished before its caller looked would let the load complete at once.
class HeldWorkers {
public:
    HeldWorkers() : _threads(QThreadPool::globalInstance()->maxThreadCount()) {
        QThreadPool::globalInstance()->setMaxThreadCount(1);
        _held = QtConcurrent::run([this] {
            _started.release();
            _release.acquire();
        });
        _started.acquire();
    }
    ~HeldWorkers() {
        release();
        QThreadPool::globalInstance()->setMaxThreadCount(_threads);
    }
    void release() {
        if (!_released) {
            _released = true;
            _release.release();
            _held.waitForFinished();
        }
    }

private:
    int _threads;
    QSemaphore _started;
    QSemaphore _release;
    QFuture<void> _held;
    bool _released = false;
};

QStringList textsOf(const auto& entries) {
    QStringList result;
    for (const auto& entry : entries) {
        result.append(entry.text());
    }
    return result;
}

} // namespace

TEST(ConversationRecords, WhatArrivesWhileARecordLoadsJoinsWhatItHolds) {
    const WalletIdentity owner = identityNumber(1);
    const QDateTime now(QDate(2026, 3, 1), QTime(12, 0), QTimeZone::utc());
    const QString sent = now.addSecs(-60).toString(Qt::ISODateWithMs);
    const ConversationsCase cases[] = {
        {"direct", "direct_",
         R"({"c1":[{"message_id":"m1","text":"stored","from_me":false,"sent_at":")" +
             sent.toStdString() + R"("}]})",
         [&](HomeState& state) {
             state.directMessages["c1"].append(ChatEntry({.messageId = "m1", .text = "stored"}));
             state.directMessages["c1"].append(
                 ChatEntry({.messageId = "m2", .text = "arrived", .sentAt = now}));
         },
         [](const HomeState& state) { return textsOf(state.directMessages.value("c1")); },
         [](ConversationRecords& records) {
             return records.saveDirectMessages();
         }},
        {"groups", "groups_",
         R"({"c1":[{"message_id":"m1","text":"stored","sender_account_id":"0xaa","sent_at":")" +
             sent.toStdString() + R"("}]})",
         [&](HomeState& state) {
             state.groupMessages["c1"].append(
                 GroupChatEntry({.messageId = "m1", .text = "stored", .senderAccountId = "0xaa"}));
             state.groupMessages["c1"].append(GroupChatEntry(
                 {.messageId = "m2", .text = "arrived", .senderAccountId = "0xbb", .sentAt = now}));
         },
         [](const HomeState& state) { return textsOf(state.groupMessages.value("c1")); },
         [](ConversationRecords& records) {
             return records.saveGroupMessages();
         }},
    };
    for (const ConversationsCase& c : cases) {
        SCOPED_TRACE(c.what);
        HistoryFiles files;
        const QString name = QString::fromLatin1(c.prefix) + owner.vornId();
        files.writeSealed(owner, name, QString::fromStdString(c.stored));
        MemorySecureStore keychain;
        ManualClock clock(now);
        HomeState state;
        state.identity = owner;
        ConversationRecords records(state, keychain, clock, files.path(), nullptr);

        HeldWorkers workers;
        auto loading = records.loadConversations(owner.vornId());
        // The record is read on a worker: a save meanwhile writes nothing over it.
        c.arrive(state);
        EXPECT_FALSE(waitTask(c.save(records)));
        workers.release();
        waitTask(std::move(loading));

        // The message already stored under the same id is not doubled.
        EXPECT_EQ(c.texts(state), (QStringList{"stored", "arrived"}));
        const auto written = nlohmann::json::parse(files.plain(owner, name).toStdString());
        ASSERT_EQ(written["c1"].size(), 2u);
        EXPECT_EQ(written["c1"][1]["text"], "arrived");
    }
}
