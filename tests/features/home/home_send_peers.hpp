#pragma once

// Peers of the sending tests: accounts registered on several devices straight at the node.
// Kept apart from the view-model helpers, whose envelope helpers have their own TestAccount.

#include "support/http_test_client.hpp"

#include <QByteArray>
#include <QString>

namespace tav::test {

// Registers the account of `privateKeyHex` with a device of `platform` ("macOS", "Windows",
// …); gives that device's session token.
QByteArray registerDevice(const NodeHttp& node, const QString& privateKeyHex, const char* platform);
// Makes the account holding `requesterToken` and `targetAccountId` contacts.
void makeContactsWith(const NodeHttp& node, const QByteArray& requesterToken,
                      const QString& targetAccountId);

} // namespace tav::test
