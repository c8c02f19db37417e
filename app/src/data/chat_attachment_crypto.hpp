#pragma once

#include <QByteArray>
#include <QByteArrayView>
#include <QString>
#include <nlohmann/json_fwd.hpp>
#include <utility>

namespace tav {

// The key record of an encrypted attachment. It travels inside the end-to-end sealed message
// text that refers to the file, never to the node.
// - symmetric (version 2): a fresh AES key `k` and nonce `n`; the only kind this client writes.
// - visitor (version 1): no key; the file was sealed by a web visitor's page for this account
//   with the direct-chat scheme, under the visitor's public key `p`.
// Texts are kept as given; their lengths are checked only when a file is opened.
class ChatAttachmentEncryption {
public:
    ChatAttachmentEncryption() = default;
    static ChatAttachmentEncryption symmetric(QString k, QString n);
    static ChatAttachmentEncryption visitor(QString p, QString n, QString visitorId);

    // Throws FormatError("加密附件格式不正确") for anything but the two record kinds.
    static ChatAttachmentEncryption fromJson(const nlohmann::ordered_json& value);
    // {"v":2,"k","n"} or {"v":1,"p","n","visitor_id"}.
    nlohmann::ordered_json toJson() const;
    // The compact JSON text of toJson().
    QByteArray toJsonText() const;

    bool isSymmetric() const { return !k.isEmpty(); }
    // The kind the record was read or made as: 2 symmetric, 1 visitor. A version-2 record with
    // an empty key stays version 2 (and is refused when a file is opened with it).
    int version() const { return _version; }

    QString k;
    QString n;
    QString p;
    QString visitor_id;

private:
    int _version = 2;
};

bool operator==(const ChatAttachmentEncryption& a, const ChatAttachmentEncryption& b);

// The symmetric scheme: AES-256-GCM over the whole file under a fresh key and nonce, with
// "TAVELIN-CHAT-ATTACHMENT-V2" as associated data. The encrypted file is ciphertext || tag,
// with no header.
class ChatAttachmentCrypto {
public:
    ChatAttachmentCrypto() = delete;

    static std::pair<QByteArray, ChatAttachmentEncryption> encrypt(QByteArrayView plainBytes);
    // Throws FormatError("附件加密格式不正确") for a record without key, FormatError
    // ("加密附件已损坏") for a key, nonce or file of impossible length, AuthenticationError
    // when the tag fails.
    static QByteArray decrypt(QByteArrayView encryptedBytes, const ChatAttachmentEncryption& key);

    // A file a web visitor sealed for this account under a version-1 record: the direct-chat
    // key between "visitor:" + visitor id and this account, no associated data.
    static QByteArray decryptVisitor(QByteArrayView encryptedBytes,
                                     const ChatAttachmentEncryption& key,
                                     const QString& ownAccountId, const QString& ownPrivateKey);
};

} // namespace tav
