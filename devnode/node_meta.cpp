/*
 * Keeps named settings as rows of node_meta, one statement per call on the caller's Database.
 */
#include "node_meta.hpp"

#include "database.hpp"

namespace tav::devnode {

std::optional<std::string> readNodeMeta(Database& db, const std::string& key) {
    auto select = db.prepare("SELECT value FROM node_meta WHERE key = ?1");
    select.bind(1, key);
    // No row means the key was never written.
    if (!select.step()) {
        return std::nullopt;
    }
    return select.text(0);
}

// The upsert needs a unique key column; writing again replaces the value.
void writeNodeMeta(Database& db, const std::string& key, const std::string& value) {
    db.prepare("INSERT INTO node_meta (key, value) VALUES (?1, ?2) "
               "ON CONFLICT (key) DO UPDATE SET value = excluded.value")
        .bind(1, key)
        .bind(2, value)
        .run();
}

} // namespace tav::devnode
