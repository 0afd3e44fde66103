// Id sets, the flag snapshot and its cache cell, on a real store.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "store/flag_snapshot.h"
#include "store/id_set.h"
#include "store/live_reads.h"
#include "store/tests/store_fixture.h"

namespace fm::store {
namespace {

using testing::exec_job;

std::vector<std::uint64_t> members(const IdSet& set) {
    std::vector<std::uint64_t> out;
    for (std::uint64_t v : set) out.push_back(v);
    return out;
}

TEST(IdSetTest, BuildsFromUnsortedListsWithRepeats) {
    EXPECT_EQ(members(id_set_from_ids({5, 3, 5, 1})), (std::vector<std::uint64_t>{1, 3, 5}));
    EXPECT_TRUE(id_set_from_ids({}).isEmpty());
    // Ids past 32 bits and negative ids (taken unsigned) keep their place.
    const std::int64_t big = (std::int64_t{7} << 32) + 9;
    IdSet set = id_set_from_ids({big, 2, -1, 2});
    EXPECT_EQ(set.cardinality(), 3u);
    EXPECT_TRUE(id_set_contains(set, big));
    EXPECT_TRUE(id_set_contains(set, -1));
    EXPECT_FALSE(id_set_contains(set, 9));
}

TEST(IdSetTest, MembershipChangesCopyOnlySharedSetsThatReallyChange) {
    SharedIdSet set = std::make_shared<IdSet>(id_set_from_ids({1, 2, 3}));
    const IdSet* original = set.get();

    // No change wanted: the set stays the very same object, shared or not.
    SharedIdSet reader = set;
    set_id_membership(set, 2, true);
    set_id_membership(set, 9, false);
    EXPECT_EQ(set.get(), original);

    // A real change of a shared set copies it; the reader keeps its view.
    set_id_membership(set, 2, false);
    EXPECT_NE(set.get(), original);
    EXPECT_TRUE(id_set_contains(*reader, 2));
    EXPECT_FALSE(id_set_contains(*set, 2));

    // Only holder: changed in place.
    const IdSet* copy = set.get();
    set_id_membership(set, 7, true);
    EXPECT_EQ(set.get(), copy);
    EXPECT_TRUE(id_set_contains(*set, 7));

    SharedIdSet none;
    set_id_membership(none, 4, false);
    EXPECT_EQ(none, nullptr);
    set_id_membership(none, 4, true);
    ASSERT_NE(none, nullptr);
    EXPECT_TRUE(id_set_contains(*none, 4));
}

TEST(FlagChangeTest, SetAndRemovalFollowTheFlagBits) {
    FlagSnapshot s{std::make_shared<IdSet>(), std::make_shared<IdSet>(), std::make_shared<IdSet>()};
    EXPECT_TRUE(apply_flag_change(s, {0, 5, 10}));  // read and flagged
    EXPECT_TRUE(apply_flag_change(s, {0, 0, 11}));  // unread
    EXPECT_TRUE(id_set_contains(*s.all, 10));
    EXPECT_FALSE(id_set_contains(*s.unread, 10));
    EXPECT_TRUE(id_set_contains(*s.flagged, 10));
    EXPECT_TRUE(id_set_contains(*s.unread, 11));
    EXPECT_FALSE(id_set_contains(*s.flagged, 11));
    EXPECT_TRUE(apply_flag_change(s, {1, 0, 10}));
    EXPECT_FALSE(id_set_contains(*s.all, 10));
    EXPECT_FALSE(id_set_contains(*s.flagged, 10));
    EXPECT_FALSE(apply_flag_change(s, {2, 0, 1}));
}

FlagSnapshot snapshot_of(std::vector<std::int64_t> all) {
    return {std::make_shared<IdSet>(id_set_from_ids(all)), std::make_shared<IdSet>(id_set_from_ids(all)),
            std::make_shared<IdSet>()};
}

TEST(FlagCellTest, OneBuildServesConcurrentReadersAndQueuedChangesAreApplied) {
    FlagSnapshotCell cell;
    std::atomic<int> builds{0};
    std::atomic<bool> release{false};
    auto slow_build = [&]() -> Expected<FlagSnapshot> {
        ++builds;
        while (!release.load()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
        return snapshot_of({1, 2, 3});
    };
    Expected<FlagSnapshot> first = fail(ErrorCode::Internal, "unset");
    Expected<FlagSnapshot> second = fail(ErrorCode::Internal, "unset");
    std::thread a([&] { first = cell.get(slow_build); });
    while (cell.state() != FlagSnapshotCell::State::Building) std::this_thread::yield();
    std::thread b([&] { second = cell.get(slow_build); });
    // A commit marks message 2 read while the build runs.
    const FlagUpdate read2{0, 1, 2};
    cell.apply(std::span(&read2, 1));
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    release = true;
    a.join();
    b.join();
    ASSERT_TRUE(first && second);
    EXPECT_EQ(builds.load(), 1);
    EXPECT_EQ(first->unread.get(), second->unread.get());
    EXPECT_FALSE(id_set_contains(*first->unread, 2));
    EXPECT_EQ(cell.state(), FlagSnapshotCell::State::Ready);

    // A later commit flags message 3: held snapshots stay as they were.
    const FlagUpdate flag3{0, 4, 3};
    cell.apply(std::span(&flag3, 1));
    EXPECT_FALSE(id_set_contains(*first->flagged, 3));
    auto later = cell.get(slow_build);
    ASSERT_TRUE(later);
    EXPECT_TRUE(id_set_contains(*later->flagged, 3));
    EXPECT_EQ(builds.load(), 1);

    // A change it cannot follow empties the cell; the next reader rebuilds.
    const FlagUpdate account_gone{2, 0, 1};
    cell.apply(std::span(&account_gone, 1));
    EXPECT_EQ(cell.state(), FlagSnapshotCell::State::Empty);
    ASSERT_TRUE(cell.get(slow_build));
    EXPECT_EQ(builds.load(), 2);
}

TEST(FlagCellTest, SlowBuildFailedBuildAndUnfollowableQueue) {
    FlagSnapshotCell cell;
    std::atomic<bool> release{false};
    std::thread builder([&] {
        (void)cell.get([&]() -> Expected<FlagSnapshot> {
            while (!release.load()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
            return snapshot_of({1});
        });
    });
    while (cell.state() != FlagSnapshotCell::State::Building) std::this_thread::yield();
    // A waiter past its limit builds a private copy and leaves the cell.
    auto own = cell.get([] { return Expected<FlagSnapshot>(snapshot_of({9})); },
                        std::chrono::milliseconds(30));
    ASSERT_TRUE(own);
    EXPECT_TRUE(id_set_contains(*own->all, 9));
    EXPECT_EQ(cell.state(), FlagSnapshotCell::State::Building);
    release = true;
    builder.join();
    EXPECT_EQ(cell.state(), FlagSnapshotCell::State::Ready);

    // A failed build: the error goes to its caller, the cell stays empty.
    FlagSnapshotCell failing;
    auto bad = failing.get([]() -> Expected<FlagSnapshot> { return fail(ErrorCode::Internal, "sqlite: boom"); });
    ASSERT_FALSE(bad);
    EXPECT_EQ(bad.error().message(), "sqlite: boom");
    EXPECT_EQ(failing.state(), FlagSnapshotCell::State::Empty);

    // A queued change it cannot follow: the snapshot is returned uncached.
    FlagSnapshotCell queued;
    auto got = queued.get([&]() -> Expected<FlagSnapshot> {
        const FlagUpdate gone{2, 0, 1};
        queued.apply(std::span(&gone, 1));
        return snapshot_of({1});
    });
    ASSERT_TRUE(got);
    EXPECT_EQ(queued.state(), FlagSnapshotCell::State::Empty);
}

class FlagSnapshotStoreTest : public testing::StoreTest {};

TEST_F(FlagSnapshotStoreTest, BuiltFromTheMessageTableAndPatchedByCommits) {
    Store store = open_store();
    {
        auto empty = read::flag_snapshot(store);
        ASSERT_TRUE(empty) << empty.error().message();
        EXPECT_TRUE(empty->all->isEmpty() && empty->unread->isEmpty() && empty->flagged->isEmpty());
    }
    ASSERT_TRUE(exec_job(store, R"sql(
INSERT INTO message (id, account_id, thread_id, date, flags) VALUES
  (1, 1, 1, 0, 0), (2, 1, 2, 0, 5), (3, 1, 3, 0, 1);)sql"));
    // The cached empty snapshot knows nothing of rows written without
    // updates; a commit carrying updates patches it.
    ASSERT_TRUE(wait_reply_blocking(submit_job<std::monostate>(
        store, Durability::normal(), false, [](WriteCtx& ctx, std::uint64_t) -> Expected<JobStep<std::monostate>> {
            note_message_change(ctx, 0, 0, 1);
            note_message_change(ctx, 0, 5, 2);
            note_message_change(ctx, 0, 1, 3);
            return JobStep<std::monostate>::done({});
        })));
    auto snap = read::flag_snapshot(store);
    ASSERT_TRUE(snap);
    EXPECT_EQ(members(*snap->all), (std::vector<std::uint64_t>{1, 2, 3}));
    EXPECT_EQ(members(*snap->unread), (std::vector<std::uint64_t>{1}));
    EXPECT_EQ(members(*snap->flagged), (std::vector<std::uint64_t>{2}));

    // An unfollowable update empties the cell; the next read scans the table.
    ASSERT_TRUE(exec_job(store, "UPDATE message SET flags = 4 WHERE id = 3"));
    ASSERT_TRUE(wait_reply_blocking(submit_job<std::monostate>(
        store, Durability::normal(), false, [](WriteCtx& ctx, std::uint64_t) -> Expected<JobStep<std::monostate>> {
            note_message_change(ctx, 2, 0, 1);
            return JobStep<std::monostate>::done({});
        })));
    EXPECT_EQ(store.flag_collector().state(), FlagSnapshotCell::State::Empty);
    auto rebuilt = read::flag_snapshot(store);
    ASSERT_TRUE(rebuilt);
    EXPECT_EQ(members(*rebuilt->unread), (std::vector<std::uint64_t>{1, 3}));
    EXPECT_EQ(members(*rebuilt->flagged), (std::vector<std::uint64_t>{2, 3}));
    EXPECT_EQ(members(*snap->flagged), (std::vector<std::uint64_t>{2}));
}

TEST_F(FlagSnapshotStoreTest, ClosedStoreAndWrongColumnClassFail) {
    Store store = open_store();
    ASSERT_TRUE(exec_job(store, "INSERT INTO message (id, account_id, thread_id, date, flags) VALUES (1, 1, 1, 0, 'x')"));
    auto bad = read::flag_snapshot(store);
    ASSERT_FALSE(bad);
    EXPECT_EQ(bad.error().code(), ErrorCode::Internal);
    EXPECT_EQ(store.flag_collector().state(), FlagSnapshotCell::State::Empty);
    store.close_readers();
    auto closed = read::flag_snapshot(store);
    ASSERT_FALSE(closed);
    EXPECT_EQ(closed.error().code(), ErrorCode::Cancelled);
}

}  // namespace
}  // namespace fm::store
