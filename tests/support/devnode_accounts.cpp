/*
 * Builds secp256k1 accounts and registers them with a node over HTTP for tests. An account's
 * address comes from its public key, the proof parts are filled in from the account, and their
 * joined text is signed and posted with the captcha answer. Parts may be edited until that
 * signing, which reads them as they stand. The session token is made on this side and kept for
 * later calls, such as the friend request.
 */
#include "support/devnode_accounts.hpp"

#include "crypto/encoding.hpp"
#include "crypto/hash.hpp"
#include "crypto/random.hpp"
#include "crypto/secp256k1.hpp"

#include <QDateTime>
#include <gtest/gtest.h>

#include <stdexcept>

namespace tav::test {

namespace {
std::string unpadded(const QByteArray& bytes) {
    return crypto::base64UrlEncode(bytes).toStdString();
}
} // namespace

// Draws again until the 32 bytes form a usable key, since secp256k1 rejects zero and values at or
// above the group order.
TestAccount TestAccount::create() {
    TestAccount account;
    do {
        account.privateKey = crypto::randomBytes(32);
    } while (!crypto::isValidPrivateKey(account.privateKey));
    account.publicKey = crypto::publicKeyFromPrivate(account.privateKey);
    // The hash covers only X || Y, so the leading 0x04 byte is dropped first. The last 20 of its
    // 32 bytes give 40 hex digits, a 42-character address with "0x".
    const QByteArray hash = crypto::keccak256(account.publicKey.mid(1));
    account.address = "0x" + crypto::toHex(hash.right(20)).toStdString();
    return account;
}

std::string TestAccount::publicKeyText() const {
    return unpadded(publicKey);
}

// Depends only on platform and address, so the same account on the same platform gets the same id
// again.
std::string TestAccount::deviceId(const char* platform) const {
    return std::string("tav-") + platform + "-" + address.substr(address.size() - 12);
}

ProofParts ProofParts::forAccount(const TestAccount& account) {
    ProofParts parts;
    parts.accountId = account.address;
    parts.vornAccount = account.address;
    parts.displayName = "Tavelin " + account.address.substr(account.address.size() - 4);
    parts.rootPublicKey = account.publicKeyText();
    parts.deviceId = account.deviceId();
    // 32 random bytes encode to 43 characters without padding; the 16 of the nonce give 22.
    parts.sessionToken = unpadded(crypto::randomBytes(32));
    parts.timestamp = QDateTime::currentSecsSinceEpoch();
    parts.nonce = unpadded(crypto::randomBytes(16));
    return parts;
}

// Field order and separators are part of what is signed, and no newline follows the session token.
// The timestamp is written as decimal seconds.
std::string ProofParts::message() const {
    return "TAVELIN-BSC-WALLET-REGISTER-V2\n" + accountId + "\n" + vornAccount + "\n" +
           rootPublicKey + "\n" + deviceId + "\n" + std::to_string(timestamp) + "\n" + nonce +
           "\n" + sessionToken;
}

// The message is hashed with SHA-256, not with the Keccak-256 used for addresses.
std::string signMessage(const TestAccount& signer, const std::string& message) {
    const QByteArray digest = crypto::sha256(QByteArray::fromStdString(message));
    return unpadded(crypto::signDigest(signer.privateKey, digest));
}

// The signer is separate from the parts, so a test can sign with a key other than the one in
// root_public_key. The signature is computed here; changing the returned JSON does not renew it.
nlohmann::json registrationBody(const ProofParts& parts, const TestAccount& signer,
                                const std::string& captchaToken, std::int64_t captchaPosition) {
    return nlohmann::json{{"account_id", parts.accountId},
                          {"vorn_account", parts.vornAccount},
                          {"display_name", parts.displayName},
                          {"root_public_key", parts.rootPublicKey},
                          {"device_id", parts.deviceId},
                          {"session_token", parts.sessionToken},
                          {"timestamp", parts.timestamp},
                          {"nonce", parts.nonce},
                          {"signature", signMessage(signer, parts.message())},
                          {"captcha_token", captchaToken},
                          {"captcha_position", captchaPosition}};
}

Captcha fetchCaptcha(const NodeHttp& node) {
    const auto reply = node.get("/v1/registration/captcha");
    const auto body = reply.json();
    if (reply.status != 200 || !body.is_object() || !body["token"].is_string() ||
        !body["target"].is_number_integer()) {
        // ADD_FAILURE marks the test as failed but does not stop it, so the caller carries on with
        // an empty token and target 0.
        ADD_FAILURE() << "no captcha: " << reply.status << " " << reply.body.toStdString();
        return {};
    }
    return {body["token"].get<std::string>(), body["target"].get<std::int64_t>()};
}

RegisteredAccount registerAccount(const NodeHttp& node, const TestAccount& account,
                                  const char* platform) {
    ProofParts parts = ProofParts::forAccount(account);
    // The device id is part of the signed message, so the platform's id must be set before
    // registrationBody signs.
    parts.deviceId = account.deviceId(platform);
    const Captcha captcha = fetchCaptcha(node);
    const auto reply = node.post("/v1/wallet/register",
                                 registrationBody(parts, account, captcha.token, captcha.target));
    if (reply.status != 201) {
        throw std::runtime_error("registration refused: " + std::to_string(reply.status) + " " +
                                 reply.body.toStdString());
    }
    // The token returned is the one sent in the proof; nothing is read from the reply body.
    return {account, parts.deviceId, QByteArray::fromStdString(parts.sessionToken)};
}

void makeContacts(const NodeHttp& node, const RegisteredAccount& a, const RegisteredAccount& b) {
    // Numbers the requests across the whole process, giving "friend-test-1", then "friend-test-2",
    // so no two calls share an id.
    static int counter = 0;
    const auto reply = node.post("/v1/friend-requests",
                                 {{"request_id", "friend-test-" + std::to_string(++counter)},
                                  {"target_account_id", b.account.address},
                                  {"contact_code_version", 0},
                                  {"encrypted_payload", "e30"},
                                  {"ttl_seconds", 86400}},
                                 a.sessionToken);
    const auto body = reply.json();
    // A reply without "pending" counts as still pending. Only a 202 with "pending": false passes,
    // meaning the contact exists at once.
    if (reply.status != 202 || !body.is_object() || body.value("pending", true)) {
        throw std::runtime_error("could not make contacts: " + std::to_string(reply.status) + " " +
                                 reply.body.toStdString());
    }
}

void advanceNodeClock(const NodeHttp& node, std::int64_t seconds) {
    const auto reply = node.post("/admin/clock/advance", {{"seconds", seconds}});
    if (reply.status != 200) {
        throw std::runtime_error("clock advance refused: " + reply.body.toStdString());
    }
}

} // namespace tav::test
