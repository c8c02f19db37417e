// Loading a direct-history record of 100 000 messages beside its physical limit: the same
// file read, opened and parsed as bare JSON. Both run interleaved in one loop; "ratio" is the
// load's time over the bare time. A second benchmark loads once in a forked process and
// reports how far the load raised that process's peak resident memory. A third saves the
// record as a new message does (encode what changed, seal and write the whole record as UTF-8)
// beside the bare write and flush of a file of the same size: the work each message costs a
// long-used account.

#include "core/json_reader.hpp"
#include "data/chat_history_store.hpp"
#include "data/local_history_crypto.hpp"
#include "features/home/home_history_records.hpp"

#include <QDateTime>
#include <QFile>
#include <QTemporaryDir>
#include <QTimeZone>
#include <benchmark/benchmark.h>
#include <chrono>
#include <nlohmann/json.hpp>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

using Clock = std::chrono::steady_clock;

constexpr int kConversations = 100;
constexpr int kPerConversation = 1000;
const QString kKey =
    QStringLiteral("0000000000000000000000000000000000000000000000000000000000000001");
const QString kName = QStringLiteral("direct_0x7e5f4552091a69125d5dfcb7b8c2659029395bdf");

// One sealed record file of kConversations × kPerConversation messages, written once.
struct Fixture {
    QTemporaryDir dir;
    tav::ChatHistoryStore store{dir.path()};
    qint64 fileBytes = 0;

    Fixture() {
        tav::history::DirectHistory history;
        const QDateTime start = QDateTime(QDate(2026, 3, 1), QTime(8, 0), QTimeZone::utc());
        for (int c = 0; c < kConversations; ++c) {
            QList<tav::ChatEntry> entries;
            entries.reserve(kPerConversation);
            for (int i = 0; i < kPerConversation; ++i) {
                entries.append(tav::ChatEntry({
                    .messageId = QString(),
                    .text =
                        QStringLiteral("消息 %1：今天的会议改到下午三点，记得带上资料 ok").arg(i),
                    .fromMe = i % 2 == 0,
                    .sentAt = start.addSecs(c * kPerConversation + i),
                }));
            }
            history.insert(QStringLiteral("0x%1").arg(c, 40, 16, QChar(u'0')), entries);
        }
        store.writeHistory(
            kName, tav::sealLocalHistory(kKey, kName, tav::history::encodeDirectHistory(history)));
        fileBytes = QFile(store._historyFile(kName)).size();
    }
};

Fixture& fixture() {
    static Fixture instance;
    return instance;
}

// What the view model's loader does with a sealed record: read, open, decode into entries.
qsizetype loadDirectHistory(const tav::ChatHistoryStore& store) {
    const QByteArray plain = tav::openLocalHistoryUtf8(kKey, kName, *store.readHistoryUtf8(kName));
    const tav::history::DirectHistory history = tav::history::decodeDirectHistoryUtf8(plain);
    qsizetype count = 0;
    for (const auto& entries : history) {
        count += entries.size();
    }
    return count;
}

// The limit: the same file read, opened and parsed into a JSON tree, nothing more.
size_t bareOpenAndParse(const tav::ChatHistoryStore& store) {
    const QByteArray plain = tav::openLocalHistoryUtf8(kKey, kName, *store.readHistoryUtf8(kName));
    const tav::json::Json tree = tav::json::parse(plain);
    return tree.size();
}

double seconds(Clock::duration duration) {
    return std::chrono::duration<double>(duration).count();
}

void BM_LoadDirectHistoryVsBareParse(benchmark::State& state) {
    const Fixture& f = fixture();
    Clock::duration load{};
    Clock::duration bare{};
    for (auto _ : state) {
        auto t0 = Clock::now();
        benchmark::DoNotOptimize(loadDirectHistory(f.store));
        auto t1 = Clock::now();
        benchmark::DoNotOptimize(bareOpenAndParse(f.store));
        auto t2 = Clock::now();
        load += t1 - t0;
        bare += t2 - t1;
    }
    const double n = static_cast<double>(state.iterations());
    state.counters["messages"] = kConversations * kPerConversation;
    state.counters["file_MB"] = static_cast<double>(f.fileBytes) / 1e6;
    state.counters["load_ms"] = seconds(load) * 1000 / n;
    state.counters["bare_ms"] = seconds(bare) * 1000 / n;
    state.counters["ratio"] = seconds(load) / seconds(bare);
}
BENCHMARK(BM_LoadDirectHistoryVsBareParse)->Unit(benchmark::kMillisecond)->Iterations(5);

