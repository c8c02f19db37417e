/*
 * Turns the bearer token of a request into the account and device of an unexpired session, and
 * records the account's activity on the way. The token is hashed before the look-up, so the query
 * carries the hash and not the token. The map context.activityWritten is shared between requests
 * and spares an UPDATE for an account written moments ago; it is used while the database hold is
 * alive.
 */
#include "auth.hpp"

#include "api_error.hpp"
#include "crypto/encoding.hpp"
#include "crypto/hash.hpp"
#include "database.hpp"
#include "node_clock.hpp"
#include "node_context.hpp"

#include <httplib.h>

#include <cctype>

namespace tav::devnode {

namespace {

// Activity is written at most this often per account, to keep polling cheap.
constexpr std::int64_t kActivityGranularitySeconds = 10;

} // namespace

std::string bearerToken(const httplib::Request& req) {
    const std::string header = req.get_header_value("Authorization");
    constexpr std::string_view scheme = "bearer ";
    // The scheme with its space is 7 characters, so "Bearer " alone yields an empty token and
    // "Bearer x" yields "x".
    if (header.size() <= scheme.size()) {
        return {};
    }
    for (size_t i = 0; i < scheme.size(); ++i) {
        if (std::tolower(static_cast<unsigned char>(header[i])) != scheme[i]) {
            return {};
        }
    }
    return header.substr(scheme.size());
}

std::string hashSessionToken(std::string_view token) {
    const auto digest = crypto::sha256(QByteArrayView(token.data(), qsizetype(token.size())));
    return crypto::toHex(digest).toStdString();
}

Session requireSession(const httplib::Request& req, NodeContext& context) {
    auto session = findSession(req, context);
    if (!session) {
        throw ApiError(401, messages::kInvalidSession);
    }
    return std::move(*session);
}

std::optional<Session> findSession(const httplib::Request& req, NodeContext& context) {
    const std::string token = bearerToken(req);
    if (token.empty()) {
        return std::nullopt;
    }
    const auto now = context.clock.nowSeconds();
    const std::string tokenHash = hashSessionToken(token);
    // The look-up and the activity write in one turn of the database.
    const auto hold = context.db.hold();
    Session session;
    {
        // A session whose expires_at equals now is already expired. The inner scope ends this
        // statement before the UPDATE is prepared.
        auto select = context.db.prepare(
            "SELECT account_id, device_id FROM sessions WHERE token_hash = ?1 AND expires_at > ?2");
        select.bind(1, tokenHash).bind(2, now);
        if (!select.step()) {
            return std::nullopt;
        }
        session.accountId = select.text(0);
        session.deviceId = select.text(1);
    }
    // A write of the last few seconds needs no statement to find out that none is due.
    auto written = context.activityWritten.find(session.accountId);
    // With now = 100, a write at 91 returns here, while one at 90 goes on to the UPDATE.
    if (written != context.activityWritten.end() &&
        written->second > now - kActivityGranularitySeconds) {
        return session;
    }
    const int changed =
        context.db
            .prepare("UPDATE accounts SET last_active_at = ?2 WHERE account_id = ?1 AND "
                     "(last_active_at IS NULL OR last_active_at <= ?2 - ?3)")
            .bind(1, session.accountId)
            .bind(2, now)
            .bind(3, kActivityGranularitySeconds)
            .run();
    // When no row changed, the map keeps its old entry and the next request asks the database
    // again.
    if (changed > 0) {
        context.activityWritten[session.accountId] = now;
    }
    return session;
}

} // namespace tav::devnode
