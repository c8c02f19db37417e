#pragma once

#include <QByteArray>
#include <QString>
#include <QStringView>

namespace tav {

// Sealing of the local history records. A sealed text is "tav-local-history-v1:" followed by
// padded base64url of nonce (12) || ciphertext || tag (16), AES-256-GCM under a key derived
// from the account's private key, with the record name as associated data: a file copied
// under another name or read by another account does not open.

inline constexpr char16_t kLocalHistoryPrefix[] = u"tav-local-history-v1:";

bool isSealedLocalHistory(QStringView text);

// `keySource` is the identity's private key text exactly as the identity holds it.
QString sealLocalHistory(const QString& keySource, const QString& name, const QString& plainText);
// The same from the plain text's UTF-8 bytes to the sealed text's (ASCII) bytes, for records
// of several megabytes that need not pass through UTF-16.
QByteArray sealLocalHistoryUtf8(const QString& keySource, const QString& name,
                                QByteArrayView plainUtf8);

// Throws FormatError("聊天记录尚未加密") without the prefix, FormatError("聊天记录格式无效")
// for a body that does not decode or is too short to hold one byte of content, and
// AuthenticationError for a wrong key, another record name or any change.
QString openLocalHistory(const QString& keySource, const QString& name, const QString& sealedText);
// The same from the sealed text's bytes to the plain text's bytes, with the same errors but
// one: the plain bytes are not checked as UTF-8 here; the JSON reader of the record does that.
bool isSealedLocalHistoryUtf8(QByteArrayView text);
QByteArray openLocalHistoryUtf8(const QString& keySource, const QString& name,
                                QByteArrayView sealedText);

// SHA-256 of "tav-local-history-v1:" + key source; computed afresh on every use and never
// stored. Key material: the caller clears it.
QByteArray _historyKey(const QString& keySource);

} // namespace tav
