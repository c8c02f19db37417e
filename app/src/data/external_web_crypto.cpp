/*
 * Seals and opens the texts of web visitor chats by wrapping a direct-chat envelope in a version
 * line and extra JSON members, and opens files sealed by visitors. Reading a text starts with the
 * version line, then parses the rest as one JSON object. Whether that object has a usable "r"
 * tells who sealed it and so where the visitor's key is found. Readers of texts answer bad input
 * with an empty result or the failure text, while sealing and attachment opening let errors
 * through.
 */
#include "data/external_web_crypto.hpp"

#include "core/errors.hpp"
#include "crypto/encoding.hpp"
#include "data/chat_attachment_crypto.hpp"
#include "data/direct_chat_crypto.hpp"
#include "data/models.hpp"

#include <QJsonDocument>
#include <QJsonObject>
#include <QJsonParseError>
#include <QJsonValue>
#include <QStringDecoder>
#include <nlohmann/json.hpp>

namespace tav {

namespace {

// An uncompressed secp256k1 point: the 0x04 byte and two coordinates of 32 bytes, 1 + 32 + 32 =
// 65.
constexpr qsizetype kPublicKeySize = 65;

// Sealing and opening must use the same peer id: for the visitor id "abc" both pass "visitor:abc"
// to the direct-chat functions.
QString visitorPeerId(const QString& visitorId) {
    return QStringLiteral("visitor:") + visitorId;
}

// The JSON object after the version line, or nothing when it is not one.
std::optional<QJsonObject> sealedObject(const QString& text) {
    // sliced() needs a text at least as long as the version line, so callers test isEncryptedText
    // first.
    const QByteArray json = text.sliced(ExternalWebCrypto::prefix().size()).toUtf8();
    QJsonParseError error;
    const QJsonDocument document = QJsonDocument::fromJson(json, &error);
    if (error.error != QJsonParseError::NoError || !document.isObject()) {
        return std::nullopt;
    }
    return document.object();
}

// Absent, null and non-text members all give an empty string, so callers need only one emptiness
// test.
QString textMember(const QJsonObject& object, QLatin1StringView key) {
    const QJsonValue value = object.value(key);
    return value.isString() ? value.toString() : QString();
}

// 65 bytes beginning with 0x04 from base64 of either alphabet, padding optional.
std::optional<QByteArray> decodedPublicKey(const QString& text) {
    std::optional<QByteArray> key = crypto::base64DecodeLenient(text);
    // The size is tested first because at(0) must not be called on an empty array.
    if (!key || key->size() != kPublicKeySize || key->at(0) != 0x04) {
        return std::nullopt;
    }
    return key;
}

} // namespace

const QString& ExternalWebCrypto::failureText() {
    static const QString text = QString::fromUtf8("[加密消息无法解密]");
    return text;
}

const QString& ExternalWebCrypto::prefix() {
    static const QString text = QStringLiteral("TAVELIN-WEB-ENC-V1\n");
    return text;
}

bool ExternalWebCrypto::isEncryptedText(const QString& text) {
    return text.startsWith(prefix());
}

std::optional<VisitorPublicKey> ExternalWebCrypto::visitorKeyFromText(const QString& text) {
    if (!isEncryptedText(text)) {
        return std::nullopt;
    }
    const std::optional<QJsonObject> object = sealedObject(text);
    if (!object) {
        return std::nullopt;
    }
    const QJsonValue visitorId = object->value(QLatin1StringView("visitor_id"));
    const QJsonValue p = object->value(QLatin1StringView("p"));
    if (!visitorId.isString() || !p.isString()) {
        return std::nullopt;
    }
    std::optional<QByteArray> key = decodedPublicKey(p.toString());
    if (!key) {
        return std::nullopt;
    }
    return VisitorPublicKey{std::move(*key), visitorId.toString()};
}

std::optional<VisitorPublicKey> ExternalWebCrypto::peerKeyOfText(const QString& text) {
    if (!isEncryptedText(text)) {
        return std::nullopt;
    }
    const std::optional<QJsonObject> object = sealedObject(text);
    if (!object) {
        return std::nullopt;
    }
    const QString visitorId = textMember(*object, QLatin1StringView("visitor_id"));
    QString key = textMember(*object, QLatin1StringView("r"));
    // In a text sealed by the account "p" is its own key, so "r" must win. The fallback serves
    // only an absent, empty or non-text "r"; one that is text but no valid key gives nothing,
    // without trying "p".
    if (key.isEmpty()) {
        key = textMember(*object, QLatin1StringView("p"));
    }
    std::optional<QByteArray> decoded = decodedPublicKey(key);
    if (visitorId.isEmpty() || !decoded) {
        return std::nullopt;
    }
    return VisitorPublicKey{std::move(*decoded), visitorId};
}

QString ExternalWebCrypto::encryptText(const QString& ownAccountId, const QString& text,
                                       const QString& visitorId, QByteArrayView visitorPublicKey,
                                       const QString& ownPrivateKey) {
    const QByteArray envelope = DirectChatCrypto::encrypt(
        visitorPeerId(visitorId), visitorPublicKey, ownAccountId, ownPrivateKey, text);
    // The envelope is a compact object of base64url texts ending in "}"; the two members
    // are appended in their fixed order.
    const QByteArray quotedId =
        QByteArray::fromStdString(nlohmann::json(visitorId.toStdString()).dump());
    // Drops the closing brace so that members can follow: for the visitor "abc", {"n":"x"} would
    // become {"n":"x","visitor_id":"abc","r":"..."}. The id goes through a JSON writer because it
    // may hold quotes or backslashes; base64url needs no escaping.
    QByteArray sealed = envelope.first(envelope.size() - 1);
    sealed.append(",\"visitor_id\":")
        .append(quotedId)
        .append(",\"r\":\"")
        .append(crypto::base64UrlEncode(visitorPublicKey).toLatin1())
        .append("\"}");
    return prefix() + QString::fromUtf8(sealed);
}

QString ExternalWebCrypto::decryptText(const QString& ownAccountId, const QString& text,
                                       const QString& ownPrivateKey) {
    if (!isEncryptedText(text)) {
        return text;
    }
    // Whatever parsing and decryption throw becomes the failure text, which keeps the promise
    // never to throw.
    try {
        const std::optional<QJsonObject> object = sealedObject(text);
        if (!object) {
            return failureText();
        }
        const QString visitorId = textMember(*object, QLatin1StringView("visitor_id"));
        if (visitorId.isEmpty()) {
            return failureText();
        }
        const QString recipientKey = textMember(*object, QLatin1StringView("r"));
        if (recipientKey.isEmpty()) {
            // Sealed by the visitor: an ordinary envelope from "visitor:" + id.
            return DirectChatCrypto::decrypt(visitorPeerId(visitorId),
                                             text.sliced(prefix().size()).toUtf8(), ownAccountId,
                                             ownPrivateKey);
        }
        // Sealed by this account: "p" is the own key, and the pair key is the same from the
        // visitor's key in "r".
        const std::optional<QByteArray> r = crypto::base64DecodeLenient(recipientKey);
        const std::optional<QByteArray> n =
            crypto::base64DecodeLenient(textMember(*object, QLatin1StringView("n")));
        const std::optional<QByteArray> c =
            crypto::base64DecodeLenient(textMember(*object, QLatin1StringView("c")));
        if (!r || !n || !c) {
            return failureText();
        }
        // The own private key and the visitor's public key are the pair encryptText used, so the
        // account reads its own texts back without the visitor's private key. The peer id stays
        // the visitor's although the account was the sender.
        const QByteArray plain = DirectChatCrypto::decryptBytes(*c, visitorPeerId(visitorId), *n,
                                                                ownAccountId, ownPrivateKey, *r);
        QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
        // decode() does its work only when its result is converted to a QString, so the type must
        // be spelled out: with auto, hasError() would be asked before any byte was read. Stateless
        // makes a sequence cut off at the end count as an error too.
        const QString decoded = decoder.decode(plain);
        if (decoder.hasError()) {
            return failureText();
        }
        return decoded;
    } catch (...) {
        return failureText();
    }
}

QByteArray ExternalWebCrypto::decryptAttachment(const QString& ownAccountId,
                                                const ChatAttachment& attachment,
                                                QByteArrayView encryptedBytes,
                                                const QString& ownPrivateKey) {
    // The record is dereferenced below, so its absence must be refused first. Errors from here and
    // from decryption reach the caller, unlike in decryptText.
    if (!attachment.encryption()) {
        throw FormatError(QString::fromUtf8("不是加密附件"));
    }
    return ChatAttachmentCrypto::decryptVisitor(encryptedBytes, *attachment.encryption(),
                                                ownAccountId, ownPrivateKey);
}

} // namespace tav
