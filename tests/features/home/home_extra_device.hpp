#pragma once

#include "support/http_test_client.hpp"

#include <QByteArray>
#include <QString>

namespace tav::test {

// Registers one more device (its id made for `platform`) of the account whose private key is
// `privateKeyHex`, and gives that device's session token.
QByteArray registerExtraDevice(const NodeHttp& node, const QString& privateKeyHex,
                               const char* platform);

} // namespace tav::test
