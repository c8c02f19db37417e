#pragma once

#include <nlohmann/json_fwd.hpp>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace httplib {
struct Request;
struct Response;
} // namespace httplib

namespace tav::devnode {

// The request body as a JSON object; anything else is ApiError 400 "请求格式不正确".
nlohmann::json parseJsonObject(const httplib::Request& req);

// Answers are written with their keys in the order given.
void sendJson(httplib::Response& res, int status, const nlohmann::ordered_json& body);
// {"error": {"message": message}}
void sendError(httplib::Response& res, int status, const std::string& message);

// Field readers for request objects. A missing key is 400 "缺少字段：KEY", a value of
// another JSON type 400 "字段类型不正确：KEY".
const nlohmann::json& requireField(const nlohmann::json& object, std::string_view key);
std::string requireString(const nlohmann::json& object, std::string_view key);
std::int64_t requireInteger(const nlohmann::json& object, std::string_view key);
bool requireBool(const nlohmann::json& object, std::string_view key);
// Absent or null gives nullopt; another type than text is 400.
std::optional<std::string> optionalString(const nlohmann::json& object, std::string_view key);

} // namespace tav::devnode
