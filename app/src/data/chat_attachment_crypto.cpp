#include "data/chat_attachment_crypto.hpp"

#include "core/errors.hpp"
#include "crypto/aes_gcm.hpp"
#include "crypto/encoding.hpp"
#include "crypto/random.hpp"
#include "data/direct_chat_crypto.hpp"
#include "data/secret_bytes.hpp"

#include <nlohmann/json.hpp>

namespace tav {

namespace {

using Json = nlohmann::ordered_json;
using detail::SecretBytes;

constexpr QByteArrayView kAssociatedData = "TAVELIN-CHAT-ATTACHMENT-V2";

QString msg(const char* utf8) {
    return QString::fromUtf8(utf8);
}

bool isVersion(const Json& object, int version) {
    const auto it = object.find("v");
    return it != object.end() && it->is_number() && *it == version;
}

bool isText(const Json& object, const char* key) {
    const auto it = object.find(key);
    return it != object.end() && it->is_string();
}

QString textOf(const Json& object, const char* key) {
    const std::string& text = object.at(key).get_ref<const std::string&>();
    return QString::fromUtf8(text.data(), qsizetype(text.size()));
}

std::string toStd(const QString& text) {
    return text.toStdString();
}

} // namespace

ChatAttachmentEncryption ChatAttachmentEncryption::symmetric(QString k, QString n) {
    ChatAttachmentEncryption record;
    record.k = std::move(k);
    record.n = std::move(n);
    return record;
}

ChatAttachmentEncryption ChatAttachmentEncryption::visitor(QString p, QString n,
                                                           QString visitorId) {
    ChatAttachmentEncryption record;
    record.p = std::move(p);
    record.n = std::move(n);
    record.visitor_id = std::move(visitorId);
    record._version = 1;
    return record;
}

ChatAttachmentEncryption ChatAttachmentEncryption::fromJson(const Json& value) {
    if (value.is_object()) {
        if (isVersion(value, 2) && isText(value, "k") && isText(value, "n")) {
            return symmetric(textOf(value, "k"), textOf(value, "n"));
        }
        if (isVersion(value, 1) && isText(value, "p") && isText(value, "n") &&
            isText(value, "visitor_id")) {
            return visitor(textOf(value, "p"), textOf(value, "n"), textOf(value, "visitor_id"));
        }
    }
    throw FormatError(msg("加密附件格式不正确"));
}

Json ChatAttachmentEncryption::toJson() const {
    Json object;
    if (_version == 2) {
        object["v"] = 2;
        object["k"] = toStd(k);
        object["n"] = toStd(n);
    } else {
        object["v"] = 1;
        object["p"] = toStd(p);
        object["n"] = toStd(n);
        object["visitor_id"] = toStd(visitor_id);
    }
    return object;
}

QByteArray ChatAttachmentEncryption::toJsonText() const {
    return QByteArray::fromStdString(toJson().dump());
}

bool operator==(const ChatAttachmentEncryption& a, const ChatAttachmentEncryption& b) {
    return a.version() == b.version() && a.k == b.k && a.n == b.n && a.p == b.p &&
           a.visitor_id == b.visitor_id;
}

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
    if (record.k.isEmpty()) {
        throw FormatError(msg("附件加密格式不正确"));
    }
    std::optional<QByteArray> key = crypto::base64DecodeLenient(record.k);
    const SecretBytes keyBytes(key ? std::move(*key) : QByteArray());
    const std::optional<QByteArray> nonce = crypto::base64DecodeLenient(record.n);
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
    const std::optional<QByteArray> publicKey = crypto::base64DecodeLenient(record.p);
    const std::optional<QByteArray> nonce = crypto::base64DecodeLenient(record.n);
    if (!publicKey || !nonce) {
        throw FormatError(msg("加密内容已损坏"));
    }
    return DirectChatCrypto::decryptBytes(encryptedBytes,
                                          QStringLiteral("visitor:") + record.visitor_id, *nonce,
                                          ownAccountId, ownPrivateKey, *publicKey);
}

} // namespace tav
