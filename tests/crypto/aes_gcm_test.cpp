/*
 * Checks AES-256-GCM sealing and opening against published answers, then the ways in which opening
 * has to fail. Input of an impossible size must raise FormatError, while input of a possible size
 * that does not match its tag must raise AuthenticationError, so a caller can tell malformed data
 * from changed data. The table of known answers also feeds the tampering test, which picks its
 * entry by index. A last round trip covers input far longer than the table's.
 */
#include "core/errors.hpp"
#include "crypto/aes_gcm.hpp"
#include "crypto/random.hpp"
#include "test_support.hpp"

#include <gtest/gtest.h>

namespace tav::crypto {
namespace {

using test::hex;

struct GcmCase {
    const char* name;
    const char* key;
    const char* nonce;
    const char* plaintext;
    const char* associatedData;
    const char* sealed; // ciphertext || tag
};

// McGrew & Viega, "The Galois/Counter Mode of Operation", test cases 13, 14 and 16.
const GcmCase kGcmCases[] = {
    {"case 13", "0000000000000000000000000000000000000000000000000000000000000000",
     "000000000000000000000000", "", "", "530f8afbc74536b9a963b4f1c4cb738b"},
    {"case 14", "0000000000000000000000000000000000000000000000000000000000000000",
     "000000000000000000000000", "00000000000000000000000000000000", "",
     "cea7403d4d606b6e074ec5d3baf39d18d0d1c8a799996bf0265b98b5d48ab919"},
    {"case 16", "feffe9928665731c6d6a8f9467308308feffe9928665731c6d6a8f9467308308",
     "cafebabefacedbaddecaf888",
     "d9313225f88406e5a55909c5aff5269a86a7a9531534f7da2e4c303d8a318a72"
     "1c3c0c95956809532fcf0e2449a6b525b16aedf5aa0de657ba637b39",
     "feedfacedeadbeeffeedfacedeadbeefabaddad2",
     "522dc1f099567d07f47f37a32a84427d643a8cdcbfe5c0c97598a2bd2555d1aa"
     "8cb08e48590dbb3da7b08b1056828838c5f61e6393ba7a0abcc9f662"
     "76fc6ece0f4e1768cddf8853bb2d551b"},
};

TEST(AesGcm, KnownAnswers) {
    for (const GcmCase& c : kGcmCases) {
        SCOPED_TRACE(c.name);
        const QByteArray key = hex(c.key), nonce = hex(c.nonce);
        // With the key and nonce fixed, GCM has no random part, so the sealed bytes can be
        // compared one for one.
        EXPECT_EQ(aesGcmSeal(key, nonce, hex(c.plaintext), hex(c.associatedData)), hex(c.sealed));
        EXPECT_EQ(aesGcmOpen(key, nonce, hex(c.sealed), hex(c.associatedData)), hex(c.plaintext));
    }
}

TEST(AesGcm, TamperingFailsAuthentication) {
    // Index 2 is case 16, the entry with both a plaintext and associated data, so each input has a
    // byte to change. Reordering the table would change what is tested here.
    const GcmCase& c = kGcmCases[2];
    const QByteArray key = hex(c.key), nonce = hex(c.nonce), sealed = hex(c.sealed),
                     ad = hex(c.associatedData);
    QByteArray flippedCiphertext = sealed;
    flippedCiphertext[5] = static_cast<char>(flippedCiphertext[5] ^ 0x01);
    QByteArray flippedTag = sealed;
    // The tag comes last in the sealed bytes, so the final byte belongs to it.
    flippedTag[sealed.size() - 1] = static_cast<char>(flippedTag[sealed.size() - 1] ^ 0x80);
    QByteArray otherKey = key;
    otherKey[0] = static_cast<char>(otherKey[0] ^ 0x01);
    QByteArray otherNonce = nonce;
    otherNonce[11] = static_cast<char>(otherNonce[11] ^ 0x01);
    QByteArray otherAd = ad;
    otherAd[0] = static_cast<char>(otherAd[0] ^ 0x01);

    struct Case {
        const char* name;
        QByteArray key, nonce, sealed, ad;
    };
    // Each row changes one input and keeps the rest correct, which ties a failure to that input.
    // The truncated row still has 75 of 76 bytes, so its last 16 are read as a tag that cannot
    // match. The tag alone is long enough to be a sealed empty message and therefore fails
    // authentication, not the size check.
    const Case cases[] = {
        {"flipped ciphertext bit", key, nonce, flippedCiphertext, ad},
        {"flipped tag bit", key, nonce, flippedTag, ad},
        {"wrong associated data", key, nonce, sealed, otherAd},
        {"missing associated data", key, nonce, sealed, {}},
        {"wrong key", otherKey, nonce, sealed, ad},
        {"wrong nonce", key, otherNonce, sealed, ad},
        {"truncated", key, nonce, sealed.chopped(1), ad},
        {"tag only", key, nonce, sealed.last(kGcmTagSize), ad},
    };
    for (const Case& t : cases) {
        SCOPED_TRACE(t.name);
        EXPECT_THROW(aesGcmOpen(t.key, t.nonce, t.sealed, t.ad), AuthenticationError);
    }
}

TEST(AesGcm, WrongSizesAreFormatErrors) {
    const QByteArray key(32, 'k'), nonce(12, 'n');
    const QByteArray sealed = aesGcmSeal(key, nonce, "x");
    // 16 bytes would be a valid AES-128 key, but just 32 are accepted here; 31 and 33 sit on
    // either side of that limit.
    for (int size : {0, 16, 31, 33}) {
        SCOPED_TRACE(size);
        EXPECT_THROW(aesGcmSeal(QByteArray(size, 'k'), nonce, "x"), FormatError);
        EXPECT_THROW(aesGcmOpen(QByteArray(size, 'k'), nonce, sealed), FormatError);
    }
    for (int size : {0, 8, 11, 13, 16}) {
        SCOPED_TRACE(size);
        EXPECT_THROW(aesGcmSeal(key, QByteArray(size, 'n'), "x"), FormatError);
        EXPECT_THROW(aesGcmOpen(key, QByteArray(size, 'n'), sealed), FormatError);
    }
    // With 15 bytes there is no room for a tag, so the size check answers before any
    // authentication.
    EXPECT_THROW(aesGcmOpen(key, nonce, sealed.first(kGcmTagSize - 1)), FormatError);
    EXPECT_THROW(aesGcmOpen(key, nonce, {}), FormatError);
}

TEST(AesGcm, RoundTripsLargeInput) {
    const QByteArray key = randomBytes(kAesKeySize), nonce = randomBytes(kGcmNonceSize);
    const QByteArray plaintext = randomBytes(1 << 20);
    const QByteArray sealed = aesGcmSeal(key, nonce, plaintext, "header");
    // 1 << 20 bytes of plaintext must grow by the 16-byte tag and nothing else.
    ASSERT_EQ(sealed.size(), plaintext.size() + kGcmTagSize);
    EXPECT_EQ(aesGcmOpen(key, nonce, sealed, "header"), plaintext);
}

} // namespace
} // namespace tav::crypto
