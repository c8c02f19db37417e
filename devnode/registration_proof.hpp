#pragma once

#include <nlohmann/json_fwd.hpp>

#include <cstdint>
#include <string>

namespace tav::devnode {

// The body of POST /v1/wallet/register: the signed proof plus the captcha answer.
struct RegistrationRequest {
    std::string accountId;
    std::string vornAccount;
    std::string displayName;
    std::string rootPublicKey; // base64url text, exactly as signed
    std::string deviceId;
    std::string sessionToken; // base64url text, exactly as signed
    std::int64_t timestamp = 0;
    std::string nonce; // base64url text, exactly as signed
    std::string signature;
    std::string captchaToken;
    std::int64_t captchaPosition = 0;
};

// A proof's timestamp may differ from the node's clock by at most this much either way.
inline constexpr std::int64_t kRegistrationWindowSeconds = 5 * 60;

// Reads every field with its JSON type; ApiError 400 names the first missing or mistyped one.
RegistrationRequest parseRegistrationRequest(const nlohmann::json& body);

// The nine lines that the account key signs, joined by "\n" with no line feed at the end.
std::string registrationMessage(const RegistrationRequest& request);

// "0x" + 40 lower-case hex digits: the last 20 bytes of Keccak-256 over X || Y of a 65-byte
// uncompressed point.
std::string addressOfPublicKey(const std::string& publicKey);

// Checks the proof against itself and the clock: the key, the account ids derived from it,
// the device id, the timestamp window and the signature. Gives the decoded public key.
// Refusals are ApiError 400, or 401 for a signature that does not verify.
std::string verifyRegistrationProof(const RegistrationRequest& request, std::int64_t nowSeconds);

} // namespace tav::devnode
