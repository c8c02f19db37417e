// Two accounts talking through their view models while the node misbehaves on random
// requests: server errors, proxy pages, cut-off JSON, answers that come after the client
// gave up, and sessions that end. Once the node behaves again and both sides settled, each
// conversation holds every sent message exactly once, in the order each side sent them, and
// the connection status that stood while the node failed is gone.
//
// TAVELIN_FAULT_SEED picks other draws (the seed of a failing run is in its messages).

#include "support/fault_conversation.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <iostream>

using namespace tav::test;

namespace {

std::string described(const QStringList& texts) {
    return texts.join(QStringLiteral(" | ")).toStdString();
}

void expectSide(const char* name, const FaultRunSide& side, const FaultRunSide& peer) {
    SCOPED_TRACE(name);
    EXPECT_EQ(side.own, side.sent) << "own messages: " << described(side.own);
    EXPECT_EQ(side.received, peer.sent) << "received: " << described(side.received);
    EXPECT_TRUE(side.sawConnectionStatusInOutage)
        << "no connection status while the node failed every request";
    EXPECT_FALSE(side.finalDirectError) << side.finalDirectError.value_or("").toStdString();
    EXPECT_TRUE(side.finalRegistered);
    EXPECT_FALSE(side.finalSending);
}

} // namespace

TEST(HomeViewModelNodeFaults, NoMessageIsLostOrDoubledWhileTheNodeMisbehaves) {
    FaultRunSettings settings;
    if (const char* seed = std::getenv("TAVELIN_FAULT_SEED")) {
        settings.seed = std::strtoull(seed, nullptr, 10);
    }
    SCOPED_TRACE("seed " + std::to_string(settings.seed));

    const FaultRunOutcome outcome = runFaultConversation(settings);
    ASSERT_TRUE(outcome.connected);
    RecordProperty("faults", outcome.faultCounts.toStdString());
    EXPECT_TRUE(outcome.sendsFinished)
        << "sent " << outcome.alice.sent.size() << " and " << outcome.bob.sent.size() << " of "
        << settings.messagesPerSide << " each, refused " << outcome.alice.refusedSends << " and "
        << outcome.bob.refusedSends << " times";
    EXPECT_TRUE(outcome.settled) << "faults: " << outcome.faultCounts.toStdString();
    EXPECT_EQ(outcome.unacknowledged, 0);
    expectSide("Alice", outcome.alice, outcome.bob);
    expectSide("Bob", outcome.bob, outcome.alice);
    // The run must have met trouble to prove anything.
    EXPECT_GT(outcome.alice.refusedSends + outcome.bob.refusedSends, 0)
        << outcome.faultCounts.toStdString();
    std::cout << "faults " << outcome.faultCounts.toStdString() << ", refused sends "
              << outcome.alice.refusedSends << "+" << outcome.bob.refusedSends << ", longest waits "
              << outcome.alice.longestWaitMs << " ms + " << outcome.bob.longestWaitMs
              << " ms, phases " << outcome.sendPhaseMs << " ms + " << outcome.settlePhaseMs
              << " ms\n";
}
