#pragma once

#include "data/chat_attachment_encryption.hpp"

#include <QByteArray>
#include <QByteArrayView>
#include <QString>
#include <utility>

namespace tav {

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
