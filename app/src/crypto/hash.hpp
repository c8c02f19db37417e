#pragma once

#include <QByteArray>
#include <QByteArrayView>

namespace tav::crypto {

QByteArray sha256(QByteArrayView data);
QByteArray sha512(QByteArrayView data);
QByteArray hmacSha256(QByteArrayView key, QByteArrayView data);
QByteArray hmacSha512(QByteArrayView key, QByteArrayView data);
QByteArray pbkdf2HmacSha512(QByteArrayView password, QByteArrayView salt, int iterations,
                            int length);
// Keccak-256 with the original Keccak padding (as Ethereum uses it), not SHA3-256.
QByteArray keccak256(QByteArrayView data);

} // namespace tav::crypto
