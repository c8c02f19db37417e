#pragma once

// The canned-server fixture shared by the node client's tests.

#include "core/async.hpp"
#include "core/errors.hpp"
#include "data/vorn_api.hpp"
#include "data/wallet_identity.hpp"
#include "support/async_test.hpp"
#include "support/canned_http_server.hpp"

#include <QDateTime>
#include <gtest/gtest.h>

namespace tav::test {

inline const QString kAccount = QStringLiteral("0x52908400098527886e0f7030069857d2e4169ee7");

inline WalletRegistrationProof sampleProof(QString sessionToken = QStringLiteral("token-1")) {
    return WalletRegistrationProof(kAccount, kAccount, QStringLiteral("Tavelin 9ee7"),
                                   QStringLiteral("BPub"), QStringLiteral("tav-macOS-d2e4169ee7"),
                                   std::move(sessionToken), 1714552200, QStringLiteral("nonce"),
                                   QStringLiteral("sig"));
}

inline QByteArray acceptedRegistration() {
    return QByteArray(R"({"account_id":")") + kAccount.toLatin1() + R"(","vorn_account":")" +
           kAccount.toLatin1() +
           R"(","device_id":"tav-macOS-d2e4169ee7","expires_at":"2030-01-01T00:00:00Z"})";
}

// The message of the VornApiException `task` fails with; a failure when it succeeds or fails
// otherwise.
template <typename T> QString apiFailure(QCoro::Task<T> task) {
    try {
        waitTask(std::move(task));
    } catch (const VornApiException& error) {
        return error.message();
    } catch (const std::exception& error) {
        ADD_FAILURE() << "unexpected error: " << error.what();
        return {};
    }
    ADD_FAILURE() << "the operation succeeded";
    return {};
}

// 2024-05-01T08:30:00.123Z: 1714552200123000 µs since the epoch.
inline QDateTime fixedNow() {
    return QDateTime(QDate(2024, 5, 1), QTime(8, 30, 0, 123), Qt::UTC);
}

} // namespace tav::test

// A client against a canned server, on a clock that stands still.
class VornApi : public ::testing::Test {
protected:
    VornApi() : client(server.baseUrl(), clock) {}

    // Registers with a canned acceptance so that authorised calls carry "token-1".
    void registered() {
        server.json("POST", "/v1/wallet/register", 201, tav::test::acceptedRegistration());
        tav::test::waitTask(
            client.registerWallet(tav::test::sampleProof(), QStringLiteral("c"), 1));
        ASSERT_EQ(client.sessionToken(), QStringLiteral("token-1"));
    }

    // The last request the server received.
    const tav::test::CannedHttpServer::Request& last() const { return server.requests().last(); }

    tav::test::CannedHttpServer server;
    tav::ManualClock clock{tav::test::fixedNow()};
    tav::VornApiClient client;
};
