// Writer-side bodies of the blob maintenance jobs: deleting unreferenced
// blobs, reserving pack regions for compaction, repointing moved and sealed
// rows, retiring packs, and the connection tasks of the cleanup (vacuum, the
// truncating checkpoint). Every function here runs on the writer thread: the
// WriteCtx ones inside a job's savepoint, the Connection ones as raw tasks
// between transactions. Submission and waiting belong to the callers
// (store/compaction.h, store/cleanup.h, store/blob_seal.h).
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <vector>

#include "base/error.h"
#include "crypto/blake3.h"
#include "store/change_set.h"
#include "store/pack_writer.h"
#include "store/sqlite.h"

namespace fm::store {

class PackReader;

namespace blobs {

inline constexpr std::size_t kDeleteBatch = 500;
inline constexpr std::size_t kDeleteBatchThrottled = 125;

struct DeletedBlobs {
    std::uint64_t count = 0;
    std::uint64_t bytes = 0;  // bytes of deleted blob_small rows only
};

// Deletes each id's row when it is older than `cutoff` and none of the five
// referencing columns holds it.
Expected<DeletedBlobs> delete_unreferenced(WriteCtx& ctx, std::span<const std::int64_t> ids,
                                           std::int64_t cutoff);

struct MovedBlob {
    std::int64_t id = 0;
    std::int64_t old_offset = 0;
    std::int64_t length = 0;
    std::int64_t new_offset = 0;
};
// Repoints rows that compaction copied; rows changed meanwhile are left
// alone. Answers Σ(length + 40) over the rows changed. The copier's lease on
// the target pack is its own to release once this job has answered.
Expected<std::uint64_t> move_packed_blobs(WriteCtx& ctx, std::uint32_t old_pack,
                                          std::uint32_t new_pack, bool sealed,
                                          std::span<const MovedBlob> moves);

// Moves the writer off `pack` and answers whether the pack may be deleted:
// no lease, no read in progress on it, and no row of the kind in it.
Expected<bool> pack_is_empty(WriteCtx& ctx, const PackReader* reader, std::uint32_t pack,
                             bool sealed);

struct SealedSmall {
    std::int64_t id = 0;
    fm::crypto::Digest32 hash{};
    std::vector<std::uint8_t> sealed;
};
Expected<std::uint64_t> seal_small_blobs(WriteCtx& ctx, std::span<const SealedSmall> records);

struct SealedPacked {
    std::int64_t id = 0;
    fm::crypto::Digest32 hash{};
    std::int64_t plain_pack = 0;
    std::int64_t plain_offset = 0;
    std::vector<std::uint8_t> sealed;
};
Expected<std::uint64_t> seal_packed_blobs(WriteCtx& ctx, std::span<const SealedPacked> records);

// Deletes a plain pack no row, lease or read uses any more; true when it is
// gone.
// Also drops the reader's cached handle of the deleted file, so a plain pack
// started later under the same number is read from the new file.
Expected<bool> drop_plain_pack(WriteCtx& ctx, PackReader* reader, std::uint32_t pack);

}  // namespace blobs

// Privacy statistics are kept for the current local day and the 89 before
// it; older days are deleted. `now` in Unix seconds.
inline constexpr std::int64_t kPrivacyStatDays = 90;
Expected<void> prune_privacy_stats(Connection& conn, std::int64_t now);

// The state of the compaction's progress callback, which SQLite calls every
// 1000 virtual-machine steps of the VACUUM.
struct VacuumProgress {
    std::chrono::steady_clock::time_point start;
    std::atomic<std::int64_t> elapsed_us{0};  // time since start at the last call
    const std::atomic<bool>* stop = nullptr;
    std::function<bool()> jobs_waiting;
};
// One call: records the elapsed time, then answers true (interrupt) when the
// stop flag is raised or another writer job waits. No lock, no allocation.
bool vacuum_progress_handler(VacuumProgress& state);
// The time the VACUUM ran after the callback's last call: (end - start) minus
// the recorded elapsed time, never negative; the whole running time when the
// callback was never called.
std::chrono::microseconds vacuum_tail(std::chrono::steady_clock::time_point start,
                                      std::chrono::steady_clock::time_point end,
                                      std::int64_t elapsed_us);

namespace maintenance {

inline constexpr int kIncrementalVacuumPages = 1024;

Expected<void> incremental_vacuum(Connection& conn);

struct CleanupSnapshot {
    std::int64_t deleted_messages = 0;
    std::int64_t deleted_bytes = 0;
    std::int64_t account_deletions = 0;
};
// Prunes old privacy statistics and records a finished run in storage_state.
Expected<void> record_cleanup_run(Connection& conn, const CleanupSnapshot& snapshot,
                                  std::int64_t run_start);

// Rebuilds the file; answers the final-phase time, or none when `cancel` or
// `jobs_waiting` stopped it (SQLite rolls an interrupted VACUUM back).
Expected<std::optional<std::chrono::microseconds>> full_vacuum(Connection& conn,
                                                               const std::atomic<bool>& cancel,
                                                               std::function<bool()> jobs_waiting);

// After the seal pass: VACUUM (unless `skip_vacuum`, set when the file is
// encrypted) so freed pages lose their plaintext, clear seal_state's
// vacuum_due mark and truncate the WAL.
Expected<void> vacuum_after_seal(Connection& conn, bool skip_vacuum);

// PRAGMA wal_checkpoint(TRUNCATE) with a 20 ms busy timeout; true when the
// log was emptied.
Expected<bool> truncate_wal(Connection& conn);

}  // namespace maintenance

}  // namespace fm::store
