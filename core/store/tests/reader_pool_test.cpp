#include <gtest/gtest.h>

#include <thread>

#include "store/store.h"
#include "store/tests/store_fixture.h"

namespace fm::store {
namespace {

using testing::exec_job;
using testing::StoreTest;

TEST_F(StoreTest, ReadersArePooledUpToFour) {
    Store store = open_store();
    {
        std::vector<ReaderConn> out;
        for (int i = 0; i < 6; ++i) {
            auto r = read::acquire_reader(store);
            ASSERT_TRUE(r.has_value());
            out.push_back(std::move(*r));
        }
        EXPECT_EQ(store.readers().idle_count(), 0u);
    }
    EXPECT_EQ(store.readers().idle_count(), 4u);
}

TEST_F(StoreTest, ReadersRefuseWrites) {
    Store store = open_store();
    auto r = read::acquire_reader(store);
    ASSERT_TRUE(r.has_value());
    auto w = (*r)->exec("CREATE TABLE x(y)");
    ASSERT_FALSE(w.has_value());
    EXPECT_EQ(w.error().code(), ErrorCode::Internal);
}

TEST_F(StoreTest, ClosedPoolRefusesEvenWithIdleConnections) {
    Store store = open_store();
    { auto r = read::acquire_reader(store); }
    ASSERT_EQ(store.readers().idle_count(), 1u);
    read::close_readers(store);
    auto r = read::acquire_reader(store);
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error().code(), ErrorCode::Cancelled);
    EXPECT_EQ(r.error().message(), "store writer stopped");
}

TEST_F(StoreTest, CloseInterruptsALongRead) {
    Store store = open_store();
    auto reader = read::acquire_reader(store);
    ASSERT_TRUE(reader.has_value());
    std::thread closer([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        read::close_readers(store);
    });
    // An endless recursive query that only an interrupt ends.
    auto r = (*reader)->query_int(
        "WITH RECURSIVE c(x) AS (SELECT 1 UNION ALL SELECT x + 1 FROM c) SELECT max(x) FROM c");
    closer.join();
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error().message(), "sqlite: interrupted");
}

TEST_F(StoreTest, KeyChangeRetiresConnectionsOpenedUnderTheOldKey) {
    Store store = open_store();
    auto out = read::acquire_reader(store);
    ASSERT_TRUE(out.has_value());
    { auto idle = read::acquire_reader(store); }
    ASSERT_EQ(store.readers().idle_count(), 1u);
    store.readers().install_key(nullptr);
    EXPECT_EQ(store.readers().idle_count(), 0u);
    { auto gone = std::move(*out); }
    EXPECT_EQ(store.readers().idle_count(), 0u) << "returned after the change: closed";
    auto fresh = read::acquire_reader(store);
    EXPECT_TRUE(fresh.has_value());
}

TEST_F(StoreTest, ReadersSeeOnlyCommittedData) {
    Store store = open_store();
    ASSERT_TRUE(exec_job(store, "CREATE TABLE t(x); INSERT INTO t VALUES (1)").has_value());
    auto r = read::acquire_reader(store);
    ASSERT_TRUE(r.has_value());
    EXPECT_EQ((*r)->query_int("SELECT count(*) FROM t").value(), 1);
}

TEST_F(StoreTest, MailboxesAreListedByAccountThenPath) {
    Store store = open_store();
    ASSERT_TRUE(exec_job(store,
                         "INSERT INTO mailbox(id, account_id, path, role) VALUES "
                         "(1, 2, 'b', NULL), (2, 1, 'z', 'inbox'), (3, 2, 'a', NULL)")
                    .has_value());
    auto all = read::mailboxes(store, std::nullopt);
    ASSERT_TRUE(all.has_value());
    ASSERT_EQ(all->size(), 3u);
    EXPECT_EQ((*all)[0].id, 2);
    EXPECT_EQ((*all)[1].id, 3);
    EXPECT_EQ((*all)[2].id, 1);
    EXPECT_EQ((*all)[0].role, 0);
    auto none = read::mailboxes(store, 9);
    ASSERT_TRUE(none.has_value());
    EXPECT_TRUE(none->empty());
}

TEST_F(StoreTest, PragmaValueParsesIntegersOnly) {
    Store store = open_store();
    auto r = read::acquire_reader(store);
    ASSERT_TRUE(r.has_value());
    auto page = read::pragma_value(*r, "page_size");
    ASSERT_TRUE(page.has_value());
    EXPECT_EQ(*page, 4096);
    auto bad = read::pragma_value(*r, "journal_mode");
    ASSERT_FALSE(bad.has_value());
    EXPECT_EQ(bad.error().message(), "PRAGMA journal_mode = wal");
}

TEST(Cleanup, ReclaimableBytesByMode) {
    constexpr std::uint64_t MiB = 1'048'576;
    const cleanup::PackUsage packs[] = {
        {3 * MiB, 2 * MiB, 1, false},  // 1 MiB dead of 3
        {8 * MiB, 7 * MiB, 2, false},  // 1 MiB dead of 8
        {100, 90, 3, false},           // a little dead
        {4 * MiB, 0, 4, true},         // sealed, all dead
        {10, 20, 5, false},            // live above size: nothing dead
        {~std::uint64_t{0}, 0, 6, true},
    };
    EXPECT_EQ(cleanup::reclaimable_bytes(packs, false, 0), MiB);
    EXPECT_EQ(cleanup::reclaimable_bytes(packs, false, 1), 2 * MiB);
    EXPECT_EQ(cleanup::reclaimable_bytes(packs, false, 2), 2 * MiB + 10);
    EXPECT_EQ(cleanup::reclaimable_bytes(std::span(packs, 4), true, 0), 4 * MiB);
    EXPECT_EQ(cleanup::reclaimable_bytes(std::span(packs + 5, 1), true, 0), ~std::uint64_t{0});
    EXPECT_EQ(cleanup::reclaimable_bytes({}, false, 2), 0u);
}

}  // namespace
}  // namespace fm::store
