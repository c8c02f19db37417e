/*
 * Checks the digests, HMACs and PBKDF2 against published answers. Functions of the same shape
 * share a table through a function pointer, so a new vector needs just a new row. PBKDF2 has its
 * own table, since its rows differ in the iteration count, and a separate test for parameters it
 * must refuse.
 */
#include "core/errors.hpp"
#include "crypto/hash.hpp"
#include "test_support.hpp"

#include <gtest/gtest.h>

namespace tav::crypto {
namespace {

using test::hex;

struct DigestCase {
    const char* name;
    // A plain function pointer, so a function listed in the table must have exactly this
    // signature.
    QByteArray (*function)(QByteArrayView);
    QByteArray input;
    const char* expected;
};

TEST(Hash, DigestKnownAnswers) {
    const DigestCase cases[] = {
        {"SHA-256 abc", sha256, "abc",
         "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
        {"SHA-256 empty", sha256, "",
         "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
        {"SHA-512 abc", sha512, "abc",
         "ddaf35a193617abacc417349ae20413112e6fa4e89a97ea20a9eeee64b55d39a"
         "2192992a274fc1a836ba3c23a3feebbd454d4423643ce80e2a9ac94fa54ca49f"},
        // Original Keccak padding: keccak256("") differs from SHA3-256("") = a7ffc6f8...
        {"Keccak-256 empty", keccak256, "",
         "c5d2460186f7233c927e7db2dcc703c0e500b653ca82273b7bfad8045d85a470"},
        {"Keccak-256 abc", keccak256, "abc",
         "4e03657aea45a94fc7d47ba826c8d667c0d1e6e33a64a036ec44f58fa12d6c45"},
    };
    for (const DigestCase& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(c.function(c.input), hex(c.expected));
    }
}

struct MacCase {
    const char* name;
    // The key comes first and the data second. Both have the same type, so swapping them would
    // still compile and show up just as a wrong result.
    QByteArray (*function)(QByteArrayView, QByteArrayView);
    QByteArray key;
    QByteArray data;
    const char* expected;
};

TEST(Hash, HmacKnownAnswers) {
    // RFC 4231 test cases 1 and 2, and an empty key with empty data.
    const QByteArray key1(20, '\x0b');
    // Each RFC case runs under both hash functions with the same key and data, so an error in one
    // of them shows up on its own.
    const MacCase cases[] = {
        {"RFC 4231 #1 SHA-256", hmacSha256, key1, "Hi There",
         "b0344c61d8db38535ca8afceaf0bf12b881dc200c9833da726e9376c2e32cff7"},
        {"RFC 4231 #1 SHA-512", hmacSha512, key1, "Hi There",
         "87aa7cdea5ef619d4ff0b4241a1d6cb02379f4e2ce4ec2787ad0b30545e17cde"
         "daa833b7d6b8a702038b274eaea3f4e4be9d914eeb61f1702e696c203a126854"},
        {"RFC 4231 #2 SHA-256", hmacSha256, "Jefe", "what do ya want for nothing?",
         "5bdcc146bf60754e6a042426089575c75a003f089d2739839dec58b964ec3843"},
        {"RFC 4231 #2 SHA-512", hmacSha512, "Jefe", "what do ya want for nothing?",
         "164b7a7bfcf819e2e395fbe73b56e0a387bd64222e831fd610270cd7ea250554"
         "9758bf75c05a994a6d034f65f8f0e6fdcaeab1a34d4a6b4b636e070a38bce737"},
        {"empty key and data", hmacSha256, "", "",
         "b613679a0814d9ec772f95d778c35fc5ff1697c493715653c6c712144292c5ad"},
    };
    for (const MacCase& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(c.function(c.key, c.data), hex(c.expected));
    }
}

TEST(Hash, Pbkdf2HmacSha512KnownAnswers) {
    struct Case {
        int iterations;
        const char* expected;
    };
    // password "password", salt "salt", 64 bytes (the published PBKDF2-HMAC-SHA-512 vectors).
    const Case cases[] = {
        {1, "867f70cf1ade02cff3752599a3a53dc4af34c7a669815ae5d513554e1c8cf252"
            "c02d470a285a0501bad999bfe943c08f050235d7d68b1da55e63f73b60a57fce"},
        {2, "e1d9c16aa681708a45f5c7c4e215ceb66e011a2e9f0040713f18aefdb866d53c"
            "f76cab2868a39b9f7840edce4fef5a82be67335c77a6068e04112754f27ccf4e"},
    };
    // One iteration uses the first HMAC output as it is; the second also tests the chaining and
    // XOR of successive outputs.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.iterations);
        EXPECT_EQ(pbkdf2HmacSha512("password", "salt", c.iterations, 64), hex(c.expected));
    }
    // SHA-512 yields 64 bytes per PBKDF2 block, so a shorter key is the start of the first block.
    // Asking for 20 bytes must therefore give the first 20 of the one-iteration row.
    EXPECT_EQ(pbkdf2HmacSha512("password", "salt", 1, 20), hex(cases[0].expected).first(20));
}

TEST(Hash, Pbkdf2RejectsBadParameters) {
    // Zero sits just below the smallest meaningful count and length. The negative count matters
    // because a conversion to an unsigned type would turn it into a huge number of rounds.
    EXPECT_THROW(pbkdf2HmacSha512("p", "s", 0, 64), FormatError);
    EXPECT_THROW(pbkdf2HmacSha512("p", "s", 1, 0), FormatError);
    EXPECT_THROW(pbkdf2HmacSha512("p", "s", -1, 64), FormatError);
}

} // namespace
} // namespace tav::crypto
