// Stored records and the compaction's progress callback against a real store
// and its writer thread.
#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <thread>

#include "store/blob_jobs.h"
#include "store/tests/store_fixture.h"
#include "store/undo_record.h"

namespace fm::store {
namespace {

using namespace std::chrono_literals;

class RecordStoreTest : public testing::StoreTest {};

template <typename T, typename F>
Expected<T> on_writer(const Store& store, F body) {
    return wait_reply_blocking(submit_job<T>(
        store, Durability::normal(), false,
        [body = std::move(body)](WriteCtx& ctx, std::uint64_t) mutable -> Expected<JobStep<T>> {
            auto r = body(ctx.conn);
            if (!r) return std::unexpected(std::move(r.error()));
            return JobStep<T>::done(std::move(*r));
        }));
}

TEST_F(RecordStoreTest, UndoRecordsLoadAndWrite) {
    Store store = open_store();
    ASSERT_TRUE(testing::exec_job(store, "INSERT INTO undo_log(group_id, created_at, payload) "
                                         "VALUES (5, 1, '{}'), (6, 1, '[3]')"));
    UndoRecord rec;
    rec.ops = 2;
    rec.local = {effect::Moved{1, 2, 3}};
    rec.spam_trust.cleared = {9};
    auto loaded = on_writer<std::optional<UndoRecord>>(store, [&](Connection& c)
                                                              -> Expected<std::optional<UndoRecord>> {
        if (auto w = write_undo_record(c, 5, rec); !w) return fail(std::move(w.error()));
        return load_undo_record(c, 5);
    });
    ASSERT_TRUE(loaded) << loaded.error().message();
    EXPECT_EQ(loaded->value(), rec);

    auto missing = on_writer<std::optional<UndoRecord>>(
        store, [](Connection& c) { return load_undo_record(c, 77); });
    ASSERT_TRUE(missing);
    EXPECT_FALSE(missing->has_value());

    auto array_form = on_writer<std::optional<UndoRecord>>(
        store, [](Connection& c) { return load_undo_record(c, 6); });
    ASSERT_TRUE(array_form);
    EXPECT_EQ((*array_form)->ops, 3u);

    ASSERT_TRUE(testing::exec_job(store, "UPDATE undo_log SET payload = '{}' WHERE group_id = 5"));
    auto bad = on_writer<std::optional<UndoRecord>>(
        store, [](Connection& c) { return load_undo_record(c, 5); });
    ASSERT_FALSE(bad);
    EXPECT_EQ(bad.error().code(), ErrorCode::Internal);
    EXPECT_EQ(bad.error().message(), "undo record: missing field `ops` at line 1 column 2");
}

TEST(VacuumProgress, HandlerRecordsTimeBeforeItDecides) {
    std::atomic<bool> stop{false};
    bool waiting = false;
    VacuumProgress p;
    p.start = std::chrono::steady_clock::now() - 2s;
    p.stop = &stop;
    p.jobs_waiting = [&] { return waiting; };
    EXPECT_FALSE(vacuum_progress_handler(p));
    EXPECT_GE(p.elapsed_us.load(), 2'000'000);
    waiting = true;
    EXPECT_TRUE(vacuum_progress_handler(p));
    waiting = false;
    stop = true;
    p.elapsed_us = 0;
    EXPECT_TRUE(vacuum_progress_handler(p));
    EXPECT_GE(p.elapsed_us.load(), 2'000'000);  // written even when it stops

    // A clock reading before the start counts as no time.
    p.start = std::chrono::steady_clock::now() + 1h;
    vacuum_progress_handler(p);
    EXPECT_EQ(p.elapsed_us.load(), 0);

    const auto t0 = std::chrono::steady_clock::now();
    EXPECT_EQ(vacuum_tail(t0, t0 + 5ms, 0), 5000us);  // never called: the whole time
    EXPECT_EQ(vacuum_tail(t0, t0 + 5ms, 3000), 2000us);
    EXPECT_EQ(vacuum_tail(t0, t0 + 5ms, 9000), 0us);
}

class VacuumTest : public testing::StoreTest {
  protected:
    using Answer = Expected<std::optional<std::chrono::microseconds>>;

    // Runs the compaction on the writer thread as the cleanup does.
    std::future<Answer> start_vacuum(const Store& store, const std::atomic<bool>& stop,
                                     std::function<bool()> waiting) {
        auto done = std::make_shared<std::promise<Answer>>();
        auto answer = done->get_future();
        submit_raw(store, [&stop, waiting = std::move(waiting), done](Connection& conn) {
            done->set_value(maintenance::full_vacuum(conn, stop, waiting));
        });
        return answer;
    }

    void pad(const Store& store) {
        ASSERT_TRUE(testing::exec_job(store, "CREATE TABLE pad(x BLOB); "
                                             "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 "
                                             "FROM n WHERE i < 2000) "
                                             "INSERT INTO pad SELECT randomblob(4000) FROM n"));
    }
};

TEST_F(VacuumTest, AJobSubmittedDuringTheCompactionStopsIt) {
    Store store = open_store();
    pad(store);
    std::atomic<bool> stop{false};
    std::promise<void> started, submitted;
    auto submitted_future = submitted.get_future().share();
    std::atomic<int> calls{0};
    const Store* s = &store;
    auto answer = start_vacuum(store, stop, [&, s, submitted_future] {
        if (calls++ == 0) {
            started.set_value();
            submitted_future.wait();  // hold the VACUUM until the job is queued
        }
        return s->writer_jobs_waiting();
    });
    started.get_future().wait();
    auto job = submit_job<std::monostate>(
        store, Durability::normal(), false,
        [](WriteCtx& ctx, std::uint64_t) -> Expected<JobStep<std::monostate>> {
            if (auto r = ctx.conn.exec("INSERT INTO pad VALUES (1)"); !r)
                return std::unexpected(std::move(r.error()));
            return JobStep<std::monostate>::done({});
        });
    while (!store.writer_jobs_waiting()) std::this_thread::sleep_for(1ms);
    submitted.set_value();
    auto r = answer.get();
    ASSERT_TRUE(r) << r.error().message();
    EXPECT_FALSE(r->has_value());  // interrupted: no tail, no error
    EXPECT_EQ(calls.load(), 1);
    EXPECT_TRUE(wait_reply_blocking(std::move(job)));
    EXPECT_EQ(testing::read_int(store, "SELECT count(*) FROM pad"), 2001);
}

TEST_F(VacuumTest, StopFlagRaisedBeforeTheStart) {
    Store store = open_store();
    pad(store);
    std::atomic<bool> stop{true};
    auto r = start_vacuum(store, stop, nullptr).get();
    ASSERT_TRUE(r) << r.error().message();
    EXPECT_FALSE(r->has_value());
    EXPECT_TRUE(testing::exec_job(store, "INSERT INTO pad VALUES (1)"));
}

TEST_F(VacuumTest, CompletedCompactionReportsItsTail) {
    Store store = open_store();
    pad(store);
    std::atomic<bool> stop{false};
    const auto before = std::chrono::steady_clock::now();
    auto r = start_vacuum(store, stop, [] { return false; }).get();
    const auto outside = std::chrono::steady_clock::now() - before;
    ASSERT_TRUE(r) << r.error().message();
    ASSERT_TRUE(r->has_value());
    EXPECT_LE(**r, std::chrono::duration_cast<std::chrono::microseconds>(outside));
    EXPECT_EQ(testing::read_int(store, "SELECT count(*) FROM pad"), 2000);
}

}  // namespace
}  // namespace fm::store
