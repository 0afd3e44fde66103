#include "store/compaction.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <map>
#include <system_error>

#include "store/blob_jobs.h"
#include "store/job_wait_internal.h"
#include "store/maintenance_jobs.h"
#include "store/pack_file.h"
#include "store/pack_inventory.h"
#include "store/pack_writer.h"

namespace fm::store::cleanup {
namespace {

constexpr std::uint64_t kMiB = 1'048'576;

std::uint64_t dead_bytes(const PackUsage& u) {
    return u.live_bytes > u.file_size ? 0 : u.file_size - u.live_bytes;
}

class FileDescriptor {
  public:
    explicit FileDescriptor(int fd) : fd_(fd) {}
    ~FileDescriptor() {
        if (fd_ >= 0) ::close(fd_);
    }
    FileDescriptor(const FileDescriptor&) = delete;
    FileDescriptor& operator=(const FileDescriptor&) = delete;
    int get() const { return fd_; }

  private:
    int fd_;
};

Expected<void> write_all_at(int fd, std::span<const std::uint8_t> bytes, std::uint64_t offset) {
    while (!bytes.empty()) {
        const ssize_t n = ::pwrite(fd, bytes.data(), bytes.size(), static_cast<off_t>(offset));
        if (n < 0) {
            if (errno == EINTR) continue;
            return fail(io_error(std::strerror(errno)));
        }
        bytes = bytes.subspan(static_cast<std::size_t>(n));
        offset += static_cast<std::uint64_t>(n);
    }
    return {};
}

}  // namespace

bool compaction_chooses(const PackUsage& u, std::uint8_t mode) {
    const std::uint64_t dead = dead_bytes(u);
    // dead * 4 without overflow: from 2^62 on it always exceeds the size.
    const bool quarter = dead >= (std::uint64_t{1} << 62) || dead * 4 >= u.file_size;
    const bool any_dead = u.live_bytes < u.file_size;
    switch (mode) {
        case 0:
            return dead >= kCompactMinDead && quarter;
        case 1:
            return dead >= kCompactMinDead || (any_dead && quarter);
        case 2:
            return any_dead;
        default:
            return false;
    }
}

std::uint32_t compaction_estimate(std::uint64_t live_bytes) {
    return ceil_div_u32(live_bytes, kMiB) + 1;
}

Expected<std::vector<PackUsage>> pack_usage(const Store& store) {
    const auto directory = store.directory() / kPackDirectoryName;
    auto files = pack_file_sizes(directory);
    if (!files) return fail(std::move(files.error()));
    auto reader = read::acquire_reader(store);
    if (!reader) return fail(std::move(reader.error()));
    auto stmt = (*reader)->cached(
        "SELECT pack, enc, SUM(length), COUNT(*) FROM blob_pack GROUP BY pack, enc");
    if (!stmt) return fail(std::move(stmt.error()));
    PackLiveBytes live;
    while (true) {
        auto row = (*stmt)->step();
        if (!row) return fail(std::move(row.error()));
        if (!*row) break;
        const std::int64_t sum = (*stmt)->int64(2);
        const std::int64_t count = (*stmt)->int64(3);
        const std::uint64_t bytes = (sum > 0 ? static_cast<std::uint64_t>(sum) : 0) +
                                    40 * (count > 0 ? static_cast<std::uint64_t>(count) : 0);
        live[{(*stmt)->int64(1) != 0, (*stmt)->int64(0)}] = bytes;
    }
    return pack_usage_list(*files, live);
}

Expected<void> plan_compaction(CleanupRun& run) {
    auto usage = pack_usage(run.store);
    if (!usage) return fail(std::move(usage.error()));
    const bool sealed = run.store.current_data_key() != nullptr;
    std::uint64_t estimate = 0;
    for (const PackUsage& u : *usage) {
        if (u.sealed != sealed || !compaction_chooses(u, run.compaction_mode)) continue;
        run.compaction.push_back({u.file_size, -1, 0, u.pack, u.sealed});
        estimate += compaction_estimate(u.live_bytes);
    }
    const std::uint64_t total = std::uint64_t{run.progress_done} + 1 + estimate;
    run.progress_total = static_cast<std::uint32_t>(std::min<std::uint64_t>(total, UINT32_MAX));
    return {};
}

Expected<void> compact_step(CleanupRun& run, const CleanupPolicy& policy) {
    if (run.compaction.empty()) return {};
    CompactionItem& item = run.compaction.back();
    const unsigned shift = 2u * std::min<unsigned>(policy.throttle, 8);
    const std::uint64_t max_rows = std::max<std::uint64_t>(kCompactBatchRows >> shift, 1);
    const std::uint64_t max_bytes = kCompactBatchBytes >> shift;

    struct Row {
        std::int64_t id, offset, length;
        fm::crypto::Digest32 hash;
    };
    std::vector<Row> rows;
    {
        auto reader = read::acquire_reader(run.store);
        if (!reader) return fail(std::move(reader.error()));
        auto stmt = (*reader)->cached(
            "SELECT id, offset, length, hash FROM blob_pack WHERE pack = ?1 AND enc = ?2 AND "
            "offset > ?3 ORDER BY offset LIMIT ?4");
        if (!stmt) return fail(std::move(stmt.error()));
        (*stmt)->bind(1, static_cast<std::int64_t>(item.pack)).bind(2, item.sealed ? 1 : 0);
        (*stmt)->bind(3, item.cursor).bind(4, static_cast<std::int64_t>(max_rows));
        std::uint64_t sum = 0;
        while (true) {
            auto r = (*stmt)->step();
            if (!r) return fail(std::move(r.error()));
            if (!*r) break;
            const std::int64_t length = (*stmt)->int64(2);
            const std::uint64_t len = length > 0 ? static_cast<std::uint64_t>(length) : 0;
            if (!rows.empty() && sum + len > max_bytes) break;
            auto blob = (*stmt)->blob(3);
            if (blob.size() != 32) return fail(CoreError::internal("blob hash length"));
            Row row{(*stmt)->int64(0), (*stmt)->int64(1), length, {}};
            std::memcpy(row.hash.data(), blob.data(), 32);
            rows.push_back(row);
            sum += len;
        }
    }
    if (rows.empty()) return finish_pack(run);

    std::vector<CompactRecord> records;
    std::uint64_t batch_bytes = 0;
    PackReader& reader = run.store.pack_reader();
    for (const Row& row : rows) {
        batch_bytes += row.length > 0 ? static_cast<std::uint64_t>(row.length) : 0;
        if (row.offset < 0 || row.length < 0) continue;
        auto bytes =
            reader.read_pack_range(item.sealed, item.pack, static_cast<std::uint64_t>(row.offset),
                                   static_cast<std::uint64_t>(row.length));
        if (!bytes) continue;  // an unreadable record stays where it is
        records.push_back({std::move(*bytes), row.id, row.offset, row.length, row.hash});
    }
    std::uint64_t moved = 0;
    if (!records.empty()) {
        auto r = compact_batch(run, item.sealed, item.pack, records);
        if (!r) return fail(std::move(r.error()));
        moved = *r;
    }
    // compact_batch does not touch the list, so `item` is still the last one.
    CompactionItem& current = run.compaction.back();
    current.cursor = rows.back().offset;
    current.bytes_moved += moved;
    run.progress_done += std::max<std::uint32_t>(ceil_div_u32(batch_bytes, kMiB), 1);
    return {};
}

Expected<std::uint64_t> compact_batch(CleanupRun& run, bool sealed, std::uint32_t pack,
                                      std::span<const CompactRecord> records) {
    std::uint64_t needed = 0;
    for (const CompactRecord& r : records) needed += static_cast<std::uint64_t>(r.length) + 40;
    // The lease keeps the target pack from being removed until the rows point
    // into it; it is released on every path out of here.
    auto lease = wait_reply_blocking(reserve_pack_range(run.store, needed, pack, sealed));
    if (!lease) return fail(std::move(lease.error()));

    const auto path = pack_file_path(lease->directory(), sealed, lease->pack());
    FileDescriptor fd(::open(path.c_str(), O_WRONLY | O_CLOEXEC));
    if (fd.get() < 0) return fail(io_error(std::strerror(errno)));
    const auto key = run.store.current_data_key();
    const std::uint64_t end = lease->offset() + lease->length();
    std::uint64_t pos = lease->offset();
    std::vector<blobs::MovedBlob> moves;
    for (const CompactRecord& r : records) {
        const auto length = static_cast<std::uint64_t>(r.length);
        if (pos + 40 + length > end) {
            return fail(CoreError::internal("records exceed their pack region"));
        }
        auto header =
            pack_record_header(key.get(), sealed, r.hash, lease->pack(), pos + 40, length);
        if (!header) return fail(std::move(header.error()));
        if (auto w = write_all_at(fd.get(), *header, pos); !w) return fail(std::move(w.error()));
        if (auto w = write_all_at(fd.get(), r.bytes, pos + 40); !w)
            return fail(std::move(w.error()));
        moves.push_back({r.id, r.old_offset, r.length, static_cast<std::int64_t>(pos + 40)});
        pos += 40 + length;
    }
    if (pos != end) return fail(CoreError::internal("records do not fill their pack region"));
    if (auto s = full_sync_fd(fd.get()); !s) return fail(std::move(s.error()));

    const std::uint32_t target = lease->pack();
    return internal::run_job_blocking<std::uint64_t>(
        run.store, Durability::full(), true,
        [pack, target, sealed, moves = std::move(moves)](WriteCtx& ctx) {
            return blobs::move_packed_blobs(ctx, pack, target, sealed, moves);
        });
}

Expected<void> finish_pack(CleanupRun& run) {
    if (run.compaction.empty()) return {};
    const CompactionItem item = run.compaction.back();
    const PackReader* reader = &run.store.pack_reader();
    auto allowed = internal::run_job_blocking<bool>(
        run.store, Durability::full(), true, [reader, item](WriteCtx& ctx) {
            return blobs::pack_is_empty(ctx, reader, item.pack, item.sealed);
        });
    if (!allowed) return fail(std::move(allowed.error()));
    if (*allowed) {
        const auto directory = run.store.directory() / kPackDirectoryName;
        std::error_code ec;
        std::filesystem::remove(pack_file_path(directory, item.sealed, item.pack), ec);
        if (ec && ec != std::errc::no_such_file_or_directory) return fail(io_error(ec.message()));
        run.store.pack_reader().forget_pack_file(item.sealed, item.pack);
        if (auto s = sync_directory(directory); !s) return fail(std::move(s.error()));
        ++run.packs_removed;
        run.freed_bytes +=
            item.file_size > item.bytes_moved ? item.file_size - item.bytes_moved : 0;
    }
    run.compaction.pop_back();
    ++run.progress_done;
    return {};
}

}  // namespace fm::store::cleanup
