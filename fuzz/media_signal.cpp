// What the call controller does with the media signals it takes in. The development node runs
// in this process; Alice's controller polls it through her own API client as the program does,
// with a recording media library and timers that move only when the input says so. Bob, her
// contact, seals each payload of the input with the direct-chat envelope and sends it to her
// device, so every payload is opened and handled for real.
//
// An input is a script, one step a line:
//   i|e|s|h|x <kind a/v> <session 0/1/2> <payload>  Bob sends an invite, ice, session, hangup or
//                                                  other signal (session 0: Alice's current call)
//   A / H / D          Alice accepts, hangs up or dismisses her current call
//   O <a/v>            Alice calls Bob
//   T <ms>             time moves on (ring, connection and capture limits)
//   C <c/f>            the current peer connection reports connected or failed
//   L <candidate>      the current peer connection finds a local candidate
//   M <json>           the conference page reports an event
// Anything the controller throws out of a step it promised to absorb, a sanitizer report or a
// hang is a finding.

#include "auth.hpp"
#include "core/async.hpp"
#include "crypto/encoding.hpp"
#include "data/direct_chat_crypto.hpp"
#include "data/vorn_api.hpp"
#include "data/wallet_identity.hpp"
#include "database.hpp"
#include "fake_webrtc_engine.hpp"
#include "features/calls/live_call_controller.hpp"
#include "fuzz_support.hpp"
#include "manual_timers.hpp"
#include "node_config.hpp"
#include "node_server.hpp"
#include "schema.hpp"

#include <QEventLoop>
#include <QTimer>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <optional>
#include <thread>
#include <unistd.h>

using namespace tav;

