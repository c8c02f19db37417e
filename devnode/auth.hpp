#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace httplib {
struct Request;
}

namespace tav::devnode {

struct NodeContext;

struct Session {
    std::string accountId;
    std::string deviceId;
};

// Session tokens are kept only as this: SHA-256 of the token text, lower-case hex.
std::string hashSessionToken(std::string_view token);

// The session named by the request's "Authorization: Bearer TOKEN". A missing, unknown or
// expired token is ApiError 401 "会话无效或已过期". Marks the account as active.
Session requireSession(const httplib::Request& req, NodeContext& context);
// The same without the refusal: nullopt when the request carries no valid session.
std::optional<Session> findSession(const httplib::Request& req, NodeContext& context);
// The token of "Authorization: Bearer TOKEN", or "" when there is none.
std::string bearerToken(const httplib::Request& req);

} // namespace tav::devnode
