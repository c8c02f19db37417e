#pragma once

#include <QByteArray>
#include <QByteArrayView>

namespace tav::crypto {

inline constexpr int kPrivateKeySize = 32;
inline constexpr int kPublicKeySize = 65;   // 0x04 || X || Y
inline constexpr int kSharedPointSize = 65; // 0x04 || X || Y
inline constexpr int kCompactSignatureSize = 64;

// 0 < k < n, 32 bytes.
bool isValidPrivateKey(QByteArrayView privateKey);
// The 65-byte uncompressed public key. Throws FormatError for an invalid private key.
QByteArray publicKeyFromPrivate(QByteArrayView privateKey);
// True when `publicKey` is 65 bytes, starts with 0x04 and is a point on the curve.
bool isValidPublicKey(QByteArrayView publicKey);
// The full ECDH shared point 0x04 || X || Y (not hashed), computed in constant time.
// Throws FormatError for an invalid private or public key.
QByteArray ecdhSharedPoint(QByteArrayView privateKey, QByteArrayView publicKey);
// ECDSA over a 32-byte digest with RFC 6979 nonces, low-s, compact r || s (32 + 32 bytes).
QByteArray signDigest(QByteArrayView privateKey, QByteArrayView digest);
// Verifies a compact signature over a 32-byte digest. A high-s signature does not verify.
bool verifyDigest(QByteArrayView publicKey, QByteArrayView digest, QByteArrayView signature);

} // namespace tav::crypto
