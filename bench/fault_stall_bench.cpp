// How long the GUI thread's event loop is held up while two accounts exchange messages
// through their view models and the node misbehaves on random requests (the scenario of the
// node-fault integration test). A 5 ms precise timer runs beside the scenario; a stall is how
// late one of its ticks fired. The goal is a longest stall of at most 50 ms. The bare figure
// is the same timer on an idle event loop; "ratio" is the scenario's longest stall over it.

#include "support/async_test.hpp"
#include "support/fault_conversation.hpp"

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

} // namespace
