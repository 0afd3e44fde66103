// The pooled membership reads of the sync engine and the list views.
#include <gtest/gtest.h>

#include "store/folder_jobs.h"
#include "store/sync_reads.h"
#include "store/tests/sync_fixture.h"

namespace fm::store {
namespace {

using namespace testing;

using SyncReadsTest = SyncTest;

Expected<void> add_member(WriteCtx& ctx, std::int64_t message, std::int64_t box,
                          std::optional<std::uint32_t> uid, std::int64_t state) {
    auto m = load_message_meta(ctx.conn, message);
    if (!m) return std::unexpected(m.error());
    return ops::upsert_membership(ctx, **m, box, uid, std::nullopt, state, false);
}

TEST_F(SyncReadsTest, KnownUidsCountMembersAndIgnoredUids) {
    const auto ids = stored_range(kFolder, 1, 10);
    const auto others = stored(kInbox, {1, 2, 3});
    ASSERT_TRUE(run([&](WriteCtx& ctx) -> Expected<void> {
        for (std::int64_t id : others) {
            if (auto r = add_member(ctx, id, kFolder, std::nullopt, membership_state::kArriving); !r) return r;
        }
        return {};
    }));
    ASSERT_TRUE(wait(folders::ignore_uids(*store_, kFolder, {20, 21, 22, 23}, std::nullopt)));
    EXPECT_EQ(read::mailbox_known_uid_count(*store_, kFolder).value(), 14u);
    EXPECT_EQ(read::mailbox_known_uid_count(*store_, 404).value(), 0u);
    EXPECT_EQ(read::ignored_uids(*store_, kFolder).value(), (std::vector<std::uint32_t>{20, 21, 22, 23}));
    (void)ids;
}

TEST_F(SyncReadsTest, LeavingUidsAndUnreadMembers) {
    const auto ids = stored(kInbox, {5, 6, 7});
    ASSERT_TRUE(run([&](WriteCtx& ctx) -> Expected<void> {
        auto m = load_message_meta(ctx.conn, ids[0]);
        if (!m) return std::unexpected(m.error());
        if (auto r = ops::set_membership_state(ctx, **m, kInbox, membership_state::kLeaving, false); !r)
            return std::unexpected(r.error());
        auto n = load_message_meta(ctx.conn, ids[1]);
        if (!n) return std::unexpected(n.error());
        if (auto r = ops::set_membership_state(ctx, **n, kInbox, membership_state::kLeaving, true); !r)
            return std::unexpected(r.error());
        auto read = load_message_meta(ctx.conn, ids[2]);
        if (!read) return std::unexpected(read.error());
        return ops::set_message_flags(ctx, **read, message_flag::kSeen);
    }));
    const std::int64_t asked[] = {ids[2], ids[0], ids[1], 404};
    EXPECT_EQ(read::leaving_uids(*store_, kInbox, asked).value(), (std::vector<LeavingUid>{{ids[0], 5}}));
    EXPECT_FALSE(read::is_unread_visible_member(*store_, kInbox, ids[0]).value());  // leaving
    EXPECT_FALSE(read::is_unread_visible_member(*store_, kInbox, ids[2]).value());  // read
    const auto fresh = stored(kFolder, {1});
    EXPECT_TRUE(read::is_unread_visible_member(*store_, kFolder, fresh[0]).value());
    EXPECT_FALSE(read::is_unread_visible_member(*store_, kInbox, fresh[0]).value());
}

TEST_F(SyncReadsTest, BodiesToFetchNewestFirstFromTheLowestFolder) {
    // Dates are 1,000,000 + UID.
    const auto inbox = stored(kInbox, {10, 20, 30});
    const auto placeholder_only = stored(kJunk, {40});
    ASSERT_TRUE(run([&](WriteCtx& ctx) -> Expected<void> {
        if (auto r = add_member(ctx, inbox[1], kFolder, 3, membership_state::kSettled); !r) return r;
        auto moved = load_message_meta(ctx.conn, inbox[1]);
        if (!moved) return std::unexpected(moved.error());
        if (auto r = ops::unlink_message_mailbox(ctx, **moved, kInbox); !r) return std::unexpected(r.error());
        if (auto r = add_member(ctx, placeholder_only[0], kArchive, std::nullopt, membership_state::kArriving); !r)
            return r;
        auto m = load_message_meta(ctx.conn, placeholder_only[0]);
        if (!m) return std::unexpected(m.error());
        if (auto r = ops::unlink_message_mailbox(ctx, **m, kJunk); !r) return std::unexpected(r.error());
        return {};
    }));
    ASSERT_TRUE(exec_job(*store_, "UPDATE message SET size = -5 WHERE id = " + std::to_string(inbox[2])));
    auto items = read::bodies_to_fetch(*store_, 1, 1'000'020, 2);
    ASSERT_TRUE(items) << items.error().message();
    // The placeholder-only message is skipped and does not use the limit.
    EXPECT_EQ(*items, (std::vector<BodyFetchItem>{{inbox[2], kInbox, 30, 0}, {inbox[1], kFolder, 3, 0}}));
    EXPECT_EQ(read::bodies_to_fetch(*store_, 1, 1'000'021, 10).value().size(), 1u);
    EXPECT_TRUE(read::bodies_to_fetch(*store_, 1, 0, 0).value().empty());
}

TEST_F(SyncReadsTest, NewestVisibleDateIgnoresHiddenRows) {
    EXPECT_EQ(read::newest_visible_date(*store_, kFolder).value(), std::nullopt);
    const auto ids = stored(kFolder, {1, 2});
    EXPECT_EQ(read::newest_visible_date(*store_, kFolder).value(), std::optional<std::int64_t>(1'000'002));
    ASSERT_TRUE(run([&](WriteCtx& ctx) -> Expected<void> {
        for (std::int64_t id : ids) {
            auto m = load_message_meta(ctx.conn, id);
            if (!m) return std::unexpected(m.error());
            if (auto r = ops::set_membership_state(ctx, **m, kFolder, membership_state::kLeaving, false); !r)
                return std::unexpected(r.error());
        }
        return {};
    }));
    EXPECT_EQ(read::newest_visible_date(*store_, kFolder).value(), std::nullopt);
}

}  // namespace
}  // namespace fm::store
