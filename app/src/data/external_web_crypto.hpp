#pragma once

#include <QByteArray>
#include <QByteArrayView>
#include <QString>
#include <optional>

namespace tav {

class ChatAttachment;

// A web visitor's public key and id as the visitor's own messages carry them.
struct VisitorPublicKey {
    QByteArray publicKey;
    QString visitorId;
    bool operator==(const VisitorPublicKey&) const = default;
};

// The account side of web visitor chats. A visitor's page holds its own secp256k1 key pair
// and an id; both sides use the direct-chat key with "visitor:" + id standing in for the
// peer's account id. Texts travel as "TAVELIN-WEB-ENC-V1\n" followed by the compact JSON
// {"v","p","n","c","visitor_id"} — and "r", the visitor's key, when the account sealed it —
// so that plain and sealed texts share one message list.
//
// The own account id is the lower-case local address; the private key is the identity's 64
// hexadecimal digits.
class ExternalWebCrypto {
public:
    ExternalWebCrypto() = delete;

    static const QString& prefix();
    // "[加密消息无法解密]", what a sealed text that does not open is shown as.
    static const QString& failureText();

    static bool isEncryptedText(const QString& text);
    // The visitor key a sealed visitor text carries in "p"; nothing for anything else
    // (never throws).
    static std::optional<VisitorPublicKey> visitorKeyFromText(const QString& text);
    // The visitor key a sealed text was sealed with or for: "p" of a visitor's text, "r" of
    // one the account sealed, with "visitor_id"; nothing when the text is not sealed or its
    // frame names no such key (never throws). Whoever knows the private key of that pair can
    // have sealed the text, so a conversation accepts only texts of the key it kept.
    static std::optional<VisitorPublicKey> peerKeyOfText(const QString& text);
    // Throws the errors of DirectChatCrypto::encrypt.
    static QString encryptText(const QString& ownAccountId, const QString& text,
                               const QString& visitorId, QByteArrayView visitorPublicKey,
                               const QString& ownPrivateKey);
    // Plain texts come back unchanged; a sealed text that does not open gives
    // "[加密消息无法解密]". Never throws.
    static QString decryptText(const QString& ownAccountId, const QString& text,
                               const QString& ownPrivateKey);
    // A file the visitor's page sealed for this account. Throws FormatError "不是加密附件"
    // without a key record and the errors of DirectChatCrypto::decryptBytes.
    static QByteArray decryptAttachment(const QString& ownAccountId,
                                        const ChatAttachment& attachment,
                                        QByteArrayView encryptedBytes,
                                        const QString& ownPrivateKey);
};

} // namespace tav
