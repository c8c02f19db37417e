/*
 * Registers wallets with the node over HTTP and checks what it accepts, refuses and stores. An
 * attempt takes a fresh captcha and a set of proof parts, which registrationBody signs and joins
 * into one body for /v1/wallet/register; the session token chosen in the proof then opens
 * /v1/account. Changes to the parts are therefore covered by the signature, while changes to the
 * finished body are not. Both the captcha and the nonce are spent by a success, so a further
 * attempt needs new ones. Tests about time move the node's clock through the admin interface and
 * shift the proof's timestamp by the same amount.
 */
#include "support/devnode_accounts.hpp"
#include "support/devnode_fixture.hpp"

#include "crypto/encoding.hpp"
#include "crypto/random.hpp"
#include "data/wallet_identity.hpp"

#include <QDateTime>
#include <QFile>
#include <functional>
#include <nlohmann/json.hpp>

namespace tav::test {
namespace {

using nlohmann::json;

// The same signature with s replaced by n - s: valid ECDSA, but not in low-s form.
std::string highS(const std::string& signatureText) {
    // The order of the secp256k1 group as 32 big-endian bytes, the same layout as s, so the two
    // can be subtracted byte by byte.
    static const QByteArray n =
        QByteArray::fromHex("fffffffffffffffffffffffffffffffebaaedce6af48a03bbfd25e8cd0364141");
    // The text must decode to 64 bytes, r followed by s. Only bytes 32 to 63 are rewritten; r
    // stays as it is.
    QByteArray signature = *crypto::base64DecodeLenient(QString::fromStdString(signatureText));
    int borrow = 0;
    // Schoolbook subtraction from the last byte up. If the last byte of s is 80, 65 - 80 gives
    // -15, so 241 is stored and the next byte pays a borrow of 1. The casts matter because a plain
    // char may be signed and would read 0xff as -1. As s is smaller than n, no borrow is left at
    // the end.
    for (int i = 31; i >= 0; --i) {
        int d = static_cast<unsigned char>(n[i]) - static_cast<unsigned char>(signature[32 + i]) -
                borrow;
        borrow = d < 0 ? 1 : 0;
        signature[32 + i] = static_cast<char>(d < 0 ? d + 256 : d);
    }
    return crypto::base64UrlEncode(signature).toStdString();
}

TEST_F(DevnodeTest, ValidRegistrationIsAcceptedAndOpensASession) {
    const auto account = TestAccount::create();
    const auto parts = ProofParts::forAccount(account);
    const auto captcha = fetchCaptcha(http());
    EXPECT_GE(captcha.target, 5);
    EXPECT_LE(captcha.target, 95);

    const auto reply = http().post("/v1/wallet/register",
                                   registrationBody(parts, account, captcha.token, captcha.target));
    ASSERT_EQ(reply.status, 201) << reply.body.toStdString();
    const auto body = reply.json();
    EXPECT_EQ(body["account_id"], account.address);
    EXPECT_EQ(body["vorn_account"], account.address);
    EXPECT_EQ(body["device_id"], parts.deviceId);
    // The trailing zone mark of the ISO text decides the time spec, so the UTC check below fails
    // if the node sends a time without one.
    const auto expiresAt = QDateTime::fromString(
        QString::fromStdString(body["expires_at"].get<std::string>()), Qt::ISODate);
    ASSERT_TRUE(expiresAt.isValid());
    EXPECT_EQ(expiresAt.timeSpec(), Qt::UTC);
    // The default life is 30 days, 2,592,000 s. The 60 s of slack cover the time between the
    // node's answer and this reading of the clock.
    EXPECT_NEAR(expiresAt.toSecsSinceEpoch(), QDateTime::currentSecsSinceEpoch() + 30 * 86400, 60);

    // The token comes from the proof and not from the answer: the client picks it, and registering
    // makes it valid.
    const auto profile = http().get("/v1/account", QByteArray::fromStdString(parts.sessionToken));
    ASSERT_EQ(profile.status, 200) << profile.body.toStdString();
    const auto accountJson = profile.json()["account"];
    EXPECT_EQ(accountJson["account_id"], account.address);
    EXPECT_EQ(accountJson["display_name"], parts.displayName);
    // A new profile has these fields as empty strings; a null would not compare equal.
    for (const char* key : {"username", "bio", "avatar_url"}) {
        EXPECT_EQ(accountJson[key], "") << key;
    }
    EXPECT_TRUE(accountJson["last_active_at"].is_string());
    EXPECT_EQ(accountJson["online"], true);
    EXPECT_EQ(accountJson["mutual_groups"], json::array());

    // A client clock a few minutes off either way is still accepted.
    for (const int skew : {-240, 240}) {
        // New parts and a new captcha are needed each time, or the attempt would be refused as a
        // replay. 240 s passes here and 330 s is refused further down, so the limit lies between
        // them.
        auto skewed = ProofParts::forAccount(account);
        skewed.timestamp += skew;
        const auto next = fetchCaptcha(http());
        EXPECT_EQ(http()
                      .post("/v1/wallet/register",
                            registrationBody(skewed, account, next.token, next.target))
                      .status,
                  201)
            << skew;
    }
}

TEST_F(DevnodeTest, TheClientsOwnProofIsAccepted) {
    // The proof is made by the client's own code instead of the test helpers, so this fails if
    // client and node disagree on the signed message or its encoding.
    const WalletIdentity identity = _newAccountIdentity();
    const WalletRegistrationProof proof = identity.createRegistrationProof();
    const auto captcha = fetchCaptcha(http());
    json body = json::parse(proof.toJson().dump());
    // The captcha fields join after signing, because the signature does not cover them.
    body["captcha_token"] = captcha.token;
    body["captcha_position"] = captcha.target;

    const auto reply = http().post("/v1/wallet/register", body);
    ASSERT_EQ(reply.status, 201) << reply.body.toStdString();
    EXPECT_EQ(reply.json()["vorn_account"], identity.vornId().toStdString());
    EXPECT_EQ(reply.json()["device_id"], proof.deviceId().toStdString());
    EXPECT_EQ(http().get("/v1/account", proof.sessionToken().toUtf8()).status, 200);
}

// One way to spoil a registration that would otherwise succeed, with the answer it must get. Which
// of the two edits is used decides whether the signature still fits the content.
struct ForgedCase {
    std::string name;
    // Edits the parts before signing, then the finished body.
    std::function<void(ProofParts&)> editParts;
    // Receives the captcha as well, so that an edit can place the position relative to the gap.
    std::function<void(json&, const Captcha&)> editBody;
    int status;
    // Null when the wording is left open; the answer must then still carry some message.
    const char* message;
};

TEST_F(DevnodeTest, ForgedOrMalformedRegistrationsAreRefused) {
    const auto account = TestAccount::create();
    const auto other = TestAccount::create();
    // Stand for "no change", so that each case below spells out just the edit it is about.
    const auto none = [](ProofParts&) {
    };
    const auto keep = [](json&, const Captcha&) {
    };

    // A 401 is for a well-formed signature that does not hold for the account; the other refusals
    // here are 400. Cases that edit the parts are signed afterwards, so they reach the check on
    // the edited field with a signature made over that very content.
    std::vector<ForgedCase> cases = {
        {"signature over another message", none,
         [&](json& b, const Captcha&) { b["signature"] = signMessage(account, "something else"); },
         401, "注册签名无效"},
        {"high-s signature", none,
         [](json& b, const Captcha&) { b["signature"] = highS(b["signature"]); }, 401,
         "注册签名无效"},
        {"truncated signature", none,
         [](json& b, const Captcha&) {
             // Four base64 characters carry three bytes, so 61 of 64 are left. The length is
             // wrong, which makes this a format error and not a failed signature.
             b["signature"] = b["signature"].get<std::string>().substr(4);
         },
         400, "注册签名格式不正确"},
        {"another key's public key",
         [&](ProofParts& p) { p.rootPublicKey = other.publicKeyText(); }, keep, 400,
         "账号与根公钥不一致"},
        {"another account's proof signed with this key",
         [&](ProofParts& p) { p = ProofParts::forAccount(other); }, keep, 401, "注册签名无效"},
        {"public key that is no point",
         [](ProofParts& p) {
             // 65 bytes of value 4 have the length and the leading byte of an uncompressed point,
             // so a check of those two alone would let them through.
             p.rootPublicKey = crypto::base64UrlEncode(QByteArray(65, 4)).toStdString();
         },
         keep, 400, "根公钥格式不正确"},
        {"upper-case account id",
         [&](ProofParts& p) {
             // Only the digits after 0x change case. The handle is set to the same text, so the
             // two fields still agree and the case of the letters is the one thing wrong.
             p.accountId =
                 "0x" + QString::fromStdString(account.address.substr(2)).toUpper().toStdString();
             p.vornAccount = p.accountId;
         },
         keep, 400, "账号格式不正确"},
        {"handle differs from account", [](ProofParts& p) { p.vornAccount = "someone"; }, keep, 400,
         "账号格式不正确"},
        {"device id of another account", [&](ProofParts& p) { p.deviceId = other.deviceId(); },
         keep, 400, "设备标识与账号不一致"},
        {"stale timestamp", [](ProofParts& p) { p.timestamp -= 330; }, keep, 400,
         "注册时间与节点时间相差过大，请校准系统时间"},
        {"future timestamp", [](ProofParts& p) { p.timestamp += 330; }, keep, 400,
         "注册时间与节点时间相差过大，请校准系统时间"},
        {"short session token", [](ProofParts& p) { p.sessionToken = "c2hvcnQ"; }, keep, 400,
         "会话令牌格式不正确"},
        {"unknown captcha token", none,
         [](json& b, const Captcha&) { b["captcha_token"] = "no-such-captcha"; }, 400,
         "滑动验证已失效，请重新验证"},
        {"captcha position 7 right of the gap", none,
         [](json& b, const Captcha& c) { b["captcha_position"] = c.target + 7; }, 400,
         "滑动验证未通过，请重试"},
        {"captcha position 7 left of the gap", none,
         [](json& b, const Captcha& c) { b["captcha_position"] = c.target - 7; }, 400,
         "滑动验证未通过，请重试"},
        {"timestamp as text", none,
         [](json& b, const Captcha&) {
             // The number is the right one and only its type is wrong, which shows that the node
             // does not convert text to numbers.
             b["timestamp"] = std::to_string(b["timestamp"].get<long long>());
         },
         400, "字段类型不正确：timestamp"},
        {"signature as number", none, [](json& b, const Captcha&) { b["signature"] = 5; }, 400,
         "字段类型不正确：signature"},
        {"captcha position as text", none,
         [](json& b, const Captcha& c) { b["captcha_position"] = std::to_string(c.target); }, 400,
         "字段类型不正确：captcha_position"},
        {"display name null", none, [](json& b, const Captcha&) { b["display_name"] = nullptr; },
         400, "字段类型不正确：display_name"},
    };
    // Adds 11 more cases, one for each field of the body, so none of them is optional.
    for (const char* field : {"account_id", "vorn_account", "display_name", "root_public_key",
                              "device_id", "session_token", "timestamp", "nonce", "signature",
                              "captcha_token", "captcha_position"}) {
        cases.push_back({std::string("missing ") + field, none,
                         [field](json& b, const Captcha&) { b.erase(field); }, 400, nullptr});
    }

    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case gets its own nonce and captcha, so a refusal comes from the case's edit and
        // not from something an earlier case used up.
        ProofParts parts = ProofParts::forAccount(account);
        c.editParts(parts);
        const auto captcha = fetchCaptcha(http());
        // This signs with the first account's key even when the edit swapped in another account's
        // parts, which is what makes that case a false signature.
        json body = registrationBody(parts, account, captcha.token, captcha.target);
        c.editBody(body, captcha);
        const auto reply = http().post("/v1/wallet/register", body);
        EXPECT_EQ(reply.status, c.status) << reply.body.toStdString();
        if (c.message) {
            EXPECT_EQ(reply.errorMessage(), c.message);
        } else {
            EXPECT_FALSE(reply.errorMessage().empty());
        }
        // A refused registration must not leave its session token usable.
        EXPECT_EQ(http().get("/v1/account", QByteArray::fromStdString(parts.sessionToken)).status,
                  401);
    }

