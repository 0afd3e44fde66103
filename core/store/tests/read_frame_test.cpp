// The reader frame on a real store: connections back on every path, the pool
// bound, key changes, the read transaction and strict column reads.
#include <gtest/gtest.h>

#include <stdexcept>

#include "store/read_frame.h"
#include "store/row_read.h"
#include "store/tests/store_fixture.h"

namespace fm::store {
namespace {

class ReadFrameTest : public testing::StoreTest {};

TEST_F(ReadFrameTest, ConnectionsComeBackOnEveryPath) {
    Store store = open_store();
    ASSERT_TRUE(testing::exec_job(store, "CREATE TABLE t(x); INSERT INTO t VALUES (1), ('text')"));
    // Five reads at once: four idle connections afterwards, the fifth closed.
    auto nested = [&](auto& self, int depth) -> Expected<int> {
        return read::with_reader(store, [&](Connection&) -> Expected<int> {
            if (depth == 1) return 1;
            return self(self, depth - 1);
        });
    };
    ASSERT_TRUE(nested(nested, 5));
    EXPECT_EQ(store.readers().idle_count(), kMaxIdleReaders);

    // A body that throws still gives its connection back.
    const auto idle = store.readers().idle_count();
    EXPECT_THROW((void)read::with_reader(store, [](Connection&) -> Expected<int> { throw std::runtime_error("x"); }),
                 std::runtime_error);
    EXPECT_EQ(store.readers().idle_count(), idle);

    // A single-row read without a row is an absent outcome, not an error.
    auto none = read::with_reader(store, [](Connection& c) -> Expected<std::optional<std::int64_t>> {
        auto st = c.cached("SELECT x FROM t WHERE rowid = 99");
        if (!st) return std::unexpected(st.error());
        auto row = (*st)->step();
        if (!row) return std::unexpected(row.error());
        if (!*row) return std::optional<std::int64_t>();
        return std::optional<std::int64_t>((*st)->int64(0));
    });
    ASSERT_TRUE(none);
    EXPECT_FALSE(none->has_value());

    // A TEXT value read as an integer fails the read.
    auto typed = read::with_reader(store, [](Connection& c) -> Expected<std::int64_t> {
        auto st = c.cached("SELECT x FROM t WHERE rowid = 2");
        if (!st) return std::unexpected(st.error());
        auto row = (*st)->step();
        if (!row) return std::unexpected(row.error());
        return row::integer(**st, 0);
    });
    ASSERT_FALSE(typed);
    EXPECT_EQ(typed.error().code(), ErrorCode::Internal);
    EXPECT_EQ(typed.error().message().rfind("sqlite: ", 0), 0u);
}

TEST_F(ReadFrameTest, TransactionsCommitAndLeaveNoneOpen) {
    Store store = open_store();
    ASSERT_TRUE(testing::exec_job(store, "CREATE TABLE t(x); INSERT INTO t VALUES (1)"));
    // The second statement fails: COMMIT still runs, the error comes back and
    // the connection returns to the pool outside any transaction.
    auto r = read::with_reader(store, [](Connection& c) {
        return read::in_read_transaction(c, [](Connection& conn) -> Expected<std::int64_t> {
            auto first = conn.query_int("SELECT count(*) FROM t");
            if (!first) return first;
            return conn.query_int("SELECT count(*) FROM no_such_table");
        });
    });
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().message().rfind("sqlite: ", 0), 0u);
    const auto idle = store.readers().idle_count();
    EXPECT_GE(idle, 1u);
    auto again = read::with_reader(store, [](Connection& c) {
        return read::in_read_transaction(c, [](Connection& conn) { return conn.query_int("SELECT count(*) FROM t"); });
    });
    ASSERT_TRUE(again) << again.error().message();
    EXPECT_EQ(*again, 1);
    EXPECT_EQ(store.readers().idle_count(), idle);

    // A connection left inside a transaction is closed, not pooled.
    auto open = read::with_reader(store, [](Connection& c) -> Expected<int> {
        if (auto b = c.exec("BEGIN; SELECT 1"); !b) return std::unexpected(b.error());
        return 1;
    });
    ASSERT_TRUE(open);
    EXPECT_EQ(store.readers().idle_count(), idle - 1);
}

TEST_F(ReadFrameTest, KeyChangesAndClosedStores) {
    Store store = open_store();
    // A connection handed out before the key changed is closed when its read ends.
    auto r = read::with_reader(store, [&](Connection&) -> Expected<int> {
        store.readers().install_key(nullptr);  // what a key change does to the pool
        return 1;
    });
    ASSERT_TRUE(r);
    EXPECT_EQ(store.readers().idle_count(), 0u);
    store.close_readers();
    bool ran = false;
    auto closed = read::with_reader(store, [&](Connection&) -> Expected<int> {
        ran = true;
        return 1;
    });
    ASSERT_FALSE(closed);
    EXPECT_EQ(closed.error().code(), ErrorCode::Cancelled);
    EXPECT_EQ(closed.error().message(), "store writer stopped");
    EXPECT_FALSE(ran);
}

}  // namespace
}  // namespace fm::store
