#include "store/blob_jobs.h"

#include <sqlite3.h>

#include <cerrno>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <string>
#include <system_error>

#include "store/ops/privacy.h"
#include "store/pack_file.h"
#include "store/pack_reader.h"

namespace fm::store {
namespace {

// Every column that may hold a blob id; a blob none of them names is garbage.
constexpr std::pair<const char*, const char*> kBlobReferences[] = {
    {"message", "blob_id"},
    {"draft_attachment", "blob_id"},
    {"template_attachment", "blob_id"},
    {"draft", "submitted_blob"},
    {"attachment_text", "blob_id"},
};

const std::string& unreferenced_condition() {
    static const std::string condition = [] {
        std::string c;
        for (const auto& [table, column] : kBlobReferences) {
            if (!c.empty()) c += " AND ";
            c += "NOT EXISTS (SELECT 1 FROM ";
            c += table;
            c += " WHERE ";
            c += column;
            c += " = ?1)";
        }
        return c;
    }();
    return condition;
}

Expected<void> remove_pack_file(const std::filesystem::path& path) {
    std::error_code ec;
    std::filesystem::remove(path, ec);
    if (ec && ec != std::errc::no_such_file_or_directory) return fail(io_error(ec.message()));
    return {};
}

}  // namespace

namespace blobs {

Expected<DeletedBlobs> delete_unreferenced(WriteCtx& ctx, std::span<const std::int64_t> ids,
                                           std::int64_t cutoff) {
    static const std::string small_sql =
        "DELETE FROM blob_small WHERE id = ?1 AND created_at < ?2 AND " + unreferenced_condition() +
        " RETURNING length(data)";
    static const std::string pack_sql =
        "DELETE FROM blob_pack WHERE id = ?1 AND created_at < ?2 AND " + unreferenced_condition() +
        " RETURNING length";
    DeletedBlobs out;
    for (std::int64_t id : ids) {
        {
            auto stmt = ctx.conn.cached(small_sql);
            if (!stmt) return fail(std::move(stmt.error()));
            (*stmt)->bind(1, id).bind(2, cutoff);
            auto row = (*stmt)->step();
            if (!row) return fail(std::move(row.error()));
            if (*row) {
                const std::int64_t len = (*stmt)->int64(0);
                ++out.count;
                out.bytes += len > 0 ? static_cast<std::uint64_t>(len) : 0;
                if (auto r = (*stmt)->step(); !r) return fail(std::move(r.error()));
                continue;
            }
        }
        auto stmt = ctx.conn.cached(pack_sql);
        if (!stmt) return fail(std::move(stmt.error()));
        (*stmt)->bind(1, id).bind(2, cutoff);
        auto row = (*stmt)->step();
        if (!row) return fail(std::move(row.error()));
        if (*row) {
            ++out.count;
            if (auto r = (*stmt)->step(); !r) return fail(std::move(r.error()));
        }
    }
    return out;
}

Expected<std::uint64_t> move_packed_blobs(WriteCtx& ctx, std::uint32_t old_pack,
                                          std::uint32_t new_pack, bool sealed,
                                          std::span<const MovedBlob> moves) {
    std::uint64_t total = 0;
    for (const MovedBlob& m : moves) {
        auto stmt = ctx.conn.cached(
            "UPDATE blob_pack SET pack = ?2, offset = ?3 WHERE id = ?1 AND pack = ?4 AND "
            "offset = ?5 AND length = ?6 AND enc = ?7");
        if (!stmt) return fail(std::move(stmt.error()));
        (*stmt)->bind(1, m.id).bind(2, static_cast<std::int64_t>(new_pack)).bind(3, m.new_offset);
        (*stmt)->bind(4, static_cast<std::int64_t>(old_pack)).bind(5, m.old_offset);
        (*stmt)->bind(6, m.length).bind(7, sealed ? 1 : 0);
        auto changed = (*stmt)->run();
        if (!changed) return fail(std::move(changed.error()));
        if (*changed == 1) total += (m.length > 0 ? static_cast<std::uint64_t>(m.length) : 0) + 40;
    }
    return total;
}

Expected<bool> pack_is_empty(WriteCtx& ctx, const PackReader* reader, std::uint32_t pack,
                             bool sealed) {
    if (auto r = ctx.pack_writer.leave_pack(sealed, pack); !r) return fail(std::move(r.error()));
    if (ctx.pack_writer.leased(sealed, pack)) return false;
    if (reader != nullptr && reader->pack_in_use(sealed, pack)) return false;
    auto stmt =
        ctx.conn.cached("SELECT EXISTS(SELECT 1 FROM blob_pack WHERE pack = ?1 AND enc = ?2)");
    if (!stmt) return fail(std::move(stmt.error()));
    (*stmt)->bind(1, static_cast<std::int64_t>(pack)).bind(2, sealed ? 1 : 0);
    auto row = (*stmt)->step();
    if (!row) return fail(std::move(row.error()));
    return !(*row && (*stmt)->int64(0) != 0);
}

Expected<std::uint64_t> seal_small_blobs(WriteCtx& ctx, std::span<const SealedSmall> records) {
    std::uint64_t count = 0;
    for (const SealedSmall& r : records) {
        auto stmt = ctx.conn.cached(
            "UPDATE blob_small SET data = ?2, enc = 1 WHERE id = ?1 AND hash = ?3 AND enc = 0");
        if (!stmt) return fail(std::move(stmt.error()));
        (*stmt)->bind(1, r.id).bind_blob(2, r.sealed).bind_blob(3, r.hash);
        auto changed = (*stmt)->run();
        if (!changed) return fail(std::move(changed.error()));
        count += static_cast<std::uint64_t>(*changed);
    }
    return count;
}

Expected<std::uint64_t> seal_packed_blobs(WriteCtx& ctx, std::span<const SealedPacked> records) {
    std::uint64_t count = 0;
    for (const SealedPacked& r : records) {
        {
            auto check = ctx.conn.cached(
                "SELECT 1 FROM blob_pack WHERE id = ?1 AND hash = ?2 AND pack = ?3 AND "
                "offset = ?4 AND enc = 0");
            if (!check) return fail(std::move(check.error()));
            (*check)->bind(1, r.id).bind_blob(2, r.hash).bind(3, r.plain_pack);
            (*check)->bind(4, r.plain_offset);
            auto row = (*check)->step();
            if (!row) return fail(std::move(row.error()));
            if (!*row) continue;
        }
        auto where = ctx.pack_writer.append(true, r.hash, r.sealed);
        if (!where) return fail(std::move(where.error()));
        auto stmt = ctx.conn.cached(
            "UPDATE blob_pack SET pack = ?2, offset = ?3, length = ?4, enc = 1 WHERE id = ?1");
        if (!stmt) return fail(std::move(stmt.error()));
        (*stmt)->bind(1, r.id).bind(2, static_cast<std::int64_t>(where->pack));
        (*stmt)->bind(3, static_cast<std::int64_t>(where->offset));
        (*stmt)->bind(4, static_cast<std::int64_t>(r.sealed.size()));
        if (auto run = (*stmt)->run(); !run) return fail(std::move(run.error()));
        ++count;
    }
    return count;
}

Expected<bool> drop_plain_pack(WriteCtx& ctx, PackReader* reader, std::uint32_t pack) {
    if (reader != nullptr && reader->pack_in_use(false, pack)) return false;
    if (ctx.pack_writer.leased(false, pack)) return false;
    auto stmt =
        ctx.conn.cached("SELECT EXISTS(SELECT 1 FROM blob_pack WHERE enc = 0 AND pack = ?1)");
    if (!stmt) return fail(std::move(stmt.error()));
    (*stmt)->bind(1, static_cast<std::int64_t>(pack));
    auto row = (*stmt)->step();
    if (!row) return fail(std::move(row.error()));
    if (*row && (*stmt)->int64(0) != 0) return false;
    ctx.pack_writer.close_if_current(false, pack);
    ctx.pack_writer.note_pack_created();  // the directory changed: sync it before the commit
    if (auto r = remove_pack_file(pack_file_path(ctx.pack_writer.directory(), false, pack)); !r)
        return fail(std::move(r.error()));
    if (reader != nullptr) reader->forget_pack_file(false, pack);
    return true;
}

}  // namespace blobs


Expected<void> prune_privacy_stats(Connection& conn, std::int64_t now) {
    auto stmt = conn.cached("DELETE FROM privacy_stat WHERE day <= ?1");
    if (!stmt) return fail(std::move(stmt.error()));
    (*stmt)->bind(1, local_day_number(now) - kPrivacyStatDays);
    if (auto r = (*stmt)->run(); !r) return fail(std::move(r.error()));
    return {};
}

namespace maintenance {

Expected<void> incremental_vacuum(Connection& conn) {
    auto stmt =
        conn.prepare("PRAGMA incremental_vacuum(" + std::to_string(kIncrementalVacuumPages) + ")");
    if (!stmt) return fail(std::move(stmt.error()));
    while (true) {
        auto row = stmt->step();
        if (!row) return fail(std::move(row.error()));
        if (!*row) return {};
    }
}

Expected<void> record_cleanup_run(Connection& conn, const CleanupSnapshot& snapshot,
                                  std::int64_t run_start) {
    if (auto pruned = prune_privacy_stats(conn, run_start); !pruned) return pruned;
    auto stmt = conn.cached(
        "UPDATE storage_state SET last_run_at = ?1, "
        "deleted_messages = MAX(deleted_messages - ?2, 0), "
        "deleted_bytes = MAX(deleted_bytes - ?3, 0), "
        "scrub_due_at = CASE WHEN account_deletions > ?4 THEN scrub_due_at "
        "WHEN scrub_until IS NULL OR scrub_until <= ?1 THEN NULL "
        "WHEN scrub_due_at <= ?1 THEN scrub_until ELSE scrub_due_at END, "
        "scrub_until = CASE WHEN scrub_until <= ?1 THEN NULL ELSE scrub_until END "
        "WHERE id = 1");
    if (!stmt) return fail(std::move(stmt.error()));
    (*stmt)->bind(1, run_start).bind(2, snapshot.deleted_messages);
    (*stmt)->bind(3, snapshot.deleted_bytes).bind(4, snapshot.account_deletions);
    if (auto r = (*stmt)->run(); !r) return fail(std::move(r.error()));
    return {};
}

namespace {

int vacuum_progress(void* arg) {
    return vacuum_progress_handler(*static_cast<VacuumProgress*>(arg)) ? 1 : 0;
}

}  // namespace

Expected<std::optional<std::chrono::microseconds>> full_vacuum(Connection& conn,
                                                               const std::atomic<bool>& cancel,
                                                               std::function<bool()> jobs_waiting) {
    if (auto r = conn.exec("PRAGMA auto_vacuum = INCREMENTAL; PRAGMA temp_store = FILE; "
                           "PRAGMA synchronous = FULL; PRAGMA fullfsync = ON;");
        !r) {
        return fail(std::move(r.error()));
    }
    VacuumProgress progress;
    progress.stop = &cancel;
    progress.jobs_waiting = std::move(jobs_waiting);
    progress.start = std::chrono::steady_clock::now();
    sqlite3_progress_handler(conn.raw(), 1000, vacuum_progress, &progress);
    auto vacuum = conn.exec("VACUUM");
    const bool interrupted = !vacuum && (conn.error_code() & 0xff) == SQLITE_INTERRUPT;
    const auto end = std::chrono::steady_clock::now();
    sqlite3_progress_handler(conn.raw(), 0, nullptr, nullptr);
    auto restore = conn.exec("PRAGMA temp_store = MEMORY;");
    if (!vacuum && !interrupted) return fail(std::move(vacuum.error()));
    if (!restore) return fail(std::move(restore.error()));
    if (interrupted) return std::optional<std::chrono::microseconds>();
    return std::optional<std::chrono::microseconds>(
        vacuum_tail(progress.start, end, progress.elapsed_us.load()));
}

Expected<void> vacuum_after_seal(Connection& conn, bool skip_vacuum) {
    if (!skip_vacuum) {
        if (auto r = conn.exec("PRAGMA temp_store = FILE; VACUUM; PRAGMA temp_store = MEMORY;"); !r)
            return r;
    }
    if (auto r = conn.exec("UPDATE seal_state SET vacuum_due = 0 WHERE id = 1;"); !r) return r;
    auto stmt = conn.prepare("PRAGMA wal_checkpoint(TRUNCATE)");
    if (!stmt) return fail(std::move(stmt.error()));
    if (auto row = stmt->step(); !row) return fail(std::move(row.error()));
    return {};
}

Expected<bool> truncate_wal(Connection& conn) {
    if (auto r = conn.busy_timeout(20); !r) return fail(std::move(r.error()));
    Expected<bool> answer = false;
    {
        auto stmt = conn.prepare("PRAGMA wal_checkpoint(TRUNCATE)");
        if (!stmt) {
            answer = fail(std::move(stmt.error()));
        } else {
            auto row = stmt->step();
            if (!row) {
                answer = fail(std::move(row.error()));
            } else {
                answer = *row && stmt->int64(0) == 0 && stmt->int64(1) == stmt->int64(2);
            }
        }
    }
    auto restored = conn.busy_timeout(5000);
    if (!answer) return answer;
    if (!restored) return fail(std::move(restored.error()));
    return answer;
}

}  // namespace maintenance

bool vacuum_progress_handler(VacuumProgress& state) {
    const auto now = std::chrono::steady_clock::now();
    const auto elapsed =
        now > state.start ? now - state.start : std::chrono::steady_clock::duration(0);
    state.elapsed_us.store(std::chrono::duration_cast<std::chrono::microseconds>(elapsed).count());
    if (state.stop != nullptr && state.stop->load()) return true;
    if (state.jobs_waiting && state.jobs_waiting()) return true;
    return false;
}

std::chrono::microseconds vacuum_tail(std::chrono::steady_clock::time_point start,
                                      std::chrono::steady_clock::time_point end,
                                      std::int64_t elapsed_us) {
    const auto total = std::chrono::duration_cast<std::chrono::microseconds>(end - start);
    const auto tail = total - std::chrono::microseconds(elapsed_us);
    return tail.count() < 0 ? std::chrono::microseconds(0) : tail;
}

}  // namespace fm::store
