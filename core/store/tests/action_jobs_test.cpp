// The message action jobs through their submissions: one action in a group
// (plain, under a client scope, by role), emptying trash and junk lists,
// marking lists read, forgetting ignored UIDs and local import batches.
#include <gtest/gtest.h>

#include <string>
#include <tuple>
#include <vector>

#include "store/accounts.h"
#include "store/actions/action_jobs.h"
#include "store/tests/apply_fixture.h"

namespace fm::store {
namespace {

using testing::kFolder;
using testing::kInbox;
using testing::kJunk;
using testing::kOtherFolder;
using testing::kOtherInbox;
using testing::kTrash;
using testing::read_int;
using K = LocalActionKind;

class ActionJobsTest : public testing::ApplyTest {
  protected:
    // A message with memberships (mailbox, uid or 0).
    std::int64_t add(std::int64_t account, std::vector<std::pair<std::int64_t, std::uint32_t>> boxes,
                     std::uint32_t flags = 0, std::uint32_t size = 100) {
        const int n = ++serial_;
        auto id = job<std::int64_t>([&](WriteCtx& ctx) -> Expected<std::int64_t> {
            FetchedHeader h = testing::header("<j" + std::to_string(n) + "@x.test>", "S" + std::to_string(n),
                                              1'700'000'000 + n);
            h.flags = flags;
            h.size = size;
            auto meta = ops::insert_message(ctx, account, h);
            if (!meta) return fail(std::move(meta.error()));
            for (const auto& [box, uid] : boxes) {
                if (auto r = ops::upsert_membership(ctx, *meta, box,
                                                    uid ? std::optional<std::uint32_t>(uid) : std::nullopt,
                                                    std::nullopt, membership_state::kSettled, false);
                    !r)
                    return fail(std::move(r.error()));
            }
            return meta->id;
        });
        EXPECT_TRUE(id) << id.error().message();
        return id.value_or(-1);
    }
    std::int64_t count(const std::string& sql) { return read_int(*store_, sql); }
    std::int64_t groups() { return count("SELECT count(*) FROM undo_log"); }
    // The entry a list showing the message in the mailbox would hold.
    EmptyPreviewEntry entry(std::int64_t message, std::int64_t mailbox) {
        const std::string m = std::to_string(message);
        const std::int64_t uid =
            count("SELECT COALESCE(uid, -1) FROM message_mailbox WHERE message_id = " + m +
                  " AND mailbox_id = " + std::to_string(mailbox));
        return {message, mailbox, uid < 0 ? std::nullopt : std::optional<std::uint32_t>(uid),
                count("SELECT date FROM message WHERE id = " + m), count("SELECT size FROM message WHERE id = " + m)};
    }
    bool in(std::int64_t message, std::int64_t mailbox) {
        return count("SELECT count(*) FROM message_mailbox WHERE state != 1 AND message_id = " +
                     std::to_string(message) + " AND mailbox_id = " + std::to_string(mailbox)) == 1;
    }
    int serial_ = 0;
};

TEST_F(ActionJobsTest, OneActionInAGroupPlainByRoleAndUnderAScope) {
    const std::int64_t a = add(1, {{kInbox, 10}}), b = add(1, {{kInbox, 11}}), c = add(2, {{kOtherInbox, 5}});
    // Plain: one group, its record written, the move queued under it.
    auto moved = wait_reply_blocking(submit_undo_group_job(*store_, LocalAction{kInbox, {a}, K::Move, 0, kFolder}));
    ASSERT_TRUE(moved) << moved.error().message();
    EXPECT_EQ(moved->second, 1u);
    EXPECT_TRUE(in(a, kFolder));
    EXPECT_EQ(count("SELECT count(*) FROM pending_op WHERE group_id = " + std::to_string(moved->first)), 1);
    EXPECT_NE(count("SELECT payload != '{}' FROM undo_log WHERE group_id = " + std::to_string(moved->first)), 0);

    // By role: the inbox of each message's own account, one group.
    auto read = wait_reply_blocking(
        submit_message_action(*store_, LocalAction{std::nullopt, {b, c, 9999}, K::SetFlags, 1, 0}, mailbox_role::kInbox));
    ASSERT_TRUE(read) << read.error().message();
    EXPECT_EQ(read->second, 2u);
    EXPECT_EQ(count("SELECT count(DISTINCT group_id) FROM pending_op WHERE kind = 1"), 1);
    EXPECT_EQ(count("SELECT count(*) FROM message WHERE flags & 1 AND id IN (" + std::to_string(b) + "," +
                    std::to_string(c) + ")"),
              2);

    // Under a scope that allows account 2 only: account 1's message is left
    // alone with its outcome, the group is still made.
    AgentGuard scope;
    scope.allowed_accounts = std::vector<std::int64_t>{2};
    auto scoped = wait_reply_blocking(
        submit_undoable_action(*store_, LocalAction{std::nullopt, {b, c}, K::SetFlags, 4, 0}, scope));
    ASSERT_TRUE(scoped) << scoped.error().message();
    EXPECT_EQ(scoped->changed, 1u);
    EXPECT_EQ(scoped->guard.outcomes, (std::vector<std::pair<std::int64_t, std::uint8_t>>{{b, guard_outcome::kAccount}}));
    EXPECT_EQ(count("SELECT flags & 4 FROM message WHERE id = " + std::to_string(c)), 4);
    EXPECT_EQ(count("SELECT flags & 4 FROM message WHERE id = " + std::to_string(b)), 0);

    // A failing action leaves no group behind.
    const std::int64_t before = groups();
    auto bad = wait_reply_blocking(submit_undo_group_job(*store_, LocalAction{kInbox, {b}, K::Move, 0, 424242}));
    EXPECT_FALSE(bad);
    EXPECT_EQ(groups(), before);
    EXPECT_EQ(testing::counter_mismatches(*store_), "");
}

TEST_F(ActionJobsTest, EmptyingDeletesOnlyWhatTheListShowed) {
    const std::int64_t t1 = add(1, {{kTrash, 1}}), t2 = add(1, {{kTrash, 2}}), t3 = add(1, {{kTrash, 0}});
    const std::int64_t changed = add(1, {{kTrash, 4}});
    const std::int64_t j1 = add(1, {{kJunk, 7}}), other = add(2, {{kOtherFolder, 3}});
    std::vector<EmptyPreviewEntry> shown{entry(t1, kTrash), entry(t2, kTrash), entry(t3, kTrash),
                                         entry(changed, kTrash), entry(j1, kJunk), entry(other, kOtherFolder)};
    // After the list was shown: a new message arrives, one changes its size,
    // another its UID.
    const std::int64_t arrived = add(1, {{kTrash, 9}});
    ASSERT_TRUE(testing::exec_job(*store_, "UPDATE message SET size = 555 WHERE id = " + std::to_string(changed)));
    shown[1].uid = 99;

    auto emptied = wait_reply_blocking(submit_empty_view(*store_, views::ViewKey{views::kMailboxView, 0, kTrash}, shown));
    ASSERT_TRUE(emptied) << emptied.error().message();
    EXPECT_EQ(emptied->second, 2u);  // t1 and t3 (no UID on either side)
    EXPECT_FALSE(in(t1, kTrash));
    EXPECT_FALSE(in(t3, kTrash));
    EXPECT_TRUE(in(t2, kTrash));
    EXPECT_TRUE(in(changed, kTrash));
    EXPECT_TRUE(in(arrived, kTrash));
    EXPECT_TRUE(in(j1, kJunk));
    EXPECT_GT(count("SELECT count(*) FROM pending_op WHERE group_id = " + std::to_string(emptied->first)), 0);

    // The junk role view of the enabled accounts.
    auto junk = wait_reply_blocking(
        submit_empty_view(*store_, views::ViewKey{views::kRoleView, mailbox_role::kJunk, 0}, shown));
    ASSERT_TRUE(junk) << junk.error().message();
    EXPECT_EQ(junk->second, 1u);
    EXPECT_FALSE(in(j1, kJunk));

    // Views that are no trash or junk list delete nothing and make no group.
    const std::int64_t before = groups();
    const struct {
        views::ViewKey view;
        ErrorCode code;
    } refused[] = {
        {{views::kMailboxView, 0, kInbox}, ErrorCode::InvalidArgument},
        {{views::kMailboxView, 0, kOtherFolder}, ErrorCode::InvalidArgument},
        {{views::kMailboxView, 0, 777}, ErrorCode::NotFound},
        {{views::kRoleView, mailbox_role::kInbox, 0}, ErrorCode::InvalidArgument},
        {{views::kUnifiedInbox, 0, 0}, ErrorCode::InvalidArgument},
    };
    for (const auto& r : refused) {
        auto e = wait_reply_blocking(submit_empty_view(*store_, r.view, shown));
        ASSERT_FALSE(e);
        EXPECT_EQ(e.error().code(), r.code) << e.error().message();
    }
    EXPECT_TRUE(in(other, kOtherFolder));
    EXPECT_EQ(groups(), before);
    EXPECT_EQ(testing::counter_mismatches(*store_), "");
}

TEST_F(ActionJobsTest, MarkingReadAnswersTheIdsAndNoGroupWhenNothingIsUnread) {
    const std::int64_t u1 = add(1, {{kInbox, 1}}), u2 = add(1, {{kInbox, 2}}), r1 = add(1, {{kInbox, 3}}, 1);
    const std::int64_t o1 = add(2, {{kOtherInbox, 1}}), f1 = add(1, {{kFolder, 1}});
    ASSERT_TRUE(testing::exec_job(*store_, "UPDATE account SET in_unified = 1"));

    const std::int64_t before = groups();
    auto nothing = wait_reply_blocking(submit_mark_views_read(*store_, std::vector<std::int64_t>{r1, 4242}));
    ASSERT_TRUE(nothing) << nothing.error().message();
    EXPECT_EQ(*nothing, MarkedRead{});
    EXPECT_EQ(groups(), before);

    // A view listed twice and a mailbox view overlapping the unified inbox:
    // each id once, ascending.
    const std::vector<views::ViewKey> lists{{views::kUnifiedInbox, 0, 0},
                                            {views::kMailboxView, 0, kInbox},
                                            {views::kUnifiedInbox, 0, 0}};
    auto marked = wait_reply_blocking(submit_mark_views_read(*store_, lists));
    ASSERT_TRUE(marked) << marked.error().message();
    ASSERT_TRUE(marked->group);
    EXPECT_EQ(marked->ids, (std::vector<std::int64_t>{u1, u2, o1}));
    EXPECT_EQ(count("SELECT count(*) FROM message WHERE flags & 1 = 0"), 1);  // f1
    EXPECT_EQ(count("SELECT count(*) FROM pending_op WHERE group_id = " + std::to_string(*marked->group)), 2);

    auto again = wait_reply_blocking(submit_mark_views_read(*store_, lists));
    ASSERT_TRUE(again);
    EXPECT_FALSE(again->group);

    auto listed = wait_reply_blocking(submit_mark_views_read(*store_, std::vector<std::int64_t>{f1, f1, u1}));
    ASSERT_TRUE(listed);
    EXPECT_EQ(listed->ids, std::vector<std::int64_t>{f1});
    EXPECT_EQ(testing::counter_mismatches(*store_), "");
}

TEST_F(ActionJobsTest, ForgettingIgnoredUidsAndImportingABatch) {
    ASSERT_TRUE(testing::exec_job(*store_,
                                  "INSERT INTO mailbox_ignored_uid (mailbox_id, uid) VALUES (1, 5), (1, 6), (1, "
                                  "4294967295), (7, 5)"));
    const std::vector<std::uint32_t> uids{5, 5, 4294967295u, 8};
    ASSERT_TRUE(wait_reply_blocking(submit_forget_ignored_uid(*store_, kInbox, uids)));
    EXPECT_EQ(count("SELECT count(*) FROM mailbox_ignored_uid WHERE mailbox_id = 1 AND uid = 6"), 1);
    EXPECT_EQ(count("SELECT count(*) FROM mailbox_ignored_uid"), 2);

    // An import batch goes to a local folder only.
    auto local = wait_reply_blocking(ensure_local_account(*store_));
    ASSERT_TRUE(local);
    ASSERT_TRUE(testing::exec_job(*store_, "INSERT INTO mailbox (id, account_id, path, delimiter) VALUES (40, " +
                                               std::to_string(*local) + ", 'Saved', '/')"));
    auto sources = [] {
        std::vector<ImportSource> out;
        for (int i = 0; i < 3; ++i) {
            const std::string raw = "Subject: s" + std::to_string(i) + "\r\n\r\nbody " + std::to_string(i);
            out.push_back({testing::header("<imp" + std::to_string(i) + "@x.test>", "s", 1'700'000'000 + i),
                           std::vector<std::uint8_t>(raw.begin(), raw.end()), std::nullopt});
        }
        return out;
    };
    auto refused = wait_reply_blocking(submit_import_batch(*store_, kFolder, sources()));
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().message(), "not a local mailbox");
    auto ids = wait_reply_blocking(submit_import_batch(*store_, 40, sources()));
    ASSERT_TRUE(ids) << ids.error().message();
    EXPECT_EQ(ids->size(), 3u);
    EXPECT_EQ(count("SELECT count(*) FROM message_mailbox WHERE mailbox_id = 40"), 3);
}

}  // namespace
}  // namespace fm::store
