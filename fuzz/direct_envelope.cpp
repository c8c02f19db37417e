// A sealed one-to-one message as it arrives from the mailbox, opened by its recipient.

#include "data/direct_chat_crypto.hpp"
#include "data/wallet_identity.hpp"
#include "fuzz_support.hpp"

using namespace tav;

namespace {

const QString kOwnKey = QStringLiteral("%1").arg(3, 64, 10, QChar(u'0'));
const QString kSenderKey = QStringLiteral("%1").arg(4, 64, 10, QChar(u'0'));

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static const WalletIdentity own = _identityFromPrivateKey(kOwnKey);
    static const WalletIdentity sender = _identityFromPrivateKey(kSenderKey);
    fuzz::tolerateAppErrors([&] {
        (void)DirectChatCrypto::decrypt(sender.vornId(), fuzz::bytes(data, size), own.vornId(),
                                        own.privateKey());
    });
    return 0;
}
