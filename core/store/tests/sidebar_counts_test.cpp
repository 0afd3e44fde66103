// Sidebar counters and VIP sender members over a real store.
#include <gtest/gtest.h>

#include <algorithm>

#include "store/live_reads.h"
#include "store/tests/apply_fixture.h"

namespace fm::store {
namespace {

using testing::exec_job;
constexpr std::int64_t kTrash = testing::kTrash;

class SidebarCountsTest : public testing::ApplyTest {
  protected:
    void SetUp() override {
        ApplyTest::SetUp();
        // Messages: 1 flagged unread in inbox 1 and archive 6; 2 flagged read
        // only in trash 4; 3 flagged in junk 5 and (hidden) in inbox 1;
        // 4 flagged unread in account 2's inbox 11; 5 and 6 from the VIP
        // "Vip@Example.com"; 5 in inbox (10) and folder 7 (20); 6 hidden.
        ASSERT_TRUE(exec_job(*store_, R"sql(
UPDATE mailbox SET total_count = 10, unread_count = 3 WHERE id = 1;
UPDATE mailbox SET total_count = 5, unread_count = 1 WHERE id = 11;
UPDATE account SET in_unified = 1;
INSERT INTO message (id, account_id, thread_id, date, flags, from_name, from_addr, from_lc) VALUES
  (1, 1, 1, 0, 4, '', 'x@y', 'x@y'), (2, 1, 2, 0, 5, '', 'x@y', 'x@y'), (3, 1, 3, 0, 4, '', 'x@y', 'x@y'),
  (4, 2, 4, 0, 4, '', 'x@y', 'x@y'),
  (5, 1, 5, 10, 0, 'Old Name', 'Vip@Example.com', 'vip@example.com'),
  (7, 1, 7, 30, 1, 'The VIP', 'vip@example.com', 'vip@example.com'),
  (6, 1, 6, 40, 0, 'Hidden', 'vip@example.com', 'vip@example.com');
INSERT INTO message_mailbox (mailbox_id, message_id, date, hidden) VALUES
  (1, 1, 0, 0), (6, 1, 0, 0), (4, 2, 0, 0), (5, 3, 0, 0), (1, 3, 0, 1), (11, 4, 0, 0),
  (1, 5, 10, 0), (7, 5, 20, 0), (1, 6, 40, 1), (4, 7, 30, 0), (2, 7, 30, 0);)sql"));
    }
};

TEST_F(SidebarCountsTest, FlaggedMessagesCountOnceInEverydayMailboxes) {
    auto flagged = read::flagged_counts(*store_);
    ASSERT_TRUE(flagged) << flagged.error().message();
    EXPECT_EQ(*flagged, (Counts{2, 2}));  // 1 (inbox + archive) and 4

    // Account 1 keeps all mail in its All Mail folder: only that counts.
    ASSERT_TRUE(exec_job(*store_, "UPDATE account SET folder_model = 1 WHERE id = 1; "
                                  "INSERT INTO message_mailbox (mailbox_id, message_id, date) VALUES (8, 2, 0)"));
    flagged = read::flagged_counts(*store_);
    ASSERT_TRUE(flagged);
    EXPECT_EQ(*flagged, (Counts{2, 1}));  // 2 via All Mail (read) and 4

    ASSERT_TRUE(exec_job(*store_, "UPDATE account SET enabled = 0 WHERE id = 2"));
    flagged = read::flagged_counts(*store_);
    ASSERT_TRUE(flagged);
    EXPECT_EQ(*flagged, (Counts{1, 0}));
}

TEST_F(SidebarCountsTest, UnifiedInboxSumsTheCountersOfItsAccounts) {
    auto unified = read::unified_inbox_counts(*store_);
    ASSERT_TRUE(unified);
    EXPECT_EQ(*unified, (Counts{15, 4}));
    ASSERT_TRUE(exec_job(*store_, "UPDATE account SET in_unified = 0 WHERE id = 2"));
    EXPECT_EQ(*read::unified_inbox_counts(*store_), (Counts{10, 3}));
    ASSERT_TRUE(exec_job(*store_, "UPDATE account SET enabled = 0 WHERE id = 1"));
    EXPECT_EQ(*read::unified_inbox_counts(*store_), (Counts{0, 0}));
    // The flagged count of a disabled account is gone too.
    auto flagged = read::flagged_counts(*store_);
    ASSERT_TRUE(flagged);
    EXPECT_EQ(*flagged, (Counts{1, 1}));
}

TEST_F(SidebarCountsTest, VipEntriesFollowTheGivenOrder) {
    const std::vector<std::string> vips{"  VIP@example.COM ", "nobody@example.com", ""};
    auto counts = read::vip_counts(*store_, vips);
    ASSERT_TRUE(counts) << counts.error().message();
    ASSERT_EQ(counts->size(), 3u);
    // Message 5 counts once (inbox and folder), 7 through Sent (trash left
    // out), 6 is hidden.
    EXPECT_EQ((*counts)[0].total, 2u);
    EXPECT_EQ((*counts)[0].unread, 1u);
    EXPECT_EQ((*counts)[0].display_name, "The VIP");
    EXPECT_EQ((*counts)[1].total, 0u);
    EXPECT_EQ((*counts)[2].total, 0u);

    auto reader = read::acquire_reader(*store_);
    ASSERT_TRUE(reader);
    auto boxes = everyday_mailboxes(reader->conn());
    ASSERT_TRUE(boxes);
    auto members = vip_members(reader->conn(), vips, *boxes);
    ASSERT_TRUE(members);
    auto messages = (*members)[0].messages;
    std::sort(messages.begin(), messages.end());
    EXPECT_EQ(messages, (std::vector<std::pair<std::int64_t, std::int64_t>>{{20, 5}, {30, 7}}));
    // Outside the counted mailboxes nothing is listed.
    const std::vector<std::int64_t> only_trash{kTrash};
    auto trash = vip_members(reader->conn(), vips, only_trash);
    ASSERT_TRUE(trash);
    EXPECT_EQ((*trash)[0].messages, (std::vector<std::pair<std::int64_t, std::int64_t>>{{30, 7}}));
    EXPECT_EQ((*trash)[0].unread, 0u);
}

TEST_F(SidebarCountsTest, AThousandVipAddressesWithEmptyOnes) {
    std::vector<std::string> vips;
    for (int i = 0; i < 1000; ++i) vips.push_back(i % 7 == 0 ? std::string(" ") : "p" + std::to_string(i) + "@x.org");
    vips[500] = "vip@example.com";
    auto counts = read::vip_counts(*store_, vips);
    ASSERT_TRUE(counts);
    ASSERT_EQ(counts->size(), 1000u);
    EXPECT_EQ((*counts)[500].total, 2u);
    EXPECT_EQ((*counts)[0].total, 0u);
}

TEST_F(SidebarCountsTest, ClosedStoreAnswersStopped) {
    store_->close_readers();
    auto r = read::flagged_counts(*store_);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().code(), ErrorCode::Cancelled);
    EXPECT_FALSE(read::unified_inbox_counts(*store_));
    EXPECT_FALSE(read::vip_counts(*store_, std::vector<std::string>{"a"}));
}

TEST_F(SidebarCountsTest, ListsSignalRisesWithListChanges) {
    const std::uint64_t before = third_signal_value(*store_);
    auto rx = subscribe_third_signal(*store_);
    auto events = subscribe_events(*store_);
    ASSERT_TRUE(run([](WriteCtx& ctx) -> Expected<void> {
        ctx.mail_events.push_back(MailEvent::mailbox_reset(1));
        return {};
    }));
    EXPECT_GT(third_signal_value(*store_), before);
    auto changed = rx.has_changed();
    ASSERT_TRUE(changed);
    EXPECT_TRUE(*changed);
    (void)events;
}

}  // namespace
}  // namespace fm::store
