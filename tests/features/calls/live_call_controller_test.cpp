// The one-to-one call controller against the development node. The other party is played
// straight at the node: it seals its signals with the direct-chat envelope and reads what the
// controller sent from its own device's signal list. Media run on a recording fake library;
// the ring, connection and capture limits on timers the test moves on.

#include "features/calls/live_call_fixture.hpp"

#include <QRegularExpression>
#include <limits>
#include <vector>

using namespace tav;
using namespace tav::test;

using LiveCalls = LiveCallFixture;

// ---- Incoming invites ----

TEST_F(LiveCalls, InvitesCreateACallOnlyWhenWellFormed) {
    // One invite and what should come of it. withRoom and withOffer are checked only when creates
    // is true.
    struct Case {
        const char* name;
        Json payload;
        const char* kind;
        bool creates;
        bool withRoom;
        bool withOffer;
    };
    const std::string room = kRoom.toStdString();
    // A jitsi-ring needs an expiry in the future and a room of the exact form: 48 upper-case
    // letters or 47 lower-case ones after the prefix are both refused. Without a room, either the
    // type "ring" or a non-empty sdp is enough, so an object with only an sdp creates a call and
    // an empty sdp under another type does not.
    const std::vector<Case> cases = {
        {"room ring",
         {{"type", "jitsi-ring"}, {"room", room}, {"expires_at", futureIso(60).toStdString()}},
         "audio",
         true,
         true,
         false},
        {"video room ring keeps an sdp",
         {{"type", "jitsi-ring"},
          {"room", room},
          {"expires_at", futureIso(60).toStdString()},
          {"sdp", "v=0 x"}},
         "video",
         true,
         true,
         true},
        {"expired room",
         {{"type", "jitsi-ring"}, {"room", room}, {"expires_at", futureIso(-5).toStdString()}},
         "audio",
         false,
         false,
         false},
        {"no expiry", {{"type", "jitsi-ring"}, {"room", room}}, "audio", false, false, false},
        {"upper-case room",
         {{"type", "jitsi-ring"},
          {"room", "tavelin-" + std::string(48, 'A')},
          {"expires_at", futureIso(60).toStdString()}},
         "audio",
         false,
         false,
         false},
        {"short room",
         {{"type", "jitsi-ring"},
          {"room", "tavelin-" + std::string(47, 'a')},
          {"expires_at", futureIso(60).toStdString()}},
         "audio",
         false,
         false,
         false},
        {"plain ring", {{"type", "ring"}}, "audio", true, false, false},
        {"ring with offer", {{"type", "ring"}, {"sdp", "v=0 offer"}}, "video", true, false, true},
        {"any object with an sdp", {{"sdp", "v=0 offer"}}, "audio", true, false, true},
        {"empty sdp", {{"type", "call"}, {"sdp", ""}}, "audio", false, false, false},
        {"not an object", Json::array({1, 2}), "audio", false, false, false},
    };
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A new id for each row, so that a call left from an earlier row cannot be mistaken for
        // this one's.
        const QString id = QStringLiteral("call-in-%1").arg(++n);
        send("invite", id, c.payload, c.kind);
        takeIn();
        const auto call = controller->session();
        if (!c.creates) {
            // The finished call of an earlier row may still be the session, so the check is that
            // no call has this id, not that there is no call.
            EXPECT_TRUE(!call || call->mediaSessionId != id);
            continue;
        }
        ASSERT_TRUE(call && call->mediaSessionId == id);
        EXPECT_TRUE(call->incoming);
        EXPECT_EQ(call->status, LiveCallStatus::incoming);
        EXPECT_EQ(call->video, QString(c.kind) == "video");
        EXPECT_EQ(call->peerAccountId, bob.id());
        // An incoming call is bound to the device that sent the invite from the start; signals
        // from the peer's other devices are judged against this list.
        EXPECT_EQ(call->deviceIds, QStringList{bob.device});
        EXPECT_EQ(call->jitsiReservation.has_value(), c.withRoom);
        if (c.withRoom) {
            EXPECT_EQ(call->jitsiReservation->room(), kRoom);
            // The reservation is built from the invite: its video flag follows the signal's kind,
            // as the payload does not carry one.
            EXPECT_EQ(call->jitsiReservation->kind(), "direct");
            EXPECT_EQ(call->jitsiReservation->video(), call->video);
        }
        EXPECT_EQ(call->offer.has_value(), c.withOffer);
        // Finished calls do not block the next invite.
        waitTask(controller->hangUp(call));
    }
}

TEST_F(LiveCalls, AnInviteWhileACallIsActiveIsAcknowledgedAndIgnored) {
    // Counts the controller's own notifications, so the test sees that the ignored invite neither
    // replaces the session nor announces a change.
    int replaced = 0;
    QObject::connect(controller.get(), &ChangeNotifier::changed, [&] { ++replaced; });
    send("invite", "first", {{"type", "ring"}});
    takeIn();
    const auto first = controller->session();
    ASSERT_TRUE(first);
    EXPECT_EQ(replaced, 1);
    // A different account, so the second invite cannot be taken for a repeat from the same caller.
    const Peer carol = contact(3, "Windows");
    send("invite", "second", {{"type", "ring"}}, "audio", &carol);
    takeIn();
    EXPECT_EQ(controller->session(), first);
    EXPECT_EQ(replaced, 1);
    EXPECT_TRUE(heard(&carol).isEmpty()) << "no busy reply";
}

