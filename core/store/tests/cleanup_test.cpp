// The storage cleanup run against a real store: when it is due, which blobs
// it deletes, compaction while readers keep reading, the WAL that a reader
// holds, and the seal jobs' guarded row updates.
#include <gtest/gtest.h>

#include <atomic>
#include <ctime>
#include <filesystem>
#include <future>
#include <map>
#include <thread>

#include "store/blob_jobs.h"
#include "store/cleanup.h"
#include "store/compaction.h"
#include "store/sealed_form.h"
#include "store/tests/blob_fixture.h"

namespace fm::store {
namespace {

using testing::Bytes;
constexpr std::int64_t kDay = 86'400;

cleanup::CleanupPolicy no_vacuum() {
    cleanup::CleanupPolicy p;
    p.vacuum_mode = 2;
    return p;
}

Expected<cleanup::StepReport> run_to_end(cleanup::CleanupRun& run,
                                         const cleanup::CleanupPolicy& policy) {
    for (int i = 0; i < 10'000; ++i) {
        auto r = cleanup::step(run, policy);
        if (!r || r->finished) return r;
    }
    return fail(CoreError::internal("cleanup did not finish"));
}

TEST(CleanupDue, Table) {
    using H = cleanup::CleanupHistory;
    constexpr auto kMin = std::numeric_limits<std::int64_t>::min();
    struct Case {
        const char* name;
        H h;
        std::int64_t due;
    };
    const Case cases[] = {
        {"never ran", H{}, kMin},
        {"ran", H{1000, 0, 0, {}, {}, 0}, 1000 + kDay},
        {"1000 messages", H{1000, 1000, 0, {}, {}, 0}, 1000 + kDay},
        {"1001 messages", H{1000, 1001, 0, {}, {}, 0}, kMin},
        {"100 MiB", H{1000, 0, 104'857'600, {}, {}, 0}, 1000 + kDay},
        {"100 MiB + 1", H{1000, 0, 104'857'601, {}, {}, 0}, kMin},
        {"scrub earlier", H{1000, 0, 0, 5000, 9000, 0}, 5000},
        {"scrub later", H{1000, 0, 0, 500'000, 900'000, 0}, 1000 + kDay},
        {"saturates", H{std::numeric_limits<std::int64_t>::max() - 5, 0, 0, {}, {}, 0},
         std::numeric_limits<std::int64_t>::max()},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(cleanup::next_due(c.h), c.due) << c.name;
        EXPECT_TRUE(cleanup::is_due(c.h, c.due)) << c.name;
    }
}

TEST(CompactionChoice, Modes) {
    constexpr std::uint64_t MiB = 1'048'576;
    struct Case {
        cleanup::PackUsage u;
        bool m0, m1, m2;
    };
    const Case cases[] = {
        {{3 * MiB, 2 * MiB, 0, false}, true, true, true},
        {{8 * MiB, 7 * MiB, 0, false}, false, true, true},
        {{512 * 1024, 0, 0, false}, false, true, true},
        {{100, 99, 0, false}, false, false, true},
        {{100, 100, 0, false}, false, false, false},
        {{100, 200, 0, false}, false, false, false},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(cleanup::compaction_chooses(c.u, 0), c.m0) << c.u.file_size;
        EXPECT_EQ(cleanup::compaction_chooses(c.u, 1), c.m1) << c.u.file_size;
        EXPECT_EQ(cleanup::compaction_chooses(c.u, 2), c.m2) << c.u.file_size;
    }
}

class CleanupTest : public testing::StoreTest {
  protected:
    std::filesystem::path packs() const { return store_dir() / "packs"; }
};

TEST_F(CleanupTest, DeletesOnlyOldUnreferencedBlobs) {
    Store store = open_store();
    const std::int64_t now = testing::unix_now();
    auto old_small = testing::put_blob(store, testing::random_bytes(100, 1), now - 2 * kDay);
    auto old_packed = testing::put_blob(store, testing::random_bytes(50'000, 2), now - 2 * kDay);
    auto young = testing::put_blob(store, testing::random_bytes(100, 3), now - kDay + 60);
    auto kept = testing::put_blob(store, testing::random_bytes(100, 4), now - 2 * kDay);
    auto late_ref = testing::put_blob(store, testing::random_bytes(100, 5), now - 2 * kDay);
    ASSERT_TRUE(old_small && old_packed && young && kept && late_ref);
    testing::reference_blob(store, 1, *kept);

    auto scan = cleanup::storage_scan(store, now);
    ASSERT_TRUE(scan);
    EXPECT_EQ(scan->candidates.size(), 3u);
    EXPECT_EQ(scan->young_count, 1u);

    auto run = cleanup::begin_run(store, now, 0);
    ASSERT_TRUE(run);
    // A reference that appears after the scan keeps the blob.
    testing::reference_blob(store, 2, *late_ref);
    auto report = run_to_end(*run, no_vacuum());
    ASSERT_TRUE(report) << report.error().message();
    EXPECT_EQ(report->deleted_blobs, 2u);
    EXPECT_FALSE(testing::get_blob(store, *old_small)->has_value());
    EXPECT_FALSE(testing::get_blob(store, *old_packed)->has_value());
    for (auto id : {*young, *kept, *late_ref})
        EXPECT_TRUE(testing::get_blob(store, id)->has_value());
    EXPECT_EQ(testing::read_int(store, "SELECT last_run_at FROM storage_state WHERE id = 1"), now);
    EXPECT_EQ(report->progress_done, report->progress_total);
    // The packed blob was the only record of 0.pack: mode 0 leaves 50 KB dead
    // (less than 1 MiB), mode 2 removes it.
    EXPECT_TRUE(std::filesystem::exists(packs() / "0.pack"));
    auto scrub = cleanup::begin_run(store, now + 10, 2);
    ASSERT_TRUE(scrub);
    auto second = run_to_end(*scrub, no_vacuum());
    ASSERT_TRUE(second) << second.error().message();
    EXPECT_EQ(second->packs_removed, 1u);
    EXPECT_FALSE(std::filesystem::exists(packs() / "0.pack"));
}

TEST_F(CleanupTest, RecordRunKeepsCountsMadeDuringTheRun) {
    Store store = open_store();
    ASSERT_TRUE(testing::exec_job(
        store,
        "UPDATE storage_state SET deleted_messages = 5, deleted_bytes = 50, "
        "account_deletions = 1, scrub_due_at = 100, scrub_until = 10000000000 WHERE id = 1"));
    auto run = cleanup::begin_run(store, 1000, 0);
    ASSERT_TRUE(run);
    EXPECT_EQ(run->compaction_mode, 2);  // a scrub window is open
    ASSERT_TRUE(testing::exec_job(
        store, "UPDATE storage_state SET deleted_messages = deleted_messages + 10 WHERE id = 1"));
    ASSERT_TRUE(run_to_end(*run, no_vacuum()));
    EXPECT_EQ(testing::read_int(store, "SELECT deleted_messages FROM storage_state"), 10);
    EXPECT_EQ(testing::read_int(store, "SELECT deleted_bytes FROM storage_state"), 0);
    // The due scrub moves to the end of its window.
    EXPECT_EQ(testing::read_int(store, "SELECT scrub_due_at FROM storage_state"), 10000000000);
}

// The local day number as the privacy statistics count days.
std::int64_t local_day(std::int64_t t) {
    const std::time_t tt = static_cast<std::time_t>(t);
    std::tm tm{};
    const std::int64_t offset = localtime_r(&tt, &tm) != nullptr ? tm.tm_gmtoff : 0;
    const std::int64_t s = t + offset;
    return s / kDay - (s % kDay < 0 ? 1 : 0);
}

TEST_F(CleanupTest, RecordRunPrunesPrivacyStatisticsOlderThanNinetyDays) {
    Store store = open_store();
    const std::int64_t now = testing::unix_now();
    const std::int64_t today = local_day(now);
    ASSERT_TRUE(testing::exec_job(
        store, "INSERT INTO privacy_stat(day, kind, domain, count) VALUES (" +
                   std::to_string(today - 90) + ", 2, '', 1), (" + std::to_string(today - 89) +
                   ", 2, '', 1), (" + std::to_string(today) + ", 2, '', 1)"));
    auto run = cleanup::begin_run(store, now, 0);
    ASSERT_TRUE(run);
    ASSERT_TRUE(run_to_end(*run, no_vacuum()));
    EXPECT_EQ(testing::read_int(store, "SELECT count(*) FROM privacy_stat"), 2);
    EXPECT_EQ(testing::read_int(store, "SELECT min(day) FROM privacy_stat"), today - 89);
}

TEST_F(CleanupTest, CompactionMovesLiveRecordsWhileReadersRead) {
    Store store = open_store();
    const std::int64_t old = testing::unix_now() - 2 * kDay;
    std::map<std::int64_t, Bytes> live;
    for (int i = 0; i < 60; ++i) {
        Bytes bytes = testing::random_bytes(40'000, 100 + i);
        auto id = testing::put_blob(store, bytes, old);
        ASSERT_TRUE(id);
        if (i % 2 == 0) {
            testing::reference_blob(store, i + 1, *id);
            live[*id] = std::move(bytes);
        }
    }
    std::atomic<bool> stop{false};
    std::atomic<int> failures{0};
    std::atomic<int> reads{0};
    std::vector<std::thread> readers;
    for (int t = 0; t < 3; ++t) {
        readers.emplace_back([&, t] {
            auto it = live.begin();
            std::advance(it, t);
            while (!stop.load()) {
                auto got = testing::get_blob(store, it->first);
                if (!got || !*got || **got != it->second) failures.fetch_add(1);
                reads.fetch_add(1);
                if (++it == live.end()) it = live.begin();
            }
        });
    }
    std::uint32_t removed = 0;
    for (int attempt = 0; attempt < 3 && !std::filesystem::exists(packs() / "1.pack"); ++attempt) {
        auto run = cleanup::begin_run(store, testing::unix_now(), 0);
        ASSERT_TRUE(run);
        auto report = run_to_end(*run, no_vacuum());
        ASSERT_TRUE(report) << report.error().message();
        removed += report->packs_removed;
    }
    // A retire refused while a read held the old pack is done by a later run.
    for (int attempt = 0; attempt < 5 && std::filesystem::exists(packs() / "0.pack"); ++attempt) {
        auto run = cleanup::begin_run(store, testing::unix_now(), 0);
        ASSERT_TRUE(run);
        auto report = run_to_end(*run, no_vacuum());
        ASSERT_TRUE(report);
        removed += report->packs_removed;
    }
    stop = true;
    for (auto& t : readers) t.join();
    EXPECT_EQ(failures.load(), 0);
    EXPECT_GT(reads.load(), 0);
    EXPECT_GE(removed, 1u);
    EXPECT_FALSE(std::filesystem::exists(packs() / "0.pack"));
    EXPECT_EQ(testing::read_int(store, "SELECT count(*) FROM blob_pack WHERE pack = 0"), 0);
    for (const auto& [id, bytes] : live) EXPECT_EQ(testing::get_blob(store, id)->value(), bytes);
    // New blobs go on after the compacted data, never into a retired pack.
    auto fresh = testing::put_blob(store, testing::random_bytes(50'000, 999));
    ASSERT_TRUE(fresh);
    EXPECT_GT(
        testing::read_int(store, "SELECT pack FROM blob_pack WHERE id = " + std::to_string(*fresh)),
        0);
}

TEST_F(CleanupTest, ReaderHoldingTheWalFailsTheFinishingStep) {
    Store store = open_store();
    ASSERT_TRUE(testing::exec_job(store, "CREATE TABLE t(x)"));
    auto reader = read::acquire_reader(store);
    ASSERT_TRUE(reader);
    ASSERT_TRUE((*reader)->exec("BEGIN; SELECT count(*) FROM blob_small;"));
    ASSERT_TRUE(testing::exec_job(store, "INSERT INTO t VALUES (1)"));
    auto run = cleanup::begin_run(store, testing::unix_now(), 2);
    ASSERT_TRUE(run);
    Expected<cleanup::StepReport> r = run_to_end(*run, no_vacuum());
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().message(), "a reader kept the WAL from being emptied");
    EXPECT_EQ(run->state, cleanup::StepState::Finishing);
    ASSERT_TRUE((*reader)->exec("COMMIT"));
    auto again = run_to_end(*run, no_vacuum());
    ASSERT_TRUE(again) << again.error().message();
    EXPECT_TRUE(again->finished);
}

TEST_F(CleanupTest, IncrementalVacuumReleasesPages) {
    Store store = open_store();
    ASSERT_TRUE(testing::exec_job(store, "CREATE TABLE big(x BLOB)"));
    for (int i = 0; i < 20; ++i) {
        ASSERT_TRUE(testing::exec_job(store, "INSERT INTO big VALUES (zeroblob(200000))"));
    }
    ASSERT_TRUE(testing::exec_job(store, "DELETE FROM big"));
    auto before = cleanup::database_page_stats(store);
    ASSERT_TRUE(before);
    ASSERT_TRUE(before->incremental);
    ASSERT_GT(before->free_pages, 0u);
    cleanup::CleanupPolicy policy;
    policy.min_free_bytes = 0;
    policy.min_free_percent = 0;
    auto run = cleanup::begin_run(store, testing::unix_now(), 0);
    ASSERT_TRUE(run);
    auto report = run_to_end(*run, policy);
    ASSERT_TRUE(report) << report.error().message();
    EXPECT_TRUE(report->vacuum_released);
    EXPECT_GT(report->freed_bytes, 0u);
    EXPECT_EQ(cleanup::database_page_stats(store)->free_pages, 0u);
}

TEST_F(CleanupTest, FullVacuumSpaceCheckAndGivingWay) {
    Store store = open_store();
    constexpr std::uint64_t MiB = 1'048'576;
    cleanup::PageStats live60{4096, 60 * MiB / 4096, 0, false};
    cleanup::CleanupPolicy normal, forced;
    forced.vacuum_mode = 1;
    EXPECT_FALSE(cleanup::vacuum_space_ok(store, live60, normal));  // over 48 MiB
    // Allowed up to 384 MiB when forced, given room on the volume.
    EXPECT_TRUE(cleanup::vacuum_space_ok(store, live60, forced));
    store.set_database_key(derive_database_key(*testing::make_data_key(1)));
    EXPECT_FALSE(cleanup::vacuum_space_ok(store, live60, forced));
    store.set_database_key(nullptr);

    std::atomic<bool> cancel{false};
    auto vacuum = [&](bool jobs_waiting) {
        std::promise<Expected<std::optional<std::chrono::microseconds>>> done;
        auto answer = done.get_future();
        submit_raw(store, [&, jobs_waiting](Connection& conn) {
            done.set_value(
                maintenance::full_vacuum(conn, cancel, [jobs_waiting] { return jobs_waiting; }));
        });
        return answer.get();
    };
    ASSERT_TRUE(testing::exec_job(store,
                                  "CREATE TABLE pad(x BLOB); INSERT INTO pad "
                                  "VALUES (zeroblob(2000000))"));
    auto gave_way = vacuum(true);
    ASSERT_TRUE(gave_way) << gave_way.error().message();
    EXPECT_FALSE(gave_way->has_value());
    auto ran = vacuum(false);
    ASSERT_TRUE(ran) << ran.error().message();
    EXPECT_TRUE(ran->has_value());
    EXPECT_TRUE(testing::exec_job(store, "INSERT INTO pad VALUES (1)"));  // writer still fine
}

TEST_F(CleanupTest, SealJobsSkipChangedRows) {
    Store store = open_store();
    auto key = testing::make_data_key(3);
    const Bytes small_raw = testing::random_bytes(100, 7);
    auto small = testing::put_blob(store, small_raw);
    auto packed = testing::put_blob(store, testing::random_bytes(50'000, 8));
    ASSERT_TRUE(small && packed);
    auto prepared = hash_and_compress(small_raw);
    auto sealed =
        crypto::seal(*key, crypto::SealBinding::blob(prepared->hash), prepared->compressed);
    ASSERT_TRUE(sealed);
    std::vector<blobs::SealedSmall> batch{{*small, prepared->hash, *sealed}};
    auto job = [&] {
        return wait_reply_blocking(submit_durable<std::uint64_t>(
            store, [batch](WriteCtx& ctx, std::uint64_t) -> Expected<JobStep<std::uint64_t>> {
                auto n = blobs::seal_small_blobs(ctx, batch);
                if (!n) return std::unexpected(n.error());
                return JobStep<std::uint64_t>::done(*n);
            }));
    };
    EXPECT_EQ(job().value(), 1u);
    EXPECT_EQ(job().value(), 0u);  // already sealed
    store.install_data_key(key);
    EXPECT_TRUE(testing::get_blob(store, *small)->has_value());

    // Dropping a plain pack: refused while a row points into it, done once
    // the row is gone, and a missing file counts as dropped.
    auto drop = [&] {
        PackReader* reader = &store.pack_reader();
        return wait_reply_blocking(submit_durable<bool>(
            store, [reader](WriteCtx& ctx, std::uint64_t) -> Expected<JobStep<bool>> {
                auto r = blobs::drop_plain_pack(ctx, reader, 0);
                if (!r) return std::unexpected(r.error());
                return JobStep<bool>::done(*r);
            }));
    };
    EXPECT_FALSE(drop().value());
    ASSERT_TRUE(testing::exec_job(store, "DELETE FROM blob_pack"));
    EXPECT_TRUE(drop().value());
    EXPECT_FALSE(std::filesystem::exists(packs() / "0.pack"));
    EXPECT_TRUE(drop().value());
}

}  // namespace
}  // namespace fm::store
