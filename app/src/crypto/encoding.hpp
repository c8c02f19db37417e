#pragma once

#include <QByteArray>
#include <QByteArrayView>
#include <QString>
#include <QStringView>
#include <optional>

namespace tav::crypto {

// base64url (RFC 4648 section 5) without padding.
QString base64UrlEncode(QByteArrayView data);
// base64url with "=" padding.
QString base64UrlEncodePadded(QByteArrayView data);
// The same, as ASCII bytes.
QByteArray base64UrlEncodePaddedAscii(QByteArrayView data);
// Standard base64 ("+/") with padding.
QString base64Encode(QByteArrayView data);
// Accepts either alphabet ("+/" or "-_"), padding optional. Anything else (other
// characters, misplaced padding, a length that no encoding produces) gives nullopt.
std::optional<QByteArray> base64DecodeLenient(QStringView text);
// Only base64url with correct "=" padding.
std::optional<QByteArray> base64UrlDecodeStrictPadded(QStringView text);
// The same from ASCII bytes; any other byte is no base64.
std::optional<QByteArray> base64UrlDecodeStrictPaddedAscii(QByteArrayView text);

// Lower-case hexadecimal.
QString toHex(QByteArrayView data);
// Hex digits of either case, even length, nothing else; otherwise nullopt.
std::optional<QByteArray> fromHex(QStringView text);

} // namespace tav::crypto