TEST_F(LiveCalls, ThePeerNameComesFromTheResolverOrIsShortened) {
    // Knows only Bob's id. For an id it does not know it returns nullopt, which leaves the
    // controller to find a name itself.
    controller->peerNameResolver = [&](const QString& id) -> std::optional<QString> {
        return id == bob.id() ? std::optional<QString>(QStringLiteral("Bob")) : std::nullopt;
    };
    send("invite", "named", {{"type", "ring"}});
    takeIn();
    EXPECT_EQ(controller->session()->peerName, "Bob");

    struct Case {
        QString id;
        QString shown;
    };
    // An id of 18 characters is shown whole. With 19 it is cut to the first 8 and the last 5
    // around an ellipsis, so 0x1234567890abcdefa becomes 0x123456…cdefa.
    for (const Case& c : {Case{"0x1234567890abcdef", "0x1234567890abcdef"},
                          Case{"0x1234567890abcdefa", "0x123456…cdefa"},
                          Case{bob.id(), bob.id().left(8) + "…" + bob.id().right(5)}}) {
        EXPECT_EQ(LiveCallController::_peerName(c.id), c.shown);
    }
    static const QRegularExpression form(QStringLiteral("^sig-[0-9a-z]+-[0-9a-z]+$"));
    const QString id = controller->_newId(QStringLiteral("sig"));
    EXPECT_TRUE(form.match(id).hasMatch()) << id.toStdString();
    // The part after the second dash is a number in base 36 and must stay below 2^30, so it has at
    // most six digits.
    EXPECT_LT(id.section(u'-', 2).toLongLong(nullptr, 36), 1LL << 30);
    EXPECT_NE(controller->_newId(QStringLiteral("sig")), id);
}

// ---- ICE before and after the call exists ----

TEST_F(LiveCalls, EarlyCandidatesJoinTheCallAndAreAddedAfterTheOfferInArrivalOrder) {
    // No call with this id exists yet, so the candidates are stored under the session id. Of the
    // three sent here the one with an empty text is dropped, which leaves two.
    send("ice", "pc-1", {{"candidate", "candidate:1"}, {"sdpMid", "0"}, {"sdpMLineIndex", 0}});
    send("ice", "pc-1",
         {{"candidate", "candidate:2"}, {"sdpMid", nullptr}, {"sdpMLineIndex", 1.9}});
    send("ice", "pc-1", {{"candidate", ""}});
    takeIn();
    ASSERT_EQ(controller->earlyCandidates().value("pc-1").size(), 2);

    // Creating the call moves the stored candidates into its own pending list and removes the
    // entry, so they are not kept twice.
    const auto call = ringWithOffer("pc-1");
    ASSERT_TRUE(call);
    EXPECT_TRUE(controller->earlyCandidates().isEmpty());
    EXPECT_EQ(call->pendingRemoteCandidates.size(), 2);
    send("ice", "pc-1", {{"candidate", "candidate:3"}});
    takeIn();
    EXPECT_EQ(call->pendingRemoteCandidates.size(), 3) << "nothing to add them to yet";

    acceptAndAnswer(call);
    // A null sdpMid and a missing one both become nullopt. The index 1.9 is cut to 1, and a
    // missing index stays empty instead of turning into 0, which would name the first media line.
    const QList<IceCandidate> expected = {{"candidate:1", QStringLiteral("0"), 0},
                                          {"candidate:2", std::nullopt, 1},
                                          {"candidate:3", std::nullopt, std::nullopt}};
    // The fake connection refuses candidates until it has a remote description, so finding all
    // three here also shows that the offer was set before them.
    EXPECT_EQ(engine->connection().added, expected);
    EXPECT_TRUE(call->pendingRemoteCandidates.isEmpty());

    // With the offer in place a new candidate goes straight to the connection and no longer
    // through the pending list.
    send("ice", "pc-1", {{"candidate", "candidate:4"}});
    takeIn();
    EXPECT_EQ(engine->connection().added.size(), 4);
}

TEST_F(LiveCalls, EarlyCandidatesAreBoundedPerCallAndInTotal) {
    // Five more than the limit for one call, to see which end of the list is given up.
    for (int i = 0; i < kLiveCallEarlyCandidatesPerSession + 5; ++i) {
        send("ice", "pc-many", {{"candidate", "candidate:" + std::to_string(i)}});
    }
    takeIn();
    const QList<IceCandidate> kept = controller->earlyCandidates().value("pc-many");
    ASSERT_EQ(kept.size(), kLiveCallEarlyCandidatesPerSession);
    // The first arrivals are kept and the surplus is dropped: numbers 0 to the limit minus one
    // stay, and the last five are lost.
    EXPECT_EQ(kept.first().candidate, "candidate:0");
    EXPECT_EQ(kept.last().candidate,
              QStringLiteral("candidate:%1").arg(kLiveCallEarlyCandidatesPerSession - 1));

    // Calls that never come push each other out, oldest first.
    for (int i = 0; i < kLiveCallEarlyCandidateSessions; ++i) {
        // Together with pc-many this makes one id more than the store may hold, so exactly the
        // oldest entry has to go and pc-0 stays.
        send("ice", QStringLiteral("pc-%1").arg(i), {{"candidate", "candidate:x"}});
    }
    takeIn();
    EXPECT_EQ(controller->earlyCandidates().size(), kLiveCallEarlyCandidateSessions);
    EXPECT_FALSE(controller->earlyCandidates().contains("pc-many"));
    EXPECT_TRUE(controller->earlyCandidates().contains("pc-0"));

    // The call that does come still finds its own.
    const auto call =
        ringWithOffer(QStringLiteral("pc-%1").arg(kLiveCallEarlyCandidateSessions - 1));
    ASSERT_TRUE(call);
    EXPECT_EQ(call->pendingRemoteCandidates.size(), 1);
    // One entry fewer, because the call took over its own candidates and left those of the other
    // ids alone.
    EXPECT_EQ(controller->earlyCandidates().size(), kLiveCallEarlyCandidateSessions - 1);
}

