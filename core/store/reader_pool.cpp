#include "store/reader_pool.h"

#include <algorithm>

namespace fm::store {

ReaderConn::~ReaderConn() {
    if (pool_ && conn_) pool_->release(std::move(conn_), generation_);
}

std::shared_ptr<ReaderPool> ReaderPool::create(std::filesystem::path db_path,
                                               std::shared_ptr<const DatabaseKey> key) {
    return std::shared_ptr<ReaderPool>(new ReaderPool(std::move(db_path), std::move(key)));
}

Expected<ReaderConn> ReaderPool::acquire() {
    if (closed_.load()) return fail(writer_stopped_error());
    {
        std::lock_guard key_lock(key_mutex_);
        std::lock_guard idle_lock(idle_mutex_);
        if (!idle_.empty()) {
            auto conn = std::move(idle_.back());
            idle_.pop_back();
            return ReaderConn(shared_from_this(), std::move(conn), key_generation_);
        }
    }

    std::unique_ptr<Connection> conn;
    std::uint64_t generation = 0;
    {
        // Opened and keyed under the key lock, so a key change can never fall
        // between the two.
        std::lock_guard key_lock(key_mutex_);
        auto opened = Connection::open(
            db_path_.string(), OpenFlags::kReadOnly | OpenFlags::kUri | OpenFlags::kNoMutex);
        if (!opened) return fail(std::move(opened.error()));
        conn = std::make_unique<Connection>(std::move(*opened));
        if (key_) {
            if (auto r = apply_database_key(*conn, key_->text()); !r)
                return fail(std::move(r.error()));
        }
        generation = key_generation_;
    }
    if (auto r = conn->busy_timeout(kBusyTimeoutMs); !r) return fail(std::move(r.error()));
    if (auto r = conn->exec("PRAGMA query_only = ON; PRAGMA cache_size = -8000; "
                            "PRAGMA mmap_size = 1073741824; PRAGMA temp_store = MEMORY;");
        !r) {
        return fail(std::move(r.error()));
    }
    conn->set_cache_capacity(kReaderStatementCache);

    {
        std::lock_guard live_lock(live_mutex_);
        if (closed_.load()) return fail(writer_stopped_error());
        std::erase_if(live_, [](const std::weak_ptr<InterruptHandle>& w) { return w.expired(); });
        live_.push_back(conn->interrupt_handle());
    }
    return ReaderConn(shared_from_this(), std::move(conn), generation);
}

void ReaderPool::release(std::unique_ptr<Connection> conn, std::uint64_t generation) {
    std::unique_ptr<Connection> to_close;
    {
        std::lock_guard key_lock(key_mutex_);
        if (generation != key_generation_) {
            to_close = std::move(conn);
        } else {
            std::lock_guard idle_lock(idle_mutex_);
            if (idle_.size() < kMaxIdleReaders) {
                idle_.push_back(std::move(conn));
            } else {
                to_close = std::move(conn);
            }
        }
    }
    // Closed outside the locks: closing may take a moment.
    to_close.reset();
}

void ReaderPool::close() {
    closed_.exchange(true);
    interrupt();
}

void ReaderPool::interrupt() {
    std::lock_guard live_lock(live_mutex_);
    for (const auto& weak : live_) {
        if (auto handle = weak.lock()) handle->interrupt();
    }
}

void ReaderPool::install_key(std::shared_ptr<const DatabaseKey> key) {
    std::vector<std::unique_ptr<Connection>> stale;
    {
        std::lock_guard key_lock(key_mutex_);
        key_ = std::move(key);
        ++key_generation_;
        std::lock_guard idle_lock(idle_mutex_);
        stale = std::exchange(idle_, {});
    }
}

void ReaderPool::swap_file_and_key(const std::function<void()>& swap,
                                   std::shared_ptr<const DatabaseKey> key) {
    std::vector<std::unique_ptr<Connection>> stale;
    {
        std::lock_guard key_lock(key_mutex_);
        swap();
        key_ = std::move(key);
        ++key_generation_;
        std::lock_guard idle_lock(idle_mutex_);
        stale = std::exchange(idle_, {});
    }
}

std::size_t ReaderPool::idle_count() const {
    std::lock_guard idle_lock(idle_mutex_);
    return idle_.size();
}

}  // namespace fm::store