namespace {

WalletIdentity numbered(int n) {
    return _identityFromPrivateKey(QStringLiteral("%1").arg(n, 64, 10, QChar(u'0')));
}

// Runs the event loop until `task` ends (its errors are the caller's) or 20 s pass.
template <typename T> std::optional<T> await(QCoro::Task<T> task) {
    QEventLoop loop;
    bool finished = false;
    std::optional<T> value;
    std::exception_ptr error;
    auto runner = [&]() -> QCoro::Task<void> {
        try {
            value = co_await std::move(task);
        } catch (...) {
            error = std::current_exception();
        }
        finished = true;
        loop.quit();
    };
    auto running = runner();
    if (!finished) {
        QTimer::singleShot(20000, &loop, [&] { loop.quit(); });
        loop.exec();
    }
    if (!finished) {
        std::fprintf(stderr, "a step did not end within 20 s\n");
        std::abort();
    }
    if (error) {
        std::rethrow_exception(error);
    }
    return value;
}

bool awaitVoid(QCoro::Task<void> task) {
    auto wrapped = [](QCoro::Task<void> inner) -> QCoro::Task<bool> {
        co_await std::move(inner);
        co_return true;
    };
    return await(wrapped(std::move(task))).value_or(false);
}

// Lets detached work (requests, answers, captures) run for a moment.
void settle(int ms) {
    QEventLoop loop;
    QTimer::singleShot(ms, &loop, [&] { loop.quit(); });
    loop.exec();
}

struct Party {
    WalletIdentity identity;
    std::unique_ptr<VornApiClient> api;
    QString device;
};

struct World {
    std::unique_ptr<devnode::Database> db;
    std::unique_ptr<devnode::NodeServer> server;
    std::thread thread;
    Party alice{numbered(1), {}, {}};
    Party bob{numbered(2), {}, {}};
    int sent = 0;
};

void registerAt(const QString& baseUrl, Party& party) {
    party.api = std::make_unique<VornApiClient>(baseUrl);
    const auto captcha = await(party.api->registrationCaptcha());
    const WalletRegistrationProof proof = party.identity.createRegistrationProof();
    party.device = proof.deviceId();
    (void)await(party.api->registerWallet(proof, captcha->token(), captcha->target()));
}

World& world() {
    static World* running = [] {
        fuzz::ensureApplication();
        auto* w = new World;
        char pattern[] = "/tmp/tavelin-fuzz-calls-XXXXXX";
        const std::string directory = ::mkdtemp(pattern);
        w->db = std::make_unique<devnode::Database>(directory + "/node.sqlite3");
        devnode::migrateSchema(*w->db);
        // Alice and Bob are contacts before they register.
        for (const auto& [one, other] : {std::pair{&w->alice, &w->bob}, {&w->bob, &w->alice}}) {
            w->db
                ->prepare("INSERT INTO contacts (account_id, contact_account_id, established_at) "
                          "VALUES (?1, ?2, 0)")
                .bind(1, one->identity.vornId().toStdString())
                .bind(2, other->identity.vornId().toStdString())
                .run();
        }
        devnode::NodeConfig config;
        config.port = 0;
        config.databasePath = directory + "/node.sqlite3";
        w->server = std::make_unique<devnode::NodeServer>(config, *w->db);
        const int port = w->server->bind();
        w->thread = std::thread([w] { w->server->run(); });
        const QString baseUrl = QStringLiteral("http://127.0.0.1:%1").arg(port);
        registerAt(baseUrl, w->alice);
        registerAt(baseUrl, w->bob);
        return w;
    }();
    return *running;
}

// Bob's device forgets what Alice sent it, so that nothing piles up between inputs.
void drainBob(World& w) {
    try {
        const auto received = await(w.bob.api->mediaSignals());
        for (const MediaSignal& signal : received.value_or(QList<MediaSignal>{})) {
            awaitVoid(w.bob.api->ackMediaSignal(signal.signalId()));
        }
    } catch (const std::exception&) {
    }
}

QString signalType(char op) {
    switch (op) {
    case 'i':
        return QStringLiteral("invite");
    case 'e':
        return QStringLiteral("ice");
    case 's':
        return QStringLiteral("session");
    case 'h':
        return QStringLiteral("hangup");
    default:
        return QStringLiteral("renegotiate");
    }
}

void runStep(World& w, LiveCallController& controller, test::FakeWebRtcEngine& engine,
             test::ManualTimers& timers, const QByteArray& step) {
    const char op = step.at(0);
    const QByteArray rest = step.mid(1);
    const LiveCallController::Session current = controller.session();
    switch (op) {
    case 'i':
    case 'e':
    case 's':
    case 'h':
    case 'x': {
        const bool video = rest.startsWith('v');
        const char which = rest.size() > 1 ? rest.at(1) : '1';
        const QString session = which == '0' && current ? current->mediaSessionId
                                : which == '2'          ? QStringLiteral("call-2")
                                                        : QStringLiteral("call-1");
        const QString payload = QString::fromUtf8(rest.mid(2));
        const QByteArray sealed = DirectChatCrypto::encrypt(
            w.alice.identity.vornId(), w.alice.identity.publicKey(), w.bob.identity.vornId(),
            w.bob.identity.privateKey(), payload);
        try {
            awaitVoid(w.bob.api->sendMediaSignal(
                sealed, video ? QStringLiteral("video") : QStringLiteral("audio"), session,
                QStringLiteral("bob-%1").arg(++w.sent), signalType(op), w.alice.identity.vornId(),
                w.alice.device));
        } catch (const std::exception&) {
            return; // refused by the node: the controller never sees it
        }
        // The start's own poll may be running; then one more takes the signal in.
        while (controller.isPolling()) {
            settle(1);
        }
        awaitVoid(controller.poll());
        settle(5);
        return;
    }
    case 'A':
        awaitVoid(controller.accept(current));
        settle(20);
        return;
    case 'H':
        awaitVoid(controller.hangUp(current));
        return;
    case 'D':
        awaitVoid(controller.dismiss(current));
        return;
    case 'O':
        try {
            (void)controller.startOutgoing(w.bob.identity.vornId(), QStringLiteral("Bob"),
                                           rest.startsWith('v'));
        } catch (const StateError&) {
        }
        settle(20);
        return;
    case 'T':
        timers.advance(std::clamp(rest.toLongLong(), 0LL, 120000LL));
        settle(5);
        return;
    case 'C':
        if (const auto connection = controller.peerConnection();
            connection && connection->onConnectionState) {
            connection->onConnectionState(rest.startsWith('f') ? PeerConnectionState::failed
                                                               : PeerConnectionState::connected);
        }
        settle(5);
        return;
    case 'L':
        if (const auto connection = controller.peerConnection();
            connection && connection->onIceCandidate) {
            connection->onIceCandidate(
                IceCandidate{QString::fromUtf8(rest), QStringLiteral("0"), 0});
        }
        settle(5);
        return;
    case 'M':
        try {
            controller.onJitsiMediaEvent(current,
                                         JitsiMediaEvent::fromJson(QString::fromUtf8(rest)));
        } catch (const AppError&) {
        }
        settle(5);
        return;
    default:
        return;
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    World& w = world();
    auto engine = std::make_shared<test::FakeWebRtcEngine>();
    test::ManualTimers timers;
    {
        LiveCallController controller(*w.alice.api);
        controller.setMediaEngine(engine);
        controller.setTimerSource(timers);
        controller.start(w.alice.identity);
        int steps = 0;
        for (const QByteArray& step : fuzz::bytes(data, size).split('\n')) {
            // A bounded script: each step may wait on the node.
            if (++steps > 12) {
                break;
            }
            if (step.isEmpty()) {
                continue;
            }
            runStep(w, controller, *engine, timers, step);
        }
        controller.dispose();
    }
    // Work the controller left running ends on its own, seeing the controller gone.
    settle(5);
    drainBob(w);
    return 0;
}