// A candidate index is a number made an integer; one that no integer holds is no index (it
// was once converted regardless, an undefined conversion the fuzzer met).
TEST_F(LiveCalls, ACandidateIndexBeyondTheIntegerRangeIsNoIndex) {
    // The fraction is cut off toward zero before the range is judged. So 2147483647.5 still fits
    // as the largest int and -2147483648.9 as the smallest, while 2147483648, one past the
    // largest, gives no index. The unsigned value is 2^64 - 1, which checks a JSON integer as well
    // as the floating-point ones.
    const std::vector<std::pair<Json, std::optional<int>>> cases = {
        {1e300, std::nullopt},
        {-1e300, std::nullopt},
        {2147483648.0, std::nullopt},
        {18446744073709551615ull, std::nullopt},
        {2147483647.5, std::numeric_limits<int>::max()},
        {-2147483648.9, std::numeric_limits<int>::min()},
        {-0.5, 0},
    };
    for (const auto& [index, expected] : cases) {
        send("ice", "pc-range", {{"candidate", "candidate:x"}, {"sdpMLineIndex", index}});
        takeIn();
        // The rows share one session id, so this row's candidate is the last in the list. That
        // holds only while the number of rows stays within the limit for one call.
        const QList<IceCandidate> early = controller->earlyCandidates().value("pc-range");
        ASSERT_FALSE(early.isEmpty());
        EXPECT_EQ(early.last().sdpMLineIndex, expected) << index.dump();
    }
}

// ---- Session signals ----

TEST_F(LiveCalls, AcceptIsHonouredOnlyOnOutgoingCallsAndOfferOnlyOnIncomingOnes) {
    // Incoming: "accept" changes nothing; an "offer" of the wrong kind is ignored.
    send("invite", "in-1", {{"type", "ring"}});
    takeIn();
    const auto incoming = controller->session();
    send("session", "in-1", {{"type", "accept"}});
    // The call is a voice call, so an offer sent as video does not belong to it, although the
    // session id matches.
    send("session", "in-1", {{"type", "offer"}, {"sdp", "v=0 video offer"}}, "video");
    takeIn();
    EXPECT_EQ(incoming->status, LiveCallStatus::incoming);
    EXPECT_FALSE(incoming->offer);
    // The same signal with the matching kind is stored. An offer alone does not start a
    // connection; that waits until the user accepts.
    send("session", "in-1", {{"type", "offer"}, {"sdp", "v=0 late offer"}});
    takeIn();
    ASSERT_TRUE(incoming->offer);
    EXPECT_EQ(incoming->offer->sdp, "v=0 late offer");
    EXPECT_TRUE(engine->connections.isEmpty()) << "not accepted yet";
    waitTask(controller->hangUp(incoming));
    waitTask(controller->dismiss(incoming));
    // Takes the hang-up off Bob's list, so it is not among the signals read for the outgoing call
    // below.
    heardUntil("hangup");

    // Outgoing: an "offer" changes nothing; "accept" moves it to connecting and pins the device.
    const auto outgoing = controller->startOutgoing(bob.id(), "Bob", false);
    const QList<Heard> invite = heardUntil("invite");
    ASSERT_EQ(invite.size(), 1);
    // Outgoing calls are offered as a room: the invite names the room the controller reserved, and
    // the callee joins it instead of sending an offer.
    EXPECT_EQ(invite[0].payload["type"], "jitsi-ring");
    EXPECT_EQ(invite[0].payload["room"], outgoing->jitsiReservation->room().toStdString());
    EXPECT_EQ(invite[0].kind, "audio");
    // The text changes once the invite has been sent. Waiting for it keeps a late update from
    // overwriting what the accept below does to the message.
    EXPECT_TRUE(waitUntil([&] { return outgoing->message == "已发送邀请，等待对方接听…"; }));
    send("session", outgoing->mediaSessionId, {{"type", "offer"}, {"sdp", "v=0 offer"}});
    takeIn();
    EXPECT_EQ(outgoing->status, LiveCallStatus::outgoing);
    EXPECT_FALSE(outgoing->offer);
    // Moves the call to connecting, clears the waiting text and narrows the call to the device
    // that answered.
    send("session", outgoing->mediaSessionId, {{"type", "accept"}});
    takeIn();
    EXPECT_EQ(outgoing->status, LiveCallStatus::connecting);
    EXPECT_FALSE(outgoing->message);
    EXPECT_EQ(outgoing->deviceIds, QStringList{bob.device});
}

// Runs each reason through a new incoming call, first under the wrong kind, which must leave the
// call ringing, and then under the right one.
TEST_F(LiveCalls, AHangUpFromThePeerEndsTheCallWithItsMappedReason) {
    struct Case {
        Json payload;
        QString shown;
    };
    // The peer's reason is told from its own side, so 已挂断 is shown as 对方已挂断. A null or missing
    // reason counts as a plain hang-up. A detail is added only when it is text: 7 is ignored and
    // the plain reason stays. Reasons without a mapping, such as 已在其他设备接听, are shown as they came.
    const std::vector<Case> cases = {{{{"reason", "已挂断"}}, "对方已挂断"},
                                     {{{"reason", "已拒绝"}}, "对方已拒绝"},
                                     {{{"reason", "无人接听"}}, "对方无人接听"},
                                     {{{"reason", nullptr}}, "对方已挂断"},
                                     {Json::object(), "对方已挂断"},
                                     {{{"reason", "通话连接失败"}}, "通话连接失败"},
                                     {{{"reason", "通话连接失败"}, {"detail", "连接 Jitsi 超时"}},
                                      "对方通话连接失败：连接 Jitsi 超时"},
                                     {{{"reason", "通话连接失败"}, {"detail", 7}}, "通话连接失败"},
                                     {{{"reason", "已在其他设备接听"}}, "已在其他设备接听"}};
    int n = 0;
    for (const Case& c : cases) {
        const QString id = QStringLiteral("hang-%1").arg(++n);
        send("invite", id, {{"type", "ring"}});
        takeIn();
        const auto call = controller->session();
        ASSERT_EQ(call->mediaSessionId, id);
        // A hang-up of the other kind belongs to another call.
        send("hangup", id, c.payload, "video");
        takeIn();
        EXPECT_EQ(call->status, LiveCallStatus::incoming);
        send("hangup", id, c.payload);
        takeIn();
        EXPECT_EQ(call->status, LiveCallStatus::ended);
        EXPECT_EQ(call->message, c.shown);
        // No timer is left on the ended call, so a ring limit cannot later replace the peer's
        // reason.
        EXPECT_FALSE(call->callTimer);
    }
    // A failed call that is still shown becomes ended with the peer's reason.
    const auto failed = controller->session();
    // Set by hand to reach the failed state without running a connection. The last row's call is
    // still the session, because nothing has dismissed it.
    failed->status = LiveCallStatus::failed;
    send("hangup", failed->mediaSessionId, {{"reason", "已挂断"}});
    takeIn();
    EXPECT_EQ(failed->status, LiveCallStatus::ended);
    EXPECT_EQ(failed->message, "对方已挂断");
}

