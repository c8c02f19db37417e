#include "data/direct_chat_crypto.hpp"

#include "core/errors.hpp"
#include "crypto/aes_gcm.hpp"
#include "crypto/encoding.hpp"
#include "crypto/hash.hpp"
#include "crypto/random.hpp"
#include "crypto/secp256k1.hpp"
#include "data/secret_bytes.hpp"

#include <QJsonDocument>
#include <QJsonObject>
#include <QJsonParseError>
#include <QJsonValue>
#include <mutex>

namespace tav {

namespace {

using detail::SecretBytes;

QString msg(const char* utf8) {
    return QString::fromUtf8(utf8);
}

// The private scalar of the identity's 64 hexadecimal digits. A text that is no usable
// scalar cannot take part in a key agreement.
QByteArray privateScalar(const QString& ownPrivateKey) {
    std::optional<QByteArray> scalar = crypto::fromHex(ownPrivateKey);
    if (!scalar || !crypto::isValidPrivateKey(*scalar)) {
        if (scalar) {
            crypto::secureClear(*scalar);
        }
        throw FormatError(msg("无法建立加密会话"));
    }
    QByteArray out = std::move(*scalar);
    return out;
}

// "0x" and 40 hexadecimal digits of either case.
bool isAddressId(const QString& id) {
    if (id.size() != 42 || id[0] != u'0' || id[1] != u'x') {
        return false;
    }
    for (qsizetype i = 2; i < id.size(); ++i) {
        const char16_t c = id[i].unicode();
        const bool hex =
            (c >= u'0' && c <= u'9') || (c >= u'a' && c <= u'f') || (c >= u'A' && c <= u'F');
        if (!hex) {
            return false;
        }
    }
    return true;
}

// The address a public key stands for: the last 20 bytes of Keccak-256 over X || Y.
QString addressOfPublicKey(QByteArrayView publicKey) {
    const QByteArray digest = crypto::keccak256(publicKey.sliced(1));
    return QStringLiteral("0x") + crypto::toHex(QByteArrayView(digest).sliced(12));
}

// Sealing needs the own public key for every envelope, and deriving it costs about half of a
// key agreement. The last one is kept with a one-way tag of the scalar that produced it, so
// no copy of the private key outlives the call.
class OwnPublicKeyCache {
public:
    QByteArray publicKeyFor(const QByteArray& scalar) {
        QByteArray tagInput = QByteArrayLiteral("tav-own-public-key-tag:") + scalar;
        const QByteArray tag = crypto::sha256(tagInput);
        crypto::secureClear(tagInput);
        {
            std::lock_guard lock(_mutex);
            if (tag == _tag) {
                return _publicKey;
            }
        }
        QByteArray publicKey = crypto::publicKeyFromPrivate(scalar);
        std::lock_guard lock(_mutex);
        _tag = tag;
        _publicKey = publicKey;
        return publicKey;
    }

private:
    std::mutex _mutex;
    QByteArray _tag;
    QByteArray _publicKey;
};

OwnPublicKeyCache& ownPublicKeyCache() {
    static OwnPublicKeyCache cache;
    return cache;
}

// A non-empty text member, else FormatError("私聊消息编码无效").
QByteArray decodeMember(const QJsonObject& object, QLatin1StringView key) {
    const QJsonValue value = object.value(key);
    const QString text = value.isString() ? value.toString() : QString();
    std::optional<QByteArray> bytes =
        text.isEmpty() ? std::nullopt : crypto::base64DecodeLenient(text);
    if (!bytes) {
        throw FormatError(msg("私聊消息编码无效"));
    }
    return std::move(*bytes);
}

void checkPublicKeyForm(QByteArrayView peerPublicKey) {
    if (peerPublicKey.size() != crypto::kPublicKeySize || peerPublicKey[0] != 0x04) {
        throw FormatError(msg("好友公钥无效"));
    }
}

QByteArray sharedKeyWithScalar(const QString& peerAccountId, QByteArrayView peerPublicKey,
                               const QString& ownAccountId, const QByteArray& scalar) {
    checkPublicKeyForm(peerPublicKey);
    // A key inside an envelope must belong to the account it claims to come from.
    if (isAddressId(peerAccountId) &&
        addressOfPublicKey(peerPublicKey) != peerAccountId.toLower()) {
        throw FormatError(msg("好友公钥与钱包地址不匹配"));
    }
    if (!crypto::isValidPublicKey(peerPublicKey)) {
        throw FormatError(msg("好友公钥无效"));
    }
    SecretBytes point;
    try {
        point.bytes() = crypto::ecdhSharedPoint(scalar, peerPublicKey);
    } catch (const FormatError&) {
        throw FormatError(msg("无法建立加密会话"));
    }
    if (point.bytes().size() != crypto::kSharedPointSize) {
        throw FormatError(msg("无法建立加密会话"));
    }

    // Both sides sort the ids by code units, so one pair of accounts has one key.
    const bool ownFirst = !(peerAccountId < ownAccountId);
    const QString& first = ownFirst ? ownAccountId : peerAccountId;
    const QString& second = ownFirst ? peerAccountId : ownAccountId;
    SecretBytes material(QByteArrayLiteral("TAVELIN-DIRECT-CHAT-V2|") + first.toUtf8() + '|' +
                         second.toUtf8() + '|');
    material.bytes().append(point.bytes());
    return crypto::sha256(material.view());
}

} // namespace

QByteArray DirectChatCrypto::_sharedKey(const QString& peerAccountId, QByteArrayView peerPublicKey,
                                        const QString& ownAccountId, const QString& ownPrivateKey) {
    // The peer key's form is judged before the own key is read, so a bad envelope is
    // reported as such whatever the state of the own key.
    checkPublicKeyForm(peerPublicKey);
    const SecretBytes scalar(privateScalar(ownPrivateKey));
    return sharedKeyWithScalar(peerAccountId, peerPublicKey, ownAccountId, scalar.bytes());
}

QByteArray DirectChatCrypto::_ownPublicKey(const QString& ownPrivateKey) {
    const SecretBytes scalar(privateScalar(ownPrivateKey));
    return crypto::publicKeyFromPrivate(scalar.bytes());
}

QByteArray DirectChatCrypto::encrypt(const QString& peerAccountId, QByteArrayView peerPublicKey,
                                     const QString& ownAccountId, const QString& ownPrivateKey,
                                     const QString& text) {
    const QByteArray nonce = crypto::randomBytes(crypto::kGcmNonceSize);
    checkPublicKeyForm(peerPublicKey);
    const SecretBytes scalar(privateScalar(ownPrivateKey));
    const QByteArray sealed = [&] {
        const SecretBytes key(
            sharedKeyWithScalar(peerAccountId, peerPublicKey, ownAccountId, scalar.bytes()));
        return crypto::aesGcmSeal(key.view(), nonce, text.toUtf8());
    }();
    const QByteArray ownPublicKey = ownPublicKeyCache().publicKeyFor(scalar.bytes());

    // base64url needs no JSON escaping, so the compact object is written directly.
    const QByteArray p = crypto::base64UrlEncode(ownPublicKey).toLatin1();
    const QByteArray n = crypto::base64UrlEncode(nonce).toLatin1();
    const QByteArray c = crypto::base64UrlEncode(sealed).toLatin1();
    QByteArray envelope;
    envelope.reserve(p.size() + n.size() + c.size() + 32);
    envelope.append("{\"v\":1,\"p\":\"")
        .append(p)
        .append("\",\"n\":\"")
        .append(n)
        .append("\",\"c\":\"")
        .append(c)
        .append("\"}");
    return envelope;
}

QString DirectChatCrypto::decrypt(const QString& senderAccountId, QByteArrayView envelope,
                                  const QString& ownAccountId, const QString& ownPrivateKey) {
    // The parser refuses malformed UTF-8 as well as malformed JSON and trailing bytes.
    QJsonParseError error;
    const QJsonDocument document =
        QJsonDocument::fromJson(QByteArray::fromRawData(envelope.data(), envelope.size()), &error);
    const QJsonObject object = document.object();
    const QJsonValue version = object.value(QLatin1StringView("v"));
    if (error.error != QJsonParseError::NoError || !document.isObject() || !version.isDouble() ||
        version.toDouble() != 1) {
        throw FormatError(msg("不支持的私聊消息"));
    }
    const QByteArray p = decodeMember(object, QLatin1StringView("p"));
    const QByteArray n = decodeMember(object, QLatin1StringView("n"));
    const QByteArray c = decodeMember(object, QLatin1StringView("c"));
    if (p.size() != crypto::kPublicKeySize || n.size() != crypto::kGcmNonceSize ||
        c.size() < crypto::kGcmTagSize) {
        throw FormatError(msg("私聊消息已损坏"));
    }
    const QByteArray plain = decryptBytes(c, senderAccountId, n, ownAccountId, ownPrivateKey, p);
    return detail::decodeUtf8Strict(plain, msg("私聊消息已损坏"));
}

QByteArray DirectChatCrypto::decryptBytes(QByteArrayView ciphertextWithTag,
                                          const QString& senderAccountId, QByteArrayView nonce,
                                          const QString& ownAccountId, const QString& ownPrivateKey,
                                          QByteArrayView senderPublicKey) {
    if (senderPublicKey.size() != crypto::kPublicKeySize || nonce.size() != crypto::kGcmNonceSize ||
        ciphertextWithTag.size() < crypto::kGcmTagSize) {
        throw FormatError(msg("加密内容已损坏"));
    }
    const SecretBytes key(
        _sharedKey(senderAccountId, senderPublicKey, ownAccountId, ownPrivateKey));
    return crypto::aesGcmOpen(key.view(), nonce, ciphertextWithTag);
}

} // namespace tav
