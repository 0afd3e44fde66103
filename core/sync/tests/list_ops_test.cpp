#include "sync/list_ops.h"

#include <gtest/gtest.h>

namespace fm::sync {
namespace {

MailboxRecord mailbox(std::int64_t id, bool pending = false) {
    MailboxRecord m;
    m.id = id;
    m.server_pending = pending;
    return m;
}

TEST(ListOpsTest, Locations) {
    std::vector<MailboxRecord> boxes = {mailbox(1, true), mailbox(2)};
    std::vector<ServerLocation> locs = {{9, 1}, {1, 5}, {2, 6}};
    std::size_t pos = 0;
    auto known = lib::first_known_location(locs, pos, boxes);
    ASSERT_TRUE(known);
    EXPECT_EQ(known->first.id, 1);
    EXPECT_EQ(known->second, 5u);
    EXPECT_EQ(pos, 2u);
    pos = 0;
    auto ready = ops::first_ready_location(locs, pos, boxes);
    ASSERT_TRUE(ready);
    EXPECT_EQ(ready->first.id, 2);
    EXPECT_EQ(ready->second, 6u);
    std::vector<ServerLocation> unknown = {{7, 1}, {8, 2}};
    pos = 0;
    EXPECT_FALSE(lib::first_known_location(unknown, pos, boxes));
    EXPECT_EQ(pos, 2u);
    auto taken = lib::take_mailbox_by_id({mailbox(3), mailbox(4), mailbox(4, true)}, 4);
    ASSERT_TRUE(taken);
    EXPECT_FALSE(taken->server_pending);
    EXPECT_FALSE(lib::take_mailbox_by_id({mailbox(3)}, 4));
}

TEST(ListOpsTest, ListedCandidates) {
    imap::wire::ListEntry noselect;
    noselect.name = "INBOX.Sync";
    noselect.attributes = {"\\Noselect"};
    imap::wire::ListEntry plain;
    plain.name = "INBOX.Other";
    std::vector<std::string> candidates = {"Sync", "Skip", "Other"};
    std::vector<std::string> excluded = {"INBOX.Skip"};
    std::vector<imap::wire::ListEntry> listed = {noselect, plain};
    std::size_t pos = 0;
    EXPECT_TRUE(lib::find_listed_candidate(candidates, pos, "INBOX.", excluded, listed));
    EXPECT_EQ(pos, 3u);
    listed[0].attributes.clear();
    pos = 0;
    EXPECT_TRUE(lib::find_listed_candidate(candidates, pos, "INBOX.", excluded, listed));
    EXPECT_EQ(pos, 1u);
    pos = 0;
    EXPECT_FALSE(lib::find_listed_candidate(candidates, pos, "Other.", excluded, listed));
    EXPECT_EQ(pos, 3u);
}

TEST(ListOpsTest, UidChunksAndSets) {
    std::vector<std::uint32_t> uids = {1, 2, 3, 10, 11};
    auto chunks = fetch::uid_range_chunks(uids, 2);
    ASSERT_EQ(chunks.size(), 3u);
    EXPECT_EQ(imap::uidset::to_string(chunks[0]), "1:2");
    EXPECT_EQ(imap::uidset::to_string(chunks[1]), "3:10");
    EXPECT_EQ(imap::uidset::to_string(chunks[2]), "11");
    EXPECT_TRUE(fetch::uid_range_chunks({}, 5).empty());
    auto set = *imap::uidset::parse("2:3,11");
    EXPECT_EQ(fetch::uids_in_set(std::vector<std::uint32_t>{11, 1, 3, 10}, set),
              (std::vector<std::uint32_t>{11, 3}));
}

TEST(ListOpsTest, CandidateSearches) {
    std::unordered_map<std::int64_t, std::string> names = {{2, "two"}, {4, "four"}};
    std::vector<std::int64_t> ids = {1, 2, 3, 4};
    std::size_t pos = 0;
    EXPECT_EQ(account::known_names(ids, pos, names), "two");
    EXPECT_EQ(account::known_names(ids, pos, names), "four");
    EXPECT_EQ(account::known_names(ids, pos, names), std::nullopt);

    std::vector<account::MessageIdItem> items = {{1, "<A@x>"}, {2, " <a@x> "}, {3, "b@x"}};
    std::vector<std::string> listed = {"a@x", "b@x"};
    pos = 0;
    EXPECT_EQ(account::first_listed_message(items, pos, listed), 2);
    EXPECT_EQ(account::first_listed_message(items, pos, listed), 3);
    EXPECT_EQ(account::first_listed_message(items, pos, listed), std::nullopt);
    pos = 0;
    EXPECT_EQ(account::first_listed_message(items, pos, {}), std::nullopt);

    std::unordered_map<std::int64_t, std::vector<std::int64_t>> seen;
    std::vector<std::int64_t> keys = {5, 7, 5};
    pos = 0;
    EXPECT_EQ(account::next_unseen_key(keys, pos, seen), 5);
    EXPECT_EQ(account::next_unseen_key(keys, pos, seen), 7);
    EXPECT_EQ(account::next_unseen_key(keys, pos, seen), std::nullopt);
    EXPECT_TRUE(seen.at(5).empty());
}

}  // namespace
}  // namespace fm::sync
