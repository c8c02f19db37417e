#pragma once

#include <nlohmann/json_fwd.hpp>

#include <cstdint>
#include <string>
#include <string_view>

namespace tav::devnode {

// Identifiers that clients choose (message, signal and request ids): 1 to 128 printable ASCII
// characters without spaces. `allowSlash` admits "/", which group ids may hold.
bool isClientId(std::string_view id, bool allowSlash = false);
// The text under `key`, which must be such an identifier; otherwise 400 "标识格式不正确：KEY".
std::string requireClientId(const nlohmann::json& object, std::string_view key,
                            bool allowSlash = false);

// "ttl_seconds" and the like: absent or null gives `fallback`; a value below 1 is 400; a value
// above `maximum` is cut down to it.
std::int64_t ttlSeconds(const nlohmann::json& object, std::string_view key, std::int64_t fallback,
                        std::int64_t maximum);

// The bytes of a base64 text under `key` (either alphabet, padding optional). An absent,
// empty or undecodable text is 400; more than `maxBytes` decoded bytes is 413 `tooLarge`.
std::string requireBase64Bytes(const nlohmann::json& object, std::string_view key,
                               std::size_t maxBytes, const char* tooLarge);

// Standard base64 with "=" padding, the form the client's strict readers accept.
std::string base64Padded(std::string_view bytes);

// A short text a person typed (names, labels): trimmed, at most `maxCharacters` code points,
// no control characters. Empty is allowed; the caller decides what empty means.
std::string cleanLabel(std::string_view utf8, int maxCharacters, const char* tooLong,
                       const char* invalid);

} // namespace tav::devnode
