#include "crypto/secp256k1.hpp"

#include "core/errors.hpp"

#include <openssl/crypto.h>
#include <openssl/rand.h>
#include <secp256k1.h>
#include <secp256k1_ecdh.h>

#include <cstring>

namespace tav::crypto {

namespace {

constexpr int kDigestSize = 32;

const unsigned char* bytesOf(QByteArrayView data) {
    return reinterpret_cast<const unsigned char*>(data.data());
}

// One context for the whole process, created and randomized once. After that it is only
// read, which libsecp256k1 allows from any number of threads at once.
const secp256k1_context* context() {
    static const secp256k1_context* const instance = [] {
        secp256k1_context* created = secp256k1_context_create(SECP256K1_CONTEXT_NONE);
        if (created == nullptr) {
            throw StateError(QStringLiteral("The secp256k1 context could not be created."));
        }
        unsigned char seed[32];
        if (RAND_bytes(seed, sizeof seed) != 1 || secp256k1_context_randomize(created, seed) != 1) {
            OPENSSL_cleanse(seed, sizeof seed);
            secp256k1_context_destroy(created);
            throw StateError(QStringLiteral("The secp256k1 context could not be randomized."));
        }
        OPENSSL_cleanse(seed, sizeof seed);
        return created;
    }();
    return instance;
}

bool parsePublicKey(QByteArrayView publicKey, secp256k1_pubkey* parsed) {
    // secp256k1_ec_pubkey_parse also takes the compressed and the "hybrid" (0x06/0x07)
    // forms: only the uncompressed one is accepted here.
    return publicKey.size() == kPublicKeySize && static_cast<unsigned char>(publicKey[0]) == 0x04 &&
           secp256k1_ec_pubkey_parse(context(), parsed, bytesOf(publicKey),
                                     static_cast<std::size_t>(publicKey.size())) == 1;
}

void requirePrivateKey(QByteArrayView privateKey) {
    if (!isValidPrivateKey(privateKey)) {
        throw FormatError(QStringLiteral("Invalid secp256k1 private key."));
    }
}

// The ECDH "hash": the full uncompressed point, 0x04 || X || Y, into a 65-byte output.
int copyUncompressedPoint(unsigned char* output, const unsigned char* x32, const unsigned char* y32,
                          void* /*data*/) {
    output[0] = 0x04;
    std::memcpy(output + 1, x32, 32);
    std::memcpy(output + 33, y32, 32);
    return 1;
}

} // namespace

bool isValidPrivateKey(QByteArrayView privateKey) {
    return privateKey.size() == kPrivateKeySize &&
           secp256k1_ec_seckey_verify(context(), bytesOf(privateKey)) == 1;
}

QByteArray publicKeyFromPrivate(QByteArrayView privateKey) {
    requirePrivateKey(privateKey);
    secp256k1_pubkey publicKey;
    if (secp256k1_ec_pubkey_create(context(), &publicKey, bytesOf(privateKey)) != 1) {
        throw FormatError(QStringLiteral("Invalid secp256k1 private key."));
    }
    QByteArray out(kPublicKeySize, Qt::Uninitialized);
    std::size_t length = kPublicKeySize;
    secp256k1_ec_pubkey_serialize(context(), reinterpret_cast<unsigned char*>(out.data()), &length,
                                  &publicKey, SECP256K1_EC_UNCOMPRESSED);
    return out;
}

bool isValidPublicKey(QByteArrayView publicKey) {
    secp256k1_pubkey parsed;
    return parsePublicKey(publicKey, &parsed);
}

QByteArray ecdhSharedPoint(QByteArrayView privateKey, QByteArrayView publicKey) {
    requirePrivateKey(privateKey);
    secp256k1_pubkey parsed;
    if (!parsePublicKey(publicKey, &parsed)) {
        throw FormatError(QStringLiteral("Invalid secp256k1 public key."));
    }
    unsigned char point[kSharedPointSize];
    // secp256k1_ecdh multiplies in constant time; the callback receives the affine X and Y.
    if (secp256k1_ecdh(context(), point, &parsed, bytesOf(privateKey), copyUncompressedPoint,
                       nullptr) != 1) {
        OPENSSL_cleanse(point, sizeof point);
        throw FormatError(QStringLiteral("Invalid secp256k1 private key."));
    }
    QByteArray out(reinterpret_cast<const char*>(point), kSharedPointSize);
    OPENSSL_cleanse(point, sizeof point);
    return out;
}

QByteArray signDigest(QByteArrayView privateKey, QByteArrayView digest) {
    requirePrivateKey(privateKey);
    if (digest.size() != kDigestSize) {
        throw FormatError(QStringLiteral("An ECDSA digest must be 32 bytes."));
    }
    secp256k1_ecdsa_signature signature;
    // A null nonce function is RFC 6979; the result is already normalized to low-s.
    if (secp256k1_ecdsa_sign(context(), &signature, bytesOf(digest), bytesOf(privateKey), nullptr,
                             nullptr) != 1) {
        throw StateError(QStringLiteral("ECDSA signing failed."));
    }
    QByteArray out(kCompactSignatureSize, Qt::Uninitialized);
    secp256k1_ecdsa_signature_serialize_compact(
        context(), reinterpret_cast<unsigned char*>(out.data()), &signature);
    return out;
}

bool verifyDigest(QByteArrayView publicKey, QByteArrayView digest, QByteArrayView signature) {
    if (digest.size() != kDigestSize || signature.size() != kCompactSignatureSize) {
        return false;
    }
    secp256k1_pubkey parsedKey;
    secp256k1_ecdsa_signature parsedSignature;
    // Parsing fails when r or s is not below n; verification rejects a high s.
    return parsePublicKey(publicKey, &parsedKey) &&
           secp256k1_ecdsa_signature_parse_compact(context(), &parsedSignature,
                                                   bytesOf(signature)) == 1 &&
           secp256k1_ecdsa_verify(context(), &parsedSignature, bytesOf(digest), &parsedKey) == 1;
}

} // namespace tav::crypto