// Anyone who learnt a call's session id can send signals under it; only the call's peer, on
// the device the call is with, is heard. A finished call takes nothing more.
TEST_F(LiveCalls, OnlyThePeersCallDeviceIsHeardAndAFinishedCallTakesNothing) {
    const Peer carol = contact(3, "Windows");
    // The same account on another device. Together with Carol this tests both halves of the rule:
    // the account must match and so must the device.
    const Peer bobLaptop = otherDevice(bob, "macOS");
    ASSERT_FALSE(bobLaptop.device.isEmpty());
    // Candidates sent before the call exists join it only when its caller's device sent them.
    send("ice", "guarded", {{"candidate", "candidate:carol"}}, "audio", &carol);
    send("ice", "guarded", {{"candidate", "candidate:bob"}});
    send("ice", "guarded", {{"candidate", "candidate:laptop"}}, "audio", &bobLaptop);
    takeIn();
    const auto call = ringWithOffer("guarded");
    ASSERT_TRUE(call);
    ASSERT_EQ(call->pendingRemoteCandidates.size(), 1);
    EXPECT_EQ(call->pendingRemoteCandidates.first().candidate, "candidate:bob");
    // Emptied so that the check after the loop sees only what the strangers' signals might have
    // added.
    call->pendingRemoteCandidates.clear();
    // All the signals use the right session id, so only the sender can be the reason to ignore
    // them.
    for (const Peer* stranger : {&carol, &bobLaptop}) {
        send("hangup", "guarded", {{"reason", "已挂断"}}, "audio", stranger);
        send("ice", "guarded", {{"candidate", "candidate:stranger"}}, "audio", stranger);
        send("session", "guarded", {{"type", "offer"}, {"sdp", "v=0 forged"}}, "audio", stranger);
    }
    takeIn();
    EXPECT_EQ(call->status, LiveCallStatus::incoming);
    EXPECT_TRUE(call->pendingRemoteCandidates.isEmpty());
    // Still the text that came with the invite, so the forged offer did not replace it.
    EXPECT_EQ(call->offer->sdp, "v=0 offer");

    send("hangup", "guarded", {{"reason", "已挂断"}});
    takeIn();
    EXPECT_EQ(call->status, LiveCallStatus::ended);
    EXPECT_EQ(call->message, "对方已挂断");
    // The reason differs from the first hang-up's, so a second one that was wrongly accepted would
    // show in the message.
    send("hangup", "guarded", {{"reason", "无人接听"}});
    send("ice", "guarded", {{"candidate", "candidate:late"}});
    send("session", "guarded", {{"type", "offer"}, {"sdp", "v=0 late"}});
    takeIn();
    EXPECT_EQ(call->message, "对方已挂断");
    EXPECT_TRUE(call->pendingRemoteCandidates.isEmpty());
    EXPECT_EQ(call->offer->sdp, "v=0 offer");
    EXPECT_TRUE(controller->earlyCandidates().isEmpty()) << "nor kept for a later call";
}

// The callee has two devices: the first to answer takes the call, the other is told that it
// was answered elsewhere, and its late answer or its ring timer's hang-up changes nothing.
TEST_F(LiveCalls, TheFirstDeviceToAnswerTakesTheCallAndTheOthersAreToldAnsweredElsewhere) {
    // A third party who knows the session id, used to show that knowing it is not enough to answer
    // the call.
    const Peer carol = contact(3, "Windows");
    const Peer bobLaptop = otherDevice(bob, "macOS");
    const auto call = controller->startOutgoing(bob.id(), "Bob", false);
    heardUntil("invite");
    EXPECT_EQ(heardUntil("invite", &bobLaptop).size(), 1);
    // Hearing the invite on both devices does not show that the controller is done sending, so its
    // own flag is awaited before anyone answers.
    ASSERT_TRUE(waitUntil([&] { return call->inviteSent; }));
    const QString id = call->mediaSessionId;

    send("session", id, {{"type", "accept"}}, "audio", &carol);
    takeIn();
    EXPECT_EQ(call->status, LiveCallStatus::outgoing) << "a stranger cannot answer";

    send("session", id, {{"type", "accept"}});
    takeIn();
    EXPECT_EQ(call->status, LiveCallStatus::connecting);
    // From here on only the answering device belongs to the call; the laptop is dropped from the
    // list and told so by a hang-up.
    EXPECT_EQ(call->deviceIds, QStringList{bob.device});
    const QList<Heard> told = heardUntil("hangup", &bobLaptop);
    ASSERT_FALSE(told.isEmpty()) << "the laptop was not told";
    // This reason and not 已挂断, so that the laptop can tell a call taken elsewhere from a missed
    // one.
    EXPECT_EQ(told.last().payload, Json({{"reason", "已在其他设备接听"}}));
    EXPECT_EQ(told.last().mediaSessionId, id);

    // The laptop answers too late, then its ring timer gives up.
    send("session", id, {{"type", "accept"}}, "audio", &bobLaptop);
    send("hangup", id, {{"reason", "无人接听"}}, "audio", &bobLaptop);
    takeIn();
    // Without the narrowed device list, the laptop's ring timer would end a call that is already
    // being set up on the other device.
    EXPECT_EQ(call->status, LiveCallStatus::connecting);
    EXPECT_EQ(call->deviceIds, QStringList{bob.device});
    const QList<Heard> toldAgain = heardUntil("hangup", &bobLaptop);
    ASSERT_FALSE(toldAgain.isEmpty());
    EXPECT_EQ(toldAgain.last().payload, Json({{"reason", "已在其他设备接听"}}));

    // A second "accept" does not knock a connected call back to connecting.
    controller->onJitsiMediaEvent(call, {"participants", std::nullopt, 2, std::nullopt});
    ASSERT_EQ(call->status, LiveCallStatus::connected);
    send("session", id, {{"type", "accept"}});
    takeIn();
    EXPECT_EQ(call->status, LiveCallStatus::connected);
    EXPECT_EQ(timers.pending(), 0) << "no connection timer runs again";
    // Reads what the answering device got since its invite. A hang-up here would mean that its
    // repeated accept was treated like a late answer from a second device.
    for (const Heard& item : heard()) {
        EXPECT_NE(item.type, "hangup") << "the answering device is not sent away";
    }

    // The same kind of signal that was ignored from the laptop ends the call when it comes from
    // the device that answered.
    send("hangup", id, {{"reason", "已挂断"}});
    takeIn();
    EXPECT_EQ(call->status, LiveCallStatus::ended);
    EXPECT_EQ(call->message, "对方已挂断");
}

