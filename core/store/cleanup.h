// The storage cleanup: when a run is due, the statistics of blob storage, and
// the run itself as a sequence of bounded steps (delete unreferenced blobs,
// compact packs, release free pages, empty the WAL, record the run).
//
// A CleanupRun is owned by the cleanup task and used by one thread at a time;
// each step blocks on writer jobs and reads on pooled readers, so steps run on
// blocking worker threads, never on the writer or a runtime worker. Only the
// stop flag is shared (with the full VACUUM running on the writer).
#pragma once

#include <atomic>
#include <cstdint>
#include <limits>
#include <memory>
#include <optional>
#include <vector>

#include "base/error.h"
#include "store/store.h"

namespace fm::store::cleanup {

inline constexpr std::int64_t kGracePeriodSeconds = 86'400;
inline constexpr std::int64_t kRunInterval = 86'400;
inline constexpr std::int64_t kDueAfterMessages = 1'000;
inline constexpr std::int64_t kDueAfterBytes = 104'857'600;
inline constexpr std::uint64_t kProgressUnitIds = 125;
inline constexpr std::uint64_t kVacuumHeadroom = 268'435'456;
inline constexpr std::uint32_t kMaxFullVacuums = 3;

struct CleanupHistory {
    std::optional<std::int64_t> last_run_at;
    std::int64_t deleted_messages = 0;
    std::int64_t deleted_bytes = 0;
    std::optional<std::int64_t> scrub_due_at;
    std::optional<std::int64_t> scrub_until;
    std::int64_t account_deletions = 0;
};

struct StorageScan {
    std::vector<std::int64_t> candidates;
    std::uint64_t candidate_inline_bytes = 0;
    std::uint64_t young_count = 0;
    std::uint64_t young_bytes = 0;
    std::vector<PackUsage> packs;
    bool data_key_held = false;
};

struct CleanupPolicy {
    std::uint64_t min_free_bytes = 104'857'600;
    std::uint64_t min_free_percent = 25;
    std::uint64_t max_live_bytes = 50'331'648;
    std::uint64_t max_live_bytes_forced = 402'653'184;
    std::uint8_t vacuum_mode = 0;  // 0 when worthwhile, 1 forced, 2 never
    std::uint8_t throttle = 0;
};

struct CompactionItem {
    std::uint64_t file_size = 0;
    std::int64_t cursor = -1;
    std::uint64_t bytes_moved = 0;
    std::uint32_t pack = 0;
    bool sealed = false;
};

struct PageStats {
    std::uint64_t page_size = 0;
    std::uint64_t page_count = 0;
    std::uint64_t free_pages = 0;
    bool incremental = false;
};

enum class StepState : std::uint8_t { Deleting, Compacting, Vacuuming, Finishing, Finished };
enum class VacuumState : std::uint8_t { Idle, UnderWay };

struct CleanupRun {
    explicit CleanupRun(Store s) : store(std::move(s)) {}

    Store store;
    CleanupHistory history;
    std::int64_t run_start = 0;
    std::int64_t cutoff = 0;
    std::vector<std::int64_t> candidates;
    std::size_t cursor = 0;
    std::vector<CompactionItem> compaction;
    std::uint8_t compaction_mode = 0;

    VacuumState vacuum = VacuumState::Idle;
    std::optional<std::uint64_t> free_after_previous_step;
    std::uint64_t vacuum_page_size = 0;
    std::uint64_t vacuum_free_at_start = 0;
    std::uint32_t full_vacuum_attempts = 0;
    bool checkpoint_wanted = false;
    std::shared_ptr<std::atomic<bool>> stop = std::make_shared<std::atomic<bool>>(false);

    std::uint64_t freed_bytes = 0;
    std::uint64_t deleted_bytes = 0;
    std::uint64_t deleted_blobs = 0;
    std::uint32_t packs_removed = 0;
    bool vacuum_released = false;
    bool finished = false;
    std::uint32_t progress_done = 0;
    std::uint32_t progress_total = 0;
    StepState state = StepState::Deleting;
};

struct StepReport {
    std::uint64_t freed_bytes = 0;
    std::uint64_t deleted_bytes = 0;
    std::uint64_t deleted_blobs = 0;
    std::uint32_t progress_done = 0;
    std::uint32_t progress_total = 0;
    std::uint32_t packs_removed = 0;
    bool vacuum_released = false;
    bool finished = false;
};

std::int64_t next_due(const CleanupHistory& history);
bool is_due(const CleanupHistory& history, std::int64_t now);
void raise_mode(CleanupRun& run, std::uint8_t mode);

Expected<CleanupHistory> read_cleanup_history(const Store& store);
Expected<StorageScan> storage_scan(const Store& store, std::int64_t now);
Expected<CleanupRun> begin_run(const Store& store, std::int64_t run_start,
                               std::uint8_t requested_mode);
Expected<StepReport> step(CleanupRun& run, const CleanupPolicy& policy);

Expected<PageStats> database_page_stats(const Store& store);
Expected<bool> vacuum_wanted(const Store& store, const CleanupPolicy& policy);
bool vacuum_space_ok(const Store& store, const PageStats& stats, const CleanupPolicy& policy);

// ceil(n / d) for d > 0, saturating at u32.
std::uint32_t ceil_div_u32(std::uint64_t n, std::uint64_t d);

}  // namespace fm::store::cleanup
