// Taking in 1000 mailbox items beside its physical limit: opening the same 1000 envelopes
// bare with DirectChatCrypto. The items come from a real development node over loopback; the
// node hands out at most 200 items per mailbox read, so the 1000 items take five polls, which
// are timed together. "ratio" is the receive time over the bare opening time.

#include "core/async.hpp"
#include "data/direct_chat_crypto.hpp"
#include "data/vorn_api.hpp"
#include "data/wallet_identity.hpp"
#include "features/home/home_view_model.hpp"
#include "support/async_test.hpp"
#include "support/devnode_fixture.hpp"
#include "support/memory_secure_store.hpp"

#include <QCoreApplication>
#include <QTemporaryDir>
#include <benchmark/benchmark.h>
#include <chrono>

namespace {

using SteadyClock = std::chrono::steady_clock;
using tav::test::waitTask;

// Shared by the sealing loop, the sends of each round and the growth the polling loop waits for;
// the three must use the same number, or the poll would wait for items nobody sent.
constexpr int kItems = 1000;

double seconds(SteadyClock::duration duration) {
    return std::chrono::duration<double>(duration).count();
}

// Uses the application that already exists, or else creates one on the first call and leaves it
// alive until the process ends. argc, name and argv are static because QCoreApplication keeps
// referring to them for as long as it lives.
QCoreApplication& application() {
    static int argc = 1;
    static char name[] = "tavelin_bench";
    static char* argv[] = {name, nullptr};
    static QCoreApplication* app =
        QCoreApplication::instance() ? nullptr : new QCoreApplication(argc, argv);
    return app ? *app : *QCoreApplication::instance();
}

// Registers a fresh identity. The captcha has to be fetched first, since its token and target go
// into the registration call together with the identity's proof.
tav::WalletIdentity registered(tav::VornApiClient& client) {
    const tav::WalletIdentity identity = tav::_newAccountIdentity();
    const tav::RegistrationCaptcha captcha = waitTask(client.registrationCaptcha());
    waitTask(client.registerWallet(identity.createRegistrationProof(), captcha.token(),
                                   captcha.target()));
    return identity;
}

void BM_ReceiveMailboxVsBareOpen(benchmark::State& state) {
    application();
    tav::test::DevnodeProcess node;
    tav::VornApiClient senderClient(node.baseUrl());
    tav::VornApiClient ownClient(node.baseUrl());
    const tav::WalletIdentity sender = registered(senderClient);
    const tav::WalletIdentity own = registered(ownClient);
    waitTask(senderClient.createFriendRequest({}, own.vornId()));

    tav::test::MemorySecureStore keychain;
    QTemporaryDir support;
    tav::HomeViewModel model(ownClient, keychain, tav::Clock::system(), support.path());
    if (!waitTask(model.connectWallet(own))) {
        state.SkipWithError("the account could not sign in");
        return;
    }
    model.dispose(); // no background polls during the measurement

    // Sealed once, ahead of the loop: the mailbox path and the bare path open the same envelopes,
    // and the cost of encrypting stays out of both times.
    QList<QByteArray> sealed;
    for (int i = 0; i < kItems; ++i) {
        sealed.append(tav::DirectChatCrypto::encrypt(
            own.vornId(), own.publicKey(), sender.vornId(), sender.privateKey(),
            QStringLiteral("消息 %1：今天的会议改到下午三点").arg(i)));
    }
    const QString device = tav::registrationDeviceId(own.address());

    SteadyClock::duration receive{};
    SteadyClock::duration bare{};
    int round = 0;
    for (auto _ : state) {
        state.PauseTiming();
        for (int i = 0; i < kItems; ++i) {
            // The id carries the round, so the same envelope goes out under a new id each time:
            // envelope 5 is r0-5 in the first round and r1-5 in the second.
            waitTask(senderClient.sendMailboxMessage(
                sealed[i], QStringLiteral("r%1-%2").arg(round).arg(i), own.vornId(), device));
        }
        ++round;
        // The conversation keeps growing from round to round, so the goal is relative: with 1000
        // messages already there, polling goes on until it holds 2000.
        const qsizetype before = model.directMessages().value(sender.vornId()).size();
        state.ResumeTiming();

        const auto start = SteadyClock::now();
        while (model.directMessages().value(sender.vornId()).size() < before + kItems) {
            waitTask(model.refreshDirectMessages(false));
        }
        const auto middle = SteadyClock::now();
        // Summing the sizes and handing the sum to DoNotOptimize keeps the compiler from dropping
        // the decryptions as unused work.
        qsizetype opened = 0;
        for (const QByteArray& envelope : sealed) {
            opened += tav::DirectChatCrypto::decrypt(sender.vornId(), envelope, own.vornId(),
                                                     own.privateKey())
                          .size();
        }
        benchmark::DoNotOptimize(opened);
        const auto end = SteadyClock::now();
        receive += middle - start;
        bare += end - middle;
    }
    const double n = static_cast<double>(state.iterations());
    state.counters["items"] = kItems;
    // receive is summed over the rounds, so the item count is too: three rounds in 1.5 s would be
    // 3000 / 1.5 = 2000 items per second.
    state.counters["items_per_s"] = kItems * n / seconds(receive);
    state.counters["receive_ms"] = seconds(receive) * 1000 / n;
    state.counters["bare_open_ms"] = seconds(bare) * 1000 / n;
    state.counters["ratio"] = seconds(receive) / seconds(bare);
}
BENCHMARK(BM_ReceiveMailboxVsBareOpen)->Unit(benchmark::kMillisecond)->Iterations(3);

} // namespace
