#pragma once

// Two befriended accounts, each with its own view model, support directory and node session,
// exchange direct messages while the development node spoils random requests. Shared by the
// integration test (which checks the outcome) and the benchmark (which measures how long the
// event loop is held up meanwhile).

#include <QString>
#include <QStringList>

#include <cstdint>
#include <functional>
#include <optional>

namespace tav::test {

struct FaultRunSettings {
    int messagesPerSide = 10;
    // Share of the node's requests that meet a fault, and the seed of the draws.
    double rate = 0.15;
    std::uint64_t seed = 1;
    // How long a delayed request is held: past the client's 8 s time-out.
    int delayMs = 9000;
    // The first this many message posts are held back `delayMs` besides the random faults:
    // the node stores them after the sender gave up, whose second try must not deliver
    // them twice.
    int lateMessagePosts = 2;
    // After the exchange, every request fails for at least this long (no sends), and on until
    // each side showed the connection status or outageLimitMs passed.
    int outageMs = 9000;
    int outageLimitMs = 30000;
    // Pause of the "user" before sending a refused message again.
    int retryPauseMs = 700;
    // The phases end unfinished when they stop getting anywhere, not at a fixed time: a
    // loaded machine makes every step slower, a stuck client makes none. A side whose
    // messages the node has not taken for sendStallMs (since its last one went through)
    // stops sending; the settle phase ends after settleStallMs without another entry
    // arriving or item being acknowledged. The limits bound each phase whatever happens.
    int sendStallMs = 60000;
    int sendPhaseLimitMs = 150000;
    int settleStallMs = 40000;
    int settlePhaseLimitMs = 80000;
    // Told when a phase begins: "connect", "faults", "outage", "settle", "done".
    std::function<void(const char* phase)> onPhase;
};

struct FaultRunSide {
    // What this side sent, in order; each accepted once after any number of refusals.
    QStringList sent;
    int refusedSends = 0;
    // The longest wait for the node to take a message, refusals and pauses included.
    qint64 longestWaitMs = 0;
    // The conversation with the other side after the run: own and received entries, each in
    // the conversation's order.
    QStringList own;
    QStringList received;
    // The connection status stood in the direct error field during the exchange, during the
    // outage.
    bool sawConnectionStatus = false;
    bool sawConnectionStatusInOutage = false;
    std::optional<QString> finalDirectError;
    bool finalRegistered = false;
    bool finalSending = false;
};

struct FaultRunOutcome {
    FaultRunSide alice;
    FaultRunSide bob;
    bool connected = false;
    bool sendsFinished = false;
    bool settled = false;
    // Items still waiting in a mailbox on the node after the settle phase.
    long long unacknowledged = -1;
    // The node's count of random faults by kind, as JSON text.
    QString faultCounts;
    qint64 sendPhaseMs = 0;
    qint64 settlePhaseMs = 0;
};

// The connection status text of the view model.
QString connectionStatusText();

FaultRunOutcome runFaultConversation(const FaultRunSettings& settings);

} // namespace tav::test
