#include "store/row_read.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <string>
#include <vector>

#include "store/query_ops.h"
#include "support/temp_dir.h"

namespace fm::store {
namespace {

class RowReadTest : public fm::testing::TempDirTest {
  protected:
    void SetUp() override {
        auto c = Connection::open((dir_.path() / "rows.sqlite").string(),
                                  OpenFlags::kReadWrite | OpenFlags::kCreate);
        ASSERT_TRUE(c) << c.error().message();
        conn_ = std::move(*c);
    }

    // The first row of `sql`, ready to read.
    Statement row_of(const std::string& sql) {
        auto stmt = conn_.prepare(sql);
        EXPECT_TRUE(stmt) << stmt.error().message();
        auto more = stmt->step();
        EXPECT_TRUE(more && *more) << sql;
        return std::move(*stmt);
    }

    Connection conn_;
};

template <typename T>
void expect_sqlite_error(const Expected<T>& r, std::string_view part) {
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error().code(), ErrorCode::Internal);
    EXPECT_TRUE(r.error().params().empty());
    EXPECT_EQ(r.error().message().rfind("sqlite: ", 0), 0u) << r.error().message();
    EXPECT_NE(r.error().message().find(part), std::string::npos) << r.error().message();
}

TEST_F(RowReadTest, ReadsAcceptOnlyTheirStorageClass) {
    Statement s = row_of(
        "SELECT NULL AS n, 'abc' AS t, 7 AS i, 2.5 AS r, x'0102' AS b, CAST(x'ff' AS TEXT) AS "
        "bad, 3 AS three, 2 AS two, -1 AS minus, 0 AS zero");
    expect_sqlite_error(row::integer(s, 0), "invalid column type Null at index 0, name n");
    expect_sqlite_error(row::integer(s, 1), "invalid column type Text at index 1, name t");
    expect_sqlite_error(row::text(s, 2), "invalid column type Integer at index 2, name i");
    expect_sqlite_error(row::integer(s, 3), "Real at index 3");
    expect_sqlite_error(row::text(s, 4), "Blob at index 4");
    expect_sqlite_error(row::blob(s, 1), "Text at index 1");
    expect_sqlite_error(row::text(s, 5), "invalid UTF-8 in column 5, name bad");
    expect_sqlite_error(row::optional_text(s, 5), "invalid UTF-8");
    expect_sqlite_error(row::integer(s, 10), "invalid column index 10");
    expect_sqlite_error(row::optional_integer(s, -1), "invalid column index -1");
    expect_sqlite_error(row::boolean(s, 0), "Null");
    expect_sqlite_error(row::real(s, 1), "Text");

    EXPECT_EQ(*row::text(s, 1), "abc");
    EXPECT_EQ(*row::integer(s, 2), 7);
    EXPECT_EQ(*row::real(s, 3), 2.5);
    EXPECT_EQ(*row::real(s, 6), 3.0);
    EXPECT_EQ(*row::blob(s, 4), (std::vector<std::uint8_t>{1, 2}));
    EXPECT_TRUE(*row::boolean(s, 7));
    EXPECT_TRUE(*row::boolean(s, 8));
    EXPECT_FALSE(*row::boolean(s, 9));
    EXPECT_EQ(*row::optional_integer(s, 0), std::nullopt);
    EXPECT_EQ(*row::optional_text(s, 0), std::nullopt);
    EXPECT_EQ(*row::optional_integer(s, 2), 7);
    expect_sqlite_error(row::optional_integer(s, 1), "Text");
}

TEST(RowNarrowing, Table) {
    constexpr std::int64_t k32 = std::int64_t{1} << 32;
    constexpr std::int64_t kMax = std::numeric_limits<std::int64_t>::max();
    struct Row {
        std::int64_t v;
        std::uint32_t low32;
        std::uint8_t low8;
        std::uint64_t clamped;
        std::uint32_t clamped32;
        std::uint32_t saturating;
    };
    const Row rows[] = {
        {k32 - 1, 4294967295u, 255, 4294967295u, 4294967295u, 4294967295u},
        {k32, 0, 0, 4294967296u, 0, 4294967295u},
        {k32 + 1, 1, 1, 4294967297u, 1, 4294967295u},
        {-1, 4294967295u, 255, 0, 0, 0},
        {kMax, 4294967295u, 255, static_cast<std::uint64_t>(kMax), 4294967295u, 4294967295u},
        {0, 0, 0, 0, 0, 0},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.v);
        EXPECT_EQ(row::low32(r.v), r.low32);
        EXPECT_EQ(row::low8(r.v), r.low8);
        EXPECT_EQ(row::clamped_at_zero(r.v), r.clamped);
        EXPECT_EQ(row::clamped_at_zero32(r.v), r.clamped32);
        EXPECT_EQ(row::saturating32(r.v), r.saturating);
        EXPECT_EQ(row::flag(r.v), r.v != 0);
    }
    // Coded: listed codes stay, everything else (negatives too) falls back.
    EXPECT_EQ(row::coded<int>(3, {0, 1, 2, 3}, 255), 3);
    EXPECT_EQ(row::coded<int>(4, {0, 1, 2, 3}, 255), 255);
    EXPECT_EQ(row::coded<int>(-1, {0, 1, 2, 3}, 255), 255);
    EXPECT_EQ(row::coded<int>(k32, {0, 1, 2, 3}, 255), 255);
    EXPECT_TRUE(row::flag_equals(4, 4));
    EXPECT_FALSE(row::flag_equals(1, 4));
}

