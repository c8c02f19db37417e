// The conversation list of an account with 2 000 conversations: rebuilding its rows from the
// view model (entries, presentation, sort, search filter, model update) and painting the
// visible rows, beside its physical limit, a bare sort of the same entries with the same
// order. "ratio" is the rebuild-and-paint time over the bare sort; one frame is 16 ms.
//
// The account, its contacts and their sealed histories are real: the contacts are written
// into the development node's database, the histories into the account's records, and the
// view model signs in and reads both as it does at every start.

#include "core/async.hpp"
#include "data/chat_history_store.hpp"
#include "data/local_history_crypto.hpp"
#include "data/vorn_api.hpp"
#include "data/wallet_identity.hpp"
#include "features/home/home_history_records.hpp"
#include "features/home/home_view_model.hpp"
#include "screens/home/chat_list.hpp"
#include "support/async_test.hpp"
#include "support/devnode_fixture.hpp"
#include "support/memory_secure_store.hpp"

#include <QTemporaryDir>
#include <QTimeZone>
#include <benchmark/benchmark.h>
#include <sqlite3.h>

#include <algorithm>
#include <chrono>
#include <random>

namespace {

using SteadyClock = std::chrono::steady_clock;

constexpr int kConversations = 2000;
constexpr int kMessagesEach = 20;

double seconds(SteadyClock::duration duration) {
    return std::chrono::duration<double>(duration).count();
}

QString contactId(int n) {
    return QStringLiteral("0x%1").arg(n + 0x1000, 40, 16, QChar(u'0'));
}

// Accounts and contact rows straight into the node's database.
void insertContacts(const QString& databasePath, const QString& owner) {
    sqlite3* db = nullptr;
    sqlite3_open(databasePath.toUtf8().constData(), &db);
    sqlite3_busy_timeout(db, 5000);
    sqlite3_exec(db, "BEGIN", nullptr, nullptr, nullptr);
    sqlite3_stmt* account = nullptr;
    sqlite3_prepare_v2(db,
                       "INSERT INTO accounts (account_id, vorn_account, root_public_key, "
                       "display_name, created_at) VALUES (?1, ?1, x'04', ?2, 0)",
                       -1, &account, nullptr);
    sqlite3_stmt* contact = nullptr;
    sqlite3_prepare_v2(db,
                       "INSERT INTO contacts (account_id, contact_account_id, established_at) "
                       "VALUES (?1, ?2, ?3)",
                       -1, &contact, nullptr);
    const QByteArray ownerId = owner.toUtf8();
    for (int n = 0; n < kConversations; ++n) {
        const QByteArray id = contactId(n).toUtf8();
        const QByteArray name = QStringLiteral("好友 %1").arg(n).toUtf8();
        sqlite3_bind_text(account, 1, id.constData(), -1, SQLITE_TRANSIENT);
        sqlite3_bind_text(account, 2, name.constData(), -1, SQLITE_TRANSIENT);
        sqlite3_step(account);
        sqlite3_reset(account);
        sqlite3_bind_text(contact, 1, ownerId.constData(), -1, SQLITE_TRANSIENT);
        sqlite3_bind_text(contact, 2, id.constData(), -1, SQLITE_TRANSIENT);
        sqlite3_bind_int64(contact, 3, n);
        sqlite3_step(contact);
        sqlite3_reset(contact);
    }
    sqlite3_finalize(account);
    sqlite3_finalize(contact);
    sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr);
    sqlite3_close(db);
}

struct Fixture {
    tav::test::DevnodeProcess node;
    QTemporaryDir support;
    tav::test::MemorySecureStore keychain;
    tav::WalletIdentity identity = tav::_newAccountIdentity();
    tav::VornApiClient api{node.baseUrl()};
    std::unique_ptr<tav::HomeViewModel> model;
    std::unique_ptr<tav::ChatList> list;

