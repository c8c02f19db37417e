#pragma once

#include <QByteArray>
#include <QByteArrayView>
#include <QString>

namespace tav {

// The one end-to-end primitive: seals a text for exactly one peer account and opens what a
// peer sealed for this account. Static-static ECDH on secp256k1 between the two accounts'
// keys, a SHA-256 key bound to both account ids, AES-256-GCM with a fresh nonce per message.
// The sender's public key travels in every envelope and is checked against the sender's
// address, so no key directory is needed to open incoming messages.
//
// Account ids are the lower-case "0x" addresses (or "visitor:" ids, which skip the address
// check). The own private key is the identity's 64 hexadecimal digits. Public keys are the
// 65-byte uncompressed encoding 0x04 || X || Y.
//
// The envelope is the UTF-8 of the compact JSON {"v":1,"p":…,"n":…,"c":…} with unpadded
// base64url values: the sender's public key, the 12-byte nonce, ciphertext and 16-byte tag.
class DirectChatCrypto {
public:
    DirectChatCrypto() = delete;

    static QByteArray encrypt(const QString& peerAccountId, QByteArrayView peerPublicKey,
                              const QString& ownAccountId, const QString& ownPrivateKey,
                              const QString& text);

    // Throws FormatError with a fixed message for envelopes of the wrong form or a sender key
    // that does not belong to `senderAccountId`, and AuthenticationError when the tag fails.
    static QString decrypt(const QString& senderAccountId, QByteArrayView envelope,
                           const QString& ownAccountId, const QString& ownPrivateKey);

    // The bare AEAD step without the JSON frame (web visitor texts and files use it).
    static QByteArray decryptBytes(QByteArrayView ciphertextWithTag, const QString& senderAccountId,
                                   QByteArrayView nonce, const QString& ownAccountId,
                                   const QString& ownPrivateKey, QByteArrayView senderPublicKey);

    // Internal steps, public for tests. `_sharedKey` returns key material: the caller clears
    // it after use.
    static QByteArray _sharedKey(const QString& peerAccountId, QByteArrayView peerPublicKey,
                                 const QString& ownAccountId, const QString& ownPrivateKey);
    static QByteArray _ownPublicKey(const QString& ownPrivateKey);
};

} // namespace tav