TEST_F(RowReadTest, ListReadsReturnAllRowsOrTheFirstError) {
    ASSERT_TRUE(
        conn_.exec("CREATE TABLE p(a, b); INSERT INTO p VALUES (1, 10), (2, 20), (NULL, 30)"));
    auto stmt = conn_.prepare("SELECT a, b FROM p ORDER BY rowid");
    auto all = row::collect_rows(*stmt, row::integer_pair_row);
    expect_sqlite_error(all, "invalid column type Null at index 0, name a");

    auto ok = conn_.prepare("SELECT a, b FROM p WHERE a IS NOT NULL ORDER BY a");
    auto pairs = row::collect_rows(*ok, row::integer_pair_row);
    ASSERT_TRUE(pairs);
    EXPECT_EQ(*pairs, (std::vector<std::pair<std::int64_t, std::int64_t>>{{1, 10}, {2, 20}}));

    auto none = conn_.prepare("SELECT a FROM p WHERE 0");
    auto empty = row::collect_rows(*none, row::integer_row);
    ASSERT_TRUE(empty);
    EXPECT_TRUE(empty->empty());

    auto texts = conn_.prepare("SELECT 'a', 'b' UNION ALL SELECT 'c', CAST(x'c3' AS TEXT)");
    expect_sqlite_error(row::collect_rows(*texts, row::text_pair_row), "invalid UTF-8");
    auto mixed = conn_.prepare("SELECT 1, 'one' UNION ALL SELECT 2, 2");
    expect_sqlite_error(row::collect_rows(*mixed, row::integer_text_row), "Integer at index 1");
}

