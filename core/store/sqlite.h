// Our thin RAII layer over SQLCipher's C API: a connection, its prepared
// statements, an LRU cache of statements keyed by SQL text, and an interrupt
// handle that other threads may use safely while the connection closes.
//
// A Connection and its statements belong to one thread at a time (they are
// opened without SQLite's own mutex). The InterruptHandle is the single
// exception: any thread may call interrupt() on it, at any time, including
// while or after the connection closes.
#pragma once

#include <cstddef>
#include <cstdint>
#include <list>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>

#include "base/error.h"

struct sqlite3;
struct sqlite3_stmt;

namespace fm::store {

// "sqlite: " followed by the library's text; code 1.
CoreError sqlite_error(std::string_view text);
// "io: " followed by the system's text; code 5.
CoreError io_error(std::string_view text);
// Code 4 "store writer stopped", no parameters.
CoreError writer_stopped_error();
// Code 1000 "data key not loaded".
CoreError data_key_not_loaded_error();

// Guards sqlite3_interrupt against a concurrent close: the connection clears
// the pointer under the mutex before it closes, so a late interrupt does
// nothing instead of touching a freed handle.
class InterruptHandle {
  public:
    explicit InterruptHandle(sqlite3* db) : db_(db) {}
    void interrupt();
    void detach();

  private:
    std::mutex mutex_;
    sqlite3* db_;  // guarded by mutex_; null once the connection closed
};

class Connection;

// One prepared statement. Parameters are numbered from 1 like "?1".
class Statement {
  public:
    Statement() = default;
    Statement(sqlite3* db, sqlite3_stmt* stmt) : db_(db), stmt_(stmt) {}
    ~Statement();
    Statement(Statement&& other) noexcept;
    Statement& operator=(Statement&& other) noexcept;
    Statement(const Statement&) = delete;
    Statement& operator=(const Statement&) = delete;

    Statement& bind(int index, std::int64_t value);
    Statement& bind(int index, int value) { return bind(index, static_cast<std::int64_t>(value)); }
    Statement& bind(int index, double value);
    Statement& bind(int index, std::string_view text);
    Statement& bind(int index, const char* text) { return bind(index, std::string_view(text)); }
    Statement& bind_blob(int index, std::span<const std::uint8_t> bytes);
    Statement& bind_null(int index);
    Statement& bind(int index, std::optional<std::int64_t> value) {
        return value ? bind(index, *value) : bind_null(index);
    }

    // True when a row is ready, false when the statement has finished. The
    // first failed bind is reported here.
    Expected<bool> step();
    // Steps to the end, for statements that must produce no row; answers the
    // number of rows changed.
    Expected<std::int64_t> run();
    void reset();

    bool is_null(int column) const;
    std::int64_t int64(int column) const;
    double real(int column) const;
    std::string text(int column) const;
    std::string_view text_view(int column) const;
    std::span<const std::uint8_t> blob(int column) const;

    sqlite3_stmt* raw() const { return stmt_; }

  private:
    void note_bind(int rc);

    sqlite3* db_ = nullptr;
    sqlite3_stmt* stmt_ = nullptr;
    int bind_error_ = 0;
};

// A statement borrowed from a connection's cache; reset and unbound when the
// borrow ends so that the next user finds it clean.
class CachedStatement {
  public:
    CachedStatement(Statement* stmt, bool* in_use, std::unique_ptr<Statement> owned)
        : stmt_(stmt), in_use_(in_use), owned_(std::move(owned)) {}
    ~CachedStatement();
    CachedStatement(CachedStatement&& other) noexcept;
    CachedStatement(const CachedStatement&) = delete;
    CachedStatement& operator=(const CachedStatement&) = delete;
    CachedStatement& operator=(CachedStatement&&) = delete;

    Statement& operator*() { return *stmt_; }
    Statement* operator->() { return stmt_; }

  private:
    Statement* stmt_;
    bool* in_use_;                      // the cache entry's busy mark, or null
    std::unique_ptr<Statement> owned_;  // set when the cache entry was busy
};

// Open flags in SQLite's numbering.
struct OpenFlags {
    static constexpr int kReadOnly = 0x00000001;
    static constexpr int kReadWrite = 0x00000002;
    static constexpr int kCreate = 0x00000004;
    static constexpr int kUri = 0x00000040;
    static constexpr int kNoMutex = 0x00008000;
};

class Connection {
  public:
    static constexpr std::size_t kDefaultCacheCapacity = 16;

    // Opens `path` with `flags` (OpenFlags). Code 1 "sqlite: ..." on failure.
    static Expected<Connection> open(const std::string& path, int flags);

    Connection() = default;
    ~Connection();
    Connection(Connection&& other) noexcept;
    Connection& operator=(Connection&& other) noexcept;
    Connection(const Connection&) = delete;
    Connection& operator=(const Connection&) = delete;

    explicit operator bool() const { return db_ != nullptr; }
    sqlite3* raw() const { return db_; }

    // Runs a batch of statements separated by semicolons.
    Expected<void> exec(std::string_view sql);
    // Runs one statement from the statement cache to its end; for the
    // transaction statements the writer issues for every batch.
    Expected<void> exec_cached(std::string_view sql);
    // Prepares one statement outside the cache.
    Expected<Statement> prepare(std::string_view sql);
    // Borrows a prepared statement from the LRU cache, preparing it on a miss.
    Expected<CachedStatement> cached(std::string_view sql);

    // Reads a one-row, one-column integer query ("PRAGMA user_version").
    Expected<std::int64_t> query_int(std::string_view sql);

    Expected<void> busy_timeout(int milliseconds);
    void set_cache_capacity(std::size_t capacity);
    std::size_t cache_size() const { return cache_lru_.size(); }

    // Whether a transaction is open (SQLite is not in autocommit mode).
    bool in_transaction() const;

    // The rowid of the last successful INSERT on this connection.
    std::int64_t last_insert_rowid() const;

    // The last error text of the handle.
    std::string error_text() const;
    int error_code() const;

    const std::shared_ptr<InterruptHandle>& interrupt_handle() const { return interrupt_; }

    void close();

  private:
    struct CacheEntry {
        std::string sql;
        Statement stmt;
        bool in_use = false;
    };

    explicit Connection(sqlite3* db);
    void trim_cache();

    sqlite3* db_ = nullptr;
    std::shared_ptr<InterruptHandle> interrupt_;
    // LRU order: front is the most recently used statement.
    std::list<CacheEntry> cache_lru_;
    std::unordered_map<std::string_view, std::list<CacheEntry>::iterator> cache_index_;
    std::size_t cache_capacity_ = kDefaultCacheCapacity;
};

}  // namespace fm::store
