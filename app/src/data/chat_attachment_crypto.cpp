/*
 * Seals and opens whole attachment files in memory, turning the text fields of a key record into
 * the raw key and nonce that AES-GCM takes. Sealing returns the encrypted bytes together with the
 * symmetric record needed to open them. Files under a visitor record go through the direct-chat
 * key agreement instead, so the caller must choose the method by the record's version.
 */
#include "data/chat_attachment_crypto.hpp"

#include "core/errors.hpp"
#include "crypto/aes_gcm.hpp"
#include "crypto/encoding.hpp"
#include "crypto/random.hpp"
#include "data/direct_chat_crypto.hpp"
#include "data/secret_bytes.hpp"

namespace tav {

namespace {

using detail::SecretBytes;

// Sealing and opening must pass the same bytes: after a change here, files sealed earlier fail
// their tag check.
constexpr QByteArrayView kAssociatedData = "TAVELIN-CHAT-ATTACHMENT-V2";

QString msg(const char* utf8) {
    return QString::fromUtf8(utf8);
}

} // namespace

std::pair<QByteArray, ChatAttachmentEncryption>
ChatAttachmentCrypto::encrypt(QByteArrayView plainBytes) {
    const SecretBytes key(crypto::randomBytes(crypto::kAesKeySize));
    const QByteArray nonce = crypto::randomBytes(crypto::kGcmNonceSize);
    QByteArray encrypted = crypto::aesGcmSeal(key.view(), nonce, plainBytes, kAssociatedData);
    // The record's text of the key is what the message carries; it is not cleared here.
    return {std::move(encrypted),
            ChatAttachmentEncryption::symmetric(crypto::base64UrlEncode(key.view()),
                                                crypto::base64UrlEncode(nonce))};
}

QByteArray ChatAttachmentCrypto::decrypt(QByteArrayView encryptedBytes,
                                         const ChatAttachmentEncryption& record) {
    if (record.k().isEmpty()) {
        throw FormatError(msg("附件加密格式不正确"));
    }
    std::optional<QByteArray> key = crypto::base64DecodeLenient(record.k());
    // Moving out of `*key` leaves the optional engaged, so `!key` below still tells only whether
    // decoding succeeded.
    const SecretBytes keyBytes(key ? std::move(*key) : QByteArray());
    const std::optional<QByteArray> nonce = crypto::base64DecodeLenient(record.n());
    // A tag and at least one byte of content.
    if (!key || keyBytes.bytes().size() != crypto::kAesKeySize || !nonce ||
        nonce->size() != crypto::kGcmNonceSize || encryptedBytes.size() <= crypto::kGcmTagSize) {
        throw FormatError(msg("加密附件已损坏"));
    }
    return crypto::aesGcmOpen(keyBytes.view(), *nonce, encryptedBytes, kAssociatedData);
}

QByteArray ChatAttachmentCrypto::decryptVisitor(QByteArrayView encryptedBytes,
                                                const ChatAttachmentEncryption& record,
                                                const QString& ownAccountId,
                                                const QString& ownPrivateKey) {
    // Only decoding is checked here; decryptBytes checks the lengths and reports them with the
    // same message.
    const std::optional<QByteArray> publicKey = crypto::base64DecodeLenient(record.p());
    const std::optional<QByteArray> nonce = crypto::base64DecodeLenient(record.n());
    if (!publicKey || !nonce) {
        throw FormatError(msg("加密内容已损坏"));
    }
    // The prefixed id is hashed into the shared key, so it must equal the sender id used for
    // sealing, character for character.
    return DirectChatCrypto::decryptBytes(encryptedBytes,
                                          QStringLiteral("visitor:") + record.visitorId(), *nonce,
                                          ownAccountId, ownPrivateKey, *publicKey);
}

} // namespace tav
