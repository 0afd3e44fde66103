// Row records mapped from real statements: narrowings, coded fields and
// their fallbacks, and the reference-key routine.
#include <gtest/gtest.h>

#include "store/row_read.h"
#include "store/row_records.h"
#include "store/tests/store_fixture.h"

namespace fm::store {
namespace {

using namespace testing;

class RowRecordsTest : public StoreTest {
  protected:
    // Maps every row of `sql` (no parameters) with `mapper`.
    template <typename Mapper>
    auto rows(const std::string& sql, Mapper mapper) {
        Store store = open_store();
        auto reader = read::acquire_reader(store);
        EXPECT_TRUE(reader.has_value());
        auto st = reader->conn().prepare(sql);
        EXPECT_TRUE(st.has_value()) << (st ? "" : st.error().message());
        auto out = row::collect_rows(*st, mapper);
        EXPECT_TRUE(out.has_value()) << (out ? "" : out.error().message());
        return std::move(*out);
    }
};

TEST_F(RowRecordsTest, MessageRowsNarrowAndDecode) {
    EXPECT_EQ(rows("SELECT 257, 'Ann', 'a@x'", map_address_row), (std::vector<AddressRow>{{1, "Ann", "a@x"}}));
    EXPECT_EQ(rows("VALUES ('1', NULL, 'a/b', -5, 2, 7), ('2', 'f', 'c/d', 9, 0, 3)", map_attachment_row),
              (std::vector<AttachmentRow>{{"1", std::nullopt, "a/b", 0, true, 0},
                                          {"2", "f", "c/d", 9, false, 3}}));
    EXPECT_EQ(rows("VALUES (1, NULL, 'a', -1, 0, 7, 'p'), (2, 'n', 'b', 4, 2, 2, 'q'), (3, NULL, 'c', 0, 1, 3, 'r')",
                   map_attachment_info_row),
              (std::vector<AttachmentInfoRow>{
                  {1, std::nullopt, "a", 0, std::nullopt, std::nullopt, "p"},
                  {2, "n", "b", 4, ExtractionKind::ImageText, 2, "q"},
                  {3, std::nullopt, "c", 0, ExtractionKind::DocumentText, std::nullopt, "r"}}));
    EXPECT_EQ(rows("VALUES (7, 4294967297, 10, 5, 2), (8, NULL, 11, -1, 0)", map_membership_row),
              (std::vector<MembershipRow>{{7, 1u, 10, 5, true}, {8, std::nullopt, 11, -1, false}}));
    EXPECT_EQ(rows("SELECT 3, 9, 2 != 0", map_membership_date_row),
              (std::vector<MembershipDateRow>{{3, 9, true}}));
    EXPECT_EQ(rows("SELECT 4, (9 & 8) != 0, 6, 2", map_cleared_member_row),
              (std::vector<ClearedMemberRow>{{4, true, 6, 2}}));
    EXPECT_EQ(rows("SELECT 12, -300", map_thread_member_key),
              (std::vector<ThreadMemberKey>{{-300, 12}}));
    EXPECT_EQ(rows("VALUES ('Trash', NULL), ('a.b', '.')", map_folder_path_row),
              (std::vector<FolderPathRow>{{"Trash", std::nullopt}, {"a.b", "."}}));
    EXPECT_EQ(rows("SELECT 5, 'x', ''", map_mailbox_path_row),
              (std::vector<MailboxPathRow>{{5, "x", ""}}));
}

TEST_F(RowRecordsTest, AccountAndFolderRowsUseTheirFlags) {
    EXPECT_EQ(rows("VALUES (1, 1, 'L', '', '', 4294967297, 1, 30, 1, 1),"
                   "(2, 2, 'S', 'a@x', 'p', 5, 0, -1, 2, 0)",
                   map_account_row),
              (std::vector<AccountRow>{{1, true, "L", "", "", 1, true, 30, true, true},
                                       {2, false, "S", "a@x", "p", 5, false, 4294967295u, false,
                                        false}}));
    EXPECT_EQ(rows("VALUES (1, 2, 'INBOX', '/', 'inbox', 0), (2, 2, 'x', '', 'INBOX', 3),"
                   "(3, 2, 'y', 'ab', NULL, 9)",
                   map_folder_row),
              (std::vector<FolderRow>{{1, 2, "INBOX", U'/', 0, 0},
                                      {2, 2, "x", std::nullopt, 255, 3},
                                      {3, 2, "y", U'a', 255, 9}}));
    EXPECT_EQ(rows("VALUES (4, 'p', NULL), (5, 'q', 3)", map_folder_order_row),
              (std::vector<FolderOrderRow>{{4, "p", std::nullopt}, {5, "q", 3}}));
}

TEST_F(RowRecordsTest, MembershipFeedAndMigrationRows) {
    EXPECT_EQ(rows("SELECT 3, 4294967298", map_message_uid_row),
              (std::vector<MessageUidRow>{{3, 2u}}));
    EXPECT_EQ(rows("VALUES (1, 4294967295, 5, 6), (2, NULL, 7, 8), (3, 0, 9, 10)",
                   map_mailbox_message_row),
              (std::vector<MailboxMessageRow>{{1, 4294967295u, 5, 6}, {2, std::nullopt, 7, 8},
                                              {3, 0u, 9, 10}}));
    EXPECT_EQ(rows("VALUES (1, 2, 3, 4), (1, 5, 6, 5)", map_folder_member_row),
              (std::vector<FolderMemberRow>{{1, 2, 3, true}, {1, 5, 6, false}}));
    EXPECT_EQ(rows("VALUES (100, 7), (-9223372036854775808, 8)", map_snoozed_member),
              (std::vector<SnoozedMember>{{-100, 7}, {INT64_MIN, 8}}));
    EXPECT_EQ(rows("SELECT 1, 2, 3, 5", map_index_feed_row),
              (std::vector<IndexFeedRow>{{1, 2, 3, true}}));
    EXPECT_EQ(rows("SELECT 1, 'n', 's'", map_encoded_header_row),
              (std::vector<EncodedHeaderRow>{{1, "n", "s"}}));
    EXPECT_EQ(rows("SELECT 9, '=?x?=', 4", map_encoded_name_row),
              (std::vector<EncodedNameRow>{{9, "=?x?=", 4}}));
    for (const char* bad : {"SELECT 1, -1, 0, 0", "SELECT 1, 4294967296, 0, 0"}) {
        SCOPED_TRACE(bad);
        Store store = open_store();
        auto reader = read::acquire_reader(store);
        ASSERT_TRUE(reader.has_value());
        auto st = reader->conn().prepare(bad);
        ASSERT_TRUE(st.has_value());
        auto out = row::collect_rows(*st, map_mailbox_message_row);
        ASSERT_FALSE(out.has_value());
        EXPECT_NE(out.error().message().find("out of range at index 1"), std::string::npos);
    }
}

TEST_F(RowRecordsTest, AWrongColumnClassFailsTheList) {
    Store store = open_store();
    auto reader = read::acquire_reader(store);
    ASSERT_TRUE(reader.has_value());
    auto st = reader->conn().prepare("VALUES (1, 2, 3, 0, 0), ('x', 2, 3, 0, 0)");
    ASSERT_TRUE(st.has_value());
    EXPECT_FALSE(row::collect_rows(*st, map_membership_row).has_value());
}

TEST(ReferenceKeyTest, TrimsBracketsAndSkipsRepeats) {
    std::vector<std::string_view> keys;
    const std::string first = "  <<k1>> ";
    add_reference_key(keys, first);
    add_reference_key(keys, "<k1>");
    add_reference_key(keys, "K1");
    add_reference_key(keys, "");
    EXPECT_EQ(keys, (std::vector<std::string_view>{"k1", "K1", ""}));
}

}  // namespace
}  // namespace fm::store
