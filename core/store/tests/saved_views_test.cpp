// Saved view order and the contact address set over a real store.
#include <gtest/gtest.h>

#include "store/row_read.h"
#include "store/tests/apply_fixture.h"
#include "store/views/saved_views.h"

namespace fm::store {
namespace {

using namespace testing;

class SavedViewsTest : public ApplyTest {};

TEST_F(SavedViewsTest, OrderAndRenumbering) {
    ASSERT_TRUE(exec_job(*store_, R"sql(
INSERT INTO saved_view (id, name, query, position) VALUES (5, 'a', 'q', 1), (3, 'b', 'q', 1), (9, 'c', 'q', 0);)sql"));
    auto ids = job<std::vector<std::int64_t>>([](WriteCtx& ctx) { return saved_view_ids(ctx.conn); });
    ASSERT_TRUE(ids);
    EXPECT_EQ(*ids, (std::vector<std::int64_t>{9, 3, 5}));  // equal positions by id

    // Renumbering writes only the rows whose position changes.
    auto written = job<std::int64_t>([&](WriteCtx& ctx) -> Expected<std::int64_t> {
        auto before = row::single_integer(ctx.conn, "SELECT total_changes()");
        if (!before) return before;
        const std::vector<std::int64_t> order{9, 3, 5};
        if (auto r = renumber_saved_views(ctx.conn, order); !r) return std::unexpected(r.error());
        auto after = row::single_integer(ctx.conn, "SELECT total_changes()");
        if (!after) return after;
        return *after - *before;
    });
    ASSERT_TRUE(written) << written.error().message();
    EXPECT_EQ(*written, 1);  // 5 moves from 1 to 2
    auto again = job<std::int64_t>([&](WriteCtx& ctx) -> Expected<std::int64_t> {
        auto before = row::single_integer(ctx.conn, "SELECT total_changes()");
        const std::vector<std::int64_t> order{9, 3, 5};
        if (auto r = renumber_saved_views(ctx.conn, order); !r) return std::unexpected(r.error());
        return *row::single_integer(ctx.conn, "SELECT total_changes()") - *before;
    });
    ASSERT_TRUE(again);
    EXPECT_EQ(*again, 0);
    EXPECT_EQ(value("SELECT position FROM saved_view WHERE id = 5"), 2);
}

TEST_F(SavedViewsTest, ContactAddressesAreReplacedWhole) {
    auto replace = [&](std::vector<std::string> addrs) {
        return job<bool>([addrs](WriteCtx& ctx) -> Expected<bool> {
            if (auto r = replace_contact_addresses(ctx, addrs); !r) return std::unexpected(r.error());
            return ctx.woken(Wake::Generation1);
        });
    };
    auto raised = replace({"Ana@x.example", "ana@x.example", "ana@x.example"});
    ASSERT_TRUE(raised && *raised);
    EXPECT_EQ(value("SELECT count(*) FROM contact_address"), 2);  // case differs: two rows
    raised = replace({});
    ASSERT_TRUE(raised && *raised);
    EXPECT_EQ(value("SELECT count(*) FROM contact_address"), 0);
}

TEST_F(SavedViewsTest, TextSetsCollapseRepeats) {
    ASSERT_TRUE(exec_job(*store_, "INSERT INTO contact_address (addr) VALUES ('x'), ('y'), ('X')"));
    using Set = std::unordered_set<std::string>;
    auto set = job<Set>([](WriteCtx& ctx) { return query_string_set(ctx.conn, "SELECT lower(addr) FROM contact_address"); });
    ASSERT_TRUE(set) << set.error().message();
    EXPECT_EQ(*set, (Set{"x", "y"}));
    auto empty = job<Set>([](WriteCtx& ctx) { return query_string_set(ctx.conn, "SELECT addr FROM vip"); });
    ASSERT_TRUE(empty);
    EXPECT_TRUE(empty->empty());
    struct Bad {
        const char* sql;
    };
    for (const Bad& bad : {Bad{"SELECT addr FROM contact_address WHERE addr = ?1"}, Bad{"SELECT NULL"},
                           Bad{"SELECT 5"}, Bad{"SELECT nope FROM contact_address"}}) {
        auto r = job<Set>([&](WriteCtx& ctx) { return query_string_set(ctx.conn, bad.sql); });
        ASSERT_FALSE(r) << bad.sql;
        EXPECT_EQ(r.error().code(), ErrorCode::Internal);
        EXPECT_TRUE(r.error().message().starts_with("sqlite: ")) << r.error().message();
    }
}

}  // namespace
}  // namespace fm::store