// One device declines before anyone answered: the call ends, and the other devices stop
// ringing with the caller's hang-up.
TEST_F(LiveCalls, ADeclineOnOneDeviceStopsTheOthersRinging) {
    const Peer bobLaptop = otherDevice(bob, "macOS");
    const auto call = controller->startOutgoing(bob.id(), "Bob", true);
    heardUntil("invite");
    heardUntil("invite", &bobLaptop);
    // Sent as video because the call was started as a video call; a hang-up of the other kind
    // would be ignored.
    send("hangup", call->mediaSessionId, {{"reason", "已拒绝"}}, "video");
    takeIn();
    EXPECT_EQ(call->status, LiveCallStatus::ended);
    EXPECT_EQ(call->message, "对方已拒绝");
    const QList<Heard> told = heardUntil("hangup", &bobLaptop);
    ASSERT_FALSE(told.isEmpty()) << "the laptop was not told";
    // The laptop gets the caller's plain hang-up, not the decline, since nobody answered elsewhere
    // and its user did not refuse.
    EXPECT_EQ(told.last().payload, Json({{"reason", "已挂断"}}));
    // Gives an unwanted signal time to arrive before the list is checked; without the pause the
    // empty list would prove little. The invite was already read above.
    spin(50);
    EXPECT_TRUE(heard().isEmpty()) << "the device that declined is not told again";
}

// ---- Outgoing calls ----

TEST_F(LiveCalls, APeerWithoutAUsableKeyOrDeviceCannotBeCalled) {
    QByteArray shortKey = alice.publicKey().left(33);
    // Each answer is wrong in one way only: a cut-off key with a real device, then a real key with
    // no devices.
    const std::vector<Json> identities = {
        {{"root_public_key", QString::fromLatin1(shortKey.toBase64()).toStdString()},
         {"device_ids", Json::array({bob.device.toStdString()})}},
        {{"root_public_key",
          QString::fromLatin1(bob.identity.publicKey().toBase64()).toStdString()},
         {"device_ids", Json::array()}}};
    for (const Json& identity : identities) {
        // Makes the node answer the next contact lookup once with this body. The count of 1 is
        // used up by the call below, so each row sets its own fault.
        ASSERT_EQ(http()
                      .post("/admin/faults", {{"path_prefix", "/v1/contacts/"},
                                              {"count", 1},
                                              {"status", 200},
                                              {"body", identity}})
                      .status,
                  200);
        const auto call = controller->startOutgoing(bob.id(), "Bob", true);
        // startOutgoing returns before the lookup is done, with the call already showing its first
        // step. The failure therefore arrives on the call and not as an exception.
        EXPECT_EQ(call->message, "正在查找好友设备…");
        ASSERT_TRUE(waitUntil([&] { return call->isFinished(); }));
        EXPECT_EQ(call->status, LiveCallStatus::failed);
        EXPECT_EQ(call->message, "Bad state: 好友没有可接听的设备");
        waitTask(controller->dismiss(call));
        EXPECT_FALSE(controller->session());
    }
    // Both attempts failed before an invite existed, so the peer must not get a hang-up for a call
    // it never heard of.
    EXPECT_TRUE(heard().isEmpty()) << "nothing was sent before the invite";
}

TEST_F(LiveCalls, StartingRefusesWithoutAnAccountOrDuringACall) {
    const auto call = controller->startOutgoing(bob.id(), "Bob", false);
    // Returns the text of the refusal, or "started" when nothing was thrown, so a missing refusal
    // shows up as a readable mismatch.
    const auto refusal = [&] {
        try {
            controller->startOutgoing(bob.id(), "Bob", false);
        } catch (...) {
            return liveCallErrorText(std::current_exception());
        }
        return QStringLiteral("started");
    };
    EXPECT_EQ(refusal(), "Bad state: 已有通话正在进行");
    // The refused attempt must leave the running call in its place.
    EXPECT_EQ(controller->session(), call);
    // Ends the call and takes the account away, so the next refusal has a different cause: no
    // longer the active call, but the missing account.
    controller->stop();
    EXPECT_EQ(call->status, LiveCallStatus::ended);
    EXPECT_FALSE(call->message);
    EXPECT_EQ(refusal(), "Bad state: 请先连接账号");
}