void BM_SaveDirectHistoryVsBareWrite(benchmark::State& state) {
    Fixture& f = fixture();
    tav::history::DirectHistory history = tav::history::decodeDirectHistory(
        tav::openLocalHistory(kKey, kName, *f.store.readHistory(kName)));
    const QString bareName = QStringLiteral("bare_write");
    const QString sameSize(static_cast<qsizetype>(f.fileBytes), u'x');
    // As the view model saves: one encoder for the record's life, a message added before each
    // save (the encoder has seen the record once, as after the first save of a run).
    tav::history::DirectHistoryEncoder encoder;
    (void)encoder.encode(history);
    const QString contact = history.firstKey();
    const tav::ChatEntry message = history.first().last();
    Clock::duration save{};
    Clock::duration bare{};
    Clock::duration whole{};
    for (auto _ : state) {
        history[contact].append(message);
        const tav::history::DirectHistory saved = history;
        auto t0 = Clock::now();
        f.store.writeHistoryUtf8(kName,
                                 tav::sealLocalHistoryUtf8(kKey, kName, encoder.encodeUtf8(saved)));
        auto t1 = Clock::now();
        f.store.writeHistory(bareName, sameSize);
        auto t2 = Clock::now();
        benchmark::DoNotOptimize(tav::history::encodeDirectHistory(saved));
        auto t3 = Clock::now();
        save += t1 - t0;
        bare += t2 - t1;
        whole += t3 - t2;
    }
    const double n = static_cast<double>(state.iterations());
    state.counters["save_ms"] = seconds(save) * 1000 / n;
    state.counters["bare_ms"] = seconds(bare) * 1000 / n;
    state.counters["ratio"] = seconds(save) / seconds(bare);
    // What encoding the whole record again, as each save did before, costs on top of the write.
    state.counters["whole_encode_ms"] = seconds(whole) * 1000 / n;
}
BENCHMARK(BM_SaveDirectHistoryVsBareWrite)->Unit(benchmark::kMillisecond)->Iterations(5);

// Resident memory now, in KiB.
long residentKiB() {
    QFile statm(QStringLiteral("/proc/self/statm"));
    if (!statm.open(QIODevice::ReadOnly)) {
        return -1;
    }
    const QList<QByteArray> fields = statm.readAll().split(' ');
    return fields.value(1).toLong() * (sysconf(_SC_PAGESIZE) / 1024);
}

// Runs `load` once in a child process and gives the rise of its peak resident memory over
// its resident memory just before, in KiB. A fresh child starts its peak at its current size.
template <typename Load> long peakRiseKiB(Load load) {
    int pipeFds[2];
    if (pipe(pipeFds) != 0) {
        return -1;
    }
    const pid_t child = fork();
    if (child == 0) {
        close(pipeFds[0]);
        const long before = residentKiB();
        load();
        rusage usage{};
        getrusage(RUSAGE_SELF, &usage);
        const long rise = usage.ru_maxrss - before;
        (void)!write(pipeFds[1], &rise, sizeof rise);
        _exit(0);
    }
    close(pipeFds[1]);
    long rise = -1;
    if (read(pipeFds[0], &rise, sizeof rise) != sizeof rise) {
        rise = -1;
    }
    close(pipeFds[0]);
    waitpid(child, nullptr, 0);
    return rise;
}

void BM_LoadDirectHistoryPeakMemory(benchmark::State& state) {
    const Fixture& f = fixture();
    long load = 0;
    long bare = 0;
    for (auto _ : state) {
        load = peakRiseKiB([&] { benchmark::DoNotOptimize(loadDirectHistory(f.store)); });
        bare = peakRiseKiB([&] { benchmark::DoNotOptimize(bareOpenAndParse(f.store)); });
    }
    state.counters["file_MB"] = static_cast<double>(f.fileBytes) / 1e6;
    state.counters["load_peak_MB"] = static_cast<double>(load) / 1024;
    state.counters["bare_peak_MB"] = static_cast<double>(bare) / 1024;
}
BENCHMARK(BM_LoadDirectHistoryPeakMemory)->Unit(benchmark::kMillisecond)->Iterations(1);

} // namespace
