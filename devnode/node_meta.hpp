#pragma once

#include <optional>
#include <string>

namespace tav::devnode {

class Database;

// Small named settings of the node, kept across restarts.
std::optional<std::string> readNodeMeta(Database& db, const std::string& key);
void writeNodeMeta(Database& db, const std::string& key, const std::string& value);

// Key of the announced client version: a JSON object {"version", "release_notes",
// "download_url"}, each a text or null.
inline constexpr const char* kAppUpdateKey = "app_update";

} // namespace tav::devnode