TEST_F(RowReadTest, SharedQueryOperations) {
    ASSERT_TRUE(conn_.exec("CREATE TABLE ids(id); INSERT INTO ids VALUES (5), (-1), ('x')"));
    std::vector<std::int64_t> out{99};
    auto with_param = collect_ids(conn_, "SELECT id FROM ids WHERE id > ?1", out);
    expect_sqlite_error(with_param, "parameters");
    EXPECT_EQ(out, std::vector<std::int64_t>{99});
    // The ids read before the failing row stay with the caller.
    auto partial = collect_ids(conn_, "SELECT id FROM ids ORDER BY rowid", out);
    expect_sqlite_error(partial, "Text at index 0");
    EXPECT_EQ(out, (std::vector<std::int64_t>{99, 5, -1}));

    const SqlParam params[] = {std::int64_t{0}};
    auto some =
        collect_ids_with_params(conn_, "SELECT id FROM ids WHERE rowid > ?1 AND rowid < 3", params);
    ASSERT_TRUE(some) << some.error().message();
    EXPECT_EQ(*some, (std::vector<std::int64_t>{5, -1}));
    const SqlParam text_param[] = {std::string("x")};
    auto text_bound =
        collect_ids_with_params(conn_, "SELECT count(*) FROM ids WHERE id = ?1", text_param);
    EXPECT_EQ(*text_bound, std::vector<std::int64_t>{1});

    const std::int64_t ids[] = {3, -1, 12};
    EXPECT_EQ(join_ids(ids), "3,-1,12");
    EXPECT_EQ(join_ids({}), "");

    expect_sqlite_error(row::single_integer(conn_, "SELECT id FROM ids WHERE 0"), "no rows");
    EXPECT_EQ(*row::single_integer(conn_, "SELECT count(*) FROM ids"), 3);

    EXPECT_EQ(*row::decode_hex_pairs("00fFa0"), (std::vector<std::uint8_t>{0, 255, 160}));
    EXPECT_FALSE(row::decode_hex_pairs("0g"));
    EXPECT_FALSE(row::decode_hex_pairs("abc"));
}

TEST_F(RowReadTest, PageTextsSkipRowsOutsideTheText) {
    ASSERT_TRUE(conn_.exec(
        "CREATE TABLE attachment_page (attachment_id INTEGER NOT NULL, number INTEGER NOT NULL, "
        "ocr INTEGER NOT NULL, start INTEGER NOT NULL, len INTEGER NOT NULL, "
        "PRIMARY KEY (attachment_id, number)) WITHOUT ROWID;"
        "INSERT INTO attachment_page VALUES (1, 1, 0, -3, 2), (1, 2, 1, 10, 5), (1, 3, 0, 4, 2),"
        "(1, 4, 1, 5, 2), (1, 5, 0, 'x', 1), (1, 6, 1, 2, 3), (1, 7, 0, 12, 0),"
        "(1, 8, 0, 9223372036854775807, 9223372036854775807), (2, 1, 0, 0, 12)"));
    // "hello ä world": the ä takes bytes 6 and 7.
    const std::string text = "hello \xc3\xa4 wo";
    ASSERT_EQ(text.size(), 11u);
    auto pages = read::page_texts(conn_, 1, text);
    ASSERT_TRUE(pages) << pages.error().message();
    std::vector<std::tuple<std::string, std::int64_t, bool>> got;
    for (auto& p : *pages) got.emplace_back(p.text, p.number, p.ocr);
    // 2: past the end; 4: ends inside ä; 5: unreadable; 7: starts past the end; 8: overflows.
    EXPECT_EQ(got, (decltype(got){{"he", 1, false}, {"o ", 3, false}, {"llo", 6, true}}));
}

TEST_F(RowReadTest, InvoiceRowsAndFirstReferenceOutside) {
    auto s = row_of("SELECT 4, 1700000000, 1");
    auto r = views::invoice_rows(s);
    ASSERT_TRUE(r);
    EXPECT_EQ(r->message_id, 4);
    EXPECT_EQ(r->date, 1700000000);
    EXPECT_TRUE(r->flag);
    auto bad = row_of("SELECT 4, NULL, 1");
    expect_sqlite_error(views::invoice_rows(bad), "index 1");

    using Item = ReferenceItem<std::string, int>;
    const std::unordered_set<std::string> known{"a@x", "b@x"};
    const Item items[] = {
        {"no id", 0, std::nullopt},   {"known", 1, " <a@x> "},
        {std::nullopt, 2, "<<c@x>>"},  // outside but carries no record
        {"wins", 3, "<d@x>"},         {"later", 4, "e@x"},
    };
    auto found = first_reference_outside<std::string, int>(items, known);
    ASSERT_TRUE(found);
    EXPECT_EQ(*found, (std::pair<std::string, int>{"wins", 3}));
    EXPECT_FALSE((first_reference_outside<std::string, int>(std::span(items, 3), known)));
}

}  // namespace
}  // namespace fm::store
