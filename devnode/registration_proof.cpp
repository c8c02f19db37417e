/*
 * Reads a wallet registration body and checks the signed proof in it. Parsing comes first and
 * settles presence and JSON types; verification then works through formats, the links between key,
 * account and device, the clock window, and last the signature over the rebuilt message. The
 * display name and the captcha fields are not part of that message and are only carried along for
 * the caller. No state is kept between calls.
 */
#include "registration_proof.hpp"

#include "api_error.hpp"
#include "crypto/encoding.hpp"
#include "crypto/hash.hpp"
#include "crypto/secp256k1.hpp"
#include "json_io.hpp"

#include <nlohmann/json.hpp>

#include <cmath>
#include <optional>

namespace tav::devnode {

namespace {

using nlohmann::json;

// First line of the signed text. The signer must use the same bytes, or no signature verifies.
constexpr const char kMessageTag[] = "TAVELIN-BSC-WALLET-REGISTER-V2";
constexpr size_t kMaxDeviceIdLength = 64;
constexpr size_t kMaxEncodedLength = 256;

// The length is checked on the text, before decoding: 256 characters hold at most 192 bytes.
// Callers check the decoded size themselves.
std::optional<QByteArray> decodeBase64(const std::string& text) {
    if (text.empty() || text.size() > kMaxEncodedLength) {
        return std::nullopt;
    }
    return crypto::base64DecodeLenient(QString::fromStdString(text));
}

// Upper-case digits are refused because the address is later compared as text with a lower-case
// one.
bool isLowerHexAddress(const std::string& text) {
    if (text.size() != 42 || text.compare(0, 2, "0x") != 0) {
        return false;
    }
    for (size_t i = 2; i < text.size(); ++i) {
        const char c = text[i];
        if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) {
            return false;
        }
    }
    return true;
}

// The allowed characters leave out the line feed, so a device id cannot add a line to the signed
// message.
bool isDeviceIdText(const std::string& text) {
    if (text.empty() || text.size() > kMaxDeviceIdLength) {
        return false;
    }
    for (const char c : text) {
        const bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') ||
                        (c >= '0' && c <= '9') || c == '-' || c == '_' || c == '.';
        if (!ok) {
            return false;
        }
    }
    return true;
}

// The slider position as the client sends it: any JSON number, truncated toward zero.
std::int64_t readPosition(const json& body) {
    const json& value = requireField(body, "captcha_position");
    // The JSON parser stores non-negative integers as unsigned, so for a parsed body this branch
    // takes the negative ones. 120 and 120.9 both go through the double below and give 120.
    if (value.is_number_integer() && !value.is_number_unsigned()) {
        return value.get<std::int64_t>();
    }
    if (value.is_number()) {
        const double d = value.get<double>();
        // The range is tested before the cast, since converting a double that does not fit the
        // integer type is undefined.
        if (std::isfinite(d) && std::fabs(d) < 1.0e9) {
            return static_cast<std::int64_t>(std::trunc(d));
        }
        return 1'000'000'000; // far off every target
    }
    throw ApiError(400, "字段类型不正确：captcha_position");
}

} // namespace

RegistrationRequest parseRegistrationRequest(const json& body) {
    RegistrationRequest request;
    request.accountId = requireString(body, "account_id");
    request.vornAccount = requireString(body, "vorn_account");
    request.displayName = requireString(body, "display_name");
    request.rootPublicKey = requireString(body, "root_public_key");
    request.deviceId = requireString(body, "device_id");
    request.sessionToken = requireString(body, "session_token");
    const json& timestamp = requireField(body, "timestamp");
    // Fractions are refused, and so are unsigned values above INT64_MAX, which would turn negative
    // in the conversion.
    if (!timestamp.is_number_integer() ||
        (timestamp.is_number_unsigned() && timestamp.get<std::uint64_t>() > INT64_MAX)) {
        throw ApiError(400, "字段类型不正确：timestamp");
    }
    request.timestamp = timestamp.get<std::int64_t>();
    request.nonce = requireString(body, "nonce");
    request.signature = requireString(body, "signature");
    request.captchaToken = requireString(body, "captcha_token");
    request.captchaPosition = readPosition(body);
    return request;
}

