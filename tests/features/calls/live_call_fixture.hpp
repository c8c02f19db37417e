#pragma once

// Calls against the development node: Alice's controller under test, registered straight at
// the node, and Bob, played at the node: he seals his signals with the direct-chat envelope
// and reads what Alice sent from his own device's signal list. Media run on a recording fake
// library; the ring, connection and capture limits on timers the test moves on.

#include "core/json_reader.hpp"
#include "crypto/encoding.hpp"
#include "data/direct_chat_crypto.hpp"
#include "data/vorn_api.hpp"
#include "data/wallet_identity.hpp"
#include "features/calls/fake_webrtc_engine.hpp"
#include "features/calls/live_call_controller.hpp"
#include "features/home/home_send_peers.hpp"
#include "features/home/home_test_support.hpp"
#include "support/async_test.hpp"
#include "support/devnode_fixture.hpp"
#include "support/manual_timers.hpp"
#include "support/widget_wait.hpp"

#include <nlohmann/json.hpp>

#include <algorithm>

namespace tav::test {

using Json = nlohmann::json;

// A signal as the other party's device read and opened it.
struct Heard {
    QString type;
    QString mediaSessionId;
    QString kind;
    Json payload;
};

inline QString futureIso(int seconds) {
    return json::toIsoUtc(QDateTime::currentDateTimeUtc().addSecs(seconds));
}

inline const QString kRoom = QStringLiteral("tavelin-") + QString(48, u'a');

class LiveCallFixture : public DevnodeTest {
protected:
    struct Peer {
        WalletIdentity identity;
        QByteArray token;
        QString device;
        QString id() const { return identity.vornId(); }
    };

    void SetUp() override {
        DevnodeTest::SetUp();
        api = std::make_unique<VornApiClient>(node().baseUrl());
        const RegistrationCaptcha captcha = waitTask(api->registrationCaptcha());
        const WalletRegistrationProof proof = alice.createRegistrationProof();
        aliceDevice = proof.deviceId();
        waitTask(api->registerWallet(proof, captcha.token(), captcha.target()));
        bob = contact(2, "Linux");
        controller = std::make_unique<LiveCallController>(*api);
        controller->setMediaEngine(engine);
        controller->setTimerSource(timers);
        controller->start(alice);
    }
    void TearDown() override {
        controller.reset();
        api.reset();
        DevnodeTest::TearDown();
    }

    Peer contact(int n, const char* platform) {
        Peer peer{identityNumber(n), {}, {}};
        peer.token = registerDevice(http(), peer.identity.privateKey(), platform);
        makeContactsWith(http(), api->sessionToken().value_or("").toUtf8(), peer.id());
        peer.device = waitTask(api->contactIdentity(peer.id())).deviceIds().first();
        return peer;
    }

    // Another device of the same account, registered from another platform.
    Peer otherDevice(const Peer& of, const char* platform) {
        Peer device{of.identity, {}, {}};
        device.token = registerDevice(http(), of.identity.privateKey(), platform);
        const QStringList ids = waitTask(api->contactIdentity(of.id())).deviceIds();
        for (const QString& id : ids) {
            if (id != of.device) {
                device.device = id;
            }
        }
        return device;
    }

    // The other party sends one sealed signal to Alice's device.
    void send(const QString& type, const QString& mediaSessionId, const Json& payload,
              const QString& kind = QStringLiteral("audio"), const Peer* from = nullptr) {
        const Peer& sender = from ? *from : bob;
        const QByteArray sealed = DirectChatCrypto::encrypt(
            alice.vornId(), alice.publicKey(), sender.id(), sender.identity.privateKey(),
            QString::fromStdString(payload.dump()));
        const Json body = {{"signal_id", "peer-" + std::to_string(++_sent)},
                           {"media_session_id", mediaSessionId.toStdString()},
                           {"kind", kind.toStdString()},
                           {"signal_type", type.toStdString()},
                           {"target_account_id", alice.vornId().toStdString()},
                           {"target_device_id", aliceDevice.toStdString()},
                           {"encrypted_payload", crypto::base64UrlEncode(sealed).toStdString()},
                           {"ttl_seconds", 120}};
        ASSERT_EQ(http().post("/v1/media/signals", body, sender.token).status, 202);
    }

    // Polls until the node holds nothing more for Alice and no poll runs.
    void takeIn() {
        const QByteArray token = api->sessionToken().value_or("").toUtf8();
        ASSERT_TRUE(waitUntil([&] {
            if (controller->isPolling()) {
                return false;
            }
            waitTask(controller->poll());
            return !controller->isPolling() &&
                   http().get("/v1/media/signals", token).json()["signals"].empty();
        }));
    }

    // Everything the other party's device received so far, opened and acknowledged.
    QList<Heard> heard(const Peer* at = nullptr) {
        const Peer& peer = at ? *at : bob;
        QList<Heard> list;
        const Json body = http().get("/v1/media/signals", peer.token).json();
        for (const auto& item : body["signals"]) {
            const QByteArray payload = QByteArray::fromBase64(
                QByteArray::fromStdString(item["encrypted_payload"].get<std::string>()));
            const QString text = DirectChatCrypto::decrypt(alice.vornId(), payload, peer.id(),
                                                           peer.identity.privateKey());
            list.append({QString::fromStdString(item["signal_type"].get<std::string>()),
                         QString::fromStdString(item["media_session_id"].get<std::string>()),
                         QString::fromStdString(item["kind"].get<std::string>()),
                         Json::parse(text.toStdString())});
            http().post(QStringLiteral("/v1/media/signals/%1/ack")
                            .arg(QString::fromStdString(item["signal_id"].get<std::string>())),
                        Json::object(), peer.token);
        }
        return list;
    }
    // Waits until the other party has received a signal of `type`; gives all it received.
    QList<Heard> heardUntil(const QString& type, const Peer* at = nullptr) {
        QList<Heard> all;
        waitUntil([&] {
            all.append(heard(at));
            return std::any_of(all.begin(), all.end(),
                               [&](const Heard& item) { return item.type == type; });
        });
        return all;
    }

    // An incoming voice call from Bob over a peer connection, with `offer` as its SDP.
    LiveCallController::Session ringWithOffer(const QString& id, bool video = false) {
        send("invite", id, {{"type", "ring"}, {"sdp", "v=0 offer"}}, video ? "video" : "audio");
        takeIn();
        return controller->session();
    }
    // Accepts the current call and waits until its answer went out.
    void acceptAndAnswer(const LiveCallController::Session& call) {
        waitTask(controller->accept(call));
        ASSERT_TRUE(waitUntil([&] { return call->answerSent || call->isFinished(); }));
    }

    std::unique_ptr<VornApiClient> api;
    const WalletIdentity alice = identityNumber(1);
    QString aliceDevice;
    Peer bob{identityNumber(2), {}, {}};
    std::shared_ptr<FakeWebRtcEngine> engine = std::make_shared<FakeWebRtcEngine>();
    ManualTimers timers;
    std::unique_ptr<LiveCallController> controller;

private:
    int _sent = 0;
};

} // namespace tav::test
