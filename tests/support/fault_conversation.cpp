/*
 * Runs a two-person conversation against a real node process that is told to misbehave, and
 * reports what came through. runFaultConversation connects two Person objects, makes them
 * contacts, lets both send under random faults, then causes an outage, clears the faults and waits
 * until both sides are complete. Each Person gathers its results in a FaultRunSide, which is
 * copied into the outcome at the end. Both senders run on the caller's event loop, so they move on
 * only while waitTask or spin runs it.
 */
#include "support/fault_conversation.hpp"

#include "core/async.hpp"
#include "data/vorn_api.hpp"
#include "data/wallet_identity.hpp"
#include "features/home/home_view_model.hpp"
#include "platform/desktop_notifier.hpp"
#include "services/system_notifications.hpp"
#include "support/async_test.hpp"
#include "support/devnode_fixture.hpp"
#include "support/http_test_client.hpp"
#include "support/memory_secure_store.hpp"
#include "support/node_database.hpp"

#include <QCoroTimer>
#include <QTemporaryDir>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <chrono>
#include <memory>

namespace tav::test {

namespace {

using SteadyClock = std::chrono::steady_clock;

// Compared word for word with directError(), so it must equal the text the view model shows when
// the connection fails. With a different text the outage phase would last until outageLimitMs.
const QString kConnectionStatus = QStringLiteral("连接暂时中断，正在重试…");

// Grants permission and shows nothing, so the notification service can run without touching the
// desktop.
class SilentNotifier : public DesktopNotifier {
public:
    QCoro::Task<bool> initialize() override { co_return true; }
    QCoro::Task<std::optional<bool>> requestPermission() override { co_return true; }
    QCoro::Task<void> show(DesktopNotification) override { co_return; }
};

// One person: a wallet identity, a node session and a view model of their own.
struct Person {
    // The number, padded with zeros to 64 digits, serves as the private key: 401 becomes 61 zeros
    // followed by 401. The same number gives the same account on each run, so two people need
    // different numbers.
    Person(const QString& node, int number)
        : identity(_identityFromPrivateKey(QStringLiteral("%1").arg(number, 64, 10, QChar(u'0')))),
          api(node), notifications(std::make_unique<SilentNotifier>(), nullptr),
          model(api, keychain, Clock::system(), files.path()) {
        model.setNotificationService(&notifications);
        model.setAlertSound([] {});
        // The status may come and go between two looks at the model, so it is caught on the signal
        // and remembered.
        QObject::connect(&model, &HomeViewModel::changed, &model, [this] {
            if (model.directError() == kConnectionStatus) {
                side.sawConnectionStatus = true;
                side.sawConnectionStatusInOutage |= inOutage;
            }
        });
    }

    QString id() const { return identity.vornId(); }

    // Rebuilds both lists from the model instead of adding to them, so repeated calls count no
    // entry twice. The sent list belongs to sendAll and is left alone.
    void collect(const QString& peer) {
        side.own.clear();
        side.received.clear();
        for (const ChatEntry& entry : model.directMessages().value(peer)) {
            (entry.fromMe() ? side.own : side.received).append(entry.text());
        }
        side.finalDirectError = model.directError();
        side.finalRegistered = model.isRegistered();
        side.finalSending = model.isSendingDirect();
    }

