// Server changes by UID applied to a real store: flags with and without
// mod-sequences, Gmail labels, vanished UIDs with their ignore marks and the
// folder's sync state, and lists long enough to need several writer turns.
#include <gtest/gtest.h>

#include <limits>
#include <random>

#include "store/uid_changes.h"
#include "store/tests/sync_fixture.h"

namespace fm::store {
namespace {

using namespace testing;

using UidChangesTest = SyncTest;

TEST_F(UidChangesTest, FlagsAndModSequencesFollowTheServer) {
    const auto ids = stored(kInbox, {3, 4, 5});
    ASSERT_TRUE(exec_job(*store_, "UPDATE message_mailbox SET modseq = 10 WHERE mailbox_id = 1"));
    ASSERT_TRUE(wait(apply_uid_changes(*store_, kInbox,
                                       {{3, message_flag::kSeen | message_flag::kFlagged, 40},
                                        {4, message_flag::kSeen, std::nullopt},
                                        {99, message_flag::kSeen, 77}},
                                       {})));
    EXPECT_EQ(flags_of(ids[0]), 5);
    EXPECT_EQ(flags_of(ids[1]), 1);
    EXPECT_EQ(flags_of(ids[2]), 0);
    // UID 99 is not stored: no membership takes its mod-sequence.
    EXPECT_EQ(value("SELECT count(*) FROM message_mailbox WHERE modseq = 77"), 0);
    EXPECT_EQ(value("SELECT modseq FROM message_mailbox WHERE mailbox_id = 1 AND uid = 3"), 40);
    EXPECT_EQ(value("SELECT modseq FROM message_mailbox WHERE mailbox_id = 1 AND uid = 4"), 10);
    EXPECT_EQ(value("SELECT unread_count FROM mailbox WHERE id = 1"), 1);
    EXPECT_EQ(counter_mismatches(*store_), "");
}

TEST_F(UidChangesTest, LabelsFollowTheServerWithinTheAccount) {
    const auto ids = stored(kAll, {1, 2});
    // Flags first, then labels, in one job.
    ASSERT_TRUE(wait(apply_uid_changes(*store_, kAll, {{2, message_flag::kSeen, std::nullopt}},
                                       {{1, {kInbox, kFolder}}, {2, {kArchive}}, {50, {kInbox}}})));
    EXPECT_EQ(folders_of(ids[0]), "1,7,8");
    EXPECT_EQ(folders_of(ids[1]), "6,8");
    EXPECT_EQ(flags_of(ids[1]), 1);
    ASSERT_TRUE(wait(apply_uid_labels(*store_, kAll, {{1, {kFolder}}})));
    EXPECT_EQ(folders_of(ids[0]), "7,8");

    // A label mailbox of another account refuses the job and changes nothing.
    auto refused = wait(apply_uid_labels(*store_, kAll, {{1, {kInbox}}, {2, {kOtherFolder}}}));
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().code(), ErrorCode::NotFound);
    EXPECT_EQ(refused.error().message(), "label mailbox 12 not in account 1");
    EXPECT_EQ(folders_of(ids[0]), "7,8");
    // A folder the writer does not know fails once a label change comes up.
    auto unknown = wait(apply_uid_labels(*store_, 404, {{1, {kInbox}}}));
    ASSERT_FALSE(unknown);
    EXPECT_EQ(unknown.error().message(), "mailbox 404");
    EXPECT_TRUE(wait(apply_uid_changes(*store_, 404, {{1, 1, std::nullopt}}, {})));
    EXPECT_EQ(counter_mismatches(*store_), "");
}

TEST_F(UidChangesTest, VanishedUidsLeaveTheFolderAndItsIgnoreMarks) {
    const auto ids = stored(kFolder, {5, 7, 9, 11});
    ASSERT_TRUE(exec_job(*store_,
                         "INSERT INTO mailbox_ignored_uid (mailbox_id, uid) VALUES (7, 5), (7, 6), (7, 8)"));
    ASSERT_TRUE(exec_job(*store_, "UPDATE mailbox SET uidvalidity = 1, uidnext = 12, highestmodseq = 3 WHERE id = 7"));
    MailboxSyncState state;
    state.uidnext = 20;
    ASSERT_TRUE(wait(apply_vanished_uids(*store_, kFolder, {7, 5, 7, 9, 6}, state)));
    EXPECT_EQ(text("SELECT group_concat(uid) FROM (SELECT uid FROM message_mailbox WHERE mailbox_id = 7 ORDER BY uid)"),
              "11");
    // UID 6 was not stored and still loses its ignore mark.
    EXPECT_EQ(text("SELECT group_concat(uid) FROM mailbox_ignored_uid WHERE mailbox_id = 7"), "8");
    EXPECT_EQ(text("SELECT uidvalidity || ',' || uidnext || ',' || highestmodseq FROM mailbox WHERE id = 7"),
              "1,20,3");
    EXPECT_EQ(value("SELECT mailbox_count FROM message WHERE id = " + std::to_string(ids[0])), 0);
    EXPECT_EQ(value("SELECT total_count FROM mailbox WHERE id = 7"), 1);

    // An empty list with a sync state writes only the state; a state with
    // every value absent changes nothing.
    state = {};
    state.uidvalidity = 4294967295u;
    state.highestmodseq = 9'000'000'000ull;
    ASSERT_TRUE(wait(apply_vanished_uids(*store_, kFolder, {}, state)));
    EXPECT_EQ(text("SELECT uidvalidity || ',' || uidnext || ',' || highestmodseq FROM mailbox WHERE id = 7"),
              "4294967295,20,9000000000");
    ASSERT_TRUE(wait(apply_vanished_uids(*store_, kFolder, {}, MailboxSyncState{})));
    ASSERT_TRUE(wait(apply_vanished_uids(*store_, kFolder, {}, std::nullopt)));
    EXPECT_EQ(text("SELECT uidvalidity || ',' || uidnext || ',' || highestmodseq FROM mailbox WHERE id = 7"),
              "4294967295,20,9000000000");
    EXPECT_EQ(counter_mismatches(*store_), "");
}

TEST_F(UidChangesTest, ExtremeUidsAreOrdinaryKeys) {
    constexpr std::uint32_t kTop = std::numeric_limits<std::uint32_t>::max();
    const auto ids = stored(kInbox, {1, kTop});
    ASSERT_TRUE(wait(apply_uid_changes(*store_, kInbox,
                                       {{0, message_flag::kSeen, 1}, {kTop, message_flag::kFlagged, 2}}, {})));
    EXPECT_EQ(flags_of(ids[0]), 0);
    EXPECT_EQ(flags_of(ids[1]), 4);
    ASSERT_TRUE(wait(apply_vanished_uids(*store_, kInbox, {0, kTop, 0}, std::nullopt)));
    EXPECT_EQ(text("SELECT group_concat(uid) FROM message_mailbox WHERE mailbox_id = 1"), "1");
    EXPECT_EQ(counter_mismatches(*store_), "");
}

// 100,000 UIDs with repeats in random order, over a folder of 3,000: the
// job spans many writer turns and still answers once, after the last.
TEST_F(UidChangesTest, LongListsRunOverSeveralTurns) {
    stored_range(kFolder, 1, 3000);
    std::mt19937 rng(7);
    std::vector<UidFlagChange> flags;
    std::vector<std::uint32_t> gone;
    for (int i = 0; i < 100'000; ++i) {
        const std::uint32_t uid = std::uniform_int_distribution<std::uint32_t>(1, 4000)(rng);
        flags.push_back({uid, uid % 2 ? message_flag::kSeen : 0u, static_cast<std::int64_t>(i)});
        if (uid % 3 == 0) gone.push_back(uid);
    }
    auto flagged = apply_uid_changes(*store_, kFolder, flags, {});
    // A one-row job submitted meanwhile is answered before the long job ends.
    auto small = exec_job(*store_, "UPDATE mailbox SET uidnext = 5 WHERE id = 6");
    ASSERT_TRUE(small);
    ASSERT_TRUE(wait(std::move(flagged)));
    EXPECT_EQ(value("SELECT count(*) FROM message_mailbox mm JOIN message m ON m.id = mm.message_id "
                    "WHERE mm.mailbox_id = 7 AND (m.flags & 1) != mm.uid % 2"),
              0);
    // Every stored UID got the mod-sequence of its last change.
    std::vector<std::int64_t> last(4001, -1);
    for (const auto& f : flags) last[f.uid] = *f.modseq;
    for (std::uint32_t uid : {1u, 17u, 2999u, 3000u}) {
        EXPECT_EQ(value("SELECT coalesce(modseq, -1) FROM message_mailbox WHERE mailbox_id = 7 AND uid = " +
                        std::to_string(uid)),
                  last[uid])
            << uid;
    }
    ASSERT_TRUE(wait(apply_vanished_uids(*store_, kFolder, gone, std::nullopt)));
    EXPECT_EQ(members(kFolder), 2000);
    EXPECT_EQ(value("SELECT count(*) FROM message_mailbox WHERE mailbox_id = 7 AND uid % 3 = 0"), 0);
    EXPECT_EQ(counter_mismatches(*store_), "");
}

// A turn that fails rolls back only itself: the items of earlier turns stay.
TEST_F(UidChangesTest, AFailedTurnKeepsEarlierTurns) {
    stored_range(kAll, 1, 1200);
    std::vector<UidFlagChange> flags;
    for (std::uint32_t uid = 1; uid <= 1200; ++uid) flags.push_back({uid, message_flag::kSeen, std::nullopt});
    auto r = wait(apply_uid_changes(*store_, kAll, flags, {{5, {kOtherInbox}}}));
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().message(), "label mailbox 11 not in account 1");
    const std::int64_t read = value("SELECT count(*) FROM message WHERE flags & 1");
    EXPECT_GT(read, 0);
    EXPECT_LT(read, 1200);
    // The applied items are a prefix of the list.
    EXPECT_EQ(value("SELECT max(uid) FROM message_mailbox mm JOIN message m ON m.id = mm.message_id "
                    "WHERE mm.mailbox_id = 8 AND m.flags & 1"),
              read);
    EXPECT_EQ(counter_mismatches(*store_), "");
}

}  // namespace
}  // namespace fm::store
