// How long the GUI thread's event loop is held up
//  - while two accounts exchange messages through their view models and the node misbehaves
//    on random requests (the scenario of the node-fault integration test), and
//  - while 200 waiting messages are taken in, each announced through the real notification
//    service, the host's message sound and the desktop's alert (on a machine without audio
//    output or notification daemon, the case that once held the window a second a message).
// A 5 ms precise timer runs beside the scenario; a stall is how late one of its ticks fired.
// The goal is a longest stall of at most 50 ms. The bare figure is the same timer on an idle
// event loop; "ratio" is the scenario's longest stall over it.

#include "data/direct_chat_crypto.hpp"
#include "data/vorn_api.hpp"
#include "data/wallet_identity.hpp"
#include "features/home/home_view_model.hpp"
#include "platform/desktop_notifier.hpp"
#include "platform/looping_audio_player.hpp"
#include "platform/method_channels.hpp"
#include "services/system_notifications.hpp"
#include "support/async_test.hpp"
#include "support/devnode_fixture.hpp"
#include "support/fault_conversation.hpp"
#include "support/memory_secure_store.hpp"

#include <QTemporaryDir>

#include <QElapsedTimer>
#include <QTimer>
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstring>
#include <vector>

namespace {

constexpr int kTickMs = 5;

// Lateness of each tick of a periodic timer while it is recording.
class LoopLatencyProbe {
public:
    LoopLatencyProbe() {
        _timer.setTimerType(Qt::PreciseTimer);
        _timer.setInterval(kTickMs);
        QObject::connect(&_timer, &QTimer::timeout, [this] {
            const qint64 now = _clock.nsecsElapsed();
            if (_recording && _last >= 0) {
                _late.push_back(static_cast<double>(now - _last) / 1e6 - kTickMs);
            }
            _last = now;
        });
        _clock.start();
        _timer.start();
    }
    void record(bool on) {
        _recording = on;
        _last = -1;
    }
    double longest() const {
        return _late.empty() ? 0 : *std::max_element(_late.begin(), _late.end());
    }
    double percentile(double p) const {
        if (_late.empty()) {
            return 0;
        }
        std::vector<double> sorted = _late;
        std::sort(sorted.begin(), sorted.end());
        return sorted[static_cast<std::size_t>(p * static_cast<double>(sorted.size() - 1))];
    }
    std::size_t ticks() const { return _late.size(); }

private:
    QTimer _timer;
    QElapsedTimer _clock;
    qint64 _last = -1;
    bool _recording = false;
    std::vector<double> _late;
};

void BM_EventLoopStallUnderNodeFaults(benchmark::State& state) {
    for (auto _ : state) {
        LoopLatencyProbe bare;
        bare.record(true);
        tav::test::spin(3000);
        bare.record(false);

        LoopLatencyProbe probe;
        tav::test::FaultRunSettings settings;
        settings.onPhase = [&probe](const char* phase) {
            // Sign-in is not part of the scenario: only the exchange under faults and the
            // recovery afterwards.
            probe.record(std::strcmp(phase, "faults") == 0 || std::strcmp(phase, "settle") == 0);
        };
        const tav::test::FaultRunOutcome outcome = tav::test::runFaultConversation(settings);
        if (!outcome.connected) {
            state.SkipWithError("the accounts could not sign in");
            return;
        }
        const bool exact = outcome.settled && outcome.alice.received == outcome.bob.sent &&
                           outcome.bob.received == outcome.alice.sent;
        state.counters["longest_stall_ms"] = probe.longest();
        state.counters["p99_stall_ms"] = probe.percentile(0.99);
        state.counters["median_stall_ms"] = probe.percentile(0.5);
        state.counters["bare_longest_ms"] = bare.longest();
        state.counters["ratio"] = bare.longest() > 0 ? probe.longest() / bare.longest() : 0;
        state.counters["goal_50ms_met"] = probe.longest() <= 50 ? 1 : 0;
        state.counters["ticks"] = static_cast<double>(probe.ticks());
        state.counters["exchange_exact"] = exact ? 1 : 0;
        state.counters["scenario_s"] =
            static_cast<double>(outcome.sendPhaseMs + outcome.settlePhaseMs) / 1000;
    }
}
BENCHMARK(BM_EventLoopStallUnderNodeFaults)->Unit(benchmark::kSecond)->Iterations(1);

constexpr int kWaiting = 200;

tav::WalletIdentity registered(tav::VornApiClient& client) {
    const tav::WalletIdentity identity = tav::_newAccountIdentity();
    const tav::RegistrationCaptcha captcha = tav::test::waitTask(client.registrationCaptcha());
    tav::test::waitTask(client.registerWallet(identity.createRegistrationProof(), captcha.token(),
                                              captcha.target()));
    return identity;
}

void BM_EventLoopStallTakingIn200WaitingMessages(benchmark::State& state) {
    using tav::test::waitTask;
    tav::test::DevnodeProcess node;
    tav::VornApiClient senderClient(node.baseUrl());
    tav::VornApiClient ownClient(node.baseUrl());
    const tav::WalletIdentity sender = registered(senderClient);
    const tav::WalletIdentity own = registered(ownClient);
    waitTask(senderClient.createFriendRequest({}, own.vornId()));

    // The host's sound channel as the program answers it, with the shipped clip.
    tav::MethodChannels channels;
    const std::unique_ptr<tav::SoundClipPlayer> ping = tav::createSoundClipPlayer(
        QUrl::fromLocalFile(QStringLiteral(TAVELIN_SOURCE_DIR "/host/resources/ping.wav")));
    channels.setHandler(
        QStringLiteral("vorn/notification_sound"), [&ping](const QString& method, const QVariant&) {
            return method == QStringLiteral("playMessage") ? tav::MethodResult::value(ping->play())
                                                           : tav::MethodResult::notImplemented();
        });
    tav::SystemNotificationService notifications(tav::createDesktopNotifier(), &channels);
    tav::test::MemorySecureStore keychain;
    QTemporaryDir support;
    tav::HomeViewModel model(ownClient, keychain, tav::Clock::system(), support.path());
    model.setNotificationService(&notifications);
    if (!waitTask(model.connectWallet(own))) {
        state.SkipWithError("the account could not sign in");
        return;
    }
    model.dispose(); // only the reads below take in the mailbox
    const QString device = tav::registrationDeviceId(own.address());

    LoopLatencyProbe bare;
    bare.record(true);
    tav::test::spin(2000);
    bare.record(false);

    int round = 0;
    double longest = 0;
    for (auto _ : state) {
        for (int i = 0; i < kWaiting; ++i) {
            waitTask(senderClient.sendMailboxMessage(
                tav::DirectChatCrypto::encrypt(
                    own.vornId(), own.publicKey(), sender.vornId(), sender.privateKey(),
                    QStringLiteral("消息 %1：今天的会议改到下午三点").arg(i)),
                QStringLiteral("w%1-%2").arg(round).arg(i), own.vornId(), device));
        }
        ++round;
        const qsizetype before = model.directMessages().value(sender.vornId()).size();
        LoopLatencyProbe probe;
        probe.record(true);
        while (model.directMessages().value(sender.vornId()).size() < before + kWaiting) {
            waitTask(model.refreshDirectMessages(false));
        }
        // What the notices started (sounds, notifications) settles.
        tav::test::spin(1000);
        probe.record(false);
        longest = std::max(longest, probe.longest());
    }
    state.counters["messages"] = kWaiting;
    state.counters["longest_stall_ms"] = longest;
    state.counters["bare_longest_ms"] = bare.longest();
    state.counters["ratio"] = bare.longest() > 0 ? longest / bare.longest() : 0;
    state.counters["goal_50ms_met"] = longest <= 50 ? 1 : 0;
}
BENCHMARK(BM_EventLoopStallTakingIn200WaitingMessages)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(3);

} // namespace
