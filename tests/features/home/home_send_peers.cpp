/*
 * Lets sending tests act for accounts they know only by a key, a token or an id, by filling in the
 * structures the node helpers expect.
 */
#include "features/home/home_send_peers.hpp"

#include "data/wallet_identity.hpp"
#include "support/devnode_accounts.hpp"

namespace tav::test {

namespace {

TestAccount accountOf(const QString& privateKeyHex) {
    const WalletIdentity identity = _identityFromPrivateKey(privateKeyHex);
    return {QByteArray::fromHex(privateKeyHex.toLatin1()), identity.publicKey(),
            identity.vornId().toStdString()};
}

} // namespace

QByteArray registerDevice(const NodeHttp& node, const QString& privateKeyHex,
                          const char* platform) {
    return registerAccount(node, accountOf(privateKeyHex), platform).sessionToken;
}

void makeContactsWith(const NodeHttp& node, const QByteArray& requesterToken,
                      const QString& targetAccountId) {
    // Only the token ties this requester to a real session; the created key and address belong to
    // no account of the caller.
    RegisteredAccount requester{TestAccount::create(), "", requesterToken};
    RegisteredAccount target{TestAccount::create(), "", {}};
    target.account.address = targetAccountId.toStdString();
    makeContacts(node, requester, target);
}

} // namespace tav::test
