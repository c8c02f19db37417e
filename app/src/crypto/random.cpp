/*
 * Draws random bytes from OpenSSL's generator and overwrites byte buffers before letting them go.
 */
#include "crypto/random.hpp"

#include "core/errors.hpp"

#include <openssl/crypto.h>
#include <openssl/rand.h>

#include <algorithm>
#include <climits>

namespace tav::crypto {

QByteArray randomBytes(int count) {
    if (count < 0) {
        throw FormatError(QStringLiteral("A negative number of random bytes was asked for."));
    }
    QByteArray out(count, Qt::Uninitialized);
    // A count of zero skips the generator and gives an empty array.
    if (count > 0 && RAND_bytes(reinterpret_cast<unsigned char*>(out.data()), count) != 1) {
        secureClear(out);
        throw StateError(QStringLiteral("The secure random source failed."));
    }
    return out;
}

void secureClear(QByteArray& buffer) {
    if (!buffer.isEmpty()) {
        buffer.detach();
        // A plain memset could be optimised away because the buffer is released right after;
        // OPENSSL_cleanse is not.
        OPENSSL_cleanse(buffer.data(), static_cast<std::size_t>(buffer.size()));
    }
    buffer.clear();
}

} // namespace tav::crypto
