// Conversation totals over a real store.
#include <gtest/gtest.h>

#include "store/tests/apply_fixture.h"
#include "store/views/threads.h"

namespace fm::store::threads {
namespace {

using testing::exec_job;
constexpr std::int64_t kInbox = testing::kInbox;

class ThreadsTest : public testing::ApplyTest {
  protected:
    void SetUp() override {
        ApplyTest::SetUp();
        // Thread 1: messages 1 (inbox 100, also in trash 300), 2 (inbox 100,
        // flagged, read, attachment), 3 (archive 50, unread).
        // Thread 2: message 4 only in junk. Thread 3: five senders.
        ASSERT_TRUE(exec_job(*store_, R"sql(
INSERT INTO message (id, account_id, thread_id, date, flags, has_attachments, from_name, from_addr) VALUES
  (1, 1, 1, 100, 0, 0, '  Ann  ', 'ann@x.org'),
  (2, 1, 1, 100, 5, 1, '', 'bob@x.org'),
  (3, 1, 1, 50, 0, 0, 'Cy', 'cy@x.org'),
  (4, 1, 2, 10, 0, 0, 'Dee', 'dee@x.org'),
  (10, 1, 3, 10, 1, 0, 'A', 'a@x.org'),
  (11, 1, 3, 11, 1, 0, 'B', 'b@x.org'),
  (12, 1, 3, 12, 1, 0, 'A again', 'A@X.ORG'),
  (13, 1, 3, 13, 1, 0, 'C', 'c@x.org'),
  (14, 1, 3, 14, 1, 0, 'D', 'd@x.org'),
  (15, 1, 3, 15, 1, 0, 'E', 'e@x.org');
INSERT INTO message_mailbox (mailbox_id, message_id, date, hidden) VALUES
  (1, 1, 100, 0), (4, 1, 300, 0), (1, 2, 100, 0), (6, 3, 50, 0), (5, 4, 10, 0),
  (1, 10, 10, 0), (1, 11, 11, 0), (1, 12, 12, 0), (1, 13, 13, 0), (1, 14, 14, 0), (1, 15, 15, 0),
  (1, 3, 60, 1);)sql"));
    }
    Expected<MemberMap> members(const ThreadScope& scope, std::vector<std::int64_t> ids, bool related) {
        auto reader = read::acquire_reader(*store_);
        if (!reader) return std::unexpected(reader.error());
        return collect_thread_members(reader->conn(), scope, ids, related);
    }
    Expected<std::vector<ThreadSummary>> summaries(const ThreadScope& scope, std::vector<std::int64_t> ids,
                                                   bool related) {
        auto reader = read::acquire_reader(*store_);
        if (!reader) return std::unexpected(reader.error());
        return thread_summaries(reader->conn(), scope, ids, related);
    }
};

TEST_F(ThreadsTest, TrashMembershipsAreNeverKeptAndHiddenOnesNeverRead) {
    for (bool related : {false, true}) {
        auto map = members(InMailboxes{{kInbox}}, {1}, related);
        ASSERT_TRUE(map) << map.error().message();
        const auto& list = map->at(1);
        auto one = std::find_if(list.begin(), list.end(), [](const ThreadMember& m) { return m.id == 1; });
        ASSERT_NE(one, list.end());
        EXPECT_EQ(one->in_view_date, 100);
        EXPECT_EQ(one->other_date, std::nullopt);
        // Message 3's inbox membership is hidden; its archive one is related.
        auto three = std::find_if(list.begin(), list.end(), [](const ThreadMember& m) { return m.id == 3; });
        EXPECT_EQ(three != list.end(), related);
        if (three != list.end()) {
            EXPECT_EQ(three->in_view_date, std::nullopt);
            EXPECT_EQ(three->other_date, 50);
        }
    }
}

TEST_F(ThreadsTest, SummariesCountOnlyTheViewButRelatedMessagesInTheTotal) {
    auto plain = summaries(InMailboxes{{kInbox}}, {1}, false);
    ASSERT_TRUE(plain);
    ASSERT_EQ(plain->size(), 1u);
    const ThreadSummary& s = plain->front();
    EXPECT_EQ(s.message_count, 2u);
    EXPECT_EQ(s.unread, 1u);
    EXPECT_TRUE(s.flagged);
    EXPECT_TRUE(s.has_attachments);
    // Equal dates: the higher id is the latest and comes first.
    EXPECT_EQ(s.latest_id, 2);
    EXPECT_EQ(s.participants, (std::vector<std::string>{"bob", "Ann"}));

    auto related = summaries(InMailboxes{{kInbox}}, {1}, true);
    ASSERT_TRUE(related);
    EXPECT_EQ(related->front().message_count, 3u);
    EXPECT_EQ(related->front().unread, 1u);
}

TEST_F(ThreadsTest, ScopesParticipantsAndRepeatedIds) {
    auto junk_only = summaries(AllButTrashAndJunk{}, {2}, true);
    ASSERT_TRUE(junk_only);
    EXPECT_TRUE(junk_only->empty());
    auto all = summaries(AllMailboxes{}, {2}, false);
    ASSERT_TRUE(all);
    EXPECT_EQ(all->size(), 1u);

    auto five = summaries(InMailboxes{{kInbox}}, {3, 3}, false);
    ASSERT_TRUE(five);
    ASSERT_EQ(five->size(), 1u);
    EXPECT_EQ(five->front().participants, (std::vector<std::string>{"E", "D", "C", "A again"}));
    EXPECT_EQ(five->front().message_count, 6u);

    auto nothing = summaries(InMailboxes{{}}, {1, 3}, true);
    ASSERT_TRUE(nothing);
    EXPECT_TRUE(nothing->empty());
    auto unknown = summaries(InMailboxes{{kInbox}}, {999}, false);
    ASSERT_TRUE(unknown);
    EXPECT_TRUE(unknown->empty());
}

struct TestRow {
    std::int64_t id = 0;
    std::string subject;
    std::vector<std::string> participants;
    std::uint32_t thread_count = 0;
    std::uint32_t thread_unread = 0;
    bool thread_has_attachments = false;
    bool thread_flagged = false;
};

TEST_F(ThreadsTest, RowsAreTheLatestMessagesWithTotalsLaidOver) {
    auto reader = read::acquire_reader(*store_);
    ASSERT_TRUE(reader);
    auto load = [](Connection&, std::span<const std::int64_t> ids) -> Expected<std::vector<TestRow>> {
        std::vector<TestRow> rows;
        for (std::int64_t id : ids) {
            if (id == 15) continue;  // vanished between the two reads
            rows.push_back({id, "s" + std::to_string(id), {"old"}, 0, 0, false, false});
        }
        return rows;
    };
    auto rows = thread_rows<TestRow>(reader->conn(), InMailboxes{{kInbox}}, std::vector<std::int64_t>{3, 1, 2}, false, load);
    ASSERT_TRUE(rows) << rows.error().message();
    ASSERT_EQ(rows->size(), 1u);
    EXPECT_EQ(rows->front().id, 2);
    EXPECT_EQ(rows->front().subject, "s2");
    EXPECT_EQ(rows->front().thread_count, 2u);
    EXPECT_EQ(rows->front().participants.size(), 2u);
    auto none = thread_rows<TestRow>(reader->conn(), AllMailboxes{}, {}, false, load);
    ASSERT_TRUE(none);
    EXPECT_TRUE(none->empty());
}

}  // namespace
}  // namespace fm::store::threads
