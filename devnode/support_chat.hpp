#pragma once

#include <cstdint>
#include <string>

namespace tav::devnode {

class Database;

// Who wrote a message of the assistant conversation.
inline constexpr const char* kSupportSenderUser = "user";
inline constexpr const char* kSupportSenderAutomatic = "assistant";
inline constexpr const char* kSupportSenderOperator = "admin";

// Appends a message to the account's assistant conversation and gives its id.
std::string appendSupportMessage(Database& db, const std::string& accountId, const char* sender,
                                 const std::string& text, std::int64_t nowMs);

// The assistant's text as people write it: trimmed, not empty, line breaks allowed.
std::string checkedSupportText(const std::string& utf8);

} // namespace tav::devnode
