/*
 * Computes digests, HMACs and PBKDF2 output over whole buffers, returning raw bytes and keeping no
 * state between calls. OpenSSL does the work except for Keccak-256, which comes from Crypto++.
 * Failures reported by OpenSSL become StateError, while PBKDF2 arguments outside its limits are
 * refused beforehand with FormatError.
 */
#include "crypto/hash.hpp"

#include "core/errors.hpp"

#include <cryptopp/keccak.h>
#include <openssl/evp.h>

#include <climits>

namespace tav::crypto {

namespace {

// A valid pointer even for an empty view (some interfaces refuse a null key).
const unsigned char* bytesOf(QByteArrayView data) {
    static const unsigned char kEmpty = 0;
    return data.isEmpty() ? &kEmpty : reinterpret_cast<const unsigned char*>(data.data());
}

// The buffer is sized from the digest before hashing and starts uninitialised, so the reported
// length must match it exactly before it is returned.
QByteArray digest(const EVP_MD* md, QByteArrayView data) {
    QByteArray out(EVP_MD_get_size(md), Qt::Uninitialized);
    unsigned int outLength = 0;
    if (EVP_Digest(bytesOf(data), static_cast<std::size_t>(data.size()),
                   reinterpret_cast<unsigned char*>(out.data()), &outLength, md, nullptr) != 1 ||
        outLength != static_cast<unsigned int>(out.size())) {
        throw StateError(QStringLiteral("The hash function failed."));
    }
    return out;
}

QByteArray hmac(const char* digestName, QByteArrayView key, QByteArrayView data) {
    // Large enough for any OpenSSL digest; only the reported length is copied out, 32 bytes for
    // SHA-256 and 64 for SHA-512.
    unsigned char out[EVP_MAX_MD_SIZE];
    std::size_t outLength = 0;
    // The digest is looked up by name in the default library context, so an unavailable algorithm
    // also shows up as a null result.
    if (EVP_Q_mac(nullptr, "HMAC", nullptr, digestName, nullptr, bytesOf(key),
                  static_cast<std::size_t>(key.size()), bytesOf(data),
                  static_cast<std::size_t>(data.size()), out, sizeof out, &outLength) == nullptr) {
        throw StateError(QStringLiteral("The HMAC function failed."));
    }
    return QByteArray(reinterpret_cast<const char*>(out), static_cast<qsizetype>(outLength));
}

} // namespace

QByteArray sha256(QByteArrayView data) {
    return digest(EVP_sha256(), data);
}

QByteArray sha512(QByteArrayView data) {
    return digest(EVP_sha512(), data);
}

QByteArray hmacSha256(QByteArrayView key, QByteArrayView data) {
    return hmac("SHA256", key, data);
}

QByteArray hmacSha512(QByteArrayView key, QByteArrayView data) {
    return hmac("SHA512", key, data);
}

QByteArray pbkdf2HmacSha512(QByteArrayView password, QByteArrayView salt, int iterations,
                            int length) {
    if (iterations < 1 || length < 1) {
        throw FormatError(QStringLiteral("PBKDF2 needs at least one round and one output byte."));
    }
    // OpenSSL takes both lengths as int, and the casts below would change a larger size.
    if (password.size() > INT_MAX || salt.size() > INT_MAX) {
        throw FormatError(QStringLiteral("The PBKDF2 input is too long."));
    }
    QByteArray out(length, Qt::Uninitialized);
    if (PKCS5_PBKDF2_HMAC(reinterpret_cast<const char*>(bytesOf(password)),
                          static_cast<int>(password.size()), bytesOf(salt),
                          static_cast<int>(salt.size()), iterations, EVP_sha512(), length,
                          reinterpret_cast<unsigned char*>(out.data())) != 1) {
        throw StateError(QStringLiteral("The PBKDF2 function failed."));
    }
    return out;
}

// Final writes exactly DIGESTSIZE bytes, 32 here, which fills the uninitialised array.
QByteArray keccak256(QByteArrayView data) {
    CryptoPP::Keccak_256 hash;
    hash.Update(bytesOf(data), static_cast<std::size_t>(data.size()));
    QByteArray out(CryptoPP::Keccak_256::DIGESTSIZE, Qt::Uninitialized);
    hash.Final(reinterpret_cast<CryptoPP::byte*>(out.data()));
    return out;
}

} // namespace tav::crypto
