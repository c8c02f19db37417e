#include "json_io.hpp"

#include "api_error.hpp"

#include <httplib.h>
#include <nlohmann/json.hpp>

#include <cmath>

namespace tav::devnode {

using nlohmann::json;

json parseJsonObject(const httplib::Request& req) {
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
