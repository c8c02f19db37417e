#include "schema.hpp"

#include "database.hpp"

#include <array>
#include <string_view>

namespace tav::devnode {

namespace {

// Append new steps at the end; never edit a step that has shipped.
constexpr std::array<std::string_view, 1> kMigrations = {
    // 1: node identity and settings.
    R"sql(
CREATE TABLE node_meta (
    key TEXT PRIMARY KEY,
    value TEXT NOT NULL
);
)sql",
};

} // namespace

void migrateSchema(Database& db) {
    auto tx = db.transaction();
    const auto current = db.userVersion();
    if (current > static_cast<std::int64_t>(kMigrations.size())) {
        throw DatabaseError("database schema " + std::to_string(current) +
                            " is newer than this node understands");
    }
    for (auto version = current; version < static_cast<std::int64_t>(kMigrations.size());
         ++version) {
        db.execute(kMigrations[static_cast<size_t>(version)]);
        db.setUserVersion(version + 1);
    }
    tx.commit();
}

} // namespace tav::devnode
