#include "database.hpp"

#include <sqlite3.h>

#include <chrono>
#include <utility>

namespace tav::devnode {

namespace {

// Distinct SQL texts whose compiled statements are kept.
constexpr std::size_t kMaxCachedTexts = 512;
// How often the log is copied into the database.
constexpr std::chrono::milliseconds kCheckpointPeriod{250};
// Tries of the lock before sleeping on it.
constexpr int kLockSpins = 2000;

void spinPause() {
#if defined(__x86_64__) || defined(__i386__)
    __builtin_ia32_pause();
#elif defined(__aarch64__)
    asm volatile("yield");
#endif
}

} // namespace

Database::Database(const std::string& path) {
    const int flags = SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_FULLMUTEX;
    if (sqlite3_open_v2(path.c_str(), &_db, flags, nullptr) != SQLITE_OK) {
        std::string message = _db ? sqlite3_errmsg(_db) : "out of memory";
        sqlite3_close(_db);
        _db = nullptr;
        throw DatabaseError("cannot open " + path + ": " + message);
    }
    sqlite3_busy_timeout(_db, 5000);
    sqlite3_extended_result_codes(_db, 1);
    execute("PRAGMA journal_mode=WAL");
    execute("PRAGMA synchronous=NORMAL");
    execute("PRAGMA foreign_keys=ON");
    // Checkpoints are the checkpointer's; a commit never runs one.
    execute("PRAGMA wal_autocheckpoint=0");
    if (sqlite3_open_v2(path.c_str(), &_checkpointDb, SQLITE_OPEN_READWRITE | SQLITE_OPEN_NOMUTEX,
                        nullptr) != SQLITE_OK) {
        std::string message = _checkpointDb ? sqlite3_errmsg(_checkpointDb) : "out of memory";
        sqlite3_close(_checkpointDb);
        _checkpointDb = nullptr;
        sqlite3_close_v2(_db);
        _db = nullptr;
        throw DatabaseError("cannot open " + path + ": " + message);
    }
    sqlite3_busy_timeout(_checkpointDb, 5000);
    _checkpointer = std::thread([this] { _checkpointLoop(); });
}

void Database::_checkpointLoop() {
    std::unique_lock lock(_checkpointMutex);
    while (!_stopping) {
        _checkpointWake.wait_for(lock, kCheckpointPeriod, [this] { return _stopping; });
        lock.unlock();
        // Passive: copies what no reader still needs and never waits for the request threads;
        // what it leaves is copied next time. The log starts over once all of it was copied.
        sqlite3_wal_checkpoint_v2(_checkpointDb, nullptr, SQLITE_CHECKPOINT_PASSIVE, nullptr,
                                  nullptr);
        lock.lock();
    }
}

Database::~Database() {
    {
        const std::lock_guard lock(_checkpointMutex);
        _stopping = true;
    }
    _checkpointWake.notify_all();
    if (_checkpointer.joinable()) {
        _checkpointer.join();
    }
    sqlite3_close_v2(_checkpointDb);
    for (auto& [sql, statements] : _idleStatements) {
        for (sqlite3_stmt* stmt : statements) {
            sqlite3_finalize(stmt);
        }
    }
    // Statements in use are finalised by their owners; close_v2 copes with any straggler.
    sqlite3_close_v2(_db);
}

void Database::fail(const std::string& what) {
    throw DatabaseError(what + ": " + sqlite3_errmsg(_db));
}

std::unique_lock<std::recursive_mutex> Database::_acquire() {
    std::unique_lock lock(_mutex, std::defer_lock);
    for (int i = 0; i < kLockSpins; ++i) {
        if (lock.try_lock()) {
            return lock;
        }
        spinPause();
    }
    lock.lock();
    return lock;
}

Statement Database::prepare(std::string_view sql) {
    std::unique_lock lock = _acquire();
    std::vector<sqlite3_stmt*>* idle = nullptr;
    auto found = _idleStatements.find(std::string(sql));
    if (found != _idleStatements.end()) {
        idle = &found->second;
    } else if (_idleStatements.size() < kMaxCachedTexts) {
        idle = &_idleStatements[std::string(sql)];
    }
    if (idle && !idle->empty()) {
        // The same text in use twice at once (a statement inside another's loop) gets a
        // second compiled statement.
        sqlite3_stmt* stmt = idle->back();
        idle->pop_back();
        return Statement(*this, stmt, idle);
    }
    sqlite3_stmt* stmt = nullptr;
    const unsigned flags = idle ? SQLITE_PREPARE_PERSISTENT : 0;
    if (sqlite3_prepare_v3(_db, sql.data(), static_cast<int>(sql.size()), flags, &stmt, nullptr) !=
        SQLITE_OK) {
        fail("prepare failed");
    }
    return Statement(*this, stmt, idle);
}

void Database::execute(std::string_view sql) {
    std::unique_lock lock(_mutex);
    // sqlite3_exec needs a terminating zero, which a string_view does not promise.
    const std::string text(sql);
    char* error = nullptr;
    if (sqlite3_exec(_db, text.c_str(), nullptr, nullptr, &error) != SQLITE_OK) {
        std::string message = error ? error : "unknown error";
        sqlite3_free(error);
        throw DatabaseError("execute failed: " + message);
    }
}

std::int64_t Database::userVersion() {
    auto stmt = prepare("PRAGMA user_version");
    return stmt.step() ? stmt.integer(0) : 0;
}

void Database::setUserVersion(std::int64_t version) {
    // PRAGMA takes no bound parameters; the value is an integer we produced ourselves.
    execute("PRAGMA user_version=" + std::to_string(version));
}

Statement::Statement(Database& db, sqlite3_stmt* stmt, std::vector<sqlite3_stmt*>* idle)
    : _db(&db), _stmt(stmt), _idle(idle), _lock(db._mutex) {}

Statement::Statement(Statement&& other) noexcept
    : _db(other._db), _stmt(std::exchange(other._stmt, nullptr)), _idle(other._idle),
      _lock(std::move(other._lock)) {}

Statement::~Statement() {
    if (!_stmt) {
        return;
    }
    if (!_idle) {
        sqlite3_finalize(_stmt);
        return;
    }
    // Reset before the lock goes: a statement left mid-way would keep its read open. The
    // result of reset repeats the last step's error, which that step already reported.
    sqlite3_reset(_stmt);
    sqlite3_clear_bindings(_stmt);
    _idle->push_back(_stmt);
}

// SQLITE_TRANSIENT makes SQLite copy the bytes at once, so the caller's text may go away before
// step().
Statement& Statement::bind(int index, std::string_view text) {
    if (sqlite3_bind_text(_stmt, index, text.data(), static_cast<int>(text.size()),
                          SQLITE_TRANSIENT) != SQLITE_OK) {
        _db->fail("bind failed");
    }
    return *this;
}

Statement& Statement::bind(int index, std::int64_t value) {
    if (sqlite3_bind_int64(_stmt, index, value) != SQLITE_OK) {
        _db->fail("bind failed");
    }
    return *this;
}

Statement& Statement::bindBlob(int index, std::string_view bytes) {
    if (sqlite3_bind_blob(_stmt, index, bytes.data(), static_cast<int>(bytes.size()),
                          SQLITE_TRANSIENT) != SQLITE_OK) {
        _db->fail("bind failed");
    }
    return *this;
}

Statement& Statement::bindNull(int index) {
    if (sqlite3_bind_null(_stmt, index) != SQLITE_OK) {
        _db->fail("bind failed");
    }
    return *this;
}

bool Statement::step() {
    const int rc = sqlite3_step(_stmt);
    if (rc == SQLITE_ROW) {
        return true;
    }
    if (rc == SQLITE_DONE) {
        return false;
    }
    _db->fail("step failed");
}

int Statement::run() {
    while (step()) {
    }
    // sqlite3_changes reports the latest INSERT, UPDATE or DELETE on the connection; after another
    // kind of statement it still gives the earlier count.
    return sqlite3_changes(_db->_db);
}

bool Statement::isNull(int column) const {
    return sqlite3_column_type(_stmt, column) == SQLITE_NULL;
}

// The text is asked for before its size, because fetching it may convert the value and change the
// byte count. NULL reads as an empty string; isNull() tells the two apart.
std::string Statement::text(int column) const {
    const auto* data = sqlite3_column_text(_stmt, column);
    const int size = sqlite3_column_bytes(_stmt, column);
    return data ? std::string(reinterpret_cast<const char*>(data), static_cast<size_t>(size))
                : std::string();
}

std::string Statement::blob(int column) const {
    const auto* data = sqlite3_column_blob(_stmt, column);
    const int size = sqlite3_column_bytes(_stmt, column);
    return data ? std::string(static_cast<const char*>(data), static_cast<size_t>(size))
                : std::string();
}

std::int64_t Statement::integer(int column) const {
    return sqlite3_column_int64(_stmt, column);
}

Transaction::Transaction(Database& db) : _db(&db), _lock(db._acquire()) {
    _db->execute("BEGIN IMMEDIATE");
}

Transaction::Transaction(Transaction&& other) noexcept
    : _db(other._db), _lock(std::move(other._lock)), _open(std::exchange(other._open, false)) {}

Transaction::~Transaction() {
    if (_open) {
        try {
            _db->execute("ROLLBACK");
        } catch (const DatabaseError&) {
            // Nothing else can be done in a destructor; SQLite rolls back on close.
        }
    }
}

void Transaction::commit() {
    _db->execute("COMMIT");
    // Reached only if COMMIT succeeded; when it throws, `_open` stays true and the destructor
    // rolls back.
    _open = false;
}

} // namespace tav::devnode
