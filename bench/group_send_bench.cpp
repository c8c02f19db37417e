// A group message to 200 recipients with one device each, against a development node on
// loopback. "vm8" is the view model's send (8 workers over a shared cursor); "fan8" and
// "fan1" run the same per-recipient work (identity fetch, sealing, mailbox item) through the
// fan-out with 8 workers and with 1. The figure is the wall time; "ratio" in fan1 is the one
// worker's time over the eight workers' time measured in the same run.

#include "core/fan_out.hpp"
#include "data/direct_chat_crypto.hpp"
#include "data/group_envelope.hpp"
#include "data/vorn_api.hpp"
#include "data/wallet_identity.hpp"
#include "features/home/home_view_model.hpp"
#include "platform/secure_store.hpp"
#include "support/async_test.hpp"
#include "support/devnode_fixture.hpp"
#include "support/memory_secure_store.hpp"

#include <QCoreApplication>
#include <QTemporaryDir>
#include <benchmark/benchmark.h>

#include <chrono>
#include <memory>
#include <stdexcept>

namespace {

using namespace tav;
using SteadyClock = std::chrono::steady_clock;

constexpr int kRecipients = 200;

WalletIdentity identityNumber(int n) {
    // The number is padded with zeros to 64 digits, so 1000 becomes 60 zeros followed by 1000.
    // Different numbers give different keys, and the same number gives the same identity in every
    // run.
    return _identityFromPrivateKey(QStringLiteral("%1").arg(n, 64, 10, QChar(u'0')));
}

QCoro::Task<void> registerWith(VornApiClient& api, WalletIdentity identity) {
    auto fetch = api.registrationCaptcha();
    // The captcha has to arrive first, because its token and target go into the registration
    // request.
    const RegistrationCaptcha captcha = co_await std::move(fetch);
    auto registration =
        api.registerWallet(identity.createRegistrationProof(), captcha.token(), captcha.target());
    co_await std::move(registration);
}

// One node, one sender and a group of the sender and kRecipients contacts; built once.
struct Fixture {
    // QCoreApplication keeps referring to argc and argv for its whole life, so they are members,
    // declared before app and thus destroyed after it.
    int argc = 1;
    char name[16] = "bench";
    char* argv[2] = {name, nullptr};
    std::unique_ptr<QCoreApplication> app;
    QTemporaryDir dir;
    std::unique_ptr<test::DevnodeProcess> node;
    std::unique_ptr<VornApiClient> api;
    test::MemorySecureStore store;
    // The model is given references to api and store, so it is declared after them.
    std::unique_ptr<HomeViewModel> model;
    std::optional<ChatGroup> group;
    QStringList recipients;
    const WalletIdentity sender = identityNumber(1);

