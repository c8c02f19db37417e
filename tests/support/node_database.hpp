#pragma once

#include <QString>
#include <sqlite3.h>
#include <stdexcept>

namespace tav::test {

// One integer answer of a read-only query against a development node's database (the node
// keeps running; its WAL lets readers in). `argument` binds ?1.
inline long long nodeDatabaseCount(const QString& databasePath, const char* sql,
                                   const QString& argument) {
    sqlite3* db = nullptr;
    if (sqlite3_open_v2(databasePath.toUtf8().constData(), &db, SQLITE_OPEN_READONLY, nullptr) !=
        SQLITE_OK) {
        sqlite3_close(db);
        throw std::runtime_error("cannot open the node database");
    }
    sqlite3_busy_timeout(db, 5000);
    sqlite3_stmt* statement = nullptr;
    long long count = -1;
    const QByteArray bound = argument.toUtf8();
    if (sqlite3_prepare_v2(db, sql, -1, &statement, nullptr) == SQLITE_OK &&
        sqlite3_bind_text(statement, 1, bound.constData(), static_cast<int>(bound.size()),
                          SQLITE_TRANSIENT) == SQLITE_OK &&
        sqlite3_step(statement) == SQLITE_ROW) {
        count = sqlite3_column_int64(statement, 0);
    }
    sqlite3_finalize(statement);
    sqlite3_close(db);
    if (count < 0) {
        throw std::runtime_error("the node database query failed");
    }
    return count;
}

// Runs one changing statement against a development node's database, as a node that lies to
// its clients would. `first` and `second` bind ?1 and ?2. Gives the number of changed rows.
inline int nodeDatabaseChange(const QString& databasePath, const char* sql, const QString& first,
                              const QString& second) {
    sqlite3* db = nullptr;
    if (sqlite3_open_v2(databasePath.toUtf8().constData(), &db, SQLITE_OPEN_READWRITE, nullptr) !=
        SQLITE_OK) {
        sqlite3_close(db);
        throw std::runtime_error("cannot open the node database");
    }
    sqlite3_busy_timeout(db, 5000);
    sqlite3_stmt* statement = nullptr;
    const QByteArray a = first.toUtf8();
    const QByteArray b = second.toUtf8();
    const bool done = sqlite3_prepare_v2(db, sql, -1, &statement, nullptr) == SQLITE_OK &&
                      sqlite3_bind_text(statement, 1, a.constData(), static_cast<int>(a.size()),
                                        SQLITE_TRANSIENT) == SQLITE_OK &&
                      sqlite3_bind_text(statement, 2, b.constData(), static_cast<int>(b.size()),
                                        SQLITE_TRANSIENT) == SQLITE_OK &&
                      sqlite3_step(statement) == SQLITE_DONE;
    const int changed = done ? sqlite3_changes(db) : -1;
    sqlite3_finalize(statement);
    sqlite3_close(db);
    if (!done) {
        throw std::runtime_error("the node database change failed");
    }
    return changed;
}

// Registrations the node accepted for an account: each spends one proof nonce.
inline long long nodeRegistrations(const QString& databasePath, const QString& accountId) {
    return nodeDatabaseCount(
        databasePath, "SELECT COUNT(*) FROM registration_nonces WHERE account_id = ?1", accountId);
}

} // namespace tav::test
