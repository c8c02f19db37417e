/*
 * Encrypts and decrypts local history records under a key hashed from the key source, with the
 * record name as associated data. The text functions and the byte functions share one format, so a
 * record sealed by either can be opened by the other. Opening checks the prefix and decodes the
 * body, then one shared helper checks the length and decrypts. The key is derived anew each time.
 */
#include "data/local_history_crypto.hpp"

#include "core/errors.hpp"
#include "crypto/aes_gcm.hpp"
#include "crypto/encoding.hpp"
#include "crypto/hash.hpp"
#include "crypto/random.hpp"
#include "data/secret_bytes.hpp"

#include <QStringBuilder>

namespace tav {

namespace {

using detail::SecretBytes;

// The array size counts the closing null, so this is 22 - 1 = 21. The prefix is ASCII, so the
// number serves as an offset in UTF-16 units and in bytes alike.
constexpr qsizetype kPrefixLength = std::size(kLocalHistoryPrefix) - 1;
// Nonce, tag and at least one byte of content.
constexpr qsizetype kMinSealedBytes = crypto::kGcmNonceSize + crypto::kGcmTagSize + 1;

static_assert(crypto::kGcmNonceSize % 3 == 0,
              "base64 of the nonce must end on a group boundary to be encoded on its own");

// The plain bytes of nonce || ciphertext || tag as decoded from a sealed text's body (nothing: the
// body did not decode).
QByteArray openSealedBytes(const QString& keySource, const QString& name,
                           const std::optional<QByteArray>& bytes) {
    // The least accepted is 12 + 16 + 1 = 29 bytes, which also keeps the split below in range.
    if (!bytes || bytes->size() < kMinSealedBytes) {
        throw FormatError(QString::fromUtf8("聊天记录格式无效"));
    }
    const QByteArrayView all(*bytes);
    const SecretBytes key(_historyKey(keySource));
    return crypto::aesGcmOpen(key.view(), all.first(crypto::kGcmNonceSize),
                              all.sliced(crypto::kGcmNonceSize), name.toUtf8());
}

} // namespace

bool isSealedLocalHistory(QStringView text) {
    return text.startsWith(QStringView(kLocalHistoryPrefix));
}

// The label is part of the hash input, so changing it would leave existing records unopenable.
QByteArray _historyKey(const QString& keySource) {
    const SecretBytes material(QByteArrayLiteral("tav-local-history-v1:") + keySource.toUtf8());
    return crypto::sha256(material.view());
}

QString sealLocalHistory(const QString& keySource, const QString& name, const QString& plainText) {
    return QString::fromLatin1(sealLocalHistoryUtf8(keySource, name, plainText.toUtf8()));
}

QByteArray sealLocalHistoryUtf8(const QString& keySource, const QString& name,
                                QByteArrayView plainUtf8) {
    // GCM must not meet the same nonce twice under one key, and all records of a key source share
    // their key, so each sealing draws a fresh one.
    const QByteArray nonce = crypto::randomBytes(crypto::kGcmNonceSize);
    const SecretBytes key(_historyKey(keySource));
    const QByteArray sealed = crypto::aesGcmSeal(key.view(), nonce, plainUtf8, name.toUtf8());
    // The nonce is a whole number of base64 groups, so the two parts encode separately and
    // the records of several megabytes are not copied once more to be joined.
    return QByteArrayLiteral("tav-local-history-v1:") % crypto::base64UrlEncodePaddedAscii(nonce) %
           crypto::base64UrlEncodePaddedAscii(sealed);
}

QString openLocalHistory(const QString& keySource, const QString& name, const QString& sealedText) {
    if (!isSealedLocalHistory(sealedText)) {
        throw FormatError(QString::fromUtf8("聊天记录尚未加密"));
    }
    const std::optional<QByteArray> bytes =
        crypto::base64UrlDecodeStrictPadded(QStringView(sealedText).sliced(kPrefixLength));
    return detail::decodeUtf8Strict(openSealedBytes(keySource, name, bytes),
                                    QString::fromUtf8("聊天记录格式无效"));
}

bool isSealedLocalHistoryUtf8(QByteArrayView text) {
    return text.startsWith("tav-local-history-v1:");
}

QByteArray openLocalHistoryUtf8(const QString& keySource, const QString& name,
                                QByteArrayView sealedText) {
    // Slicing by kPrefixLength below is in range only after this test.
    if (!isSealedLocalHistoryUtf8(sealedText)) {
        throw FormatError(QString::fromUtf8("聊天记录尚未加密"));
    }
    return openSealedBytes(
        keySource, name,
        crypto::base64UrlDecodeStrictPaddedAscii(sealedText.sliced(kPrefixLength)));
}

} // namespace tav
