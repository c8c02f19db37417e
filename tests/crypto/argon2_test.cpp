/*
 * Holds argon2id to the RFC 9106 answer, then checks that equal input repeats the tag, that a
 * changed password alters it and that bad parameters are refused.
 */
#include "core/errors.hpp"
#include "crypto/argon2.hpp"
#include "test_support.hpp"

#include <gtest/gtest.h>

namespace tav::crypto {
namespace {

using test::hex;

TEST(Argon2id, Rfc9106TestVector) {
    // RFC 9106 section 5.3.
    const Argon2Params params{.memoryKiB = 32, .iterations = 3, .parallelism = 4, .length = 32};
    // The arguments after params are the vector's secret and associated data.
    EXPECT_EQ(argon2id(QByteArray(32, '\x01'), QByteArray(16, '\x02'), params,
                       QByteArray(8, '\x03'), QByteArray(12, '\x04')),
              hex("0d640df58d78766c08c037a34a8b53c9d01ef0452d75b65eb52520e96b01e659"));
}

TEST(Argon2id, DefaultParametersAndInputErrors) {
    const QByteArray salt(16, 's');
    const QByteArray tag = argon2id("password", salt, Argon2Params{});
    EXPECT_EQ(tag.size(), 32);
    EXPECT_EQ(argon2id("password", salt, Argon2Params{}), tag);
    EXPECT_NE(argon2id("passwore", salt, Argon2Params{}), tag);

    EXPECT_THROW(argon2id("password", "short", Argon2Params{}), FormatError); // salt < 8 bytes
    // The fields not named keep their defaults, so each call has a single bad value. Argon2 needs
    // a tag of at least 4 bytes.
    EXPECT_THROW(argon2id("password", salt, {.length = 3}), FormatError);
    EXPECT_THROW(argon2id("password", salt, {.iterations = 0}), FormatError);
    EXPECT_THROW(argon2id("password", salt, {.parallelism = 0}), FormatError);
}

} // namespace
} // namespace tav::crypto
