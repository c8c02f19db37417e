/*
 * Encrypts and authenticates data with AES-256-GCM through OpenSSL's EVP interface. Sealing and
 * opening take the same path: sizes are checked, a context is set up with key, nonce and
 * associated data, the body is streamed through it, and the tag is produced or verified last. The
 * context belongs to one call and its deleter frees it on every exit, throws included, so no state
 * is carried over. The nonce comes from the caller, who must not use it twice with the same key.
 */
#include "crypto/aes_gcm.hpp"

#include "core/errors.hpp"

#include <openssl/crypto.h>
#include <openssl/evp.h>

#include <algorithm>
#include <memory>

namespace tav::crypto {

namespace {

struct CipherContextDeleter {
    void operator()(EVP_CIPHER_CTX* context) const { EVP_CIPHER_CTX_free(context); }
};
using CipherContext = std::unique_ptr<EVP_CIPHER_CTX, CipherContextDeleter>;

// EVP_*Update take an int length: longer inputs go through in pieces.
constexpr qsizetype kChunk = 1 << 30;

const unsigned char* bytesOf(QByteArrayView data) {
    return reinterpret_cast<const unsigned char*>(data.data());
}

void checkKeyAndNonce(QByteArrayView key, QByteArrayView nonce) {
    if (key.size() != kAesKeySize) {
        throw FormatError(QStringLiteral("An AES-256-GCM key must be 32 bytes."));
    }
    if (nonce.size() != kGcmNonceSize) {
        throw FormatError(QStringLiteral("An AES-256-GCM nonce must be 12 bytes."));
    }
}

[[noreturn]] void fail() {
    throw StateError(QStringLiteral("The AES-256-GCM cipher failed."));
}

CipherContext start(bool encrypt, QByteArrayView key, QByteArrayView nonce,
                    QByteArrayView associatedData) {
    CipherContext context(EVP_CIPHER_CTX_new());
    // The cipher is chosen first, without key or nonce, because the nonce length has to be set
    // before the nonce itself is loaded.
    if (!context ||
        EVP_CipherInit_ex(context.get(), EVP_aes_256_gcm(), nullptr, nullptr, nullptr,
                          encrypt ? 1 : 0) != 1 ||
        EVP_CIPHER_CTX_ctrl(context.get(), EVP_CTRL_GCM_SET_IVLEN, kGcmNonceSize, nullptr) != 1 ||
        EVP_CipherInit_ex(context.get(), nullptr, nullptr, bytesOf(key), bytesOf(nonce),
                          encrypt ? 1 : 0) != 1) {
        fail();
    }
    // A null output pointer makes OpenSSL take the input as associated data: authenticated, not
    // encrypted. All of it must go in before the first byte of the body.
    for (qsizetype offset = 0; offset < associatedData.size(); offset += kChunk) {
        const int piece = static_cast<int>(std::min(kChunk, associatedData.size() - offset));
        int written = 0;
        if (EVP_CipherUpdate(context.get(), nullptr, &written, bytesOf(associatedData) + offset,
                             piece) != 1) {
            fail();
        }
    }
    return context;
}

// Runs `input` through the cipher into `output` (same length: GCM is a stream mode).
bool update(EVP_CIPHER_CTX* context, QByteArrayView input, char* output) {
    // An empty input makes no cipher call and still succeeds, so sealing an empty message yields
    // just the tag.
    for (qsizetype offset = 0; offset < input.size(); offset += kChunk) {
        const int piece = static_cast<int>(std::min(kChunk, input.size() - offset));
        int written = 0;
        if (EVP_CipherUpdate(context, reinterpret_cast<unsigned char*>(output) + offset, &written,
                             bytesOf(input) + offset, piece) != 1 ||
            written != piece) {
            return false;
        }
    }
    return true;
}

} // namespace

QByteArray aesGcmSeal(QByteArrayView key, QByteArrayView nonce, QByteArrayView plaintext,
                      QByteArrayView associatedData) {
    checkKeyAndNonce(key, nonce);
    CipherContext context = start(true, key, nonce, associatedData);
    // Body and tag share one buffer: a 5-byte plaintext gives 21 bytes, with the tag starting at
    // offset 5.
    QByteArray sealed(plaintext.size() + kGcmTagSize, Qt::Uninitialized);
    int finalLength = 0;
    // The tag can be read only after the final call. GCM holds back no partial block, so that call
    // must report zero extra bytes.
    if (!update(context.get(), plaintext, sealed.data()) ||
        EVP_EncryptFinal_ex(context.get(),
                            reinterpret_cast<unsigned char*>(sealed.data()) + plaintext.size(),
                            &finalLength) != 1 ||
        finalLength != 0 ||
        EVP_CIPHER_CTX_ctrl(context.get(), EVP_CTRL_GCM_GET_TAG, kGcmTagSize,
                            sealed.data() + plaintext.size()) != 1) {
        fail();
    }
    return sealed;
}

QByteArray aesGcmOpen(QByteArrayView key, QByteArrayView nonce, QByteArrayView sealed,
                      QByteArrayView associatedData) {
    checkKeyAndNonce(key, nonce);
    if (sealed.size() < kGcmTagSize) {
        throw FormatError(QStringLiteral("The sealed data is shorter than an AES-GCM tag."));
    }
    const QByteArrayView ciphertext = sealed.first(sealed.size() - kGcmTagSize);
    // OpenSSL's ctrl takes a non-const pointer; copy the tag rather than cast.
    unsigned char tag[kGcmTagSize];
    std::copy_n(bytesOf(sealed) + ciphertext.size(), kGcmTagSize, tag);

    CipherContext context = start(false, key, nonce, associatedData);
    QByteArray plaintext(ciphertext.size(), Qt::Uninitialized);
    // The expected tag has to be set before the final call, which does the comparison. A failure
    // at this point is a cipher error and says nothing about the message, hence StateError and not
    // AuthenticationError.
    if (!update(context.get(), ciphertext, plaintext.data()) ||
        EVP_CIPHER_CTX_ctrl(context.get(), EVP_CTRL_GCM_SET_TAG, kGcmTagSize, tag) != 1) {
        OPENSSL_cleanse(plaintext.data(), static_cast<std::size_t>(plaintext.size()));
        fail();
    }
    unsigned char finalBlock[16];
    int finalLength = 0;
    if (EVP_DecryptFinal_ex(context.get(), finalBlock, &finalLength) != 1 || finalLength != 0) {
        // Never let unauthenticated plaintext out, not even in freed memory.
        OPENSSL_cleanse(plaintext.data(), static_cast<std::size_t>(plaintext.size()));
        throw AuthenticationError(QStringLiteral("The message could not be authenticated."));
    }
    return plaintext;
}

} // namespace tav::crypto