// ---- Timers ----

TEST_F(LiveCalls, AnUnansweredCallEndsAfterFortySecondsOnBothKindsOfCall) {
    const auto outgoing = controller->startOutgoing(bob.id(), "Bob", false);
    heardUntil("invite");
    // One millisecond short of the limit, then the last one, to pin down the exact moment at which
    // the call ends.
    timers.advance(kLiveCallRingMs - 1);
    EXPECT_EQ(outgoing->status, LiveCallStatus::outgoing);
    timers.advance(1);
    EXPECT_EQ(outgoing->status, LiveCallStatus::ended);
    EXPECT_EQ(outgoing->message, "无人接听");
    const QList<Heard> told = heardUntil("hangup");
    // The caller's own timer tells the peer why it gave up, so the callee's device stops ringing
    // with the same reason.
    EXPECT_EQ(told.last().payload, Json({{"reason", "无人接听"}}));
    waitTask(controller->dismiss(outgoing));

    send("invite", "in-unanswered", {{"type", "ring"}});
    takeIn();
    const auto incoming = controller->session();
    // An incoming call runs under the same limit, so it stops ringing here even if the caller's
    // hang-up never comes.
    timers.advance(kLiveCallRingMs);
    EXPECT_EQ(incoming->status, LiveCallStatus::ended);
    EXPECT_EQ(incoming->message, "无人接听");
}

TEST_F(LiveCalls, AnAcceptedCallThatDoesNotConnectFailsAfterSixtySeconds) {
    send("invite", "slow",
         {{"type", "jitsi-ring"},
          {"room", kRoom.toStdString()},
          {"expires_at", futureIso(600).toStdString()}});
    takeIn();
    const auto call = controller->session();
    // Accepting just before the ring limit shows that the ring timer is replaced. If it went on,
    // it would fire 5000 ms into the next advance and end the call as unanswered before the
    // connection limit was reached.
    timers.advance(kLiveCallRingMs - 5000);
    waitTask(controller->accept(call));
    EXPECT_EQ(call->status, LiveCallStatus::connecting);
    EXPECT_EQ(heardUntil("session").last().payload, Json({{"type", "accept"}}));
    EXPECT_TRUE(engine->connections.isEmpty()) << "a room call runs in its page";
    timers.advance(kLiveCallConnectMs - 1);
    EXPECT_EQ(call->status, LiveCallStatus::connecting);
    timers.advance(1);
    EXPECT_EQ(call->status, LiveCallStatus::failed);
    EXPECT_EQ(call->message, "通话连接超时，请重试");
    // The detail carries the text shown here, so the other side can say why the call failed and
    // not only that it did.
    EXPECT_EQ(heardUntil("hangup").last().payload,
              Json({{"reason", "通话连接失败"}, {"detail", "通话连接超时，请重试"}}));

    // The page reporting two participants connects a call and stops its timer.
    send("invite", "page",
         {{"type", "jitsi-ring"},
          {"room", kRoom.toStdString()},
          {"expires_at", futureIso(600).toStdString()}});
    takeIn();
    const auto second = controller->session();
    waitTask(controller->accept(second));
    // One participant alone is not a conversation, so the call keeps connecting and its timer
    // keeps running.
    controller->onJitsiMediaEvent(second, {"participants", std::nullopt, 1, std::nullopt});
    EXPECT_EQ(second->status, LiveCallStatus::connecting);
    controller->onJitsiMediaEvent(second, {"participants", std::nullopt, 2, std::nullopt});
    EXPECT_EQ(second->status, LiveCallStatus::connected);
    EXPECT_TRUE(second->connectedAt);
    EXPECT_EQ(timers.pending(), 0);
}

// ---- Peer-connection answers ----

