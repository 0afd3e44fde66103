// The sliced orphan removal and snooze wake-up on a real store: budgets,
// what qualifies, and the counters afterwards.
#include <gtest/gtest.h>

#include "store/folder_sweeps.h"
#include "store/ops/fetched.h"
#include "store/ops/mailbox_removal.h"
#include "store/tests/apply_fixture.h"

namespace fm::store {
namespace {

using namespace testing;

class SweepsTest : public ApplyTest {
  protected:
    std::int64_t fetch(std::int64_t mailbox, std::uint32_t uid, std::int64_t date = 1000) {
        auto h =
            header("m" + std::to_string(mailbox) + "-" + std::to_string(uid) + "@x", "Hi", date);
        h.uid = uid;
        h.received = date;
        return job<std::int64_t>([=](WriteCtx& ctx) -> Expected<std::int64_t> {
                   return ops::apply_fetched_header(ctx, mailbox,
                                                    {ctx.caches.mailboxes.at(mailbox).account_id,
                                                     ctx.caches.mailboxes.at(mailbox).role},
                                                    h);
               })
            .value();
    }
    // Runs one call of `step` with `budget` in its own job: (done, work units).
    template <typename Job>
    std::pair<bool, std::uint64_t> call(Job& sliced, std::uint64_t budget) {
        auto r = job<std::pair<bool, std::uint64_t>>(
            [&](WriteCtx& ctx) -> Expected<std::pair<bool, std::uint64_t>> {
                auto s = sliced.step(ctx, budget);
                if (!s) return std::unexpected(s.error());
                return std::make_pair(s->is_done(), s->cost);
            });
        EXPECT_TRUE(r.has_value()) << (r ? "" : r.error().message());
        return r.value_or(std::make_pair(true, 0));
    }
    void snooze(std::int64_t message, std::int64_t until) {
        ASSERT_TRUE(run([=](WriteCtx& ctx) -> Expected<void> {
            auto m = load_message_meta(ctx.conn, message);
            if (!m) return std::unexpected(m.error());
            return ops::set_snooze(ctx, **m, until);
        }));
    }
};

TEST_F(SweepsTest, OrphanRemovalTakesOnlyTrueOrphansOneBudgetAtATime) {
    std::vector<std::int64_t> ids;
    for (std::uint32_t uid = 1; uid <= 6; ++uid) ids.push_back(fetch(kFolder, uid));
    const auto other = fetch(kOtherFolder, 1);
    ASSERT_TRUE(run([](WriteCtx& ctx) -> Expected<void> {
        auto n = ops::clear_mailbox(ctx, kFolder);
        if (!n) return std::unexpected(n.error());
        n = ops::clear_mailbox(ctx, kOtherFolder);
        if (!n) return std::unexpected(n.error());
        return {};
    }));
    ASSERT_TRUE(exec_job(
        *store_,
        "INSERT INTO pending_op (id, account_id, kind, payload_json, created_at) VALUES "
        "(1, 1, 6, '{\"op\":\"FetchBody\",\"message\":" +
            std::to_string(ids[1]) +
            ",\"also\":[]}', 0); INSERT INTO pending_op_message (op_id, message_id) VALUES (1, " +
            std::to_string(ids[1]) +
            "); INSERT INTO sent_local (message_id, account_id, "
            "message_id_hdr, created_at) VALUES (" +
            std::to_string(ids[2]) + ", 1, 'x', 0)"));
    ASSERT_TRUE(run([&](WriteCtx& ctx) -> Expected<void> {  // back in a folder
        auto m = load_message_meta(ctx.conn, ids[3]);
        if (!m) return std::unexpected(m.error());
        return ops::upsert_membership(ctx, **m, kInbox, 9, std::nullopt, 0, false);
    }));
    // ids[1] queued, ids[2] a sent copy, ids[3] in the inbox, `other` another
    // account's, 424242 missing: only ids[0], ids[4] and ids[5] go.
    OrphanRemovalJob sweep(1, {ids[0], ids[1], ids[2], ids[3], other, 424242, ids[4], ids[5]});
    for (int call_no = 0; call_no < 7; ++call_no) {
        const auto [done, cost] = call(sweep, 0);
        EXPECT_FALSE(done) << call_no;
        EXPECT_EQ(cost, 1u);
    }
    auto last = job<std::uint64_t>([&](WriteCtx& ctx) -> Expected<std::uint64_t> {
        auto s = sweep.step(ctx, 0);
        if (!s) return std::unexpected(s.error());
        EXPECT_TRUE(s->is_done());
        return *s->value;
    });
    EXPECT_EQ(last.value(), 3u);
    EXPECT_EQ(value("SELECT count(*) FROM message"), 4);
    EXPECT_EQ(counter_mismatches(*store_), "");

    // Through the writer, with an empty list and with a large budget.
    auto empty = wait_reply_blocking(delete_orphan_messages(*store_, 1, {}));
    EXPECT_EQ(empty.value(), 0u);
    auto gone = wait_reply_blocking(delete_orphan_messages(*store_, 2, {other, other}));
    EXPECT_EQ(gone.value(), 1u);
}

TEST_F(SweepsTest, WakingFollowsTheBudgetAndRedatesTheInbox) {
    const std::int64_t t = 50'000;
    const auto a = fetch(kInbox, 1, 100);
    const auto b = fetch(kInbox, 2, 200);
    const auto c = fetch(kOtherFolder, 3, 300);  // account 2 has an inbox, but c is not in it
    const auto later = fetch(kInbox, 4, 400);
    snooze(a, t - 10);
    snooze(b, t - 5);
    snooze(c, t);
    snooze(later, t + 1);
    EXPECT_EQ(value("SELECT total_count FROM mailbox WHERE id = 1"), 0);

    SnoozeWakeJob none(t - 100);
    EXPECT_EQ(call(none, 5), std::make_pair(true, std::uint64_t{1}));

    SnoozeWakeJob wake(t);
    EXPECT_EQ(call(wake, 2), std::make_pair(false, std::uint64_t{2}));
    EXPECT_EQ(value("SELECT count(*) FROM message WHERE snoozed_until IS NOT NULL"), 2);
    auto last = job<std::uint32_t>([&](WriteCtx& ctx) -> Expected<std::uint32_t> {
        auto s = wake.step(ctx, 2);
        if (!s) return std::unexpected(s.error());
        EXPECT_TRUE(s->is_done());
        return *s->value;
    });
    EXPECT_EQ(last.value(), 3u);
    EXPECT_EQ(value("SELECT date FROM message_mailbox WHERE message_id = " + std::to_string(a)), t);
    EXPECT_EQ(value("SELECT date FROM message_mailbox WHERE message_id = " + std::to_string(c)),
              300);
    EXPECT_EQ(value("SELECT snoozed_until FROM message WHERE id = " + std::to_string(later)),
              t + 1);
    EXPECT_EQ(value("SELECT total_count FROM mailbox WHERE id = 1"), 2);
    EXPECT_EQ(counter_mismatches(*store_), "");

    // A due message of an account without an inbox still wakes.
    ASSERT_TRUE(exec_job(
        *store_,
        "DELETE FROM message_mailbox WHERE mailbox_id = 11; DELETE FROM mailbox WHERE id = 11"));
    snooze(c, t);
    auto woke = wait_reply_blocking(folders::wake_snoozed(*store_, t));
    EXPECT_EQ(woke.value(), 1u);
    EXPECT_EQ(value("SELECT count(*) FROM message WHERE snoozed_until IS NOT NULL"), 1);
}

}  // namespace
}  // namespace fm::store
