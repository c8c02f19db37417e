/*
 * Draws random bytes from the crypto helpers and shapes them into text or bounded integers.
 */
#include "random_id.hpp"

#include "crypto/encoding.hpp"
#include "crypto/random.hpp"

#include <cstdint>
#include <cstring>

namespace tav::devnode {

std::string randomHex(int byteCount) {
    return crypto::toHex(crypto::randomBytes(byteCount)).toStdString();
}

std::string randomToken(int byteCount) {
    return crypto::base64UrlEncode(crypto::randomBytes(byteCount)).toStdString();
}

// Needs low <= high, with high - low fitting in an int.
int randomInRange(int low, int high) {
    const std::uint32_t span = static_cast<std::uint32_t>(high - low) + 1;
    // Draws above the largest multiple of `span` are redrawn, so no value is favoured.
    const std::uint32_t limit = UINT32_MAX - UINT32_MAX % span;
    // For 1 to 6 the span is 6 and the limit 4294967292, so only the top four values are redrawn.
    for (;;) {
        std::uint32_t value = 0;
        const QByteArray bytes = crypto::randomBytes(sizeof value);
        std::memcpy(&value, bytes.constData(), sizeof value);
        if (value < limit) {
            return low + static_cast<int>(value % span);
        }
    }
}

} // namespace tav::devnode
