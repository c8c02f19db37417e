#pragma once

#include "support/http_test_client.hpp"

#include <QByteArray>
#include <nlohmann/json.hpp>

#include <cstdint>
#include <string>

namespace tav::test {

// A fresh secp256k1 account made with the crypto primitives, for node tests.
struct TestAccount {
    QByteArray privateKey;
    QByteArray publicKey; // 65 bytes, 0x04 || X || Y
    std::string address;  // "0x" + 40 lower-case hex digits

    static TestAccount create();
    std::string publicKeyText() const;                          // unpadded base64url
    std::string deviceId(const char* platform = "macOS") const; // "tav-macOS-" + last 12
};

// The signed parts of a registration proof, editable before signing.
struct ProofParts {
    std::string accountId;
    std::string vornAccount;
    std::string displayName;
    std::string rootPublicKey;
    std::string deviceId;
    std::string sessionToken;
    std::int64_t timestamp = 0;
    std::string nonce;

    // Correct parts for `account`: fresh token and nonce, the current time.
    static ProofParts forAccount(const TestAccount& account);
    // The nine lines the key signs, joined by "\n".
    std::string message() const;
};

// Signs SHA-256 of `message` with the key (compact r || s, low s), as unpadded base64url.
std::string signMessage(const TestAccount& signer, const std::string& message);
// The registration body: the proof fields in their order, signed by `signer`, plus the
// captcha answer.
nlohmann::json registrationBody(const ProofParts& parts, const TestAccount& signer,
                                const std::string& captchaToken, std::int64_t captchaPosition);

struct Captcha {
    std::string token;
    std::int64_t target = 0;
};
// GET /v1/registration/captcha; fails the calling test when the answer is not a captcha.
Captcha fetchCaptcha(const NodeHttp& node);

struct RegisteredAccount {
    TestAccount account;
    std::string deviceId;
    QByteArray sessionToken;
};
// Registers `account` (a new one when none is given) with a solved captcha; the registration
// must answer 201.
RegisteredAccount registerAccount(const NodeHttp& node,
                                  const TestAccount& account = TestAccount::create(),
                                  const char* platform = "macOS");

// Makes `a` and `b` contacts through a friend request (b must not require approval).
void makeContacts(const NodeHttp& node, const RegisteredAccount& a, const RegisteredAccount& b);
// Moves the node's clock forward through the admin interface.
void advanceNodeClock(const NodeHttp& node, std::int64_t seconds);

} // namespace tav::test
