/*
 * Checks key validation, public key derivation, ECDH and ECDSA on secp256k1. Keys and signatures
 * are raw big-endian bytes: a public key is 0x04 || X || Y and a signature is r || s. Functions
 * that compute something throw FormatError on bad input, while the validity checks and
 * verifyDigest answer false. Fixed vectors prove the arithmetic, and altered copies of good values
 * prove the refusals.
 */
#include "core/errors.hpp"
#include "crypto/hash.hpp"
#include "crypto/secp256k1.hpp"
#include "test_support.hpp"

#include <gtest/gtest.h>

namespace tav::crypto {
namespace {

using test::hex;

// The group order n; valid private keys run from 1 to n - 1.
const char kOrder[] = "fffffffffffffffffffffffffffffffebaaedce6af48a03bbfd25e8cd0364141";
const char kEthereumKey[] = "4c0883a69102937d6231471b5dbb6204fe5129617082792ae468d01a3f362318";
const char kOtherKey[] = "1111111111111111111111111111111111111111111111111111111111111111";

// n - value, for a 32-byte big-endian value below n.
QByteArray orderMinus(const QByteArray& value) {
    const QByteArray order = hex(kOrder);
    QByteArray out(32, '\0');
    int borrow = 0;
    // Subtracts by hand from the last, least significant byte. If the order's byte is 0x41 and the
    // value's is 0x42, digit is -1, 255 is stored and 1 is borrowed from the next byte.
    for (int i = 31; i >= 0; --i) {
        int digit =
            static_cast<unsigned char>(order[i]) - static_cast<unsigned char>(value[i]) - borrow;
        borrow = digit < 0 ? 1 : 0;
        out[i] = static_cast<char>(digit + 256 * borrow);
    }
    return out;
}

TEST(Secp256k1, EthereumAddressVector) {
    const QByteArray publicKey = publicKeyFromPrivate(hex(kEthereumKey));
    ASSERT_EQ(publicKey.size(), kPublicKeySize);
    EXPECT_EQ(publicKey[0], '\x04');
    EXPECT_TRUE(isValidPublicKey(publicKey));
    // An Ethereum address is the last 20 bytes of the Keccak-256 hash of X || Y. The 0x04 prefix
    // has to be cut off first, or the hash is a different one.
    EXPECT_EQ(keccak256(QByteArrayView(publicKey).sliced(1)).last(20),
              hex("2c7536e3605d9c16a7a3d7b1898e529396a65c23"));
}

TEST(Secp256k1, PrivateKeyValidity) {
    const QByteArray order = hex(kOrder);
    QByteArray orderMinusOne = order, orderPlusOne = order;
    // n ends in 0x41, so changing the last byte gives both neighbours without a carry.
    orderMinusOne[31] = '\x40';
    orderPlusOne[31] = '\x42';
    struct Case {
        const char* name;
        QByteArray key;
        bool valid;
    };
    const Case cases[] = {
        {"zero", QByteArray(32, '\0'), false},
        {"one", hex("0000000000000000000000000000000000000000000000000000000000000001"), true},
        {"n - 1", orderMinusOne, true},
        {"n", order, false},
        {"n + 1", orderPlusOne, false},
        {"2^256 - 1", QByteArray(32, '\xff'), false},
        {"31 bytes", hex(kEthereumKey).first(31), false},
        {"33 bytes", hex(kEthereumKey) + '\x01', false},
        {"empty", {}, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(isValidPrivateKey(c.key), c.valid);
        // A refused key must also stop each function that takes one. The digest and the other
        // party's key are good here, so the private key is the sole cause of the exception.
        if (!c.valid) {
            EXPECT_THROW(publicKeyFromPrivate(c.key), FormatError);
            EXPECT_THROW(signDigest(c.key, QByteArray(32, 'd')), FormatError);
            EXPECT_THROW(ecdhSharedPoint(c.key, publicKeyFromPrivate(hex(kOtherKey))), FormatError);
        }
    }
}

TEST(Secp256k1, EcdhAgreesBothWays) {
    const QByteArray a = hex(kEthereumKey), b = hex(kOtherKey);
    const QByteArray ab = ecdhSharedPoint(a, publicKeyFromPrivate(b));
    const QByteArray ba = ecdhSharedPoint(b, publicKeyFromPrivate(a));
    ASSERT_EQ(ab.size(), kSharedPointSize);
    EXPECT_EQ(ab[0], '\x04');
    // Both sides reach the same point because a times bG equals b times aG.
    EXPECT_EQ(ab, ba);
    // The full point, on the curve; X as another ECDH implementation gives it.
    EXPECT_TRUE(isValidPublicKey(ab));
    EXPECT_EQ(ab.sliced(1, 32),
              hex("bf2b4f3a092014e7e87f538907c16e732c82d0f06f8bf06fccb42d3020e27fc2"));
}

TEST(Secp256k1, InvalidPublicKeys) {
    const QByteArray valid = publicKeyFromPrivate(hex(kEthereumKey));
    // The prefix is 0x02 for an even Y and 0x03 for an odd one, and byte 64 holds Y's lowest bit.
    // This is thus a correct compressed key, refused for its form alone.
    QByteArray compressed(1, static_cast<char>(0x02 | (valid[64] & 1)));
    compressed += valid.sliced(1, 32);
    QByteArray hybrid = valid; // 0x06/0x07 || X || Y: parseable by libsecp256k1, not accepted
    // The parity is right here too, so the refusal has to come from the prefix and not from a
    // mismatch with Y.
    hybrid[0] = static_cast<char>(0x06 | (valid[64] & 1));
    QByteArray wrongPrefix = valid;
    wrongPrefix[0] = '\x05';
    // X fills bytes 1 to 32 and Y bytes 33 to 64, so indexes 32 and 64 are their lowest bytes.
    QByteArray offCurve(65, '\0');
    offCurve[0] = '\x04';
    offCurve[32] = '\x01'; // x = 1
    offCurve[64] = '\x01'; // y = 1: 1 != 1 + 7
    QByteArray yChanged = valid;
    yChanged[64] = static_cast<char>(yChanged[64] ^ 0x01);
    // Both coordinates are 2^256 - 1, more than the field prime p, so they are not valid field
    // elements.
    QByteArray xBeyondField(65, '\xff');
    xBeyondField[0] = '\x04';

    struct Case {
        const char* name;
        QByteArray key;
    };
    const Case cases[] = {
        {"empty", {}},
        {"64 bytes without prefix", valid.sliced(1)},
        {"66 bytes", valid + '\0'},
        {"compressed", compressed},
        {"hybrid prefix", hybrid},
        {"prefix 0x05", wrongPrefix},
        {"off the curve", offCurve},
        {"Y changed", yChanged},
        {"coordinates beyond p", xBeyondField},
        {"all zero", QByteArray(65, '\0')},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_FALSE(isValidPublicKey(c.key));
        EXPECT_THROW(ecdhSharedPoint(hex(kOtherKey), c.key), FormatError);
        // verifyDigest reports an unusable key as a failed check, where ecdhSharedPoint throws.
        EXPECT_FALSE(verifyDigest(c.key, QByteArray(32, 'd'), QByteArray(64, '\x01')));
    }
}

TEST(Secp256k1, EcdsaKnownAnswer) {
    // Private key 1, SHA-256("Satoshi Nakamoto"): the widely published RFC 6979 secp256k1 vector.
    const QByteArray key = hex("0000000000000000000000000000000000000000000000000000000000000001");
    const QByteArray digest = sha256("Satoshi Nakamoto");
    const QByteArray signature = signDigest(key, digest);
    EXPECT_EQ(signature, hex("934b1ea10a4b3c1757e2b0c017d0b6143ce3c9a7e6a4a49860d7a6ab210ee3d8"
                             "2442ce9d2b916064108014783e923ec36b49743e2ffa1c4496f01a512aafd9e5"));
    EXPECT_TRUE(verifyDigest(publicKeyFromPrivate(key), digest, signature));
}

TEST(Secp256k1, EcdsaSignAndVerify) {
    const QByteArray key = hex(kEthereumKey);
    const QByteArray publicKey = publicKeyFromPrivate(key);
    // n / 2 rounded down, the largest s that signDigest may return.
    const QByteArray halfOrder =
        hex("7fffffffffffffffffffffffffffffff5d576e7357a4501ddfe92f46681b20a0");
    for (const char* message : {"", "abc", "hello", "Tavelin"}) {
        SCOPED_TRACE(message);
        const QByteArray digest = keccak256(message);
        const QByteArray signature = signDigest(key, digest);
        // Stops before the slices below, which need the full 64 bytes.
        ASSERT_EQ(signature.size(), kCompactSignatureSize);
        EXPECT_TRUE(verifyDigest(publicKey, digest, signature));
        // Low s (big-endian byte strings of equal length compare as numbers).
        EXPECT_LE(signature.sliced(32), halfOrder);
        // RFC 6979: the same key and digest give the same signature.
        EXPECT_EQ(signDigest(key, digest), signature);

        QByteArray otherDigest = digest;
        otherDigest[0] = static_cast<char>(otherDigest[0] ^ 0x01);
        // One flipped digest bit must already break the signature.
        EXPECT_FALSE(verifyDigest(publicKey, otherDigest, signature));
        EXPECT_FALSE(verifyDigest(publicKeyFromPrivate(hex(kOtherKey)), digest, signature));
        // The same signature with s' = n - s is mathematically valid but not accepted.
        const QByteArray highS = signature.first(32) + orderMinus(signature.sliced(32));
        // Confirms that orderMinus really produced the high form: n is odd, so an s of at most n /
        // 2 leaves more than n / 2. Otherwise the refusal below could have some other cause.
        EXPECT_GT(highS.sliced(32), halfOrder);
        EXPECT_FALSE(verifyDigest(publicKey, digest, highS));
        EXPECT_FALSE(verifyDigest(publicKey, digest, signature.chopped(1)));
        EXPECT_FALSE(verifyDigest(publicKey, digest.chopped(1), signature));
    }
    // A digest of the wrong size throws when signing, yet just fails verification above.
    EXPECT_THROW(signDigest(key, QByteArray(31, 'd')), FormatError);
    EXPECT_THROW(signDigest(key, QByteArray(33, 'd')), FormatError);
    // Both r and s exceed n here, which no genuine signature can have.
    EXPECT_FALSE(verifyDigest(publicKey, QByteArray(32, 'd'), QByteArray(64, '\xff')));
}

} // namespace
} // namespace tav::crypto
