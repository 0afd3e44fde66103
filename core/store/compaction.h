// Pack compaction inside a cleanup run: choose packs with enough dead space,
// copy their live records in bounded batches into a region the writer
// reserved, repoint the rows in one guarded writer job, and delete a pack
// once the writer confirms that nothing points into it.
//
// Runs on the cleanup run's thread; it never writes the database itself.
// Crash safety comes from the order: copies land only in a reserved region,
// are fsynced before any row points at them, and a pack file is deleted only
// after the retire job; the directory is synced after the deletion.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "base/error.h"
#include "store/cleanup.h"

namespace fm::store::cleanup {

inline constexpr std::uint64_t kCompactMinDead = 1'048'576;
inline constexpr std::uint64_t kCompactBatchRows = 256;
inline constexpr std::uint64_t kCompactBatchBytes = 4'194'304;

// Whether `mode` compacts a pack with this usage.
bool compaction_chooses(const PackUsage& usage, std::uint8_t mode);
// Started MiB of `bytes` plus one.
std::uint32_t compaction_estimate(std::uint64_t live_bytes);

// Live bytes per pack from blob_pack joined with the files on disk.
Expected<std::vector<PackUsage>> pack_usage(const Store& store);

Expected<void> plan_compaction(CleanupRun& run);
Expected<void> compact_step(CleanupRun& run, const CleanupPolicy& policy);

struct CompactRecord {
    std::vector<std::uint8_t> bytes;
    std::int64_t id = 0;
    std::int64_t old_offset = 0;
    std::int64_t length = 0;
    fm::crypto::Digest32 hash{};
};
Expected<std::uint64_t> compact_batch(CleanupRun& run, bool sealed, std::uint32_t pack,
                                      std::span<const CompactRecord> records);
Expected<void> finish_pack(CleanupRun& run);

}  // namespace fm::store::cleanup
