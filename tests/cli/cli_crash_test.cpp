// A client killed in the middle of a mailbox read loses nothing: what the node handed out is
// either still on the node or already stored on disk when the process dies.

#include "cli/cli_process.hpp"
#include "data/direct_chat_crypto.hpp"
#include "data/vorn_api.hpp"
#include "data/wallet_identity.hpp"
#include "features/home/home_test_support.hpp"
#include "support/async_test.hpp"
#include "support/devnode_fixture.hpp"

#include <QDeadlineTimer>
#include <QThread>
#include <gtest/gtest.h>

#include <set>

using namespace tav;
using namespace tav::test;

namespace {

constexpr int kItems = 20;
// Each acknowledgement is held this long by the node before it takes effect.
constexpr int kAckDelayMs = 2000;

class CliCrash : public DevnodeTest {};

} // namespace

TEST_F(CliCrash, AKillAfterTheAcknowledgementsStartedLosesNoMessage) {
    const CliAccount bob(node().baseUrl(), "bob secret two");
    ASSERT_FALSE(bob.id.empty());
    const QString bobId = bob.arg().toLower();

    // Alice writes from a plain node client: twenty items in Bob's mailbox.
    const WalletIdentity alice = identityNumber(31);
    VornApiClient aliceApi(node().baseUrl());
    const RegistrationCaptcha captcha = waitTask(aliceApi.registrationCaptcha());
    waitTask(aliceApi.registerWallet(alice.createRegistrationProof(), captcha.token(),
                                     captcha.target()));
    waitTask(aliceApi.createFriendRequest({}, bobId));
    const ContactIdentity peer = waitTask(aliceApi.contactIdentity(bobId));
    ASSERT_FALSE(peer.deviceIds().isEmpty());
    std::set<std::string> sent;
    for (int i = 0; i < kItems; ++i) {
        const QString text = QStringLiteral("消息 %1").arg(i);
        const QByteArray sealed = DirectChatCrypto::encrypt(
            bobId, peer.rootPublicKey(), alice.vornId(), alice.privateKey(), text);
        for (const QString& device : peer.deviceIds()) {
            waitTask(
                aliceApi.sendMailboxMessage(sealed, QStringLiteral("m%1").arg(i), bobId, device));
        }
        sent.insert(text.toStdString());
    }

    // Every acknowledgement is held back; the node counts the requests that met the fault.
    ASSERT_EQ(
        http()
            .post("/admin/faults",
                  {{"path_prefix", "/v1/mailbox/"}, {"count", kItems}, {"delay_ms", kAckDelayMs}})
            .status,
        200);
    const auto taken = [&] {
        return http().get("/admin/faults").json().value("taken", 0);
    };
    const auto listener = bob.dir.listen(bob.password + '\n');
    QDeadlineTimer deadline(60000);
    while (taken() == 0 && !deadline.hasExpired()) {
        QThread::msleep(5);
    }
    ASSERT_GT(taken(), 0) << listener->errors().toStdString();
    listener->kill();
    // The held acknowledgements take effect on the node although their client is gone.
    QThread::msleep(kAckDelayMs + 500);

    // After a restart every message is there once: from the disk or read again.
    const CliRun after = bob.run({"history", QString::fromStdString(alice.vornId().toStdString())});
    ASSERT_EQ(after.exitCode, 0) << after;
    std::multiset<std::string> stored;
    for (const nlohmann::json& record : after.records()) {
        stored.insert(record.value("text", ""));
    }
    EXPECT_EQ(stored, std::multiset<std::string>(sent.begin(), sent.end())) << after;
}
