#include "store/sqlite.h"

#include <sqlite3.h>

#include <utility>

namespace fm::store {

CoreError sqlite_error(std::string_view text) {
    return CoreError(ErrorCode::Internal, "sqlite: " + std::string(text));
}

CoreError io_error(std::string_view text) {
    return CoreError::io(text);
}

CoreError writer_stopped_error() {
    return CoreError::cancelled("store writer stopped");
}

CoreError data_key_not_loaded_error() {
    return CoreError(ErrorCode::DataLocked, "data key not loaded");
}

void InterruptHandle::interrupt() {
    std::lock_guard lock(mutex_);
    if (db_ != nullptr) sqlite3_interrupt(db_);
}

void InterruptHandle::detach() {
    std::lock_guard lock(mutex_);
    db_ = nullptr;
}

// ---- Statement ----

Statement::~Statement() {
    if (stmt_ != nullptr) sqlite3_finalize(stmt_);
}

Statement::Statement(Statement&& other) noexcept
    : db_(std::exchange(other.db_, nullptr)),
      stmt_(std::exchange(other.stmt_, nullptr)),
      bind_error_(std::exchange(other.bind_error_, 0)) {}

Statement& Statement::operator=(Statement&& other) noexcept {
    if (this != &other) {
        if (stmt_ != nullptr) sqlite3_finalize(stmt_);
        db_ = std::exchange(other.db_, nullptr);
        stmt_ = std::exchange(other.stmt_, nullptr);
        bind_error_ = std::exchange(other.bind_error_, 0);
    }
    return *this;
}

void Statement::note_bind(int rc) {
    if (rc != SQLITE_OK && bind_error_ == 0) bind_error_ = rc;
}

Statement& Statement::bind(int index, std::int64_t value) {
    note_bind(sqlite3_bind_int64(stmt_, index, value));
    return *this;
}

Statement& Statement::bind(int index, double value) {
    note_bind(sqlite3_bind_double(stmt_, index, value));
    return *this;
}

Statement& Statement::bind(int index, std::string_view text) {
    // An empty view may carry a null pointer, which SQLite binds as NULL; an
    // empty text must stay an empty text (an ATTACH ... KEY '' means "no key").
    const char* data = text.data() ? text.data() : "";
    note_bind(sqlite3_bind_text64(stmt_, index, data, text.size(), SQLITE_TRANSIENT, SQLITE_UTF8));
    return *this;
}

Statement& Statement::bind_blob(int index, std::span<const std::uint8_t> bytes) {
    // A zero-length blob must still bind as a blob, not as NULL.
    static const std::uint8_t kEmpty = 0;
    const void* data = bytes.empty() ? &kEmpty : bytes.data();
    note_bind(sqlite3_bind_blob64(stmt_, index, data, bytes.size(), SQLITE_TRANSIENT));
    return *this;
}

Statement& Statement::bind_null(int index) {
    note_bind(sqlite3_bind_null(stmt_, index));
    return *this;
}

Expected<bool> Statement::step() {
    if (bind_error_ != 0) {
        const int rc = std::exchange(bind_error_, 0);
        return fail(sqlite_error(sqlite3_errstr(rc)));
    }
    const int rc = sqlite3_step(stmt_);
    if (rc == SQLITE_ROW) return true;
    if (rc == SQLITE_DONE) return false;
    return fail(sqlite_error(sqlite3_errmsg(db_)));
}

Expected<std::int64_t> Statement::run() {
    auto r = step();
    if (!r) return fail(std::move(r.error()));
    if (*r) return fail(sqlite_error("statement returned a row where none was expected"));
    return sqlite3_changes64(db_);
}

void Statement::reset() {
    if (stmt_ == nullptr) return;
    sqlite3_reset(stmt_);
    sqlite3_clear_bindings(stmt_);
    bind_error_ = 0;
}

bool Statement::is_null(int column) const {
    return sqlite3_column_type(stmt_, column) == SQLITE_NULL;
}

std::int64_t Statement::int64(int column) const {
    return sqlite3_column_int64(stmt_, column);
}

double Statement::real(int column) const {
    return sqlite3_column_double(stmt_, column);
}

std::string Statement::text(int column) const {
    return std::string(text_view(column));
}

std::string_view Statement::text_view(int column) const {
    const auto* p = sqlite3_column_text(stmt_, column);
    const int n = sqlite3_column_bytes(stmt_, column);
    if (p == nullptr) return {};
    return {reinterpret_cast<const char*>(p), static_cast<std::size_t>(n)};
}

std::span<const std::uint8_t> Statement::blob(int column) const {
    const void* p = sqlite3_column_blob(stmt_, column);
    const int n = sqlite3_column_bytes(stmt_, column);
    if (p == nullptr) return {};
    return {static_cast<const std::uint8_t*>(p), static_cast<std::size_t>(n)};
}

// ---- CachedStatement ----

CachedStatement::~CachedStatement() {
    if (stmt_ != nullptr && owned_ == nullptr) stmt_->reset();
    if (in_use_ != nullptr) *in_use_ = false;
}

CachedStatement::CachedStatement(CachedStatement&& other) noexcept
    : stmt_(std::exchange(other.stmt_, nullptr)),
      in_use_(std::exchange(other.in_use_, nullptr)),
      owned_(std::move(other.owned_)) {}

// ---- Connection ----

Connection::Connection(sqlite3* db) : db_(db), interrupt_(std::make_shared<InterruptHandle>(db)) {}

namespace {

// SQLCipher writes its own diagnostics (a wrong key's HMAC failures, for
// example) to stderr; our errors carry what callers need. Its log settings
// are process-wide, so one throwaway connection switches them off once.
// SQLCipher 4.6.1 still logs errors after "cipher_log = off" or a log level
// of NONE; filtering every log source is what silences it.
void silence_cipher_log() {
    static std::once_flag once;
    std::call_once(once, [] {
        sqlite3* db = nullptr;
        if (sqlite3_open_v2(":memory:", &db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_MEMORY, nullptr) ==
            SQLITE_OK) {
            sqlite3_exec(db, "PRAGMA cipher_log_source = NONE;", nullptr, nullptr, nullptr);
        }
        sqlite3_close_v2(db);
    });
}

}  // namespace

Expected<Connection> Connection::open(const std::string& path, int flags) {
    silence_cipher_log();
    sqlite3* db = nullptr;
    const int rc = sqlite3_open_v2(path.c_str(), &db, flags, nullptr);
    if (rc != SQLITE_OK) {
        std::string text = db != nullptr ? sqlite3_errmsg(db) : sqlite3_errstr(rc);
        sqlite3_close_v2(db);
        return fail(sqlite_error(text));
    }
    sqlite3_extended_result_codes(db, 0);
    return Connection(db);
}

Connection::~Connection() {
    close();
}

Connection::Connection(Connection&& other) noexcept
    : db_(std::exchange(other.db_, nullptr)),
      interrupt_(std::move(other.interrupt_)),
      cache_lru_(std::move(other.cache_lru_)),
      cache_index_(std::move(other.cache_index_)),
      cache_capacity_(other.cache_capacity_) {}

Connection& Connection::operator=(Connection&& other) noexcept {
    if (this != &other) {
        close();
        db_ = std::exchange(other.db_, nullptr);
        interrupt_ = std::move(other.interrupt_);
        cache_lru_ = std::move(other.cache_lru_);
        cache_index_ = std::move(other.cache_index_);
        cache_capacity_ = other.cache_capacity_;
    }
    return *this;
}

void Connection::close() {
    if (db_ == nullptr) return;
    // Detach first: an interrupt racing with this close must not reach a
    // handle that sqlite3_close_v2 is about to free.
    if (interrupt_) interrupt_->detach();
    cache_index_.clear();
    cache_lru_.clear();
    sqlite3_close_v2(db_);
    db_ = nullptr;
}

bool Connection::in_transaction() const { return db_ != nullptr && sqlite3_get_autocommit(db_) == 0; }

std::int64_t Connection::last_insert_rowid() const { return sqlite3_last_insert_rowid(db_); }

std::string Connection::error_text() const {
    return db_ ? sqlite3_errmsg(db_) : "no connection";
}

int Connection::error_code() const {
    return db_ ? sqlite3_errcode(db_) : SQLITE_MISUSE;
}

Expected<void> Connection::exec(std::string_view sql) {
    std::string text(sql);
    char* message = nullptr;
    const int rc = sqlite3_exec(db_, text.c_str(), nullptr, nullptr, &message);
    if (rc != SQLITE_OK) {
        std::string err = message != nullptr ? message : sqlite3_errmsg(db_);
        sqlite3_free(message);
        return fail(sqlite_error(err));
    }
    return {};
}

Expected<void> Connection::exec_cached(std::string_view sql) {
    auto stmt = cached(sql);
    if (!stmt) return fail(std::move(stmt.error()));
    while (true) {
        auto row = (*stmt)->step();
        if (!row) return fail(std::move(row.error()));
        if (!*row) return {};
    }
}

Expected<Statement> Connection::prepare(std::string_view sql) {
    sqlite3_stmt* stmt = nullptr;
    const int rc = sqlite3_prepare_v3(db_, sql.data(), static_cast<int>(sql.size()),
                                      SQLITE_PREPARE_PERSISTENT, &stmt, nullptr);
    if (rc != SQLITE_OK) {
        sqlite3_finalize(stmt);
        return fail(sqlite_error(sqlite3_errmsg(db_)));
    }
    if (stmt == nullptr) return fail(sqlite_error("empty statement"));
    return Statement(db_, stmt);
}

Expected<CachedStatement> Connection::cached(std::string_view sql) {
    auto it = cache_index_.find(sql);
    if (it != cache_index_.end()) {
        auto entry = it->second;
        if (entry->in_use) {
            // A nested use of the same text gets a private statement so the
            // outer borrow keeps its bindings and cursor.
            auto stmt = prepare(sql);
            if (!stmt) return fail(std::move(stmt.error()));
            auto owned = std::make_unique<Statement>(std::move(*stmt));
            Statement* raw = owned.get();
            return CachedStatement(raw, nullptr, std::move(owned));
        }
        cache_lru_.splice(cache_lru_.begin(), cache_lru_, entry);
        entry->in_use = true;
        return CachedStatement(&entry->stmt, &entry->in_use, nullptr);
    }
    auto stmt = prepare(sql);
    if (!stmt) return fail(std::move(stmt.error()));
    cache_lru_.push_front(CacheEntry{std::string(sql), std::move(*stmt), true});
    auto entry = cache_lru_.begin();
    cache_index_.emplace(std::string_view(entry->sql), entry);
    trim_cache();
    return CachedStatement(&entry->stmt, &entry->in_use, nullptr);
}

void Connection::trim_cache() {
    // Evict from the least recently used end, never a statement in use.
    auto it = cache_lru_.end();
    while (cache_lru_.size() > cache_capacity_ && it != cache_lru_.begin()) {
        --it;
        if (it->in_use) continue;
        cache_index_.erase(std::string_view(it->sql));
        it = cache_lru_.erase(it);
    }
}

void Connection::set_cache_capacity(std::size_t capacity) {
    cache_capacity_ = capacity;
    trim_cache();
}

Expected<std::int64_t> Connection::query_int(std::string_view sql) {
    auto stmt = prepare(sql);
    if (!stmt) return fail(std::move(stmt.error()));
    auto row = stmt->step();
    if (!row) return fail(std::move(row.error()));
    if (!*row) return fail(sqlite_error("query returned no row"));
    return stmt->int64(0);
}

Expected<void> Connection::busy_timeout(int milliseconds) {
    if (sqlite3_busy_timeout(db_, milliseconds) != SQLITE_OK)
        return fail(sqlite_error(sqlite3_errmsg(db_)));
    return {};
}

}  // namespace fm::store
