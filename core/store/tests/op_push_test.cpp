// The store side of the operation push on a real store: which queued
// operations may run now, claiming one, and failures counted up to the
// drop of an operation with everything waiting on it.
#include <gtest/gtest.h>

#include "store/actions/push.h"
#include "store/actions/queue.h"
#include "store/announce.h"
#include "store/empty_preview.h"
#include "store/undo_record.h"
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

TEST_F(OpPushTest, EmptyPreview) {
    ASSERT_TRUE(exec_job(*store_, R"sql(
INSERT INTO account (id, kind, display_name, address, created_at, enabled) VALUES (3, 0, 'Off', 'o@x.test', 0, 0);
INSERT INTO mailbox (id, account_id, path, delimiter, role) VALUES
  (13, 2, 'Junk', '/', 'junk'), (31, 3, 'Junk', '/', 'junk'), (14, 2, 'Trash', '/', 'trash');
)sql"));
    ASSERT_TRUE(run([](WriteCtx&) -> Expected<void> { return {}; }));
    auto preview = [&](MailboxSelector s) { return read::empty_preview(*store_, s); };
    auto empty_trash = preview({std::nullopt, 3});
    ASSERT_TRUE(empty_trash);
    EXPECT_TRUE(empty_trash->entries.empty());
    EXPECT_TRUE(empty_trash->accounts.empty());
    // Junk of account 1 (two, one hidden), of account 2 (one, also in its
    // trash), of the disabled account 3 (not read).
    const std::int64_t a = add({{testing::kJunk, 7, 0}}, true);
    add({{testing::kJunk, 8, 1}}, true);  // leaving: hidden
    auto other = job<std::int64_t>([&](WriteCtx& ctx) -> Expected<std::int64_t> {
        auto meta = ops::insert_message(ctx, 2, testing::header("<o@x.test>", "S", 5));
        if (!meta) return std::unexpected(meta.error());
        for (std::int64_t box : {13, 14})
            if (auto r = ops::upsert_membership(ctx, *meta, box, std::nullopt, std::nullopt, 0, false); !r)
                return std::unexpected(r.error());
        auto hidden = ops::insert_message(ctx, 3, testing::header("<h@x.test>", "S", 6));
        if (!hidden) return std::unexpected(hidden.error());
        if (auto r = ops::upsert_membership(ctx, *hidden, 31, 1, std::nullopt, 0, false); !r)
            return std::unexpected(r.error());
        return meta->id;
    });
    ASSERT_TRUE(other);
    auto junk = preview({std::nullopt, 4});
    ASSERT_TRUE(junk);
    ASSERT_EQ(junk->entries.size(), 2u);
    EXPECT_EQ(junk->entries[0].message_id, a);
    EXPECT_EQ(junk->entries[0].uid, 7u);
    EXPECT_EQ(junk->entries[1].uid, std::nullopt);
    EXPECT_EQ(junk->accounts, (std::vector<read::EmptyAccountCount>{{1, 1}, {2, 1}}));
    auto one = preview({14, 255});
    ASSERT_TRUE(one);
    ASSERT_EQ(one->entries.size(), 1u);
    EXPECT_EQ(one->entries[0].mailbox_id, 14);
    // Not Trash or Junk, and missing.
    auto inbox = preview({testing::kInbox, 255});
    EXPECT_EQ(inbox.error().number(), 2u);
    EXPECT_EQ(inbox.error().message(), "only Trash and Junk can be emptied");
    EXPECT_EQ(preview({std::nullopt, 0}).error().number(), 2u);
    EXPECT_EQ(preview({999, 255}).error().message(), "mailbox 999");
}

TEST_F(OpPushTest, ReleaseRequeueIndexMarksAndLocalOrphans) {
    const std::int64_t later = queue(wire_op::Flags{kInbox, {1}, 1, 0}, 4'000'000'000);
    const std::int64_t past = queue(wire_op::Flags{kInbox, {2}, 1, 0}, 5);
    const std::int64_t running = queue(wire_op::Flags{kInbox, {3}, 1, 0}, 4'000'000'000);
    const std::int64_t foreign = queue(wire_op::Flags{11, {4}, 1, 0}, 0, std::nullopt, 2);
    ASSERT_TRUE(exec_job(*store_, "UPDATE pending_op SET state = 1 WHERE id IN (" + std::to_string(running) + "," +
                                      std::to_string(foreign) + ")"));
    auto released = wait_reply_blocking(release_deferred_ops(*store_));
    ASSERT_TRUE(released);
    EXPECT_EQ(*released, 1u);
    EXPECT_LT(value("SELECT not_before FROM pending_op WHERE id = " + std::to_string(later)), 4'000'000'000);
    EXPECT_EQ(value("SELECT not_before FROM pending_op WHERE id = " + std::to_string(past)), 5);
    EXPECT_EQ(value("SELECT not_before FROM pending_op WHERE id = " + std::to_string(running)), 4'000'000'000);
    auto requeued = wait_reply_blocking(requeue_running_ops(*store_, 1, {running, foreign, past, 9999}));
    ASSERT_TRUE(requeued);
    EXPECT_EQ(*requeued, 1u);
    EXPECT_EQ(value("SELECT state FROM pending_op WHERE id = " + std::to_string(foreign)), 1);

    // Index marks: an outdated generation or a waiting removal stays unindexed.
    const std::int64_t m1 = add({{kInbox, 1, 0}}, true), m2 = add({{kInbox, 2, 0}}, true),
                       m3 = add({{kInbox, 3, 0}}, true);
    ASSERT_TRUE(exec_job(*store_, "UPDATE message SET index_state = 0, index_gen = 2; DELETE FROM index_delete; "
                                  "INSERT INTO index_delete (message_id) VALUES (" + std::to_string(m3) + ")"));
    auto marked = wait_reply_blocking(submit_mark_indexed(*store_, {{m1, 2}, {m2, 1}, {m3, 2}}));
    ASSERT_TRUE(marked);
    EXPECT_EQ(*marked, 1u);
    EXPECT_EQ(value("SELECT index_state FROM message WHERE id = " + std::to_string(m1)), 1);
    const std::int64_t seq = value("SELECT seq FROM index_delete");
    ASSERT_TRUE(wait_reply_blocking(submit_index_delete_done(*store_, {seq, seq + 100})));
    EXPECT_EQ(value("SELECT count(*) FROM index_delete"), 0);

    // Local orphans: none without a local account; one an undo record names stays.
    auto none = wait_reply_blocking(purge_local_orphans(*store_));
    ASSERT_TRUE(none);
    EXPECT_EQ(*none, 0u);
    ASSERT_TRUE(exec_job(*store_, "INSERT INTO account (id, kind, display_name, address, created_at) VALUES (3, 1, 'Here', '', 0)"));
    auto orphans = job<std::vector<std::int64_t>>([](WriteCtx& ctx) -> Expected<std::vector<std::int64_t>> {
        std::vector<std::int64_t> out;
        for (int i = 0; i < 3; ++i) {
            auto meta = ops::insert_message(ctx, 3, testing::header("<l" + std::to_string(i) + "@x.test>", "S", 5));
            if (!meta) return std::unexpected(meta.error());
            out.push_back(meta->id);
        }
        return out;
    });
    ASSERT_TRUE(orphans);
    UndoRecord record;
    record.local.push_back(effect::Copied{(*orphans)[1]});
    ASSERT_TRUE(exec_job(*store_, "INSERT INTO undo_log (group_id, created_at, payload) VALUES (1, 0, '" +
                                      encode_undo_record(record) + "')"));
    ASSERT_TRUE(exec_job(*store_, "INSERT INTO undo_log (group_id, created_at, payload) VALUES (2, 0, 'broken')"));
    auto blocked = wait_reply_blocking(purge_local_orphans(*store_));
    ASSERT_TRUE(blocked);
    EXPECT_EQ(*blocked, 0u);
    ASSERT_TRUE(exec_job(*store_, "DELETE FROM undo_log WHERE group_id = 2"));
    auto purged = wait_reply_blocking(purge_local_orphans(*store_));
    ASSERT_TRUE(purged);
    // The first is still linked to a queued operation (of account 2), the
    // second named by the undo record: only the third goes.
    EXPECT_EQ(*purged, 1u);
    EXPECT_EQ(value("SELECT count(*) FROM message WHERE account_id = 3"), 2);
    EXPECT_EQ(value("SELECT count(*) FROM message WHERE id = " + std::to_string((*orphans)[2])), 0);
}

TEST_F(OpPushTest, DurabilityBarrier) {
    // A commit of normal durability leaves the barrier a job to send; a
    // full one clears it, and the barrier answers at once.
    ASSERT_TRUE(exec_job(*store_, "UPDATE account SET display_name = 'x' WHERE id = 1"));
    EXPECT_EQ(store_->signals().unsynced_commits.load(), 1);
    ASSERT_TRUE(wait_reply_blocking(submit_durability_barrier(*store_)));
    EXPECT_EQ(store_->signals().unsynced_commits.load(), 0);
    ASSERT_TRUE(wait_reply_blocking(submit_durability_barrier(*store_)));
}

}  // namespace
}  // namespace fm::store
