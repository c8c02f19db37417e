/*
 * Holds the node's SQL schema as an ordered array of steps and brings a database forward by
 * running the steps it has not had yet. The link between array and database is the version number
 * stored in the database: it equals the number of steps already applied, so it is also the index
 * of the next one to run. A number beyond the end of the array is refused before any SQL runs.
 * Later steps alter tables that earlier ones create, so the array order is part of the schema:
 * step 5 adds a column to the mailbox table of step 3, and step 6 extends the call tables of step
 * 4.
 */
#include "schema.hpp"

#include "database.hpp"

#include <array>
#include <string_view>

namespace tav::devnode {

namespace {

// Append new steps at the end; never edit a step that has shipped.
constexpr std::array<std::string_view, 7> kMigrations = {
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
    // 3: mailbox, uploads, assistant chat, contacts, friend requests and groups. Times are
    // milliseconds since the Unix epoch.
    R"sql(
-- An acknowledged item keeps its row (without the ciphertext) until it expires, so that its
-- id cannot be delivered a second time.
CREATE TABLE mailbox_items (
    recipient_account_id TEXT NOT NULL,
    recipient_device_id TEXT NOT NULL,
    message_id TEXT NOT NULL,
    sender_account_id TEXT NOT NULL,
    sender_device_id TEXT NOT NULL,
    ciphertext BLOB NOT NULL,
    created_at INTEGER NOT NULL,
    expires_at INTEGER NOT NULL,
    acknowledged_at INTEGER,
    PRIMARY KEY (recipient_account_id, recipient_device_id, message_id)
);
CREATE INDEX mailbox_items_expiry ON mailbox_items (expires_at);
CREATE TABLE uploads (
    name TEXT PRIMARY KEY,
    owner_account_id TEXT NOT NULL,
    file_name TEXT NOT NULL,
    mime_type TEXT NOT NULL,
    size INTEGER NOT NULL,
    encrypted INTEGER NOT NULL,
    created_at INTEGER NOT NULL
);
CREATE TABLE support_messages (
    seq INTEGER PRIMARY KEY AUTOINCREMENT,
    message_id TEXT NOT NULL UNIQUE,
    account_id TEXT NOT NULL,
    sender TEXT NOT NULL,
    text TEXT NOT NULL,
    created_at INTEGER NOT NULL
);
CREATE INDEX support_messages_account ON support_messages (account_id, seq);
-- Each contact relation is stored in both directions.
CREATE TABLE contacts (
    account_id TEXT NOT NULL,
    contact_account_id TEXT NOT NULL,
    established_at INTEGER NOT NULL,
    PRIMARY KEY (account_id, contact_account_id)
);
-- Only undecided requests are kept: accepting makes contacts, rejecting drops the row.
CREATE TABLE friend_requests (
    request_id TEXT PRIMARY KEY,
    sender_account_id TEXT NOT NULL,
    target_account_id TEXT NOT NULL,
    contact_code_version INTEGER NOT NULL,
    encrypted_payload TEXT NOT NULL,
    created_at INTEGER NOT NULL,
    expires_at INTEGER NOT NULL
);
CREATE INDEX friend_requests_target ON friend_requests (target_account_id, expires_at);
CREATE TABLE chat_groups (
    group_id TEXT PRIMARY KEY,
    name TEXT NOT NULL,
    username TEXT UNIQUE COLLATE NOCASE,
    description TEXT NOT NULL DEFAULT '',
    announcement TEXT NOT NULL DEFAULT '',
    join_policy TEXT NOT NULL,
    search_visibility TEXT NOT NULL,
    owner_account_id TEXT NOT NULL,
    current_epoch INTEGER NOT NULL,
    latest_commit_hash TEXT NOT NULL,
    state_version INTEGER NOT NULL DEFAULT 1,
    created_at INTEGER NOT NULL,
    updated_at INTEGER NOT NULL
);
-- Rows are members; a member who leaves or is removed loses the row. The rowid orders
-- members who joined in the same millisecond.
CREATE TABLE group_members (
    group_id TEXT NOT NULL REFERENCES chat_groups (group_id) ON DELETE CASCADE,
    account_id TEXT NOT NULL,
    role TEXT NOT NULL,
    joined_at INTEGER NOT NULL,
    muted_until INTEGER,
    PRIMARY KEY (group_id, account_id)
);
CREATE INDEX group_members_account ON group_members (account_id);
)sql",
    // 4: call rooms and who is on their pages, call signals, share links, visitor
    // conversations, their messages and visitor calls. Times are milliseconds.
    R"sql(
-- kind "direct": creator and target; "group": the group's members; "external": the account
-- (creator) and the visitor of the conversation.
CREATE TABLE call_rooms (
    room TEXT PRIMARY KEY,
    kind TEXT NOT NULL,
    video INTEGER NOT NULL,
    creator_account_id TEXT NOT NULL,
    target_account_id TEXT NOT NULL DEFAULT '',
    group_id TEXT NOT NULL DEFAULT '',
    conversation_id TEXT NOT NULL DEFAULT '',
    created_at INTEGER NOT NULL,
    expires_at INTEGER NOT NULL
);
-- One row per conference page served; a page counts as present while it keeps reporting.
CREATE TABLE call_presence (
    page_token_hash TEXT PRIMARY KEY,
    room TEXT NOT NULL,
    participant TEXT NOT NULL,
    last_seen INTEGER NOT NULL,
    left_at INTEGER
);
CREATE INDEX call_presence_room ON call_presence (room);
-- As mailbox items: an acknowledged signal keeps its row until it expires.
CREATE TABLE media_signals (
    target_account_id TEXT NOT NULL,
    target_device_id TEXT NOT NULL,
    signal_id TEXT NOT NULL,
    sender_account_id TEXT NOT NULL,
    sender_device_id TEXT NOT NULL,
    media_session_id TEXT NOT NULL,
    kind TEXT NOT NULL,
    signal_type TEXT NOT NULL,
    encrypted_payload BLOB NOT NULL,
    created_at INTEGER NOT NULL,
    expires_at INTEGER NOT NULL,
    acknowledged_at INTEGER,
    PRIMARY KEY (target_account_id, target_device_id, signal_id)
);
CREATE INDEX media_signals_expiry ON media_signals (expires_at);
CREATE TABLE external_links (
    link_id TEXT PRIMARY KEY,
    account_id TEXT NOT NULL,
    label TEXT NOT NULL,
    account_handle TEXT NOT NULL UNIQUE,
    enabled INTEGER NOT NULL DEFAULT 1,
    created_at INTEGER NOT NULL
);
CREATE INDEX external_links_account ON external_links (account_id);
-- A visitor proves to be the visitor of a conversation with the token issued when it was
-- opened; only its SHA-256 is kept. owner_read_seq is the last message the account has read.
CREATE TABLE external_conversations (
    conversation_id TEXT PRIMARY KEY,
    link_id TEXT NOT NULL,
    account_id TEXT NOT NULL,
    visitor_name TEXT NOT NULL,
    visitor_token_hash TEXT NOT NULL UNIQUE,
    owner_read_seq INTEGER NOT NULL DEFAULT 0,
    created_at INTEGER NOT NULL
);
CREATE INDEX external_conversations_account ON external_conversations (account_id);
CREATE TABLE external_messages (
    seq INTEGER PRIMARY KEY AUTOINCREMENT,
    message_id TEXT NOT NULL UNIQUE,
    conversation_id TEXT NOT NULL,
    sender TEXT NOT NULL,
    text TEXT NOT NULL,
    created_at INTEGER NOT NULL,
    expires_at INTEGER NOT NULL
);
CREATE INDEX external_messages_conversation ON external_messages (conversation_id, seq);
CREATE TABLE external_calls (
    room TEXT PRIMARY KEY REFERENCES call_rooms (room),
    conversation_id TEXT NOT NULL,
    account_id TEXT NOT NULL,
    initiated_by TEXT NOT NULL,
    state TEXT NOT NULL,
    ring_deadline INTEGER NOT NULL,
    created_at INTEGER NOT NULL,
    updated_at INTEGER NOT NULL
);
CREATE INDEX external_calls_account ON external_calls (account_id, created_at);
)sql",
    // 5: how often each mailbox item was handed out without being acknowledged, and the
    // lookups behind what one sender may keep waiting and what one account has uploaded.
    R"sql(
ALTER TABLE mailbox_items ADD COLUMN deliveries INTEGER NOT NULL DEFAULT 0;
CREATE INDEX mailbox_items_waiting ON mailbox_items
    (recipient_account_id, recipient_device_id, sender_account_id)
    WHERE acknowledged_at IS NULL;
CREATE INDEX uploads_owner ON uploads (owner_account_id);
)sql",
    // 6: when a conference page was served (it counts as present until it first reports), and
    // when a one-to-one room was left by one of its two participants (its call is over).
    R"sql(
