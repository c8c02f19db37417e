/*
 * Checks the length and freshness of random bytes, and that clearing a secret leaves copies alone.
 */
#include "core/errors.hpp"
#include "crypto/random.hpp"
#include "test_support.hpp"

#include <gtest/gtest.h>

namespace tav::crypto {
namespace {

TEST(Random, GivesTheAskedLengthAndFreshBytes) {
    for (int count : {0, 1, 32, 1000}) {
        EXPECT_EQ(randomBytes(count).size(), count);
    }
    // Two honest 32-byte draws coincide with a chance of 2^-256, so equality means the generator
    // repeats itself.
    EXPECT_NE(randomBytes(32), randomBytes(32));
    EXPECT_THROW(randomBytes(-1), FormatError);
}

TEST(Random, SecureClearEmptiesOnlyItsOwnBuffer) {
    QByteArray secret = QByteArrayLiteral("key material");
    const QByteArray copy = secret; // shares the data until secureClear detaches
    secureClear(secret);
    EXPECT_TRUE(secret.isEmpty());
    EXPECT_EQ(copy, QByteArrayLiteral("key material"));
    QByteArray empty;
    secureClear(empty);
    EXPECT_TRUE(empty.isEmpty());
}

} // namespace
} // namespace tav::crypto