    Fixture() {
        // A process may hold one application object, so an existing one is reused.
        if (!QCoreApplication::instance()) {
            app = std::make_unique<QCoreApplication>(argc, argv);
        }
        node = std::make_unique<test::DevnodeProcess>();
        const QString base = node->baseUrl();
        api = std::make_unique<VornApiClient>(base);
        model = std::make_unique<HomeViewModel>(*api, store, Clock::system(), dir.path());
        if (!test::waitTask(model->connectWallet(sender))) {
            throw std::runtime_error("the sender could not register");
        }
        for (int i = 0; i < kRecipients; ++i) {
            // Recipients take the numbers 1000 to 1199, clear of the sender's 1. Each registers
            // through a client of its own before the sender's client names it in a friend request.
            const WalletIdentity peer = identityNumber(1000 + i);
            VornApiClient peerApi(base);
            test::waitTask(registerWith(peerApi, peer));
            test::waitTask(api->createFriendRequest(QStringLiteral("e30"), peer.vornId()));
            recipients.append(peer.vornId());
        }
        group = test::waitTask(api->createGroup(QStringLiteral("压测群"), recipients));
    }
    ~Fixture() {
        // The model is destroyed while the client, the store and the node are still there. The
        // node goes next.
        model.reset();
        node.reset();
    }
};

Fixture& fixture() {
    // The slow setup runs once, on the first call, and the benchmarks call this before their
    // loops. If the constructor throws, the next call tries again.
    static Fixture instance;
    return instance;
}

// One send's data, shared by all its workers and not changed after it is built. The client is
// borrowed from the fixture.
struct Run {
    VornApiClient* api;
    QStringList recipients;
    QString payload;
    qint64 micros;
    QString ownAddress;
    QString ownKey;
};

// The pointer is taken by value so that the coroutine's frame holds its own share of the Run
// across suspensions.
QCoro::Task<void> serveRecipient(std::shared_ptr<Run> run, int index) {
    auto fetch = run->api->contactIdentity(run->recipients[index]);
    const ContactIdentity contact = co_await std::move(fetch);
    // A recipient's devices are served one after another, so parallelism exists only between
    // recipients. A contact without devices gets nothing.
    for (qsizetype device = 0; device < contact.deviceIds().size(); ++device) {
        const QByteArray sealed =
            DirectChatCrypto::encrypt(run->recipients[index], contact.rootPublicKey(),
                                      run->ownAddress, run->ownKey, run->payload);
        // Time, recipient index and device index together tell this item apart from the others of
        // the same send.
        auto send = run->api->sendMailboxMessage(
            sealed, groupMailboxItemId(run->micros, index, int(device)), run->recipients[index],
            contact.deviceIds()[device]);
        co_await std::move(send);
    }
}

double fanOutSeconds(Fixture& f, int workers) {
    // One timestamp serves both the message id and the mailbox item ids, so it is read once per
    // send.
    const qint64 micros = Clock::system().epochMicroseconds();
    auto run = std::make_shared<Run>(
        Run{f.api.get(), f.recipients,
            _encodeGroupMessage(f.group->groupId(), groupMessageId(micros), "bench", {}), micros,
            f.sender.vornId(), f.sender.privateKey()});
    // The lambda is not a coroutine itself. It passes its pointer to serveRecipient, which copies
    // it, so the running task does not depend on the lambda staying alive.
    FanOut::Job job = [run](int index) {
        return serveRecipient(run, index);
    };
    // The clock starts after the payload is encoded, so encoding is left out here, while the view
    // model's figure covers the whole of sendGroupMessage.
    const auto start = SteadyClock::now();
    test::waitTask(FanOut::run(int(f.recipients.size()), workers, std::move(job)));
    return std::chrono::duration<double>(SteadyClock::now() - start).count();
}

void BM_GroupSend_vm8(benchmark::State& state) {
    Fixture& f = fixture();
    for (auto _ : state) {
        const auto start = SteadyClock::now();
        if (!test::waitTask(f.model->sendGroupMessage(*f.group, QStringLiteral("bench")))) {
            state.SkipWithError("the group send failed");
            break;
        }
        state.SetIterationTime(std::chrono::duration<double>(SteadyClock::now() - start).count());
    }
    state.counters["recipients"] = kRecipients;
}

void BM_GroupSend_fan8(benchmark::State& state) {
    Fixture& f = fixture();
    for (auto _ : state) {
        state.SetIterationTime(fanOutSeconds(f, kGroupSendWorkers));
    }
}

void BM_GroupSend_fan1(benchmark::State& state) {
    Fixture& f = fixture();
    double one = 0;
    double eight = 0;
    for (auto _ : state) {
        // Both variants run back to back in every pass, so they meet the node in a similar state.
        // Only the single worker's time is reported as the iteration time.
        const double t1 = fanOutSeconds(f, 1);
        eight += fanOutSeconds(f, kGroupSendWorkers);
        one += t1;
        state.SetIterationTime(t1);
    }
    // The sums cover the same number of passes, so they divide directly: 6 s against 1.5 s gives
    // 4.
    state.counters["ratio"] = eight > 0 ? one / eight : 0;
}

} // namespace

// UseManualTime makes the library report the values given to SetIterationTime. The fixed iteration
// count also bounds how many messages pile up on the shared node.
BENCHMARK(BM_GroupSend_vm8)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(5);
BENCHMARK(BM_GroupSend_fan8)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(5);
BENCHMARK(BM_GroupSend_fan1)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(3);