// Order and spelling must match what the client signed. The base64 fields go in as received,
// because decoding and encoding them again could change the text and with it the digest.
std::string registrationMessage(const RegistrationRequest& r) {
    std::string message = kMessageTag;
    for (const std::string* part : {&r.accountId, &r.vornAccount, &r.rootPublicKey, &r.deviceId}) {
        message += '\n';
        message += *part;
    }
    message += '\n';
    message += std::to_string(r.timestamp);
    for (const std::string* part : {&r.nonce, &r.sessionToken}) {
        message += '\n';
        message += *part;
    }
    return message;
}

std::string addressOfPublicKey(const std::string& publicKey) {
    const QByteArrayView point(publicKey.data(), qsizetype(publicKey.size()));
    // Drops the leading format byte and hashes the coordinates only. The key must not be empty;
    // verifyRegistrationProof validates it before calling.
    const QByteArray hash = crypto::keccak256(point.sliced(1));
    return "0x" + crypto::toHex(hash.right(20)).toStdString();
}

std::string verifyRegistrationProof(const RegistrationRequest& r, std::int64_t nowSeconds) {
    if (!isLowerHexAddress(r.accountId) || r.vornAccount != r.accountId) {
        throw ApiError(400, "账号格式不正确");
    }
    const auto key = decodeBase64(r.rootPublicKey);
    if (!key || !crypto::isValidPublicKey(*key)) {
        throw ApiError(400, "根公钥格式不正确");
    }
    const std::string publicKey = key->toStdString();
    // Ties the account to the key. Without this the signature would only show that the sender
    // holds some key.
    if (addressOfPublicKey(publicKey) != r.accountId) {
        throw ApiError(400, "账号与根公钥不一致");
    }
    if (!isDeviceIdText(r.deviceId)) {
        throw ApiError(400, "设备标识格式不正确");
    }
    // The device id must end in a dash and the account's last 12 digits, with at least one
    // character before them. The address length was checked above, so the subtraction cannot wrap.
    const std::string suffix = "-" + r.accountId.substr(r.accountId.size() - 12);
    if (r.deviceId.size() <= suffix.size() ||
        r.deviceId.compare(r.deviceId.size() - suffix.size(), suffix.size(), suffix) != 0) {
        throw ApiError(400, "设备标识与账号不一致");
    }
    // The token becomes a bearer secret: demand real entropy in it.
    const auto token = decodeBase64(r.sessionToken);
    // 16 bytes take 22 base64 characters without padding.
    if (!token || token->size() < 16) {
        throw ApiError(400, "会话令牌格式不正确");
    }
    const auto nonce = decodeBase64(r.nonce);
    if (!nonce || nonce->size() < 8) {
        throw ApiError(400, "注册随机数格式不正确");
    }
    // A difference of exactly 300 seconds passes and 301 fails. The window is added to the node's
    // time, not to the client's number, so an extreme timestamp cannot overflow.
    if (r.timestamp < nowSeconds - kRegistrationWindowSeconds ||
        r.timestamp > nowSeconds + kRegistrationWindowSeconds) {
        throw ApiError(400, "注册时间与节点时间相差过大，请校准系统时间");
    }
    const auto signature = decodeBase64(r.signature);
    if (!signature || signature->size() != crypto::kCompactSignatureSize) {
        throw ApiError(400, "注册签名格式不正确");
    }
    const std::string message = registrationMessage(r);
    const QByteArray digest =
        crypto::sha256(QByteArrayView(message.data(), qsizetype(message.size())));
    if (!crypto::verifyDigest(*key, digest, *signature)) {
        throw ApiError(401, "注册签名无效");
    }
    return publicKey;
}

} // namespace tav::devnode
