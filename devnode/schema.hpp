#pragma once

namespace tav::devnode {

class Database;

// Brings the database up to the newest schema. Each step runs in its own transaction and
// raises user_version; a database from a newer node is refused (DatabaseError).
void migrateSchema(Database& db);

} // namespace tav::devnode
