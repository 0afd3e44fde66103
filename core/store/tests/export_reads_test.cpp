// Export reads on a real store.
#include <gtest/gtest.h>

#include "store/export_reads.h"
#include "store/tests/apply_fixture.h"

namespace fm::store {
namespace {

using namespace testing;

class ExportTest : public ApplyTest {};

TEST_F(ExportTest, CountsPagesAndRows) {
    ASSERT_TRUE(exec_job(*store_, R"sql(
INSERT INTO thread (id, account_id) VALUES (1, 1);
INSERT INTO message (id, account_id, thread_id, date, flags, from_addr, subject, blob_id) VALUES
  (3, 1, 1, 30, 0, 'a@x', 'three', NULL),
  (5, 1, 1, 50, 1, 'b@x', 'five', 77),
  (7, 1, 1, 70, 8, 'c@x', 'deleted', 78),
  (9, 1, 1, 90, 0, 'd@x', 'leaving', 79),
  (11, 1, 1, 110, 4294967297, 'e@x', 'wide flags', NULL);
INSERT INTO message_mailbox (mailbox_id, message_id, date, state) VALUES
  (7, 3, 30, 0), (7, 5, 50, 2), (7, 7, 70, 0), (7, 9, 90, 1), (7, 11, 110, 0),
  (4, 7, 70, 0);
)sql"));
    EXPECT_EQ(read::export_count(*store_, kFolder).value(), 3u);
    EXPECT_EQ(read::export_count(*store_, kTrash).value(), 0u);  // only a deleted message
    EXPECT_EQ(read::export_count(*store_, 404).value(), std::nullopt);

    auto first = read::export_page(*store_, kFolder, std::nullopt, 2).value();
    ASSERT_EQ(first.size(), 2u);
    EXPECT_EQ(first[0], (read::ExportRow{3, 1, 30, 0, "a@x", "three", false}));
    EXPECT_EQ(first[1].id, 5);
    EXPECT_TRUE(first[1].has_body);
    auto second = read::export_page(*store_, kFolder, first.back().id, 2).value();
    ASSERT_EQ(second.size(), 1u);
    EXPECT_EQ(second[0].id, 11);
    EXPECT_EQ(second[0].flags, 1u);  // low 32 bits
    EXPECT_TRUE(read::export_page(*store_, kFolder, 11, 2).value().empty());
    EXPECT_TRUE(read::export_page(*store_, kTrash, std::nullopt, 10).value().empty());
    EXPECT_TRUE(read::export_page(*store_, 404, std::nullopt, UINT64_MAX).value().empty());

    const std::vector<std::int64_t> ids{5, 4, 5, 7};
    auto rows = read::export_rows(*store_, ids).value();
    ASSERT_EQ(rows.size(), 3u);
    EXPECT_EQ(rows[0].id, 5);
    EXPECT_EQ(rows[1].id, 5);
    EXPECT_EQ(rows[2].id, 7);  // the id list filters nothing
}

}  // namespace
}  // namespace fm::store