TEST_F(LiveCalls, AnOfferIsAnsweredAndLocalCandidatesFollowTheAnswerInOrder) {
    const auto call = ringWithOffer("pc-answer");
    // The accept, the answer and the first candidate are held back by the node, so that a
    // candidate gathered after the answer is sent while the first one is still on its way.
    ASSERT_EQ(http()
                  .post("/admin/faults",
                        {{"path_prefix", "/v1/media/signals"}, {"count", 3}, {"delay_ms", 400}})
                  .status,
              200);
    waitTask(controller->accept(call));
    // The connection is made by a task that goes on after accept returns, so the test waits for it
    // before touching its callbacks.
    ASSERT_TRUE(waitUntil([&] { return controller->peerConnection() != nullptr; }));
    FakeConnectionLog& log = engine->connection();
    EXPECT_TRUE(engine->configurations.first().iceServers.isEmpty());
    EXPECT_EQ(log.transceivers, QStringList{"audio sendrecv"});
    // Candidates gathered before the answer is out wait for it.
    controller->peerConnection()->onIceCandidate(IceCandidate{"local:1", "0", 0});
    // The library's sign that gathering is over. It produces no signal, as the two ice entries
    // expected below show.
    controller->peerConnection()->onIceCandidate(std::nullopt);
    ASSERT_TRUE(waitUntil([&] { return call->answerSent; }));
    // The answer is out, so this candidate need not wait for it, but local:1 is still held back by
    // the node. Sending the two independently would let this one overtake it.
    controller->peerConnection()->onIceCandidate(IceCandidate{"local:2", std::nullopt, 0});

    QList<Heard> told;
    waitUntil([&] {
        // Each read returns only what is new since the last one, so the pieces are collected to
        // keep the whole order.
        told.append(heard());
        return std::count_if(told.begin(), told.end(),
                             [](const Heard& h) { return h.type == "ice"; }) == 2;
    });
    QStringList order;
    for (const Heard& h : told) {
        order.append(
            h.type + " " +
            QString::fromStdString(h.payload.value("type", h.payload.value("candidate", ""))));
    }
    EXPECT_EQ(order,
              QStringList({"session accept", "session answer", "ice local:1", "ice local:2"}));
    EXPECT_EQ(told[1].payload["sdp"], "v=0 answer");
    EXPECT_EQ(told[2].payload,
              Json({{"candidate", "local:1"}, {"sdpMid", "0"}, {"sdpMLineIndex", 0}}));
    EXPECT_EQ(told[3].payload["sdpMid"], nullptr);
    // What the connection was given: the peer's offer as the remote side and the created answer,
    // unchanged, as the local one.
    EXPECT_EQ(log.remote, (SessionDescription{"offer", "v=0 offer"}));
    EXPECT_EQ(log.local, (SessionDescription{"answer", "v=0 answer"}));

    // The microphone is the first input that is not a virtual device.
    ASSERT_TRUE(waitUntil([&] { return call->localStream != nullptr; }));
    EXPECT_EQ(engine->requests.first().audioDeviceId, "mic-1");
    // A voice call must not ask for the camera, which could bring up a permission prompt for
    // nothing.
    EXPECT_FALSE(engine->requests.first().videoFacingMode);
    // The capture's own track was put into the audio sender. This may happen after the answer,
    // since the sender exists from the moment the transceiver is added.
    EXPECT_EQ(log.senders.first()->track, call->localStream->audioTracks().first());
    EXPECT_FALSE(call->microphoneUnavailable);

    controller->peerConnection()->onConnectionState(PeerConnectionState::connected);
    EXPECT_EQ(call->status, LiveCallStatus::connected);
    EXPECT_EQ(timers.pending(), 0);

    controller->setMuted(call, true);
    // Muting disables the track but keeps the capture, so unmuting does not have to open the
    // microphone again.
    EXPECT_FALSE(call->localStream->audioTracks().first()->enabled());
    controller->setSpeakerOn(call, false);
    EXPECT_FALSE(call->speakerOn);
    // From here the engine refuses to route. The call must then keep the state that really applies
    // and not the one asked for.
    engine->speakerRoutes = false;
    controller->setSpeakerOn(call, true);
    EXPECT_FALSE(call->speakerOn) << "routing refused";

    // Hanging up releases the connection and the capture.
    const auto stream = engine->streams.first();
    waitTask(controller->hangUp(call));
    EXPECT_TRUE(log.closed);
    EXPECT_TRUE(stream->allStopped());
    EXPECT_TRUE(stream->released);
    EXPECT_FALSE(controller->peerConnection());
    EXPECT_FALSE(controller->localStream());
    EXPECT_FALSE(call->localStream);
    EXPECT_EQ(heardUntil("hangup").last().payload, Json({{"reason", "已挂断"}}));
}

TEST_F(LiveCalls, WithOnlyVirtualMicrophonesAVoiceCallAnswersReceiveOnly) {
    // Recognised by name and regardless of case, as "VIRTUAL cable" shows next to the default
    // list's "Virtual Loopback". With no real input left the controller asks for no capture at
    // all.
    engine->devices = {{"audioinput", "BlackHole 2ch", "bh"},
                       {"audioinput", "Oray Virtual Audio", "oray"},
                       {"audioinput", "VIRTUAL cable", "vc"}};
    const auto call = ringWithOffer("virtual-only");
    acceptAndAnswer(call);
    EXPECT_TRUE(call->answerSent);
    EXPECT_TRUE(call->microphoneUnavailable);
    EXPECT_TRUE(engine->requests.isEmpty()) << "nothing captured";
    // The missing microphone is only noted on the call; it still connects, and the user can
    // listen.
    controller->peerConnection()->onConnectionState(PeerConnectionState::connected);
    EXPECT_EQ(call->status, LiveCallStatus::connected);
}

TEST_F(LiveCalls, AStalledMicrophoneDoesNotHoldTheAnswerAndItsLateStreamIsReleased) {
    engine->holdCaptures = true;
    const auto call = ringWithOffer("stalled");
    acceptAndAnswer(call);
    // The answer has gone out while the capture is still suspended at its gate, so the two do not
    // wait for each other.
    ASSERT_EQ(engine->gates.size(), 1);
    EXPECT_FALSE(call->microphoneUnavailable);
    // Reaching the capture limit marks the microphone as unavailable but does not end the call.
    timers.advance(kLiveCallCaptureMs);
    EXPECT_TRUE(call->microphoneUnavailable);
    EXPECT_FALSE(call->isFinished());
    // The capture finishes inside this call, as if the user had answered the prompt too late. The
    // controller then owns a stream it no longer wants and must stop it, or the microphone would
    // stay open.
    engine->gates.first()->release();
    ASSERT_EQ(engine->streams.size(), 1);
    EXPECT_TRUE(engine->streams.first()->allStopped());
    EXPECT_TRUE(engine->streams.first()->released);
    EXPECT_FALSE(call->localStream);
}

