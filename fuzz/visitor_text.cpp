// A text of a visitor conversation as it arrives from the node: whether it is sealed, the
// visitor key it carries or was sealed for, and what it opens to — a text the visitor's page
// sealed or one this account sealed for the visitor. The readers promise never to throw.

#include "data/external_web_crypto.hpp"
#include "data/wallet_identity.hpp"
#include "fuzz_support.hpp"

using namespace tav;

namespace {

// The account the seeds were sealed for (its key is 3).
const QString kOwnKey = QStringLiteral("%1").arg(3, 64, 10, QChar(u'0'));

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static const WalletIdentity own = _identityFromPrivateKey(kOwnKey);
    const QString text = fuzz::text(data, size);
    // Inputs without the version line are also read as the body after one, so that every
    // input reaches the sealed-text reader.
    for (const QString& candidate : {text, ExternalWebCrypto::prefix() + text}) {
        (void)ExternalWebCrypto::isEncryptedText(candidate);
        (void)ExternalWebCrypto::visitorKeyFromText(candidate);
        (void)ExternalWebCrypto::peerKeyOfText(candidate);
        (void)ExternalWebCrypto::decryptText(own.vornId(), candidate, own.privateKey());
    }
    return 0;
}
