/*
 * Builds a complete account from a bare private key and registers it again, so one account can
 * hold several device sessions.
 */
#include "features/home/home_extra_device.hpp"

#include "crypto/encoding.hpp"
#include "crypto/hash.hpp"
#include "crypto/secp256k1.hpp"
#include "support/devnode_accounts.hpp"

namespace tav::test {

QByteArray registerExtraDevice(const NodeHttp& node, const QString& privateKeyHex,
                               const char* platform) {
    TestAccount account;
    account.privateKey = QByteArray::fromHex(privateKeyHex.toLatin1());
    account.publicKey = crypto::publicKeyFromPrivate(account.privateKey);
    // The key's first byte is left out of the hash.
    account.address =
        "0x" + crypto::toHex(crypto::keccak256(account.publicKey.mid(1)).right(20)).toStdString();
    return registerAccount(node, account, platform).sessionToken;
}

} // namespace tav::test