// A missing camera does not fail a call the user can hear: the answer sends sound, and the
// other side's picture is shown.
TEST_F(LiveCalls, AVideoCallWithoutACameraSendsSoundAndShowsThePeer) {
    // arrange takes the camera away in one way. requests is how many captures the controller
    // should then need, and lastAsksCamera whether the last of them still asked for a picture.
    struct Case {
        const char* name;
        std::function<void()> arrange;
        int requests;
        bool lastAsksCamera;
    };
    // A camera that is not listed is never asked for, so one sound request is enough. A capture
    // without a picture still brings sound and is kept. A busy camera fails the whole request,
    // sound included, so a second one without the camera follows.
    const std::vector<Case> cases = {
        {"no camera listed", [&] { engine->devices.removeLast(); }, 1, false},
        {"the capture gives no picture", [&] { engine->cameraWorks = false; }, 1, true},
        {"the camera is taken", [&] { engine->cameraBusy = true; }, 2, false},
    };
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A new engine for each row clears the earlier switches and request counts. The arrange
        // functions look up engine when they run, so they change this one.
        engine = std::make_shared<FakeWebRtcEngine>();
        controller->setMediaEngine(engine);
        c.arrange();
        const auto call = ringWithOffer(QStringLiteral("no-camera-%1").arg(++n), true);
        acceptAndAnswer(call);
        ASSERT_FALSE(call->isFinished()) << call->message.value_or("").toStdString();
        EXPECT_TRUE(call->answerSent);
        EXPECT_TRUE(call->cameraUnavailable);
        EXPECT_FALSE(call->cameraOn);
        EXPECT_FALSE(call->microphoneUnavailable);
        ASSERT_EQ(engine->requests.size(), c.requests);
        EXPECT_EQ(engine->requests.last().audioDeviceId, "mic-1");
        EXPECT_EQ(engine->requests.last().videoFacingMode.has_value(), c.lastAsksCamera);
        FakeConnectionLog& log = engine->connection();
        // The video transceiver stays although nothing can be sent on it, because the peer's
        // picture arrives through it.
        EXPECT_EQ(log.transceivers, QStringList({"audio sendrecv", "video sendrecv"}));
        ASSERT_TRUE(call->localStream);
        EXPECT_EQ(log.senders.first()->track, call->localStream->audioTracks().first());
        EXPECT_FALSE(log.senders.last()->track) << "no picture is sent";

        // The peer's picture arrives and is shown.
        auto remote = std::make_shared<FakeStream>("remote", true, true);
        // Reports the track by hand, together with the stream it belongs to, as the library would
        // when the peer's media arrive.
        controller->peerConnection()->onTrack(remote->videoTracks().first(), {remote});
        EXPECT_EQ(call->remoteStream, remote);
        controller->peerConnection()->onConnectionState(PeerConnectionState::connected);
        EXPECT_EQ(call->status, LiveCallStatus::connected);
        controller->setCameraOn(call, true);
        EXPECT_FALSE(call->cameraOn) << "there is no camera to turn on";
        waitTask(controller->hangUp(call));
        // Clears the finished call away before the next row puts in another engine.
        waitTask(controller->dismiss(call));
    }
}

TEST_F(LiveCalls, CallsFailOnAFailedConnection) {
    struct Case {
        const char* name;
        bool cameraWorks;
        bool video;
        QString message;
    };
    const std::vector<Case> cases = {
        {"voice connection fails", true, false, "语音连接失败，请检查网络"},
        {"video connection fails", true, true, "视频连接失败，请检查网络"}};
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The engine is shared by the rows, so the checks below look at the last connection and
        // the last request.
        engine->cameraWorks = c.cameraWorks;
        const auto call = ringWithOffer(QStringLiteral("fail-%1").arg(++n), c.video);
        waitTask(controller->accept(call));
        // Waits for either outcome, so that a call which fails before its answer does not hold the
        // test; the failure is reported by hand only if the call is still running.
        waitUntil([&] { return call->answerSent || call->isFinished(); });
        if (!call->isFinished()) {
            if (c.video) {
                EXPECT_EQ(engine->connections.last()->transceivers,
                          QStringList({"audio sendrecv", "video sendrecv"}));
                EXPECT_EQ(engine->requests.last().videoFacingMode, "user");
            }
            controller->peerConnection()->onConnectionState(PeerConnectionState::failed);
        }
        ASSERT_TRUE(waitUntil([&] { return call->isFinished(); }));
        EXPECT_EQ(call->status, LiveCallStatus::failed);
        EXPECT_EQ(call->message, c.message);
        EXPECT_TRUE(engine->connections.last()->closed);
        // The peer gets the general reason, with the text shown here as its detail, which differs
        // between voice and video.
        EXPECT_EQ(heardUntil("hangup").last().payload,
                  Json({{"reason", "通话连接失败"}, {"detail", c.message.toStdString()}}));
        waitTask(controller->dismiss(call));
    }
}

// ---- Lifecycle ----

TEST_F(LiveCalls, StopEndsTheCallSilentlyAndForgetsSeenSignals) {
    send("invite", "stopped", {{"type", "ring"}});
    // Belongs to no call, so it stays among the early candidates and gives stop() something there
    // to clear.
    send("ice", "elsewhere", {{"candidate", "c"}});
    takeIn();
    const auto call = controller->session();
    EXPECT_GT(controller->seenSignalCount(), 0);
    controller->stop();
    EXPECT_EQ(call->status, LiveCallStatus::ended);
    EXPECT_FALSE(controller->session());
    EXPECT_EQ(controller->seenSignalCount(), 0);
    EXPECT_TRUE(controller->earlyCandidates().isEmpty());
    EXPECT_FALSE(controller->isStarted());
    // Leaves time for a hang-up to reach the peer, so that an empty list means that none was sent.
    spin(50);
    EXPECT_TRUE(heard().isEmpty()) << "the peer is not told";

    // Dismissing an active call hangs it up first.
    controller->start(alice);
    send("invite", "dismissed", {{"type", "ring"}});
    takeIn();
    const auto next = controller->session();
    int listened = 0;
    QObject::connect(next.get(), &ChangeNotifier::changed, [&] { ++listened; });
    waitTask(controller->dismiss(next));
    EXPECT_EQ(next->message, "已挂断");
    EXPECT_FALSE(controller->session());
    // Read after the dismissal, because hanging up notifies too and those notifications are
    // allowed.
    const int before = listened;
    // Notifies by hand on the released call. The count does not move, so the dismissal has cut the
    // connection made above, although the test still holds the call.
    next->notifyListeners();
    EXPECT_EQ(listened, before) << "a released call has no listeners";
    EXPECT_EQ(heardUntil("hangup").last().payload, Json({{"reason", "已挂断"}}));
}
