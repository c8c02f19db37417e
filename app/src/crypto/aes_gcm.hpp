#pragma once

#include <QByteArray>
#include <QByteArrayView>

namespace tav::crypto {

inline constexpr int kAesKeySize = 32;
inline constexpr int kGcmNonceSize = 12;
inline constexpr int kGcmTagSize = 16;

// AES-256-GCM. The sealed form is ciphertext followed by the 16-byte tag.
// Throws FormatError for a key or nonce of the wrong size.
QByteArray aesGcmSeal(QByteArrayView key, QByteArrayView nonce, QByteArrayView plaintext,
                      QByteArrayView associatedData = {});
// Throws AuthenticationError when the tag does not verify (nothing is returned then), and
// FormatError for a key or nonce of the wrong size or input shorter than a tag.
QByteArray aesGcmOpen(QByteArrayView key, QByteArrayView nonce, QByteArrayView sealed,
                      QByteArrayView associatedData = {});

} // namespace tav::crypto