    // None of the refusals stands in the way of the account's real registration.
    EXPECT_NO_THROW(registerAccount(http(), account));
}

TEST_F(DevnodeTest, CaptchaIsSingleUseAndToleratesSixEitherSide) {
    const auto account = TestAccount::create();
    // 6 is the last offset accepted; the refused cases above use 7, so together they pin the limit
    // on both sides.
    for (const int offset : {-6, 6}) {
        const auto captcha = fetchCaptcha(http());
        const auto parts = ProofParts::forAccount(account);
        const auto body = registrationBody(parts, account, captcha.token, captcha.target + offset);
        EXPECT_EQ(http().post("/v1/wallet/register", body).status, 201) << offset;

        // The same captcha again, with an otherwise fresh and valid proof.
        const auto again = registrationBody(ProofParts::forAccount(account), account, captcha.token,
                                            captcha.target);
        // The proof is new and the position exact, so the spent captcha is the only reason left to
        // refuse.
        const auto reply = http().post("/v1/wallet/register", again);
        EXPECT_EQ(reply.status, 400);
        EXPECT_EQ(reply.errorMessage(), "滑动验证已失效，请重新验证");
    }

    // A miss spends the captcha too, so one token cannot be used to search for the gap.
    const auto captcha = fetchCaptcha(http());
    // 20 is well outside the tolerance of 6. The exact position sent next gets the "expired"
    // message, not the "try again" one, so the first miss used up the token.
    const auto miss = registrationBody(ProofParts::forAccount(account), account, captcha.token,
                                       captcha.target + 20);
    EXPECT_EQ(http().post("/v1/wallet/register", miss).status, 400);
    const auto hit =
        registrationBody(ProofParts::forAccount(account), account, captcha.token, captcha.target);
    EXPECT_EQ(http().post("/v1/wallet/register", hit).errorMessage(), "滑动验证已失效，请重新验证");
}

TEST_F(DevnodeTest, CaptchaExpiresAfterFiveMinutes) {
    const auto account = TestAccount::create();
    const auto fresh = fetchCaptcha(http());
    // Two captchas are drawn before the clock moves, because using one spends it and the later
    // check needs one of the same age.
    const auto stale = fetchCaptcha(http());
    ASSERT_EQ(http().post("/admin/clock/advance", {{"seconds", 290}}).status, 200);
    // The proof's time must follow the node's moved clock.
    auto parts = ProofParts::forAccount(account);
    // The proof is stamped with the real time, which the node's clock has now left 290 s behind.
    // Left alone, it could be refused for its time before the captcha's age matters.
    parts.timestamp += 290;
    EXPECT_EQ(http()
                  .post("/v1/wallet/register",
                        registrationBody(parts, account, fresh.token, fresh.target))
                  .status,
              201);

    // 290 and 10 make 300 s, so a captcha is already dead at five minutes, while 290 s was still
    // accepted.
    ASSERT_EQ(http().post("/admin/clock/advance", {{"seconds", 10}}).status, 200);
    parts = ProofParts::forAccount(account);
    parts.timestamp += 300;
    const auto reply = http().post("/v1/wallet/register",
                                   registrationBody(parts, account, stale.token, stale.target));
    EXPECT_EQ(reply.status, 400);
    EXPECT_EQ(reply.errorMessage(), "滑动验证已失效，请重新验证");
}

TEST_F(DevnodeTest, ReplayedNonceIsRefused) {
    const auto account = TestAccount::create();
    const auto parts = ProofParts::forAccount(account);
    auto captcha = fetchCaptcha(http());
    ASSERT_EQ(http()
                  .post("/v1/wallet/register",
                        registrationBody(parts, account, captcha.token, captcha.target))
                  .status,
              201);

    // The very same proof, and a re-signed proof that reuses only the nonce.
    ProofParts reused = ProofParts::forAccount(account);
    // The other parts are new and the body is signed afresh, so the signature holds and the nonce
    // alone causes the refusal.
    reused.nonce = parts.nonce;
    for (const ProofParts& replay : {parts, reused}) {
        // Without a new captcha the replay would be turned away as an expired captcha, and the
        // nonce check would go untested.
        captcha = fetchCaptcha(http());
        const auto reply =
            http().post("/v1/wallet/register",
                        registrationBody(replay, account, captcha.token, captcha.target));
        EXPECT_EQ(reply.status, 409);
        EXPECT_EQ(reply.errorMessage(), "注册请求已被使用，请重新注册");
    }
    // The nonce is the account's own: another account may use the same text.
    const auto other = TestAccount::create();
    ProofParts otherParts = ProofParts::forAccount(other);
    // Nonces are tracked per account, so an equal text under another account is no replay.
    otherParts.nonce = parts.nonce;
    captcha = fetchCaptcha(http());
    EXPECT_EQ(http()
                  .post("/v1/wallet/register",
                        registrationBody(otherParts, other, captcha.token, captcha.target))
                  .status,
              201);
}

// Starts the node with sessions that last 60 s in place of 30 days, so small steps of the clock
// are enough to expire them.
class DevnodeSessionTest : public DevnodeTest {
protected:
    QStringList nodeArgs() const override { return {"--session-ttl", "60"}; }
};

TEST_F(DevnodeSessionTest, SessionsExpireAndAreRefusedWhenUnknown) {
    const auto registered = registerAccount(http());
    EXPECT_EQ(http().get("/v1/account", registered.sessionToken).status, 200);

    const std::string invalid = "会话无效或已过期";
    // A missing token, an unknown one and, below, an expired one all get the same message, so the
    // answer does not tell them apart.
    for (const QByteArray& token : {QByteArray(), QByteArray("not-a-session")}) {
        const auto reply = http().get("/v1/account", token);
        EXPECT_EQ(reply.status, 401);
        EXPECT_EQ(reply.errorMessage(), invalid);
    }
    // 60 s of life: alive well inside it, gone once the clock has passed it.
    ASSERT_EQ(http().post("/admin/clock/advance", {{"seconds", 50}}).status, 200);
    EXPECT_EQ(http().get("/v1/account", registered.sessionToken).status, 200);
    // The session is now 60 s old. It was used at 50 s, so this also shows that using a session
    // does not extend its life.
    ASSERT_EQ(http().post("/admin/clock/advance", {{"seconds", 10}}).status, 200);
    for (const char* path : {"/v1/account", "/v1/membership", "/v1/account/friend-approval"}) {
        const auto expired = http().get(path, registered.sessionToken);
        EXPECT_EQ(expired.status, 401) << path;
        EXPECT_EQ(expired.errorMessage(), invalid) << path;
    }
}

TEST_F(DevnodeSessionTest, EachDeviceHoldsOneSessionAndTokensAreStoredHashed) {
    const auto account = TestAccount::create();
    const auto first = registerAccount(http(), account, "macOS");
    const auto otherDevice = registerAccount(http(), account, "linux");
    // Repeats the device name of the first registration, so it takes over that device's place; the
    // linux session is left alone.
    const auto sameDevice = registerAccount(http(), account, "macOS");

    EXPECT_EQ(http().get("/v1/account", first.sessionToken).status, 401)
        << "a new registration of a device replaces its session";
    EXPECT_EQ(http().get("/v1/account", otherDevice.sessionToken).status, 200);
    EXPECT_EQ(http().get("/v1/account", sameDevice.sessionToken).status, 200);

    // A session token cannot be taken over by another account's proof.
    const auto intruder = TestAccount::create();
    auto parts = ProofParts::forAccount(intruder);
    // The second account's proof is signed correctly but names a token already in use. Accepting
    // it would hand that session to another account, so the answer is a conflict and the token
    // keeps its owner.
    parts.sessionToken = otherDevice.sessionToken.toStdString();
    const auto captcha = fetchCaptcha(http());
    const auto reply = http().post(
        "/v1/wallet/register", registrationBody(parts, intruder, captcha.token, captcha.target));
    EXPECT_EQ(reply.status, 409);
    EXPECT_EQ(http().get("/v1/account", otherDevice.sessionToken).json()["account"]["account_id"],
              account.address);

    // The node is stopped before its database is read, so that nothing is written in the meantime.
    ASSERT_EQ(node().stop(), 0);
    QFile file(node().databasePath());
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    const QByteArray stored = file.readAll();
    // SQLite may leave recent writes in this log beside the database, so both are searched. It
    // removes the log on an orderly close, and a missing one counts as empty.
    QFile wal(node().databasePath() + "-wal");
    const QByteArray walBytes = wal.open(QIODevice::ReadOnly) ? wal.readAll() : QByteArray();
    for (const auto& token : {otherDevice.sessionToken, sameDevice.sessionToken}) {
        EXPECT_FALSE(stored.contains(token));
        EXPECT_FALSE(walBytes.contains(token));
    }
}

} // namespace
} // namespace tav::test
