#include "store/sqlite.h"

#include <gtest/gtest.h>

#include <thread>

namespace fm::store {
namespace {

Connection memory_db() {
    auto c = Connection::open(":memory:", OpenFlags::kReadWrite | OpenFlags::kCreate);
    EXPECT_TRUE(c.has_value());
    return std::move(*c);
}

TEST(Sqlite, CachedStatementsAreReusedAndEvictedLeastRecentlyUsedFirst) {
    Connection db = memory_db();
    db.set_cache_capacity(2);
    for (int i = 0; i < 3; ++i) {
        auto s = db.cached("SELECT " + std::to_string(i));
        ASSERT_TRUE(s.has_value());
    }
    EXPECT_EQ(db.cache_size(), 2u);
    {
        auto s = db.cached("SELECT 1");
        ASSERT_TRUE(s.has_value());
        (*s)->bind(1, std::int64_t{5});  // out of range: reported at step
        EXPECT_FALSE((*s)->step().has_value());
    }
    // The borrow ended: the statement comes back reset and unbound.
    auto again = db.cached("SELECT 1");
    ASSERT_TRUE(again.has_value());
    auto row = (*again)->step();
    ASSERT_TRUE(row.has_value() && *row);
    EXPECT_EQ((*again)->int64(0), 1);
}

TEST(Sqlite, NestedBorrowOfTheSameTextGetsItsOwnStatement) {
    Connection db = memory_db();
    ASSERT_TRUE(db.exec("CREATE TABLE t(x); INSERT INTO t VALUES (1), (2);").has_value());
    auto outer = db.cached("SELECT x FROM t ORDER BY x");
    ASSERT_TRUE(outer.has_value());
    ASSERT_TRUE(*(*outer)->step());
    auto inner = db.cached("SELECT x FROM t ORDER BY x");
    ASSERT_TRUE(inner.has_value());
    ASSERT_TRUE(*(*inner)->step());
    EXPECT_EQ((*inner)->int64(0), 1);
    ASSERT_TRUE(*(*outer)->step());
    EXPECT_EQ((*outer)->int64(0), 2);
}

TEST(Sqlite, ErrorsCarryTheLibraryText) {
    Connection db = memory_db();
    auto r = db.exec("SELECT * FROM missing");
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error().code(), ErrorCode::Internal);
    EXPECT_EQ(r.error().message(), "sqlite: no such table: missing");
    auto row = db.prepare("SELECT 1");
    ASSERT_TRUE(row.has_value());
    EXPECT_FALSE(row->run().has_value()) << "a row where none was expected is an error";
}

TEST(Sqlite, EmptyTextBindsAsEmptyTextNotNull) {
    Connection db = memory_db();
    auto s = db.prepare("SELECT typeof(?1), length(?1)");
    ASSERT_TRUE(s.has_value());
    s->bind(1, std::string_view());
    auto row = s->step();
    ASSERT_TRUE(row.has_value() && *row);
    EXPECT_EQ(s->text_view(0), "text");
    EXPECT_EQ(s->int64(1), 0);
}

TEST(Sqlite, InterruptAfterCloseIsHarmless) {
    auto db = std::make_unique<Connection>(memory_db());
    auto handle = db->interrupt_handle();
    std::thread t([&] {
        for (int i = 0; i < 1000; ++i) handle->interrupt();
    });
    db.reset();
    t.join();
    handle->interrupt();
}

}  // namespace
}  // namespace fm::store
