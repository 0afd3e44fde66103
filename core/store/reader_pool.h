// The pool of read-only connections to "mail.sqlite". Every read of the core
// takes a ReaderConn, uses it on one thread and lets it go; up to four idle
// connections stay open for reuse. A key change forgets connections opened
// under the old key; closing the pool interrupts every running statement.
//
// ReaderPool is shared between threads and internally locked (lock order:
// key_state before idle; live alone). A ReaderConn is owned by one thread.
#pragma once

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <vector>

#include "base/error.h"
#include "store/database_key.h"
#include "store/sqlite.h"

namespace fm::store {

inline constexpr std::size_t kMaxIdleReaders = 4;
inline constexpr std::size_t kReaderStatementCache = 64;
inline constexpr int kBusyTimeoutMs = 5000;

class ReaderPool;

// A pooled connection on loan; returns to the pool when destroyed.
class ReaderConn {
  public:
    ReaderConn(std::shared_ptr<ReaderPool> pool, std::unique_ptr<Connection> conn,
               std::uint64_t generation)
        : pool_(std::move(pool)), conn_(std::move(conn)), generation_(generation) {}
    ~ReaderConn();
    ReaderConn(ReaderConn&&) noexcept = default;
    ReaderConn& operator=(ReaderConn&&) = delete;
    ReaderConn(const ReaderConn&) = delete;
    ReaderConn& operator=(const ReaderConn&) = delete;

    Connection& conn() { return *conn_; }
    Connection* operator->() { return conn_.get(); }
    // Closes the connection instead of returning it to the pool (one left
    // inside a transaction must not be reused).
    void discard() { conn_.reset(); }

  private:
    std::shared_ptr<ReaderPool> pool_;
    std::unique_ptr<Connection> conn_;
    std::uint64_t generation_;
};

class ReaderPool : public std::enable_shared_from_this<ReaderPool> {
  public:
    static std::shared_ptr<ReaderPool> create(std::filesystem::path db_path,
                                              std::shared_ptr<const DatabaseKey> key);

    // A keyed, configured read-only connection. Code 4 "store writer stopped"
    // once the pool is closed.
    Expected<ReaderConn> acquire();

    // Marks the pool closed and interrupts every running reader statement.
    void close();
    // Interrupts the statements running on every live reader.
    void interrupt();
    bool closed() const { return closed_.load(); }

    // Replaces the key new connections apply; idle ones are closed, and
    // connections out on loan are closed when they come back.
    void install_key(std::shared_ptr<const DatabaseKey> key);
    // Runs `swap` (the file replacement of a conversion) under the key lock
    // and then installs `key` as install_key does, before the lock is
    // released, so no reader opens the new file with the old key.
    void swap_file_and_key(const std::function<void()>& swap,
                           std::shared_ptr<const DatabaseKey> key);

    std::size_t idle_count() const;

  private:
    friend class ReaderConn;
    ReaderPool(std::filesystem::path db_path, std::shared_ptr<const DatabaseKey> key)
        : db_path_(std::move(db_path)), key_(std::move(key)) {}

    void release(std::unique_ptr<Connection> conn, std::uint64_t generation);

    const std::filesystem::path db_path_;

    mutable std::mutex key_mutex_;  // key_state
    std::shared_ptr<const DatabaseKey> key_;
    std::uint64_t key_generation_ = 0;

    mutable std::mutex idle_mutex_;
    std::vector<std::unique_ptr<Connection>> idle_;

    std::mutex live_mutex_;
    std::vector<std::weak_ptr<InterruptHandle>> live_;

    std::atomic<bool> closed_{false};
};

}  // namespace fm::store