    Fixture() {
        // Messages of the last hours (inside the retention period), some unread.
        tav::history::DirectHistory history;
        tav::history::UnreadRecord unread;
        const QDateTime start = QDateTime::currentDateTimeUtc().addSecs(-6 * 3600);
        for (int n = 0; n < kConversations; ++n) {
            QList<tav::ChatEntry> entries;
            for (int i = 0; i < kMessagesEach; ++i) {
                entries.append(tav::ChatEntry({
                    .messageId = QStringLiteral("m-%1-%2").arg(n).arg(i),
                    .text = QStringLiteral("消息 %1：今天的会议改到下午三点，记得带上资料").arg(i),
                    .fromMe = i % 2 == 0,
                    .sentAt = start.addSecs((n * 7919) % 20000 + i),
                }));
            }
            history.insert(contactId(n), entries);
            if (n % 5 == 0) {
                unread.counts.insert(QStringLiteral("direct:") + contactId(n), n % 120 + 1);
            }
        }
        tav::ChatHistoryStore store(support.path());
        const QString address = identity.address().toLower();
        auto seal = [&](const QString& name, const QString& plain) {
            store.writeHistory(name, tav::sealLocalHistory(identity.privateKey(), name, plain));
        };
        seal(QStringLiteral("direct_") + address, tav::history::encodeDirectHistory(history));
        seal(QStringLiteral("unread_") + address, tav::history::encodeUnreadRecord(unread));

        model = std::make_unique<tav::HomeViewModel>(api, keychain, tav::Clock::system(),
                                                     support.path());
        model->setAlertSound([] {});
        tav::test::waitTask(model->connectWallet(identity));
        insertContacts(node.databasePath(), identity.vornId());
        tav::test::waitTask(model->refreshContacts());
        list = std::make_unique<tav::ChatList>(*model, tav::Clock::system());
        list->resize(240, 760);
        list->show();
        list->refresh({}, {});
    }
};

void BM_ChatListRebuildAndPaintVsBareSort(benchmark::State& state) {
    // Built and torn down here, while the application still exists.
    Fixture f;
    if (f.model->contacts().size() < kConversations) {
        state.SkipWithError("the contacts did not load");
        return;
    }
    // The limit: the same entries, shuffled, put in order with the same comparison.
    const QList<tav::ChatListEntry> built = tav::allChatListEntries(*f.model);
    std::vector<tav::ChatListEntry> shuffled(built.cbegin(), built.cend());
    std::shuffle(shuffled.begin(), shuffled.end(), std::mt19937(7));
    const QString selected = built.size() > 3 ? built[3].key : QString();
    QWidget* viewport = f.list->view()->viewport();
    SteadyClock::duration rebuild{};
    SteadyClock::duration paint{};
    SteadyClock::duration bare{};
    for (auto _ : state) {
        auto t0 = SteadyClock::now();
        f.list->refresh(selected, {});
        auto t1 = SteadyClock::now();
        // Renders the visible rows as a frame would, whether or not a screen shows them.
        benchmark::DoNotOptimize(viewport->grab());
        auto t2 = SteadyClock::now();
        std::vector<tav::ChatListEntry> copy = shuffled;
        auto t3 = SteadyClock::now();
        std::sort(copy.begin(), copy.end(), tav::chatListEntryBefore);
        auto t4 = SteadyClock::now();
        benchmark::DoNotOptimize(copy.data());
        rebuild += t1 - t0;
        paint += t2 - t1;
        bare += t4 - t3;
    }
    const double n = static_cast<double>(state.iterations());
    state.counters["conversations"] = static_cast<double>(f.list->model()->conversationCount());
    state.counters["rebuild_ms"] = seconds(rebuild) * 1000 / n;
    state.counters["paint_ms"] = seconds(paint) * 1000 / n;
    state.counters["frame_ms"] = seconds(rebuild + paint) * 1000 / n;
    state.counters["bare_sort_ms"] = seconds(bare) * 1000 / n;
    state.counters["ratio"] = seconds(rebuild + paint) / seconds(bare);
}
BENCHMARK(BM_ChatListRebuildAndPaintVsBareSort)->Unit(benchmark::kMillisecond)->Iterations(30);

} // namespace