    WalletIdentity identity;
    QTemporaryDir files;
    MemorySecureStore keychain;
    VornApiClient api;
    SystemNotificationService notifications;
    // Declared after the api, keychain, files and notifications it is given, so that it is
    // destroyed before them.
    HomeViewModel model;
    FaultRunSide side;
    // Set by runFaultConversation for the outage phase, so that a status shown then can be told
    // from one shown under the random faults.
    bool inOutage = false;
};

// Sends each text once, as a user would: a refused message is sent again after a pause
// until the node takes it, or until this side has got nothing through for `stallMs` or the
// phase's limit is reached.
QCoro::Task<void> sendAll(Person& from, QString to, QStringList texts, int retryPauseMs,
                          int stallMs, SteadyClock::time_point limit, bool& finished) {
    auto lastProgress = SteadyClock::now();
    for (const QString& text : texts) {
        while (true) {
            const auto now = SteadyClock::now();
            // Both bounds are checked only between attempts, so a send already under way can
            // overrun them. Giving up here leaves finished false.
            if (now > limit || now - lastProgress > std::chrono::milliseconds(stallMs)) {
                co_return;
            }
            auto send = from.model.sendDirectMessage(to, text);
            if (co_await std::move(send)) {
                from.side.sent.append(text);
                const auto taken = SteadyClock::now();
                // The wait runs from the previous accepted message and so includes refusals and
                // pauses: one message taken at 2 s, two refusals, and the next taken at 5 s count
                // as 3000 ms.
                from.side.longestWaitMs = std::max<qint64>(
                    from.side.longestWaitMs,
                    std::chrono::duration_cast<std::chrono::milliseconds>(taken - lastProgress)
                        .count());
                lastProgress = taken;
                break;
            }
            from.side.refusedSends += 1;
            co_await QCoro::sleepFor(std::chrono::milliseconds(retryPauseMs));
        }
    }
    finished = true;
}

qint64 millisecondsSince(SteadyClock::time_point start) {
    return std::chrono::duration_cast<std::chrono::milliseconds>(SteadyClock::now() - start)
        .count();
}

// Compares counts, not texts. With >= an extra entry does not keep the run from settling; it stays
// visible in the lists handed to the caller.
bool holdsAll(const FaultRunSide& own, const FaultRunSide& peer) {
    return own.own.size() >= own.sent.size() && own.received.size() >= peer.sent.size();
}

} // namespace

QString connectionStatusText() {
    return kConnectionStatus;
}

// An early return hands back the outcome as filled so far: connected is set only once the two are
// contacts, settled only once the final state was seen.
FaultRunOutcome runFaultConversation(const FaultRunSettings& settings) {
    const auto phase = [&](const char* name) {
        if (settings.onPhase) {
            settings.onPhase(name);
        }
    };
    FaultRunOutcome outcome;
    DevnodeProcess node;
    const NodeHttp admin(node.baseUrl());
    Person alice(node.baseUrl(), 401);
    Person bob(node.baseUrl(), 402);

    phase("connect");
    for (Person* person : {&alice, &bob}) {
        if (!waitTask(person->model.connectWallet(person->identity))) {
            return outcome;
        }
    }
    // Only a present false lets the run go on; an empty result ends it just as true does.
    if (waitTask(alice.model.addFriend(bob.id())) != std::optional<bool>(false)) {
        return outcome;
    }
    waitTask(alice.model.refreshContacts());
    waitTask(bob.model.refreshContacts());
    outcome.connected = true;

    QStringList aliceTexts;
    QStringList bobTexts;
    for (int i = 1; i <= settings.messagesPerSide; ++i) {
        aliceTexts.append(QStringLiteral("Alice 的第 %1 条消息").arg(i));
        bobTexts.append(QStringLiteral("Bob 的第 %1 条消息").arg(i));
    }

    phase("faults");
    // The path prefix keeps the /admin/ requests out of the faults, so the run can still read,
    // change and clear them.
    const auto faults = admin.post(
        "/admin/faults/random",
        {{"rate", settings.rate},
         {"kinds", {"server_error", "html", "malformed_json", "delay", "expired_session"}},
         {"seed", settings.seed},
         {"path_prefix", "/v1/"},
         {"delay_ms", settings.delayMs}});
    if (faults.status != 200) {
        return outcome;
    }
    if (settings.lateMessagePosts > 0 &&
        admin.post("/admin/faults", {{"path_prefix", "/v1/messages"},
                                     {"count", settings.lateMessagePosts},
                                     {"delay_ms", settings.delayMs}})
                .status != 200) {
        return outcome;
    }
    const auto sendStart = SteadyClock::now();
    const auto sendLimit = sendStart + std::chrono::milliseconds(settings.sendPhaseLimitMs);
    // sendAll holds references to these flags across its suspensions, so they must outlive both
    // tasks.
    bool aliceDone = false;
    bool bobDone = false;
    // Both run at once on the event loop; waiting for one lets the other go on as well.
    auto aliceSends = sendAll(alice, bob.id(), aliceTexts, settings.retryPauseMs,
                              settings.sendStallMs, sendLimit, aliceDone);
    auto bobSends = sendAll(bob, alice.id(), bobTexts, settings.retryPauseMs, settings.sendStallMs,
                            sendLimit, bobDone);
    // waitTask throws when its time is up, so its bound lies 20 s above the senders' own limit,
    // leaving room for a last attempt that began just before it.
    const int bound = settings.sendPhaseLimitMs + 20000;
    waitTask(std::move(aliceSends), bound);
    waitTask(std::move(bobSends), bound);
    outcome.sendsFinished = aliceDone && bobDone;
    outcome.sendPhaseMs = millisecondsSince(sendStart);

    // Asked for before the outage begins, so that its failures are not among the counts.
    const auto counts = admin.get("/admin/faults").json();
    outcome.faultCounts = QString::fromStdString(counts.is_object() ? counts.dump() : "");

    phase("outage");
    // Uses rate 1 in place of settings.rate and leaves out the delay and expired_session kinds, so
    // this rule gives failed answers, not slow ones or lost sessions.
    admin.post("/admin/faults/random", {{"rate", 1},
                                        {"kinds", {"server_error", "html", "malformed_json"}},
                                        {"seed", settings.seed},
                                        {"path_prefix", "/v1/"}});
    alice.inOutage = bob.inOutage = true;
    // A read that was waiting on a held-back request when the outage began fails only at the
    // request's time-out, and the next read may be a poll period later: on a loaded machine
    // that can be past outageMs. The outage goes on until both sides showed the status.
    const auto outageStart = SteadyClock::now();
    // This is the shortest outage; the loop below extends it in steps of 250 ms. With outageMs
    // 3000 and outageLimitMs 10000, that is at most about 28 more steps.
    spin(settings.outageMs);
    while (!(alice.side.sawConnectionStatusInOutage && bob.side.sawConnectionStatusInOutage) &&
           millisecondsSince(outageStart) < settings.outageLimitMs) {
        spin(250);
    }
    alice.inOutage = bob.inOutage = false;

    phase("settle");
    admin.del("/admin/faults");
    const auto settleStart = SteadyClock::now();
    // Asks the node's database directly, because a message can already be shown in a model while
    // its item is still unacknowledged. The sum covers both recipients.
    const auto unacknowledged = [&] {
        long long waiting = 0;
        for (const Person* person : {&alice, &bob}) {
            waiting += nodeDatabaseCount(node.databasePath(),
                                         "SELECT COUNT(*) FROM mailbox_items WHERE "
                                         "recipient_account_id = ?1 AND acknowledged_at IS NULL",
                                         person->id());
        }
        return waiting;
    };
    // Progress is another entry in either conversation or another item acknowledged.
    auto lastProgress = settleStart;
    // -1 means no reading yet: the first entry count is progress even when it is 0, while the
    // first waiting count has nothing to be compared with.
    qsizetype entries = -1;
    long long waiting = -1;
    while (millisecondsSince(settleStart) < settings.settlePhaseLimitMs &&
           millisecondsSince(lastProgress) < settings.settleStallMs) {
        spin(250);
        alice.collect(bob.id());
        bob.collect(alice.id());
        const qsizetype entriesNow = alice.side.own.size() + alice.side.received.size() +
                                     bob.side.own.size() + bob.side.received.size();
        const long long waitingNow = unacknowledged();
        if (entriesNow > entries || (waiting >= 0 && waitingNow < waiting)) {
            lastProgress = SteadyClock::now();
        }
        // Entries are held against their highest count, so a list that shrinks and grows back is
        // no progress. Waiting items are held against the last reading: after 4 and 6, a 5 counts
        // as progress.
        entries = std::max(entries, entriesNow);
        waiting = waitingNow;
        // Requests held back before the outage are served up to delayMs later.
        if (millisecondsSince(settleStart) < settings.delayMs + 1000 - settings.outageMs) {
            // With delayMs 5000 and outageMs 3000, nothing is accepted as settled during the first
            // 3000 ms. An outage of delayMs + 1000 or longer removes this wait.
            continue;
        }
        // Complete lists are not enough: a side may hold all its messages and still show an error
        // or have lost its registration, so everything must hold in the same reading.
        if (holdsAll(alice.side, bob.side) && holdsAll(bob.side, alice.side) &&
            !alice.side.finalDirectError && !bob.side.finalDirectError &&
            alice.side.finalRegistered && bob.side.finalRegistered && waitingNow == 0) {
            outcome.settled = true;
            break;
        }
    }
    // One more poll of each side: nothing that is still on its way may show up late.
    spin(kMessagePollMs + 500);
    // Collected again whether or not the run settled, so an entry that arrived during the last
    // poll is in the lists, although settled is no longer changed by it.
    alice.collect(bob.id());
    bob.collect(alice.id());
    outcome.unacknowledged = unacknowledged();
    // Includes the extra poll above, so it is at least about kMessagePollMs + 500 even for a run
    // that settles at once.
    outcome.settlePhaseMs = millisecondsSince(settleStart);
    phase("done");

    alice.model.dispose();
    bob.model.dispose();
    // Pending writes are waited for while both temporary folders still exist; they are removed
    // when the two Person objects go.
    waitTask(alice.model.flushWrites());
    waitTask(bob.model.flushWrites());
    outcome.alice = alice.side;
    outcome.bob = bob.side;
    return outcome;
}

} // namespace tav::test
