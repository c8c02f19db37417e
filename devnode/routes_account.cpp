/*
 * Serves sign-up and the account's own settings over HTTP. Registration takes two requests: the
 * first stores a random target under a token and sends both to the client, the second brings that
 * token back with a position and a proof, and leaves behind an account, a device and a session.
 * The remaining routes start from that session; apart from the lookup by username, the account
 * they act on comes from it and never from the request. Handlers share the node's database and
 * clock, and refuse by throwing ApiError, which the router turns into the answer.
 */
#include "routes.hpp"

#include "accounts.hpp"
#include "api_error.hpp"
#include "auth.hpp"
#include "database.hpp"
#include "json_io.hpp"
#include "node_clock.hpp"
#include "node_config.hpp"
#include "node_context.hpp"
#include "random_id.hpp"
#include "rate_limiter.hpp"
#include "registration_proof.hpp"
#include "router.hpp"
#include "text_rules.hpp"

#include <httplib.h>
#include <nlohmann/json.hpp>

#include <cstdlib>
#include <memory>

namespace tav::devnode {

namespace {

using nlohmann::ordered_json;

// Counted on the node's clock. A captcha issued at second 1000 gets expires_at 1300: it still
// works at 1299 and is refused from 1300 on.
constexpr std::int64_t kCaptchaLifetimeSeconds = 5 * 60;
constexpr std::size_t kRegistrationMaxBodyBytes = 16 * 1024;
constexpr int kCaptchaMinTarget = 5;
constexpr int kCaptchaMaxTarget = 95;
constexpr std::int64_t kCaptchaTolerance = 6;
// Captchas waiting for an answer, from all clients together; each client address is also
// held to its rate (NodeConfig::captchasPerMinute).
constexpr std::int64_t kMaxOpenCaptchas = 10000;
constexpr const char* kTooManyCaptchas = "验证请求过于频繁，请稍后再试";

// The rate is checked before anything is drawn or written, so a refused client costs no database
// work. The sweep, the count and the insert share one transaction, which keeps the cap true for
// the row being added.
void issueCaptcha(NodeContext& context, RateLimiter& limiter, const httplib::Request& req,
                  httplib::Response& res) {
    if (!limiter.take(req.remote_addr)) {
        // Set before the throw, since nothing after it runs here; the limiter knows how long this
        // address has to wait.
        res.set_header("Retry-After", std::to_string(limiter.secondsUntilNext(req.remote_addr)));
        throw ApiError(429, kTooManyCaptchas);
    }
    const auto now = context.clock.nowSeconds();
    const std::string token = randomToken(24);
    const int target = randomInRange(kCaptchaMinTarget, kCaptchaMaxTarget);
    auto tx = context.db.transaction();
    // Swept before counting: captchas that nobody answered would otherwise fill the cap for good.
    context.db.prepare("DELETE FROM captchas WHERE expires_at <= ?1").bind(1, now).run();
    {
        // The block ends the count statement before the insert and the commit. With 9999 rows one
        // more is let in; at 10000 the request is refused.
        auto count = context.db.prepare("SELECT COUNT(*) FROM captchas");
        if (count.step() && count.integer(0) >= kMaxOpenCaptchas) {
            res.set_header("Retry-After", "60");
            throw ApiError(429, kTooManyCaptchas);
        }
    }
    context.db.prepare("INSERT INTO captchas (token, target, expires_at) VALUES (?1, ?2, ?3)")
        .bind(1, token)
        .bind(2, target)
        .bind(3, now + kCaptchaLifetimeSeconds)
        .run();
    tx.commit();
    sendJson(res, 200, ordered_json{{"token", token}, {"target", target}});
}

// Takes the captcha out of circulation whatever the rest of the request holds, so that one
// token cannot be used to probe for its target.
void spendCaptcha(NodeContext& context, const RegistrationRequest& request) {
    // Stays empty for a token that is unknown, already spent or expired; the client gets the same
    // answer for all three.
    std::optional<std::int64_t> target;
    {
        // This transaction is committed before the position is judged. If the checks below ran
        // inside it, their throw would skip the commit and a wrong guess would leave the token in
        // place.
        auto tx = context.db.transaction();
        {
            auto select = context.db.prepare(
                "SELECT target FROM captchas WHERE token = ?1 AND expires_at > ?2");
            select.bind(1, request.captchaToken).bind(2, context.clock.nowSeconds());
            if (select.step()) {
                target = select.integer(0);
            }
        }
        context.db.prepare("DELETE FROM captchas WHERE token = ?1")
            .bind(1, request.captchaToken)
            .run();
        tx.commit();
    }
    if (!target) {
        throw ApiError(400, "滑动验证已失效，请重新验证");
    }
    // The tolerance is inclusive on both sides: a target of 50 accepts 44 to 56, and 57 is
    // refused.
    if (std::llabs(request.captchaPosition - *target) > kCaptchaTolerance) {
        throw ApiError(400, "滑动验证未通过，请重试");
    }
}

// The order decides what a failure costs. A malformed body or name is refused while the captcha is
// still unspent; from spendCaptcha on, any refusal means a new captcha. That call opens and
// commits a transaction of its own, so it has to come before the one opened here.
void registerWallet(NodeContext& context, const httplib::Request& req, httplib::Response& res) {
    const RegistrationRequest request = parseRegistrationRequest(parseJsonObject(req));
    const std::string displayName = checkedText(request.displayName, kDisplayNameRule);
    spendCaptcha(context, request);
    // One reading of the clock serves the proof check, the stored times and the session's expiry,
    // so they agree with each other.
    const auto now = context.clock.nowSeconds();
    const std::string publicKey = verifyRegistrationProof(request, now);
    // The client chose the session token; only its hash is stored, and the answer does not repeat
    // it.
    const std::string tokenHash = hashSessionToken(request.sessionToken);
    const auto expiresAt = now + context.config.sessionTtlSeconds;

    Database& db = context.db;
    auto tx = db.transaction();
    // A nonce this account has used before conflicts, inserts no row and so gives 0. It is
    // committed together with the session it pays for.
    if (db.prepare("INSERT INTO registration_nonces (account_id, nonce, used_at) "
                   "VALUES (?1, ?2, ?3) ON CONFLICT DO NOTHING")
            .bind(1, request.accountId)
            .bind(2, request.nonce)
            .bind(3, now)
            .run() == 0) {
        throw ApiError(409, "注册请求已被使用，请重新注册");
    }
    {
        auto holder =
            db.prepare("SELECT account_id, device_id FROM sessions WHERE token_hash = ?1");
        holder.bind(1, tokenHash);
        // The same account and device may present their token again, and their old row is replaced
        // below. Any other holder is a refusal, even one whose session has expired, because
        // expired rows are deleted only later.
        if (holder.step() &&
            (holder.text(0) != request.accountId || holder.text(1) != request.deviceId)) {
            throw ApiError(409, "会话令牌已被使用");
        }
    }
    // A returning account keeps its profile; only a new one takes the proof's name.
    db.prepare("INSERT INTO accounts (account_id, vorn_account, root_public_key, display_name, "
               "created_at, last_active_at) VALUES (?1, ?2, ?3, ?4, ?5, ?5) "
               "ON CONFLICT (account_id) DO UPDATE SET last_active_at = excluded.last_active_at")
        .bind(1, request.accountId)
        .bind(2, request.vornAccount)
        .bindBlob(3, publicKey)
        .bind(4, displayName)
        .bind(5, now)
        .run();
    // A device that is already known keeps its first registered_at.
    db.prepare("INSERT INTO devices (account_id, device_id, registered_at) VALUES (?1, ?2, ?3) "
               "ON CONFLICT DO NOTHING")
        .bind(1, request.accountId)
        .bind(2, request.deviceId)
        .bind(3, now)
        .run();
    // The device's earlier session ends here; expired sessions of anyone go as well.
    db.prepare(
          "DELETE FROM sessions WHERE (account_id = ?1 AND device_id = ?2) OR expires_at <= ?3")
        .bind(1, request.accountId)
        .bind(2, request.deviceId)
        .bind(3, now)
        .run();
    // Comes after the delete, so that a device registering again with the token it already holds
    // does not meet its own old row.
    db.prepare("INSERT INTO sessions (token_hash, account_id, device_id, created_at, expires_at) "
               "VALUES (?1, ?2, ?3, ?4, ?5)")
        .bind(1, tokenHash)
        .bind(2, request.accountId)
        .bind(3, request.deviceId)
        .bind(4, now)
        .bind(5, expiresAt)
        .run();
    tx.commit();

    sendJson(res, 201,
             ordered_json{{"account_id", request.accountId},
                          {"vorn_account", request.vornAccount},
                          {"device_id", request.deviceId},
                          {"expires_at", formatIsoUtc(expiresAt)}});
}

// Reads the profile from the database on each call, so an update is answered with what was stored,
// not with what was sent.
void sendProfile(NodeContext& context, httplib::Response& res, const std::string& accountId) {
    sendJson(res, 200,
             ordered_json{
                 {"account", requireProfile(context.db, accountId, context.clock.nowSeconds())}});
}

// The statement must take the account id as ?1 and the text as ?2. The session is checked before
// the body is parsed, and the text reaches the database only after passing its rule.
void updateProfileText(NodeContext& context, const httplib::Request& req, httplib::Response& res,
                       const char* key, const TextRule& rule, const char* sql) {
    const Session session = requireSession(req, context);
    const std::string text = checkedText(requireString(parseJsonObject(req), key), rule);
    context.db.prepare(sql).bind(1, session.accountId).bind(2, text).run();
    sendProfile(context, res, session.accountId);
}

} // namespace

void addAccountRoutes(Router& router, NodeContext& context) {
    // A std::function must be copyable, and its copies have to draw on one limiter. The shared
    // pointer gives both, and keeps the limiter alive after this function returns.
    auto captchaLimiter = std::make_shared<RateLimiter>(context.config.captchasPerMinute);
    router.get("/v1/registration/captcha",
               [&context, captchaLimiter](const httplib::Request& req, httplib::Response& res) {
                   issueCaptcha(context, *captchaLimiter, req, res);
               });

    // Anyone may register, so its body is held to what a proof needs.
    router.post(
        "/v1/wallet/register",
        [&context](const httplib::Request& req, httplib::Response& res) {
            registerWallet(context, req, res);
        },
        kRegistrationMaxBodyBytes);

    router.get("/v1/account", [&context](const httplib::Request& req, httplib::Response& res) {
        sendProfile(context, res, requireSession(req, context).accountId);
    });

    router.put("/v1/account/display-name",
               [&context](const httplib::Request& req, httplib::Response& res) {
                   updateProfileText(context, req, res, "display_name", kDisplayNameRule,
                                     "UPDATE accounts SET display_name = ?2 WHERE account_id = ?1");
               });

    router.put("/v1/account/bio", [&context](const httplib::Request& req, httplib::Response& res) {
        updateProfileText(context, req, res, "bio", kBioRule,
                          "UPDATE accounts SET bio = ?2 WHERE account_id = ?1");
    });

    router.get("/v1/account/friend-approval",
               [&context](const httplib::Request& req, httplib::Response& res) {
                   const Session session = requireSession(req, context);
                   auto select = context.db.prepare(
                       "SELECT friend_approval_required FROM accounts WHERE account_id = ?1");
                   select.bind(1, session.accountId);
                   // An account without a row reads as not requiring approval.
                   const bool required = select.step() && select.integer(0) != 0;
                   sendJson(res, 200, ordered_json{{"required", required}});
               });

    router.get(R"(/v1/users/by-username/([^/]+))", [&context](const httplib::Request& req,
                                                              httplib::Response& res) {
        // The session itself is not used; the call is there to refuse callers who have none.
        requireSession(req, context);
        const std::string handle = req.matches[1];
        // A malformed name never reaches the database and gets the same 404 as an unknown one.
        const auto accountId =
            isValidUsername(handle) ? accountIdByUsername(context.db, handle) : std::nullopt;
        if (!accountId) {
            throw ApiError(404, messages::kUserNotFound);
        }
        sendProfile(context, res, *accountId);
    });

    router.get("/v1/membership", [&context](const httplib::Request& req, httplib::Response& res) {
        const Session session = requireSession(req, context);
        auto select = context.db.prepare("SELECT username FROM accounts WHERE account_id = ?1");
        select.bind(1, session.accountId);
        const std::string username = select.step() ? select.text(0) : std::string();
        // The doubled inner braces make an object; a single pair would make the array ["username",
        // ...].
        sendJson(res, 200, ordered_json{{"membership", {{"username", username}}}});
    });
}

} // namespace tav::devnode
