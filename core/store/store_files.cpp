#include "store/store_files.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <system_error>
#include <thread>

#include "store/reader_pool.h"

namespace fm::store {
namespace {

constexpr unsigned char kPlainSqliteHeader[16] = {'S', 'Q', 'L', 'i', 't', 'e', ' ', 'f',
                                                  'o', 'r', 'm', 'a', 't', ' ', '3', '\0'};

CoreError errno_error(int err) {
    return io_error(std::strerror(err));
}

// One checkpoint attempt: whether the log is now empty.
Expected<bool> try_truncate(Connection& conn) {
    auto stmt = conn.prepare("PRAGMA wal_checkpoint(TRUNCATE)");
    if (!stmt) return fail(std::move(stmt.error()));
    auto row = stmt->step();
    if (!row) return fail(std::move(row.error()));
    if (!*row) return fail(sqlite_error("query returned no rows"));
    return stmt->int64(0) == 0;
}

}  // namespace

std::filesystem::path conversion_database_path(const std::filesystem::path& store_directory) {
    return store_directory / kConversionDatabaseName;
}

std::filesystem::path path_with_suffix(const std::filesystem::path& path, std::string_view suffix) {
    auto out = path;
    out += std::string(suffix);
    return out;
}

Expected<void> remove_file_if_exists(const std::filesystem::path& path) {
    if (::unlink(path.c_str()) != 0 && errno != ENOENT) return fail(errno_error(errno));
    return {};
}

Expected<void> remove_conversion_leftovers(const std::filesystem::path& store_directory) {
    const auto target = conversion_database_path(store_directory);
    if (auto r = remove_file_if_exists(path_with_suffix(target, "-journal")); !r) return r;
    return remove_file_if_exists(target);
}

Expected<void> fsync_path(const std::filesystem::path& path) {
    int fd;
    do {
        fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    } while (fd < 0 && errno == EINTR);
    if (fd < 0) return fail(io_error(std::strerror(errno)));
    int rc;
    do {
        rc = ::fsync(fd);
    } while (rc != 0 && errno == EINTR);
    const int err = errno;
    ::close(fd);
    if (rc != 0) return fail(io_error(std::strerror(err)));
    return {};
}

Expected<bool> lacks_plain_sqlite_header(const std::filesystem::path& path) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        if (errno == ENOENT) return false;
        return fail(errno_error(errno));
    }
    unsigned char head[sizeof kPlainSqliteHeader];
    std::size_t have = 0;
    int err = 0;
    while (have < sizeof head) {
        const ssize_t n = ::read(fd, head + have, sizeof head - have);
        if (n < 0) {
            if (errno == EINTR) continue;
            err = errno;
            break;
        }
        if (n == 0) break;
        have += static_cast<std::size_t>(n);
    }
    ::close(fd);
    if (err != 0) return fail(errno_error(err));
    if (have < sizeof head) return false;
    return std::memcmp(head, kPlainSqliteHeader, sizeof head) != 0;
}

Expected<void> checkpoint_until_empty(Connection& conn, const std::atomic<bool>& stop) {
    if (auto r = conn.busy_timeout(static_cast<int>(kCheckpointWait.count())); !r) return r;
    Expected<void> result = {};
    for (int attempt = 1;; ++attempt) {
        auto empty = try_truncate(conn);
        if (!empty) {
            result = fail(std::move(empty.error()));
            break;
        }
        if (*empty) break;
        if (stop.load()) {
            result = fail(writer_stopped_error());
            break;
        }
        if (attempt == kCheckpointAttempts) {
            result = fail(CoreError::internal("a reader kept the WAL from being emptied"));
            break;
        }
        std::this_thread::sleep_for(kCheckpointWait);
    }
    auto restored = conn.busy_timeout(kBusyTimeoutMs);
    if (!result) return result;
    return restored;
}

}  // namespace fm::store
