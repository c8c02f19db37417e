/*
 * Converts bytes to and from base64 and hexadecimal text. The public base64 functions only choose
 * an alphabet, padding and a set of decode rules; one encoder and one decoder template do the work
 * for them. Decoders give nullopt at the first thing they refuse, so a caller never sees a partial
 * result. No state is kept between calls.
 */
#include "crypto/encoding.hpp"

#include <cstdint>
#include <type_traits>

namespace tav::crypto {

namespace {

constexpr char kStandardAlphabet[] =
    "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
constexpr char kUrlAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";

// Written into a buffer of the final size: records of several megabytes go through here.
QByteArray encodeAscii(QByteArrayView data, const char* alphabet, bool pad) {
    // Three bytes become four characters. For 5 bytes whole is 1 and rest is 2, so the size is 4 +
    // 4 = 8 with padding and 4 + 3 = 7 without. It must equal exactly what is written below: the
    // buffer starts uninitialized and the writes through the pointer are not bounds-checked.
    const qsizetype whole = data.size() / 3;
    const qsizetype rest = data.size() - whole * 3;
    const qsizetype size = whole * 4 + (rest == 0 ? 0 : (pad ? 4 : rest + 1));
    QByteArray out(size, Qt::Uninitialized);
    char* at = out.data();
    const auto* in = reinterpret_cast<const std::uint8_t*>(data.data());
    for (qsizetype g = 0; g < whole; ++g, in += 3) {
        const std::uint32_t group =
            (std::uint32_t(in[0]) << 16) | (std::uint32_t(in[1]) << 8) | in[2];
        *at++ = alphabet[(group >> 18) & 0x3f];
        *at++ = alphabet[(group >> 12) & 0x3f];
        *at++ = alphabet[(group >> 6) & 0x3f];
        *at++ = alphabet[group & 0x3f];
    }
    // One byte left over fills two characters, the second ending in four zero bits: 0xff gives the
    // values 63 and 48.
    if (rest == 1) {
        const std::uint32_t group = std::uint32_t(in[0]) << 16;
        *at++ = alphabet[(group >> 18) & 0x3f];
        *at++ = alphabet[(group >> 12) & 0x3f];
        if (pad) {
            *at++ = '=';
            *at++ = '=';
        }
    } else if (rest == 2) {
        // Two bytes left over fill three characters, the last ending in two zero bits.
        const std::uint32_t group = (std::uint32_t(in[0]) << 16) | (std::uint32_t(in[1]) << 8);
        *at++ = alphabet[(group >> 18) & 0x3f];
        *at++ = alphabet[(group >> 12) & 0x3f];
        *at++ = alphabet[(group >> 6) & 0x3f];
        if (pad) {
            *at++ = '=';
        }
    }
    return out;
}

QString encode(QByteArrayView data, const char* alphabet, bool pad) {
    return QString::fromLatin1(encodeAscii(data, alphabet, pad));
}

// Both marks the letters and digits, which the two alphabets share; the other values mark
// characters that only one of them has.
enum class Alphabet : std::uint8_t { Both, Standard, Url };

// The 6-bit value of a base64 character, with the alphabet it belongs to; -1 if none.
int sextet(char16_t c, Alphabet* which) {
    *which = Alphabet::Both;
    if (c >= u'A' && c <= u'Z') {
        return c - u'A';
    }
    if (c >= u'a' && c <= u'z') {
        return c - u'a' + 26;
    }
    if (c >= u'0' && c <= u'9') {
        return c - u'0' + 52;
    }
    if (c == u'+' || c == u'/') {
        *which = Alphabet::Standard;
        return c == u'+' ? 62 : 63;
    }
    if (c == u'-' || c == u'_') {
        *which = Alphabet::Url;
        return c == u'-' ? 62 : 63;
    }
    return -1;
}

// Accepting both alphabets still does not let one text mix them; decode checks that apart from
// these rules.
struct DecodeRules {
    bool acceptStandard;
    bool acceptUrl;
    bool requirePadding;
    // Refuse unused low bits that are not zero (a second spelling of the same bytes).
    bool requireCanonicalBits;
};

// Text of QChar (QStringView) or of ASCII bytes (QByteArrayView), into a buffer of the
// final size: records of several megabytes come through here.
template <typename View> std::optional<QByteArray> decode(View text, DecodeRules rules) {
    const auto unit = [&](qsizetype i) {
        if constexpr (std::is_same_v<View, QStringView>) {
            return text[i].unicode();
        } else {
            return static_cast<char16_t>(static_cast<unsigned char>(text[i]));
        }
    };
    // Padding only at the end, at most two characters.
    qsizetype dataLength = text.size();
    // Strips every trailing "=", however many, and leaves the count to the check below. An "="
    // further in stays among the data and is refused by sextet.
    while (dataLength > 0 && unit(dataLength - 1) == u'=') {
        --dataLength;
    }
    const qsizetype padding = text.size() - dataLength;
    const qsizetype rest = dataLength % 4;
    // A single left-over character carries 6 bits, too few for a byte.
    if (rest == 1) {
        return std::nullopt;
    }
    if (padding > 0 || rules.requirePadding) {
        // With padding, the whole text is in groups of four and the padding fills the last.
        const qsizetype expected = rest == 0 ? 0 : 4 - rest;
        // "QQ" has rest 2 and so expects two: "QQ==" passes, "QQ=" fails under any rules, and "QQ"
        // fails only where padding is required.
        if (padding != expected) {
            return std::nullopt;
        }
    }

    // Two left-over characters hold one byte and three hold two, so 7 characters give 3 + 2 = 5
    // bytes. Empty text gives an empty array, not nullopt.
    QByteArray out(dataLength / 4 * 3 + (rest == 0 ? 0 : rest - 1), Qt::Uninitialized);
    char* at = out.data();
    Alphabet seen = Alphabet::Both;
    std::uint32_t bits = 0;
    int bitCount = 0;
    for (qsizetype i = 0; i < dataLength; ++i) {
        Alphabet which = Alphabet::Both;
        const int value = sextet(unit(i), &which);
        if (value < 0) {
            return std::nullopt;
        }
        if (which != Alphabet::Both) {
            // One text uses one alphabet: "+" and "_" together is no encoding's output.
            if ((which == Alphabet::Standard && !rules.acceptStandard) ||
                (which == Alphabet::Url && !rules.acceptUrl) ||
                (seen != Alphabet::Both && seen != which)) {
                return std::nullopt;
            }
            // Only a character that belongs to one alphabet settles which one the text uses;
            // letters and digits leave this as it is.
            seen = which;
        }
        // Bits already written out are not cleared: they move up and fall off the top of the
        // unsigned value, and the 0xff mask hides the rest. At most 6 unread bits wait here, so
        // there are never more than 12 after this step.
        bits = (bits << 6) | static_cast<std::uint32_t>(value);
        bitCount += 6;
        if (bitCount >= 8) {
            bitCount -= 8;
            *at++ = static_cast<char>((bits >> bitCount) & 0xff);
        }
    }
    // Four bits remain after two left-over characters and two after three. "QQ==" and "QR==" both
    // hold the byte 0x41, but the second leaves 0001 here and is refused.
    if (rules.requireCanonicalBits && (bits & ((1u << bitCount) - 1)) != 0) {
        return std::nullopt;
    }
    return out;
}

int hexValue(char16_t c) {
    if (c >= u'0' && c <= u'9') {
        return c - u'0';
    }
    if (c >= u'a' && c <= u'f') {
        return c - u'a' + 10;
    }
    if (c >= u'A' && c <= u'F') {
        return c - u'A' + 10;
    }
    return -1;
}

} // namespace

QString base64UrlEncode(QByteArrayView data) {
    return encode(data, kUrlAlphabet, false);
}

QString base64UrlEncodePadded(QByteArrayView data) {
    return encode(data, kUrlAlphabet, true);
}

QByteArray base64UrlEncodePaddedAscii(QByteArrayView data) {
    return encodeAscii(data, kUrlAlphabet, true);
}

QString base64Encode(QByteArrayView data) {
    return encode(data, kStandardAlphabet, true);
}

// Different texts can decode to the same bytes here, such as "QQ", "QQ==" and "QR", so equal bytes
// do not mean equal texts.
std::optional<QByteArray> base64DecodeLenient(QStringView text) {
    return decode(text, {.acceptStandard = true,
                         .acceptUrl = true,
                         .requirePadding = false,
                         .requireCanonicalBits = false});
}

// Each byte sequence has exactly one accepted text, the one base64UrlEncodePadded writes.
std::optional<QByteArray> base64UrlDecodeStrictPadded(QStringView text) {
    return decode(text, {.acceptStandard = false,
                         .acceptUrl = true,
                         .requirePadding = true,
                         .requireCanonicalBits = true});
}

std::optional<QByteArray> base64UrlDecodeStrictPaddedAscii(QByteArrayView text) {
    return decode(text, {.acceptStandard = false,
                         .acceptUrl = true,
                         .requirePadding = true,
                         .requireCanonicalBits = true});
}

QString toHex(QByteArrayView data) {
    static constexpr char kDigits[] = "0123456789abcdef";
    QString out(data.size() * 2, Qt::Uninitialized);
    QChar* cursor = out.data();
    for (const char byte : data) {
        // Goes through an unsigned type because a negative char shifted right would index before
        // the start of the digits.
        const auto value = static_cast<std::uint8_t>(byte);
        *cursor++ = QLatin1Char(kDigits[value >> 4]);
        *cursor++ = QLatin1Char(kDigits[value & 0x0f]);
    }
    return out;
}

// Empty text gives an empty array. A "0x" prefix is refused, since "x" is no digit.
std::optional<QByteArray> fromHex(QStringView text) {
    if (text.size() % 2 != 0) {
        return std::nullopt;
    }
    QByteArray out(text.size() / 2, Qt::Uninitialized);
    for (qsizetype i = 0; i < out.size(); ++i) {
        const int high = hexValue(text[2 * i].unicode());
        const int low = hexValue(text[2 * i + 1].unicode());
        if (high < 0 || low < 0) {
            return std::nullopt;
        }
        out[i] = static_cast<char>((high << 4) | low);
    }
    return out;
}

} // namespace tav::crypto
