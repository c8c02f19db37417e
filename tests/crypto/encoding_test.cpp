/*
 * Checks the Base64 and hex writers and readers against tables of fixed texts, then against each
 * other on random bytes. The tables pin exact spellings and refusals, which a round trip cannot
 * show, since a writer and a reader that share a mistake would still agree. Refusal is an empty
 * optional, kept apart from the empty byte array that an empty text decodes to. Input bytes are
 * made with Qt's hex decoder, so a broken `fromHex` cannot hide itself.
 */
#include "crypto/encoding.hpp"
#include "crypto/random.hpp"
#include "test_support.hpp"

#include <gtest/gtest.h>

namespace tav::crypto {
namespace {

using test::hex;

TEST(Encoding, Base64Writers) {
    struct Case {
        QByteArray data;
        const char* url;
        const char* urlPadded;
        const char* standard;
    };
    // The row for fbff reaches the two characters in which the alphabets differ: its bits split
    // into 111110, 111111 and 1111 filled up to 111100, so 62, 63 and 60, written "-_8" for URLs
    // and "+/8" in the standard alphabet. Two bytes leave one "=" of padding, one byte leaves two.
    const Case cases[] = {
        {"", "", "", ""},
        {"f", "Zg", "Zg==", "Zg=="},
        {"fo", "Zm8", "Zm8=", "Zm8="},
        {"foo", "Zm9v", "Zm9v", "Zm9v"},
        {"foobar", "Zm9vYmFy", "Zm9vYmFy", "Zm9vYmFy"},
        {hex("fbff"), "-_8", "-_8=", "+/8="},
        {hex("fbffbf"), "-_-_", "-_-_", "+/+/"},
        {hex("00"), "AA", "AA==", "AA=="},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.standard);
        EXPECT_EQ(base64UrlEncode(c.data), QLatin1String(c.url));
        EXPECT_EQ(base64UrlEncodePadded(c.data), QLatin1String(c.urlPadded));
        EXPECT_EQ(base64Encode(c.data), QLatin1String(c.standard));
    }
}

struct DecodeCase {
    const char* text;
    std::optional<QByteArray> expected;
};

TEST(Encoding, Base64LenientReader) {
    // Padding may be left out here, but where it is present it has to be complete. Either alphabet
    // is read, though not both within one text.
    const DecodeCase cases[] = {
        {"", QByteArray()},
        {"Zg", "f"},
        {"Zg==", "f"},
        {"Zm8", "fo"},
        {"Zm8=", "fo"},
        {"Zm9v", "foo"},
        {"Zm9vYmFy", "foobar"},
        {"+/8=", hex("fbff")},
        {"+/8", hex("fbff")},
        {"-_8=", hex("fbff")},
        {"-_8", hex("fbff")},
        {"Zh", "f"},             // unused low bits set: still read
        {"+_8=", std::nullopt},  // both alphabets in one text
        {"Z", std::nullopt},     // length % 4 == 1
        {"Zm9vY", std::nullopt}, // length % 4 == 1
        {"Z===", std::nullopt},  // length % 4 == 1 before the padding
        {"Zg=", std::nullopt},   // incomplete padding
        {"Zg===", std::nullopt}, // too much padding
        {"Zm9v=", std::nullopt}, // padding after a full group
        {"Zm9v====", std::nullopt},
        {"=", std::nullopt},
        {"==", std::nullopt},
        {"=Zg", std::nullopt}, // misplaced padding
        {"Z=g=", std::nullopt},
        {"Zg==Zg==", std::nullopt},
        {"Zm 9v", std::nullopt}, // other characters
        {"Zm9v\n", std::nullopt},
        {"Zm.v", std::nullopt},
        {"Zm9\xc3\xbc", std::nullopt}, // non-ASCII
    };
    for (const DecodeCase& c : cases) {
        SCOPED_TRACE(c.text);
        // Read as UTF-8, so that the two bytes c3 bc reach the reader as one character beyond
        // ASCII.
        EXPECT_EQ(base64DecodeLenient(QString::fromUtf8(c.text)), c.expected);
    }
}

TEST(Encoding, Base64UrlStrictPaddedReader) {
    // One spelling per value: f is 01100110, so "Zg==" holds 011001 and 100000. "Zh==" ends in
    // 100001, whose last four bits belong to no byte, and is refused although the lenient reader
    // takes it.
    const DecodeCase cases[] = {
        {"", QByteArray()},
        {"Zg==", "f"},
        {"Zm8=", "fo"},
        {"Zm9v", "foo"},
        {"-_8=", hex("fbff")},
        {"-_-_", hex("fbffbf")},
        {"+/8=", std::nullopt}, // standard alphabet
        {"-_8", std::nullopt},  // padding missing
        {"Zg", std::nullopt},
        {"Zg=", std::nullopt},
        {"Zh==", std::nullopt}, // unused low bits set
        {"Zm9=", std::nullopt},
        {"Z===", std::nullopt},
        {"Zg==Zg==", std::nullopt},
        {"Zg== ", std::nullopt},
        {"Zm\xc3\xa4", std::nullopt}, // a byte beyond ASCII
    };
    for (const DecodeCase& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(base64UrlDecodeStrictPadded(QString::fromUtf8(c.text)), c.expected);
        // The reader of ASCII bytes agrees on every text.
        EXPECT_EQ(base64UrlDecodeStrictPaddedAscii(QByteArrayView(c.text)), c.expected);
    }
}

TEST(Encoding, Hex) {
    EXPECT_EQ(toHex({}), QString());
    // Mixed case goes in through the helper; the writer's own output is lower-case.
    EXPECT_EQ(toHex(hex("00ff10abCD")), QStringLiteral("00ff10abcd"));
    const DecodeCase cases[] = {
        {"", QByteArray()},
        {"00ff", hex("00ff")},
        {"00FF", hex("00ff")},
        {"aBcD09", hex("abcd09")},
        {"0", std::nullopt},
        {"abc", std::nullopt},
        {"0g", std::nullopt},
        {" 00", std::nullopt},
        {"00 ", std::nullopt},
        {"0x00", std::nullopt},
        {"+1", std::nullopt},
        {"\xc3\xa4"
         "0",
         std::nullopt},
    };
    for (const DecodeCase& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(fromHex(QString::fromUtf8(c.text)), c.expected);
    }
}

TEST(Encoding, RoundTrips) {
    // Sizes 0 to 40 pass through each remainder of division by three, and so through texts with
    // no, one and two padding characters.
    for (int size = 0; size <= 40; ++size) {
        SCOPED_TRACE(size);
        const QByteArray data = randomBytes(size);
        EXPECT_EQ(base64DecodeLenient(base64UrlEncode(data)), data);
        EXPECT_EQ(base64DecodeLenient(base64UrlEncodePadded(data)), data);
        EXPECT_EQ(base64DecodeLenient(base64Encode(data)), data);
        EXPECT_EQ(base64UrlDecodeStrictPadded(base64UrlEncodePadded(data)), data);
        EXPECT_EQ(base64UrlEncodePaddedAscii(data), base64UrlEncodePadded(data).toLatin1());
        EXPECT_EQ(base64UrlDecodeStrictPaddedAscii(base64UrlEncodePaddedAscii(data)), data);
        EXPECT_EQ(fromHex(toHex(data)), data);
        // Agrees with Qt's encoder.
        EXPECT_EQ(base64Encode(data), QString::fromLatin1(data.toBase64()));
    }
}

} // namespace
} // namespace tav::crypto
