// The store side of the operation push on a real store: which queued
// operations may run now, claiming one, and failures counted up to the
// drop of an operation with everything waiting on it.
#include <gtest/gtest.h>

#include "store/actions/push.h"
#include "store/actions/queue.h"
#include "store/message_reads.h"
#include "store/ops/insert_message.h"
#include "store/tests/apply_fixture.h"

namespace fm::store {
namespace {

using testing::exec_job;
using testing::kFolder;
using testing::kInbox;
using testing::kTrash;

class OpPushTest : public testing::ApplyTest {
  protected:
    std::int64_t add(std::vector<std::tuple<std::int64_t, std::uint32_t, std::int64_t>> boxes, bool body) {
        const int n = ++serial_;
        auto id = job<std::int64_t>([&](WriteCtx& ctx) -> Expected<std::int64_t> {
            auto meta = ops::insert_message(ctx, 1, testing::header("<p" + std::to_string(n) + "@x.test>", "S", 1'700'000'000 + n));
            if (!meta) return std::unexpected(meta.error());
            for (const auto& [box, uid, state] : boxes) {
                auto r = ops::upsert_membership(ctx, *meta, box,
                                                uid ? std::optional<std::uint32_t>(uid) : std::nullopt,
                                                std::nullopt, state, false);
                if (!r) return std::unexpected(r.error());
            }
            if (body) {
                if (auto r = ctx.conn.exec("UPDATE message SET blob_id = 1 WHERE id = " + std::to_string(meta->id)); !r)
                    return std::unexpected(r.error());
            }
            return meta->id;
        });
        EXPECT_TRUE(id);
        return id.value_or(-1);
    }
    std::int64_t queue(const WireOp& op, std::int64_t not_before = 0,
                       std::optional<std::int64_t> blocked_by = std::nullopt, std::int64_t account = 1) {
        auto id = job<std::int64_t>([&](WriteCtx& ctx) {
            return actions::create_pending_op(ctx, std::nullopt, account, op, not_before, blocked_by);
        });
        EXPECT_TRUE(id) << id.error().message();
        return id.value_or(-1);
    }
    std::vector<std::int64_t> runnable(std::int64_t now, std::int64_t account = 1) {
        auto r = read::runnable_pending_ops(*store_, account, now);
        EXPECT_TRUE(r) << r.error().message();
        std::vector<std::int64_t> out;
        for (const auto& e : r.value_or(std::vector<read::RunnablePendingOp>{})) out.push_back(e.op_id);
        return out;
    }
    int serial_ = 0;
};

using V = std::vector<std::int64_t>;

TEST_F(OpPushTest, RunnableOperations) {
    EXPECT_EQ(runnable(100), V{});
    const std::int64_t due = queue(wire_op::Flags{kInbox, {1}, 1, 0}, 100);
    const std::int64_t later = queue(wire_op::Flags{kInbox, {2}, 1, 0}, 101);
    EXPECT_EQ(runnable(100), V{due});
    EXPECT_EQ(runnable(101), (V{due, later}));
    // Blocked whatever the blocker's state; runs once the blocker is gone.
    const std::int64_t blocked = queue(wire_op::Flags{kInbox, {3}, 1, 0}, 0, due);
    ASSERT_TRUE(exec_job(*store_, "UPDATE pending_op SET state = 1 WHERE id = " + std::to_string(due)));
    EXPECT_EQ(runnable(101), V{later});
    ASSERT_TRUE(exec_job(*store_, "DELETE FROM pending_op WHERE id = " + std::to_string(due)));
    EXPECT_EQ(runnable(101), (V{later, blocked}));
    // An Expunge waits for an older FetchBody sharing a message; not for a
    // younger one; a FetchBody is never held back.
    ASSERT_TRUE(exec_job(*store_, "DELETE FROM pending_op"));
    const std::int64_t early = queue(wire_op::Expunge{kInbox, {7, 8}, {}});
    const std::int64_t fetch = queue(wire_op::FetchBody{8, {}});
    const std::int64_t held = queue(wire_op::Expunge{kInbox, {9, 8}, {}});
    const std::int64_t free = queue(wire_op::Expunge{kInbox, {10}, {}});
    EXPECT_EQ(runnable(0), (V{early, fetch, free}));
    auto due_time = read::next_pending_due(*store_, 1);
    ASSERT_TRUE(due_time);
    EXPECT_EQ(*due_time, 0);
    ASSERT_TRUE(exec_job(*store_, "DELETE FROM pending_op WHERE id = " + std::to_string(fetch)));
    EXPECT_EQ(runnable(0), (V{early, held, free}));
    // A payload that does not decode is left out, and stays queued.
    ASSERT_TRUE(exec_job(*store_, "UPDATE pending_op SET payload_json = 'nope', attempts = 4294967297 WHERE id = " +
                                      std::to_string(held)));
    ASSERT_TRUE(exec_job(*store_, "UPDATE pending_op SET attempts = 4294967298, group_id = 9 WHERE id = " +
                                      std::to_string(free)));
    auto rows = read::runnable_pending_ops(*store_, 1, 0);
    ASSERT_TRUE(rows);
    ASSERT_EQ(rows->size(), 2u);
    EXPECT_EQ((*rows)[1].op_id, free);
    EXPECT_EQ((*rows)[1].attempts, 2u);
    EXPECT_EQ((*rows)[1].group_id, 9);
    EXPECT_EQ((*rows)[1].account_id, 1);
    EXPECT_EQ((*rows)[1].op, WireOp(wire_op::Expunge{kInbox, {10}, {}}));
    EXPECT_EQ(runnable(0, 2), V{});
}

TEST_F(OpPushTest, ClaimTakesAnOperationOnce) {
    const WireOp op = wire_op::Move{kInbox, kTrash, {1, 2}};
    const std::int64_t id = queue(op);
    auto first = wait_reply_blocking(claim_pending_op(*store_, id));
    ASSERT_TRUE(first);
    ASSERT_TRUE(*first);
    EXPECT_EQ(**first, op);
    EXPECT_EQ(value("SELECT state FROM pending_op WHERE id = " + std::to_string(id)), 1);
    auto second = wait_reply_blocking(claim_pending_op(*store_, id));
    ASSERT_TRUE(second);
    EXPECT_FALSE(*second);
    auto missing = wait_reply_blocking(claim_pending_op(*store_, 9999));
    ASSERT_TRUE(missing);
    EXPECT_FALSE(*missing);
    const std::int64_t bad = queue(op);
    ASSERT_TRUE(exec_job(*store_, "UPDATE pending_op SET payload_json = '[1' WHERE id = " + std::to_string(bad)));
    auto refused = wait_reply_blocking(claim_pending_op(*store_, bad));
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().message().rfind("op payload: ", 0), 0u);
    EXPECT_EQ(value("SELECT state FROM pending_op WHERE id = " + std::to_string(bad)), 0);
}

TEST_F(OpPushTest, FailuresRequeueUntilTheFifthCountedOne) {
    const std::int64_t m = add({{kInbox, 1, 0}}, true);
    ASSERT_TRUE(exec_job(*store_, "UPDATE message SET flags = 4 WHERE id = " + std::to_string(m)));
    const std::int64_t op = queue(wire_op::Flags{kInbox, {m}, 4, 0});
    // A chain of three waiting on it, through one another.
    const std::int64_t d1 = queue(wire_op::Flags{kInbox, {m}, 1, 0}, 0, op);
    const std::int64_t d2 = queue(wire_op::Flags{kInbox, {m}, 2, 0}, 0, d1);
    queue(wire_op::Flags{kInbox, {m}, 32, 0}, 0, op);
    const std::int64_t other = queue(wire_op::Flags{kInbox, {m}, 64, 0});
    ASSERT_TRUE(exec_job(*store_, "UPDATE pending_op SET attempts = 3, state = 1 WHERE id = " + std::to_string(op)));
    using A = std::pair<std::uint32_t, std::uint32_t>;
    auto fail = [&](std::int64_t id, std::uint32_t code, bool counts) {
        auto r = wait_reply_blocking(actions::record_op_failure(*store_, id, code, counts));
        EXPECT_TRUE(r) << r.error().message();
        return r.value_or(A{99, 99});
    };
    EXPECT_EQ(fail(op, 5, true), (A{0, 4}));
    EXPECT_EQ(value("SELECT state FROM pending_op WHERE id = " + std::to_string(op)), 0);
    EXPECT_EQ(value("SELECT last_error_code FROM pending_op WHERE id = " + std::to_string(op)), 5);
    EXPECT_EQ(fail(op, 7, false), (A{0, 4}));
    EXPECT_EQ(value("SELECT last_error_code FROM pending_op WHERE id = " + std::to_string(op)), 7);
    EXPECT_EQ(fail(9999, 5, true).first, 2u);
    // The fifth: it and its three dependants go, their flags taken back; the
    // unrelated one stays. One notice.
    auto events = job<std::vector<ErrorEvent>>([&](WriteCtx& ctx) -> Expected<std::vector<ErrorEvent>> {
        auto r = actions::record_op_failure(ctx, op, 8, true);
        if (!r) return std::unexpected(r.error());
        EXPECT_EQ(r->first, 1u);
        return ctx.error_events;
    });
    ASSERT_TRUE(events);
    ASSERT_EQ(events->size(), 1u);
    EXPECT_EQ((*events)[0], (ErrorEvent{1, 8, 3, 0}));
    EXPECT_EQ(value("SELECT group_concat(id) FROM pending_op"), other);
    EXPECT_EQ(value("SELECT flags FROM message WHERE id = " + std::to_string(m)), 0);
    EXPECT_EQ(value("SELECT count(*) FROM pending_op WHERE id IN (" + std::to_string(d1) + "," + std::to_string(d2) + ")"), 0);
    EXPECT_EQ(testing::counter_mismatches(*store_), "");
}

TEST_F(OpPushTest, AnExpungeGivenUpFinishesOnlyBodilessMessages) {
    const std::int64_t a = add({{kFolder, 1, 1}}, true);
    const std::int64_t b = add({{kFolder, 2, 1}}, false);
    const std::int64_t c = add({{kFolder, 3, 1}, {kInbox, 4, 0}}, false);
    const std::int64_t op = queue(wire_op::Expunge{kFolder, {a, b, c}, {}});
    ASSERT_TRUE(exec_job(*store_, "UPDATE pending_op SET attempts = 4 WHERE id = " + std::to_string(op)));
    auto r = wait_reply_blocking(actions::record_op_failure(*store_, op, 5, true));
    ASSERT_TRUE(r);
    EXPECT_EQ(r->first, 1u);
    // a has its body: back in place. b had none and was only here: gone. c
    // had none: out of the folder, still in the inbox.
    EXPECT_EQ(value("SELECT state FROM message_mailbox WHERE message_id = " + std::to_string(a)), 0);
    EXPECT_EQ(value("SELECT count(*) FROM message WHERE id = " + std::to_string(b)), 0);
    EXPECT_EQ(value("SELECT group_concat(mailbox_id) FROM message_mailbox WHERE message_id = " + std::to_string(c)), kInbox);
    EXPECT_EQ(value("SELECT count(*) FROM pending_op"), 0);
    EXPECT_EQ(testing::counter_mismatches(*store_), "");
}

}  // namespace
}  // namespace fm::store
