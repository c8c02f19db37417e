#pragma once

#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <stdexcept>
#include <string>
#include <string_view>
#include <thread>
#include <unordered_map>
#include <vector>

struct sqlite3;
struct sqlite3_stmt;

namespace tav::devnode {

class DatabaseError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

class Database;

// One prepared statement. Values are always bound, never spliced into SQL text. A statement
// holds the database lock for its whole life, so keep it in a narrow scope. When it ends, the
// compiled statement goes back to the database's cache for the next use of the same text.
class Statement {
public:
    Statement(Statement&& other) noexcept;
    Statement& operator=(Statement&&) = delete;
    Statement(const Statement&) = delete;
    ~Statement();

    // Parameters are numbered from 1, as in SQL ("?1", "?2", ...).
    Statement& bind(int index, std::string_view text);
    Statement& bind(int index, const char* text) { return bind(index, std::string_view(text)); }
    Statement& bind(int index, const std::string& text) {
        return bind(index, std::string_view(text));
    }
    Statement& bind(int index, std::int64_t value);
    Statement& bind(int index, int value) { return bind(index, static_cast<std::int64_t>(value)); }
    Statement& bind(int index, bool value) { return bind(index, std::int64_t{value ? 1 : 0}); }
    Statement& bindBlob(int index, std::string_view bytes);
    Statement& bindNull(int index);

    // Advances to the next row; false when the statement is done.
    bool step();
    // Runs a statement that returns no rows; gives the number of changed rows.
    int run();

    // Columns are numbered from 0.
    bool isNull(int column) const;
    std::string text(int column) const;
    std::string blob(int column) const;
    std::int64_t integer(int column) const;

private:
    friend class Database;
    Statement(Database& db, sqlite3_stmt* stmt, std::vector<sqlite3_stmt*>* idle);

    Database* _db;
    sqlite3_stmt* _stmt;
    // Where the compiled statement waits for its next use; null for one that is not kept.
    std::vector<sqlite3_stmt*>* _idle;
    std::unique_lock<std::recursive_mutex> _lock;
};

// All-or-nothing group of statements. Rolls back unless commit() was called.
class Transaction {
public:
    Transaction(Transaction&& other) noexcept;
    Transaction& operator=(Transaction&&) = delete;
    Transaction(const Transaction&) = delete;
    ~Transaction();
    void commit();

private:
    friend class Database;
    explicit Transaction(Database& db);

    Database* _db;
    std::unique_lock<std::recursive_mutex> _lock;
    bool _open = true;
};

// One SQLite connection in WAL mode, shared by all request threads. Every use is serialised
// by one lock; a transaction keeps it until it ends. Statements are compiled once per text and
// kept: a request costs its steps, not the parsing of its SQL.
//
// Commits are written to the log without waiting for the disk (synchronous=NORMAL): a node
// that is killed keeps every committed change, a machine that loses power may lose the last
// ones. The log is copied into the database, and the disk waited for, by a thread of its own
// on a second connection, so that no request waits for the disk.
class Database {
public:
    explicit Database(const std::string& path);
    ~Database();
    Database(const Database&) = delete;
    Database& operator=(const Database&) = delete;

    Statement prepare(std::string_view sql);
    Transaction transaction() { return Transaction(*this); }
    // Keeps the database to the caller for a few statements in a row: a short request then
    // waits for the other threads once, not before each statement.
    std::unique_lock<std::recursive_mutex> hold() { return _acquire(); }
    // Runs fixed SQL text without parameters (schema changes, pragmas).
    void execute(std::string_view sql);

    std::int64_t userVersion();
    void setUserVersion(std::int64_t version);

private:
    friend class Statement;
    friend class Transaction;
    [[noreturn]] void fail(const std::string& what);
    // The lock, waited for briefly without sleeping first: requests hold it for some tens of
    // microseconds, about what waking a sleeping thread takes, so that a backlog of short
    // requests is served at the pace of the database rather than of the scheduler.
    std::unique_lock<std::recursive_mutex> _acquire();

    sqlite3* _db = nullptr;
    std::recursive_mutex _mutex;
    // SQL text → compiled statements not in use. Statements whose text is built at run time
    // (lists of values) are kept too, up to kMaxCachedTexts texts; beyond that, they are
    // compiled for each use.
    std::unordered_map<std::string, std::vector<sqlite3_stmt*>> _idleStatements;

    void _checkpointLoop();

    sqlite3* _checkpointDb = nullptr;
    std::mutex _checkpointMutex;
    std::condition_variable _checkpointWake;
    bool _stopping = false;
    std::thread _checkpointer;
};

} // namespace tav::devnode
