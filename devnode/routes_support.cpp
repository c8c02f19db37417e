// The assistant conversation: kept in plain text per account. Every message of the account
// gets an automatic reply at once; operators answer later through the admin interface.

#include "routes.hpp"

#include "api_error.hpp"
#include "auth.hpp"
#include "database.hpp"
#include "json_io.hpp"
#include "node_clock.hpp"
#include "node_context.hpp"
#include "random_id.hpp"
#include "router.hpp"
#include "support_chat.hpp"
#include "text_rules.hpp"

#include <httplib.h>
#include <nlohmann/json.hpp>

#include <charconv>

namespace tav::devnode {

namespace {

using nlohmann::ordered_json;

constexpr int kDefaultLimit = 100;
constexpr int kMaxLimit = 500;
// Stored as a message and also returned by the post, so a client sees the same text at once and
// when it lists the conversation later.
constexpr const char* kAutomaticReply = "已收到你的消息，人工客服会尽快回复你。";

const TextRule kSupportTextRule{"消息不能为空", "消息不能超过 2000 个字符", "消息包含无效字符",
                                2000, /*allowLineBreaks=*/true};

// A missing limit gives the default and a large one is cut to the maximum, so "900" becomes 500.
// Zero, negative, empty or non-numeric values are refused, and so is a number too large for an
// int, which is not clamped.
int limitFrom(const httplib::Request& req) {
    if (!req.has_param("limit")) {
        return kDefaultLimit;
    }
    const std::string text = req.get_param_value("limit");
    int limit = 0;
    // Parsing stops at the first character that is not a digit without reporting an error, so
    // `end` must be compared too: "20x" parses as 20 but leaves the x unread.
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), limit);
    if (error != std::errc() || end != text.data() + text.size() || limit < 1) {
        throw ApiError(400, "limit 必须是正整数");
    }
    return std::min(limit, kMaxLimit);
}

void listMessages(NodeContext& context, const httplib::Request& req, httplib::Response& res) {
    const Session session = requireSession(req, context);
    // The newest `limit` messages, handed out oldest first.
    auto select = context.db.prepare(
        "SELECT message_id, sender, text, created_at FROM (SELECT seq, message_id, sender, "
        "text, created_at FROM support_messages WHERE account_id = ?1 ORDER BY seq DESC "
        "LIMIT ?2) ORDER BY seq");
    // The account comes from the session and not from the request, so callers read only their own
    // conversation. A bad limit throws here, before the query runs.
    select.bind(1, session.accountId).bind(2, limitFrom(req));
    auto messages = ordered_json::array();
    while (select.step()) {
        messages.push_back({{"message_id", select.text(0)},
                            {"sender", select.text(1)},
                            {"text", select.text(2)},
                            {"created_at", formatIsoUtcMillis(select.integer(3))}});
    }
    sendJson(res, 200, ordered_json{{"messages", std::move(messages)}});
}

// The text is checked before the transaction opens, so a refused message stores nothing and gets
// no automatic reply.
void postMessage(NodeContext& context, const httplib::Request& req, httplib::Response& res) {
    const Session session = requireSession(req, context);
    const std::string text = checkedSupportText(requireString(parseJsonObject(req), "text"));
    const auto now = context.clock.nowMilliseconds();
    {
        // Both rows are committed together, so a message is not stored without its reply. The
        // block ends the transaction before the answer is written.
        auto tx = context.db.transaction();
        // The message goes in before its reply, and both carry the same time. created_at therefore
        // cannot tell them apart, which is why listMessages sorts by seq.
        appendSupportMessage(context.db, session.accountId, kSupportSenderUser, text, now);
        appendSupportMessage(context.db, session.accountId, kSupportSenderAutomatic,
                             kAutomaticReply, now);
        tx.commit();
    }
    sendJson(res, 200,
             ordered_json{{"reply", kAutomaticReply}, {"sent_at", formatIsoUtcMillis(now)}});
}

} // namespace

// Callers should store the returned text, not their input, as postMessage does.
std::string checkedSupportText(const std::string& utf8) {
    return checkedText(utf8, kSupportTextRule);
}

// Neither checks the text nor opens a transaction: the caller runs checkedSupportText on user
// input first and groups the inserts that belong together.
std::string appendSupportMessage(Database& db, const std::string& accountId, const char* sender,
                                 const std::string& text, std::int64_t nowMs) {
    // randomHex counts bytes, two digits each, so the id is "sup-" followed by 24 hex digits.
    const std::string messageId = "sup-" + randomHex(12);
    db.prepare("INSERT INTO support_messages (message_id, account_id, sender, text, created_at) "
               "VALUES (?1, ?2, ?3, ?4, ?5)")
        .bind(1, messageId)
        .bind(2, accountId)
        .bind(3, sender)
        .bind(4, text)
        .bind(5, nowMs)
        .run();
    return messageId;
}

void addSupportRoutes(Router& router, NodeContext& context) {
    router.get("/v1/support/messages",
               [&context](const httplib::Request& req, httplib::Response& res) {
                   listMessages(context, req, res);
               });
    router.post("/v1/support/messages",
                [&context](const httplib::Request& req, httplib::Response& res) {
                    postMessage(context, req, res);
                });
}

} // namespace tav::devnode