ALTER TABLE call_presence ADD COLUMN served_at INTEGER NOT NULL DEFAULT 0;
ALTER TABLE call_rooms ADD COLUMN finished_at INTEGER;
)sql",
    // 7: visitor uploads count against their link, apart from the account's own, and go with
    // their conversation.
    R"sql(
ALTER TABLE uploads ADD COLUMN link_id TEXT NOT NULL DEFAULT '';
ALTER TABLE uploads ADD COLUMN conversation_id TEXT NOT NULL DEFAULT '';
CREATE INDEX uploads_link ON uploads (link_id);
CREATE INDEX uploads_conversation ON uploads (conversation_id);
)sql",
};

} // namespace

// Can be called on a database at any known version. At version 0 all seven steps run, at 4 only
// steps 5 to 7, and at 7 the loop body is never entered and just an empty transaction is
// committed. There is no path back: no step undoes another, so a database that has moved up cannot
// be handed to a build with a shorter array. Errors from the database calls are not caught here
// and reach the caller, which should not go on to use tables the schema may lack.
void migrateSchema(Database& db) {
    // Opened before the version is read, so that the check, all pending steps and their version
    // updates belong to the same transaction. A move from 4 to 7 is one unit, not three.
    auto tx = db.transaction();
    // Counts applied steps and is not an index of the last one: 4 means that entries 0 to 3 have
    // run and entry 4, the step labelled 5, comes next.
    const auto current = db.userVersion();
    // Equality is the normal up-to-date case and passes; with seven steps, 7 is accepted and 8 is
    // refused. The cast keeps the comparison signed on both sides, since size() is unsigned.
    if (current > static_cast<std::int64_t>(kMigrations.size())) {
        // Leaves before any step has run and before the commit, so a database with tables or
        // columns this build does not know keeps its schema. The message carries the number found,
        // which tells the operator how far ahead the database is.
        throw DatabaseError("database schema " + std::to_string(current) +
                            " is newer than this node understands");
    }
    // The upper bound is the declared length of the array, not a count of the texts in it. A new
    // step therefore needs the length raised with it: too many texts do not compile, but a length
    // raised without a text leaves an empty last entry, whose number would still be recorded as
    // applied, and a text filled in there later would be skipped on that database.
    for (auto version = current; version < static_cast<std::int64_t>(kMigrations.size());
         ++version) {
        // One entry holds several statements separated by semicolons, along with SQL comments, so
        // this call has to run the whole text and not just its first statement. Columns added to
        // existing tables are either nullable or carry a default, because rows may already be
        // there: presence rows from before step 6 get served_at 0.
        db.execute(kMigrations[static_cast<size_t>(version)]);
        // The index is zero-based and the stored number is a count, hence the added one: after
        // entry 4 has run, 5 is stored. It follows the step's SQL, so a step that throws is never
        // counted as applied.
        db.setUserVersion(version + 1);
    }
    // Reached only when every pending step has succeeded. An exception in a later step, say 7,
    // skips this line for steps 5 and 6 of the same run as well.
    tx.commit();
}

} // namespace tav::devnode
