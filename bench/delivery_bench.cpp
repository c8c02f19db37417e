// The time from a send in one view model to the message in another's conversation, through a
// development node on loopback, beside the node's own request time (one empty mailbox read of
// the receiving account, median of 20). Each of the 20 sends waits a random part of a poll
// period first, so that sends fall anywhere between two mailbox reads. The argument is the
// receiving window: 0 inactive (the mailbox is read every 4 s), 1 active with its user
// there (every second). "idle_cpu_pct" is the CPU the process spends over 10 s afterwards
// with the receiving view model alone polling and nothing arriving.

#include "core/async.hpp"
#include "data/vorn_api.hpp"
#include "data/wallet_identity.hpp"
#include "features/home/home_view_model.hpp"
#include "support/async_test.hpp"
#include "support/devnode_fixture.hpp"
#include "support/memory_secure_store.hpp"

#include <QCoreApplication>
#include <QEventLoop>
#include <QRandomGenerator>
#include <QTemporaryDir>
#include <QTimer>
#include <benchmark/benchmark.h>

#include <sys/resource.h>

#include <algorithm>
#include <chrono>
#include <vector>

namespace {

using SteadyClock = std::chrono::steady_clock;
using tav::test::waitTask;

constexpr int kSends = 20;

double ms(SteadyClock::duration duration) {
    return std::chrono::duration<double, std::milli>(duration).count();
}

double cpuSeconds() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return usage.ru_utime.tv_sec + usage.ru_stime.tv_sec +
           (usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

QCoreApplication& application() {
    static int argc = 1;
    static char name[] = "tavelin_bench";
    static char* argv[] = {name, nullptr};
    static QCoreApplication* app =
        QCoreApplication::instance() ? nullptr : new QCoreApplication(argc, argv);
    return app ? *app : *QCoreApplication::instance();
}

double median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    const size_t n = values.size();
    return n % 2 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

bool holds(const tav::HomeViewModel& model, const QString& contact, const QString& text) {
    const QList<tav::ChatEntry> entries = model.directMessages().value(contact);
    return std::any_of(entries.cbegin(), entries.cend(),
                       [&](const tav::ChatEntry& e) { return !e.fromMe() && e.text() == text; });
}

// Runs the event loop until `model` notifies with `text` from `contact`, or `limitMs` passed.
bool waitForText(tav::HomeViewModel& model, const QString& contact, const QString& text,
                 int limitMs) {
    if (holds(model, contact, text)) {
        return true;
    }
    QEventLoop loop;
    QObject::connect(&model, &tav::ChangeNotifier::changed, &loop, [&] {
        if (holds(model, contact, text)) {
            loop.quit();
        }
    });
    QTimer::singleShot(limitMs, &loop, &QEventLoop::quit);
    loop.exec();
    return holds(model, contact, text);
}

void BM_DeliveryBetweenViewModels(benchmark::State& state) {
    const bool active = state.range(0) == 1;
    application();
    tav::test::DevnodeProcess node;
    tav::VornApiClient senderApi(node.baseUrl());
    tav::VornApiClient receiverApi(node.baseUrl());
    tav::test::MemorySecureStore keychain;
    QTemporaryDir senderFiles;
    QTemporaryDir receiverFiles;
    const tav::WalletIdentity sender = tav::_newAccountIdentity();
    const tav::WalletIdentity receiver = tav::_newAccountIdentity();
    auto senderModel = std::make_unique<tav::HomeViewModel>(
        senderApi, keychain, tav::Clock::system(), senderFiles.path());
    tav::HomeViewModel receiverModel(receiverApi, keychain, tav::Clock::system(),
                                     receiverFiles.path());
    if (!waitTask(senderModel->connectWallet(sender)) ||
        !waitTask(receiverModel.connectWallet(receiver))) {
        state.SkipWithError("an account could not sign in");
        return;
    }
    waitTask(senderApi.createFriendRequest({}, receiver.vornId()));
    waitTask(senderModel->refreshContacts());
    waitTask(receiverModel.refreshContacts());
    receiverModel.setWindowActive(active);
    if (active) {
        receiverModel.registerUserActivity();
    }
    const int period = receiverModel.messagePollPeriodMs();

    std::vector<double> requests;
    for (int i = 0; i < kSends; ++i) {
        const auto start = SteadyClock::now();
        waitTask(receiverApi.mailbox());
        requests.push_back(ms(SteadyClock::now() - start));
    }

    std::vector<double> delivery;
    double idleCpu = 0;
    int round = 0;
    for (auto _ : state) {
        delivery.clear();
        for (int i = 0; i < kSends; ++i) {
            state.PauseTiming();
            tav::test::spin(static_cast<int>(QRandomGenerator::global()->bounded(period)));
            if (active) {
                // The user is typing a reply meanwhile.
                receiverModel.registerUserActivity();
            }
            const QString text = QStringLiteral("第 %1 轮第 %2 条：马上到").arg(round).arg(i);
            state.ResumeTiming();
            const auto start = SteadyClock::now();
            if (!waitTask(senderModel->sendDirectMessage(receiver.vornId(), text)) ||
                !waitForText(receiverModel, sender.vornId(), text, 30000)) {
                state.SkipWithError("a message did not arrive");
                return;
            }
            delivery.push_back(ms(SteadyClock::now() - start));
        }
        ++round;
        state.PauseTiming();
        senderModel->dispose();
        senderModel.reset();
        if (active) {
            receiverModel.registerUserActivity();
        }
        const double cpuBefore = cpuSeconds();
        const auto idleStart = SteadyClock::now();
        tav::test::spin(10000);
        idleCpu = (cpuSeconds() - cpuBefore) * 1000 / ms(SteadyClock::now() - idleStart) * 100;
        state.ResumeTiming();
    }
    const double request = median(requests);
    state.counters["sends"] = kSends;
    state.counters["median_ms"] = median(delivery);
    state.counters["worst_ms"] = *std::max_element(delivery.cbegin(), delivery.cend());
    state.counters["request_ms"] = request;
    state.counters["ratio"] = median(delivery) / request;
    state.counters["idle_cpu_pct"] = idleCpu;
}
BENCHMARK(BM_DeliveryBetweenViewModels)
    ->ArgName("active")
    ->Arg(0)
    ->Arg(1)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(1);

} // namespace
