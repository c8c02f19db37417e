#include "json_io.hpp"

#include "api_error.hpp"

#include <httplib.h>
#include <nlohmann/json.hpp>

#include <cmath>

namespace tav::devnode {

using nlohmann::json;

namespace {

// No request needs more than a few levels; deeper nesting is refused before it is parsed.
constexpr int kMaxJsonDepth = 32;

// Whether the arrays and objects of `text` nest deeper than `limit`. Brackets inside strings
// do not count; the text need not be valid JSON (the parser judges that afterwards).
bool nestsDeeperThan(std::string_view text, int limit) {
    int depth = 0;
    bool inString = false;
    bool escaped = false;
    for (const char c : text) {
        if (inString) {
            if (escaped) {
                escaped = false;
            } else if (c == '\\') {
                escaped = true;
            } else if (c == '"') {
                inString = false;
            }
        } else if (c == '"') {
            inString = true;
        } else if (c == '[' || c == '{') {
            if (++depth > limit) {
                return true;
            }
        } else if (c == ']' || c == '}') {
            --depth;
        }
    }
    return false;
}

} // namespace

json parseJsonObject(const httplib::Request& req) {
    if (nestsDeeperThan(req.body, kMaxJsonDepth)) {
        throw ApiError(400, messages::kMalformedRequest);
    }
    json body = json::parse(req.body, nullptr, /*allow_exceptions=*/false);
    if (!body.is_object()) {
        throw ApiError(400, messages::kMalformedRequest);
    }
    return body;
}

void sendJson(httplib::Response& res, int status, const nlohmann::ordered_json& body) {
    res.status = status;
    res.set_content(body.dump(), "application/json; charset=utf-8");
}

void sendError(httplib::Response& res, int status, const std::string& message) {
    sendJson(res, status, nlohmann::ordered_json{{"error", {{"message", message}}}});
}

const json& requireField(const json& object, std::string_view key) {
    auto it = object.find(key);
    if (it == object.end()) {
        throw ApiError(400, "缺少字段：" + std::string(key));
    }
    return *it;
}

namespace {
[[noreturn]] void wrongType(std::string_view key) {
    throw ApiError(400, "字段类型不正确：" + std::string(key));
}
} // namespace

std::string requireString(const json& object, std::string_view key) {
    const json& value = requireField(object, key);
    if (!value.is_string()) {
        wrongType(key);
    }
    return value.get<std::string>();
}

std::int64_t requireInteger(const json& object, std::string_view key) {
    const json& value = requireField(object, key);
    if (value.is_number_integer()) {
        if (value.is_number_unsigned() && value.get<std::uint64_t>() > INT64_MAX) {
            wrongType(key);
        }
        return value.get<std::int64_t>();
    }
    // A float that holds a whole number in range is the same integer written differently.
    if (value.is_number_float()) {
        const double d = value.get<double>();
        if (std::isfinite(d) && std::trunc(d) == d && std::fabs(d) < 9.0e15) {
            return static_cast<std::int64_t>(d);
        }
    }
    wrongType(key);
}

bool requireBool(const json& object, std::string_view key) {
    const json& value = requireField(object, key);
    if (!value.is_boolean()) {
        wrongType(key);
    }
    return value.get<bool>();
}

std::optional<std::string> optionalString(const json& object, std::string_view key) {
    auto it = object.find(key);
    if (it == object.end() || it->is_null()) {
        return std::nullopt;
    }
    if (!it->is_string()) {
        wrongType(key);
    }
    return it->get<std::string>();
}

} // namespace tav::devnode
