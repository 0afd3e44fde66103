#include "store/cleanup.h"

#include <sys/statvfs.h>

#include <algorithm>

#include "store/blob_jobs.h"
#include "store/compaction.h"
#include "store/job_wait_internal.h"
#include "store/pack_inventory.h"

namespace fm::store::cleanup {
namespace {

constexpr std::pair<const char*, const char*> kBlobReferences[] = {
    {"message", "blob_id"},
    {"draft_attachment", "blob_id"},
    {"template_attachment", "blob_id"},
    {"draft", "submitted_blob"},
    {"attachment_text", "blob_id"},
};

std::uint32_t saturate_u32(std::uint64_t v) {
    return static_cast<std::uint32_t>(std::min<std::uint64_t>(v, UINT32_MAX));
}

void raise_total_to_done(CleanupRun& run) {
    if (run.progress_total < run.progress_done) run.progress_total = run.progress_done;
}

StepReport report_of(const CleanupRun& run) {
    return {run.freed_bytes,    run.deleted_bytes, run.deleted_blobs,   run.progress_done,
            run.progress_total, run.packs_removed, run.vacuum_released, run.finished};
}

std::optional<std::int64_t> opt_int(Statement& s, int col) {
    if (s.is_null(col)) return std::nullopt;
    return s.int64(col);
}

bool passes_free_thresholds(const PageStats& s, const CleanupPolicy& p) {
    if (s.free_pages == 0) return false;
    const unsigned __int128 free_bytes = static_cast<unsigned __int128>(s.free_pages) * s.page_size;
    if (free_bytes < p.min_free_bytes) return false;
    const unsigned __int128 file_bytes = static_cast<unsigned __int128>(s.page_count) * s.page_size;
    return free_bytes * 100 >= file_bytes * p.min_free_percent;
}

// Records what a vacuum gave back and returns to idle.
void finish_vacuum(CleanupRun& run, const PageStats& now) {
    const std::uint64_t released =
        now.free_pages >= run.vacuum_free_at_start
            ? 0
            : run.vacuum_page_size * (run.vacuum_free_at_start - now.free_pages);
    run.freed_bytes += released;
    const std::uint64_t free_now = now.free_pages * now.page_size;
    const std::uint64_t a = std::min(free_now, run.deleted_bytes);
    const std::uint64_t b = run.deleted_bytes > released ? run.deleted_bytes - released : 0;
    run.deleted_bytes = std::max(a, b);
    if (released > 0) run.vacuum_released = true;
    run.vacuum = VacuumState::Idle;
    run.free_after_previous_step.reset();
    run.state = StepState::Finishing;
}

Expected<void> incremental_step(CleanupRun& run, const PageStats& s) {
    auto r = internal::run_job_blocking<std::monostate>(
        run.store, Durability::full(), true, [](WriteCtx& ctx) -> Expected<std::monostate> {
            if (auto v = maintenance::incremental_vacuum(ctx.conn); !v)
                return fail(std::move(v.error()));
            return std::monostate{};
        });
    if (!r) return fail(std::move(r.error()));
    run.vacuum = VacuumState::UnderWay;
    run.free_after_previous_step = s.free_pages;
    run.checkpoint_wanted = true;
    ++run.progress_done;
    return {};
}

Expected<void> full_vacuum_step(CleanupRun& run) {
    ++run.full_vacuum_attempts;
    run.vacuum = VacuumState::UnderWay;
    run.free_after_previous_step.reset();
    const Store* store = &run.store;  // the run outlives the blocking wait
    auto done = internal::run_raw_blocking<std::optional<std::chrono::microseconds>>(
        run.store, [stop = run.stop, store](Connection& conn) {
            return maintenance::full_vacuum(conn, *stop,
                                            [store] { return store->writer_jobs_waiting(); });
        });
    if (!done) return fail(std::move(done.error()));
    if (!*done) return {};  // abandoned; nothing recorded
    run.checkpoint_wanted = true;
    ++run.progress_done;
    return {};
}

Expected<void> vacuum_phase(CleanupRun& run, const CleanupPolicy& policy) {
    auto stats = database_page_stats(run.store);
    if (!stats) return fail(std::move(stats.error()));
    const PageStats& s = *stats;
    if (policy.vacuum_mode == 2) {
        if (run.vacuum == VacuumState::Idle) {
            run.state = StepState::Finishing;
        } else {
            finish_vacuum(run, s);
        }
        return {};
    }
    if (run.vacuum == VacuumState::Idle) {
        if (s.incremental) {
            if (!passes_free_thresholds(s, policy)) {
                run.state = StepState::Finishing;
                return {};
            }
            run.progress_total = saturate_u32(std::uint64_t{run.progress_done} +
                                              ceil_div_u32(s.free_pages, 1024) + 1);
            run.vacuum_page_size = s.page_size;
            run.vacuum_free_at_start = s.free_pages;
            return incremental_step(run, s);
        }
        if ((policy.vacuum_mode != 1 && !passes_free_thresholds(s, policy)) ||
            !vacuum_space_ok(run.store, s, policy)) {
            run.state = StepState::Finishing;
            return {};
        }
        run.progress_total = saturate_u32(std::uint64_t{run.progress_done} + 2);
        run.vacuum_page_size = s.page_size;
        run.vacuum_free_at_start = s.free_pages;
        return full_vacuum_step(run);
    }
    if (s.incremental) {
        if (s.free_pages == 0 ||
            (run.free_after_previous_step && s.free_pages >= *run.free_after_previous_step)) {
            finish_vacuum(run, s);
            return {};
        }
        return incremental_step(run, s);
    }
    if (run.full_vacuum_attempts >= kMaxFullVacuums || !vacuum_space_ok(run.store, s, policy)) {
        finish_vacuum(run, s);
        return {};
    }
    return full_vacuum_step(run);
}

Expected<void> finishing(CleanupRun& run) {
    if (run.checkpoint_wanted || run.compaction_mode == 2) {
        auto emptied = internal::run_raw_blocking<bool>(
            run.store, [](Connection& conn) { return maintenance::truncate_wal(conn); });
        if (!emptied) return fail(std::move(emptied.error()));
        if (!*emptied) return fail(CoreError::internal("a reader kept the WAL from being emptied"));
    }
    const maintenance::CleanupSnapshot snapshot{
        run.history.deleted_messages, run.history.deleted_bytes, run.history.account_deletions};
    const std::int64_t start = run.run_start;
    auto recorded = internal::run_job_blocking<std::monostate>(
        run.store, Durability::full(), false,
        [snapshot, start](WriteCtx& ctx) -> Expected<std::monostate> {
            if (auto r = maintenance::record_cleanup_run(ctx.conn, snapshot, start); !r)
                return fail(std::move(r.error()));
            return std::monostate{};
        });
    if (!recorded) return fail(std::move(recorded.error()));
    run.state = StepState::Finished;
    ++run.progress_done;
    run.progress_total = run.progress_done;
    run.finished = true;
    return {};
}

}  // namespace

std::uint32_t ceil_div_u32(std::uint64_t n, std::uint64_t d) {
    return saturate_u32(n / d + (n % d != 0 ? 1 : 0));
}

std::int64_t next_due(const CleanupHistory& h) {
    std::int64_t due = std::numeric_limits<std::int64_t>::min();
    if (h.last_run_at && h.deleted_messages <= kDueAfterMessages &&
        h.deleted_bytes <= kDueAfterBytes) {
        due = *h.last_run_at > std::numeric_limits<std::int64_t>::max() - kRunInterval
                  ? std::numeric_limits<std::int64_t>::max()
                  : *h.last_run_at + kRunInterval;
    }
    if (h.scrub_due_at && *h.scrub_due_at < due) due = *h.scrub_due_at;
    return due;
}

bool is_due(const CleanupHistory& history, std::int64_t now) {
    return next_due(history) <= now;
}

void raise_mode(CleanupRun& run, std::uint8_t mode) {
    run.compaction_mode = std::max(run.compaction_mode, mode);
}

Expected<CleanupHistory> read_cleanup_history(const Store& store) {
    auto reader = read::acquire_reader(store);
    if (!reader) return fail(std::move(reader.error()));
    auto stmt = (*reader)->cached(
        "SELECT last_run_at, deleted_messages, deleted_bytes, scrub_due_at, scrub_until, "
        "account_deletions FROM storage_state WHERE id = 1");
    if (!stmt) return fail(std::move(stmt.error()));
    auto row = (*stmt)->step();
    if (!row) return fail(std::move(row.error()));
    CleanupHistory h;
    if (!*row) return h;
    h.last_run_at = opt_int(**stmt, 0);
    h.deleted_messages = (*stmt)->int64(1);
    h.deleted_bytes = (*stmt)->int64(2);
    h.scrub_due_at = opt_int(**stmt, 3);
    h.scrub_until = opt_int(**stmt, 4);
    h.account_deletions = (*stmt)->int64(5);
    return h;
}

Expected<StorageScan> storage_scan(const Store& store, std::int64_t now) {
    const std::int64_t cutoff = now - kGracePeriodSeconds;
    StorageScan scan;
    scan.data_key_held = store.current_data_key() != nullptr;
    auto files = pack_file_sizes(store.directory() / kPackDirectoryName);
    if (!files) return fail(std::move(files.error()));

    auto reader = read::acquire_reader(store);
    if (!reader) return fail(std::move(reader.error()));
    std::vector<std::int64_t> referenced;
    for (const auto& [table, column] : kBlobReferences) {
        const std::string sql = std::string("SELECT ") + column + " FROM " + table + " WHERE " +
                                column + " IS NOT NULL";
        auto stmt = (*reader)->prepare(sql);
        if (!stmt) return fail(std::move(stmt.error()));
        while (true) {
            auto row = stmt->step();
            if (!row) return fail(std::move(row.error()));
            if (!*row) break;
            referenced.push_back(stmt->int64(0));
        }
    }
    std::sort(referenced.begin(), referenced.end());
    referenced.erase(std::unique(referenced.begin(), referenced.end()), referenced.end());
    auto is_referenced = [&](std::int64_t id) {
        return std::binary_search(referenced.begin(), referenced.end(), id);
    };

    {
        auto stmt = (*reader)->prepare("SELECT id, created_at, length(data) FROM blob_small");
        if (!stmt) return fail(std::move(stmt.error()));
        while (true) {
            auto row = stmt->step();
            if (!row) return fail(std::move(row.error()));
            if (!*row) break;
            const std::int64_t id = stmt->int64(0);
            if (is_referenced(id)) continue;
            const std::int64_t len = stmt->int64(2);
            const std::uint64_t bytes = len > 0 ? static_cast<std::uint64_t>(len) : 0;
            if (stmt->int64(1) < cutoff) {
                scan.candidates.push_back(id);
                scan.candidate_inline_bytes += bytes;
            } else {
                ++scan.young_count;
                scan.young_bytes += bytes;
            }
        }
    }
    PackLiveBytes live;
    {
        auto stmt = (*reader)->prepare("SELECT id, created_at, pack, length, enc FROM blob_pack");
        if (!stmt) return fail(std::move(stmt.error()));
        while (true) {
            auto row = stmt->step();
            if (!row) return fail(std::move(row.error()));
            if (!*row) break;
            const std::int64_t id = stmt->int64(0);
            const std::int64_t len = stmt->int64(3);
            const std::uint64_t record = (len > 0 ? static_cast<std::uint64_t>(len) : 0) + 40;
            const auto where = std::make_pair(stmt->int64(4) != 0, stmt->int64(2));
            if (is_referenced(id)) {
                live[where] += record;
            } else if (stmt->int64(1) < cutoff) {
                scan.candidates.push_back(id);
            } else {
                ++scan.young_count;
                scan.young_bytes += record - 40;
                live[where] += record;
            }
        }
    }
    scan.packs = pack_usage_list(*files, live);
    return scan;
}

Expected<CleanupRun> begin_run(const Store& store, std::int64_t run_start,
                               std::uint8_t requested_mode) {
    auto history = read_cleanup_history(store);
    if (!history) return fail(std::move(history.error()));
    auto scan = storage_scan(store, run_start);
    if (!scan) return fail(std::move(scan.error()));
    CleanupRun run(store);
    run.history = *history;
    run.run_start = run_start;
    run.cutoff = run_start - kGracePeriodSeconds;
    run.compaction_mode = history->scrub_until ? 2 : requested_mode;
    run.candidates = std::move(scan->candidates);
    std::uint64_t estimate = 0;
    const bool sealed = scan->data_key_held;
    for (const PackUsage& u : scan->packs) {
        if (u.sealed == sealed && compaction_chooses(u, run.compaction_mode))
            estimate += compaction_estimate(u.live_bytes);
    }
    run.progress_total =
        saturate_u32(ceil_div_u32(run.candidates.size(), kProgressUnitIds) + 2 + estimate);
    return run;
}

Expected<StepReport> step(CleanupRun& run, const CleanupPolicy& policy) {
    switch (run.state) {
        case StepState::Deleting: {
            if (run.cursor < run.candidates.size()) {
                const std::size_t batch =
                    policy.throttle != 0 ? blobs::kDeleteBatchThrottled : blobs::kDeleteBatch;
                const std::size_t n = std::min(batch, run.candidates.size() - run.cursor);
                std::vector<std::int64_t> ids(run.candidates.begin() + run.cursor,
                                              run.candidates.begin() + run.cursor + n);
                const std::int64_t cutoff = run.cutoff;
                auto deleted = internal::run_job_blocking<blobs::DeletedBlobs>(
                    run.store, Durability::full(), true,
                    [ids = std::move(ids), cutoff](WriteCtx& ctx) {
                        return blobs::delete_unreferenced(ctx, ids, cutoff);
                    });
                if (!deleted) return fail(std::move(deleted.error()));
                run.deleted_blobs += deleted->count;
                run.deleted_bytes += deleted->bytes;
                run.cursor += n;
                run.progress_done += ceil_div_u32(n, kProgressUnitIds);
            } else {
                if (auto r = plan_compaction(run); !r) return fail(std::move(r.error()));
                run.state = StepState::Compacting;
            }
            break;
        }
        case StepState::Compacting:
            if (!run.compaction.empty()) {
                if (auto r = compact_step(run, policy); !r) return fail(std::move(r.error()));
            } else {
                run.state = StepState::Vacuuming;
            }
            break;
        case StepState::Vacuuming:
            if (auto r = vacuum_phase(run, policy); !r) return fail(std::move(r.error()));
            break;
        case StepState::Finishing:
            if (auto r = finishing(run); !r) return fail(std::move(r.error()));
            break;
        case StepState::Finished:
            break;
    }
    raise_total_to_done(run);
    return report_of(run);
}

Expected<PageStats> database_page_stats(const Store& store) {
    auto reader = read::acquire_reader(store);
    if (!reader) return fail(std::move(reader.error()));
    PageStats s;
    std::int64_t values[4] = {};
    const char* names[4] = {"page_size", "page_count", "freelist_count", "auto_vacuum"};
    for (int i = 0; i < 4; ++i) {
        auto v = read::pragma_value(*reader, names[i]);
        if (!v) return fail(std::move(v.error()));
        values[i] = *v < 0 ? 0 : *v;
    }
    s.page_size = static_cast<std::uint64_t>(values[0]);
    s.page_count = static_cast<std::uint64_t>(values[1]);
    s.free_pages = static_cast<std::uint64_t>(values[2]);
    s.incremental = values[3] == 2;
    return s;
}

bool vacuum_space_ok(const Store& store, const PageStats& s, const CleanupPolicy& p) {
    const unsigned __int128 total = static_cast<unsigned __int128>(s.page_size) * s.page_count;
    const unsigned __int128 free = static_cast<unsigned __int128>(s.page_size) * s.free_pages;
    const unsigned __int128 live = total > free ? total - free : 0;
    const std::uint64_t limit =
        p.vacuum_mode != 0 ? std::max(p.max_live_bytes, p.max_live_bytes_forced) : p.max_live_bytes;
    if (live > limit) return false;
    // Encrypted databases are never rebuilt by VACUUM.
    if (store.database_key() != nullptr) return false;
    struct statvfs vfs {};
    if (::statvfs(store.directory().c_str(), &vfs) != 0) return false;
    const unsigned __int128 available = static_cast<unsigned __int128>(vfs.f_bavail) * vfs.f_frsize;
    return available >= live * 2 + kVacuumHeadroom;
}

Expected<bool> vacuum_wanted(const Store& store, const CleanupPolicy& policy) {
    auto stats = database_page_stats(store);
    if (!stats) return fail(std::move(stats.error()));
    if (stats->incremental) return false;
    if (policy.vacuum_mode != 0) return vacuum_space_ok(store, *stats, policy);
    return passes_free_thresholds(*stats, policy) && vacuum_space_ok(store, *stats, policy);
}

}  // namespace fm::store::cleanup
