// The wallet's two expensive paths beside the bare primitives they are made of. Each pair
// runs interleaved in one loop so that both see the same machine; "ratio" is the wallet's
// time over the bare time.

#include "crypto/argon2.hpp"
#include "crypto/hash.hpp"
#include "crypto/secp256k1.hpp"
#include "data/desktop_wallet_key_store.hpp"
#include "data/wallet.hpp"
#include "data/wallet_identity.hpp"

#include <QCoreApplication>
#include <QEventLoop>
#include <QTemporaryDir>
#include <benchmark/benchmark.h>
#include <chrono>
#include <memory>

namespace {

using Clock = std::chrono::steady_clock;

// Fixed, so that each run derives the same account. One benchmark seals that account and unlocks
// it, the other derives it again in each iteration.
const QString kPhrase =
    QStringLiteral("legal winner thank year wave sausage worth useful legal winner thank yellow");
const QString kPassword = QStringLiteral("bench password");

QCoreApplication& application() {
    static int argc = 1;
    static char name[] = "tavelin_bench";
    static char* argv[] = {name, nullptr};
    static QCoreApplication* app =
        QCoreApplication::instance() ? nullptr : new QCoreApplication(argc, argv);
    return app ? *app : *QCoreApplication::instance();
}

// Runs a task to completion on a local event loop.
template <typename T> T await(QCoro::Task<T> task) {
    using Slot = std::conditional_t<std::is_void_v<T>, bool, T>;
    // A void task has no value to store, so a bool takes its place; either way a filled optional
    // means that the task has finished.
    std::optional<Slot> result;
    QEventLoop loop;
    auto runner = [&]() -> QCoro::Task<void> {
        if constexpr (std::is_void_v<T>) {
            co_await std::move(task);
            result = true;
        } else {
            result = co_await std::move(task);
        }
        loop.quit();
    };
    auto running = runner();
    // QCoro tasks start at once, so a task that never suspends has filled the result by now. Its
    // quit() came before the loop ran and had no effect; exec() would then never return.
    if (!result) {
        loop.exec();
    }
    if constexpr (!std::is_void_v<T>) {
        return std::move(*result);
    }
}

double seconds(Clock::duration duration) {
    return std::chrono::duration<double>(duration).count();
}

// Both durations are totals over the loop. Totals of 2.0 s and 1.6 s in 40 iterations give 50 ms,
// 40 ms and a ratio of 1.25.
void reportPair(benchmark::State& state, Clock::duration wallet, Clock::duration bare) {
    const double n = static_cast<double>(state.iterations());
    state.counters["wallet_ms"] = seconds(wallet) * 1000 / n;
    state.counters["bare_ms"] = seconds(bare) * 1000 / n;
    state.counters["ratio"] = seconds(wallet) / seconds(bare);
}

// Seals an account in a temporary directory once, outside the timing; each iteration then times
// one bare Argon2id run and one lock and unlock of the wallet.
void BM_UnlockVsArgon2id(benchmark::State& state) {
    application();
    QTemporaryDir root;
    tav::WalletController wallet(std::make_shared<tav::DesktopWalletKeyStore>(root.path()));
    await(wallet.initialize());
    await(wallet.confirmRegistration(tav::_identityFromMnemonic(kPhrase)));
    await(wallet.protectWithPassword(kPassword));

    // The ratio is meaningful only while these costs equal the ones the key store derives its key
    // with.
    const tav::crypto::Argon2Params params{
        .memoryKiB = 19456, .iterations = 2, .parallelism = 1, .length = 32};
    const QByteArray password = kPassword.toUtf8();
    const QByteArray salt(16, '\x5a');
    Clock::duration walletTime{};
    Clock::duration bareTime{};
    for (auto _ : state) {
        const auto start = Clock::now();
        benchmark::DoNotOptimize(tav::crypto::argon2id(password, salt, params));
        const auto middle = Clock::now();
        // Each unlock has to start from a locked wallet. The time of lock() counts as the
        // wallet's.
        wallet.lock();
        if (!await(wallet.unlock(kPassword))) {
            state.SkipWithError("unlock failed");
            break;
        }
        const auto end = Clock::now();
        bareTime += middle - start;
        walletTime += end - middle;
        // With UseManualTime this is the time the library reports, so the bare run shows up only
        // in the counters.
        state.SetIterationTime(seconds(end - middle));
    }
    reportPair(state, walletTime, bareTime);
}
BENCHMARK(BM_UnlockVsArgon2id)->UseManualTime()->Iterations(40)->Unit(benchmark::kMillisecond);

void BM_IdentityFromPhraseVsBare(benchmark::State& state) {
    const QByteArray phraseBytes = kPhrase.toUtf8();
    Clock::duration walletTime{};
    Clock::duration bareTime{};
    for (auto _ : state) {
        const auto start = Clock::now();
        // The BIP-39 seed with an empty passphrase, then the BIP-32 master key, whose left 32
        // bytes are the private key. The bare side stops there and derives no child keys.
        const QByteArray seed = tav::crypto::pbkdf2HmacSha512(phraseBytes, "mnemonic", 2048, 64);
        const QByteArray master = tav::crypto::hmacSha512("Bitcoin seed", seed);
        benchmark::DoNotOptimize(tav::crypto::publicKeyFromPrivate(master.left(32)));
        const auto middle = Clock::now();
        benchmark::DoNotOptimize(tav::_identityFromMnemonic(kPhrase));
        const auto end = Clock::now();
        bareTime += middle - start;
        walletTime += end - middle;
        state.SetIterationTime(seconds(end - middle));
    }
    reportPair(state, walletTime, bareTime);
}
BENCHMARK(BM_IdentityFromPhraseVsBare)->UseManualTime()->Unit(benchmark::kMillisecond);

} // namespace
