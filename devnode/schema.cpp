#include "schema.hpp"

#include "database.hpp"

#include <array>
#include <string_view>

namespace tav::devnode {

namespace {

// Append new steps at the end; never edit a step that has shipped.
constexpr std::array<std::string_view, 2> kMigrations = {
    // 1: node identity and settings.
    R"sql(
CREATE TABLE node_meta (
    key TEXT PRIMARY KEY,
    value TEXT NOT NULL
);
)sql",
    // 2: accounts, their devices and sessions, registration nonces and captchas.
    R"sql(
CREATE TABLE accounts (
    account_id TEXT PRIMARY KEY,
    vorn_account TEXT NOT NULL,
    root_public_key BLOB NOT NULL,
    display_name TEXT NOT NULL,
    username TEXT UNIQUE COLLATE NOCASE,
    bio TEXT NOT NULL DEFAULT '',
    avatar_url TEXT NOT NULL DEFAULT '',
    friend_approval_required INTEGER NOT NULL DEFAULT 0,
    created_at INTEGER NOT NULL,
    last_active_at INTEGER
);
CREATE TABLE devices (
    account_id TEXT NOT NULL REFERENCES accounts (account_id),
    device_id TEXT NOT NULL,
    registered_at INTEGER NOT NULL,
    PRIMARY KEY (account_id, device_id)
);
-- One session per device; token_hash is SHA-256 hex of the bearer token.
CREATE TABLE sessions (
    token_hash TEXT PRIMARY KEY,
    account_id TEXT NOT NULL,
    device_id TEXT NOT NULL,
    created_at INTEGER NOT NULL,
    expires_at INTEGER NOT NULL,
    UNIQUE (account_id, device_id),
    FOREIGN KEY (account_id, device_id) REFERENCES devices (account_id, device_id)
);
CREATE TABLE registration_nonces (
    account_id TEXT NOT NULL,
    nonce TEXT NOT NULL,
    used_at INTEGER NOT NULL,
    PRIMARY KEY (account_id, nonce)
);
CREATE TABLE captchas (
    token TEXT PRIMARY KEY,
    target INTEGER NOT NULL,
    expires_at INTEGER NOT NULL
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
