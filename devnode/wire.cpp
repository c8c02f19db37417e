/*
 * Checks the values that node handlers take out of a JSON request body, and writes bytes back as
 * base64. The readers that take a key first pull the raw value out by type, then apply their own
 * limits, and turn a bad value into an ApiError whose status becomes the answer: 400 for a wrong
 * form, 413 for too much data. Nothing here keeps state, so the functions can be called in any
 * order.
 */
#include "wire.hpp"

#include "api_error.hpp"
#include "crypto/encoding.hpp"
#include "json_io.hpp"
#include "text_rules.hpp"

#include <nlohmann/json.hpp>

namespace tav::devnode {

bool isClientId(std::string_view id, bool allowSlash) {
    if (id.empty() || id.size() > 128) {
        return false;
    }
    for (const char c : id) {
        // Bytes of 0x80 and up fail on either kind of char: negative when signed, so at most 0x20,
        // and at least 0x7f when unsigned.
        if (c <= 0x20 || c >= 0x7f || (c == '/' && !allowSlash)) {
            return false;
        }
    }
    return true;
}

std::string requireClientId(const nlohmann::json& object, std::string_view key, bool allowSlash) {
    std::string id = requireString(object, key);
    if (!isClientId(id, allowSlash)) {
        throw ApiError(400, "标识格式不正确：" + std::string(key));
    }
    return id;
}

std::int64_t ttlSeconds(const nlohmann::json& object, std::string_view key, std::int64_t fallback,
                        std::int64_t maximum) {
    auto it = object.find(key);
    if (it == object.end() || it->is_null()) {
        return fallback;
    }
    const std::int64_t ttl = requireInteger(object, key);
    if (ttl < 1) {
        throw ApiError(400, "有效期必须大于 0 秒");
    }
    return std::min(ttl, maximum);
}

std::string requireBase64Bytes(const nlohmann::json& object, std::string_view key,
                               std::size_t maxBytes, const char* tooLarge) {
    const std::string text = requireString(object, key);
    // Four characters carry three bytes; a text far past the limit is refused before decoding.
    if (text.size() / 4 * 3 > maxBytes + 3) {
        throw ApiError(413, tooLarge);
    }
    const auto bytes = crypto::base64DecodeLenient(QString::fromLatin1(text));
    if (text.empty() || !bytes || bytes->isEmpty()) {
        throw ApiError(400, "字段内容不是有效的 base64：" + std::string(key));
    }
    // The early check is only rough. With maxBytes 10, 20 characters count as 15 and are refused
    // there, but 16 count as 12, within 13, and may still decode to 12 bytes.
    if (static_cast<std::size_t>(bytes->size()) > maxBytes) {
        throw ApiError(413, tooLarge);
    }
    return bytes->toStdString();
}

std::string base64Padded(std::string_view bytes) {
    return crypto::base64Encode(QByteArrayView(bytes.data(), qsizetype(bytes.size())))
        .toStdString();
}

std::string cleanLabel(std::string_view utf8, int maxCharacters, const char* tooLong,
                       const char* invalid) {
    const TextRule rule{nullptr, tooLong, invalid, maxCharacters};
    return checkedText(utf8, rule);
}

} // namespace tav::devnode
