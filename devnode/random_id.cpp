#include "random_id.hpp"

#include <random>

namespace tav::devnode {

std::string randomHex(int byteCount) {
    static constexpr char kDigits[] = "0123456789abcdef";
    std::random_device source;
    std::string out;
    out.reserve(static_cast<size_t>(byteCount) * 2);
    for (int i = 0; i < byteCount; ++i) {
        const auto byte = static_cast<unsigned>(source()) & 0xffu;
        out += kDigits[byte >> 4];
        out += kDigits[byte & 0xf];
    }
    return out;
}

} // namespace tav::devnode
