#pragma once

#include <stdexcept>
#include <string>

namespace tav::devnode {

// A refusal that reaches the client as `status` with {"error": {"message": message}}.
// Messages are the Chinese texts the client shows to its user.
class ApiError : public std::runtime_error {
public:
    ApiError(int status, const std::string& message)
        : std::runtime_error(message), _status(status) {}
    int status() const noexcept { return _status; }
    std::string message() const { return what(); }

private:
    int _status;
};

namespace messages {
inline constexpr const char* kMalformedRequest = "请求格式不正确";
inline constexpr const char* kInvalidSession = "会话无效或已过期";
inline constexpr const char* kNotFound = "接口不存在";
inline constexpr const char* kInternal = "节点内部错误";
inline constexpr const char* kUserNotFound = "用户不存在";
} // namespace messages

} // namespace tav::devnode
