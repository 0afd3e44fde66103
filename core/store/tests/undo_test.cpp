// Undoing action groups on a real store: exact undo while the group's
// operations wait, compensation once the push took one, a folder creation
// another group waits on, sender trust and not-spam steps, bad records, and
// a random model of actions and undos.
#include <gtest/gtest.h>

#include <map>
#include <random>
#include <string>
#include <tuple>
#include <vector>

#include "store/actions/action_jobs.h"
#include "store/actions/message_actions.h"
#include "store/actions/push.h"
#include "store/actions/undo.h"
#include "store/spam_state.h"
#include "store/tests/apply_fixture.h"

namespace fm::store {
namespace {

using testing::kArchive;
using testing::kFolder;
using testing::kInbox;
using testing::kJunk;
using testing::kOtherFolder;
using testing::kOtherInbox;
using testing::kTrash;
using testing::read_int;
using K = LocalActionKind;

constexpr std::int64_t kLocal = 3, kLocalInbox = 21, kLocalWork = 22;

class UndoTest : public testing::ApplyTest {
  protected:
    void SetUp() override {
        ApplyTest::SetUp();
        ASSERT_TRUE(testing::exec_job(*store_, R"sql(
INSERT INTO account (id, kind, display_name, address, created_at) VALUES (3, 1, 'Local', '', 0);
INSERT INTO mailbox (id, account_id, path, delimiter, role) VALUES
  (21, 3, 'Inbox', '/', 'inbox'), (22, 3, 'Work', '/', NULL);
)sql"));
        ASSERT_TRUE(run([](WriteCtx&) -> Expected<void> { return {}; }));
    }
    std::int64_t add(std::int64_t account, std::vector<std::pair<std::int64_t, std::uint32_t>> boxes,
                     std::uint32_t flags = 0) {
        const int n = ++serial_;
        auto id = job<std::int64_t>([&](WriteCtx& ctx) -> Expected<std::int64_t> {
            FetchedHeader h = testing::header("<u" + std::to_string(n) + "@x.test>", "S", 1'700'000'000 + n);
            h.flags = flags;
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
    std::int64_t act(LocalAction a) {
        auto r = wait_reply_blocking(submit_undo_group_job(*store_, std::move(a)));
        EXPECT_TRUE(r) << r.error().message();
        return r ? r->first : -1;
    }
    Expected<std::uint8_t> undo(std::int64_t group) { return wait_reply_blocking(actions::undo_group(*store_, group)); }
    std::int64_t count(const std::string& sql) { return read_int(*store_, sql); }
    std::string g(std::int64_t group) { return std::to_string(group); }
    // "mailbox:state" of each membership.
    std::string places(std::int64_t message) {
        std::string out;
        auto r = read::acquire_reader(*store_);
        auto st = (*r)->prepare("SELECT mailbox_id, state FROM message_mailbox WHERE message_id = " +
                                std::to_string(message) + " ORDER BY mailbox_id");
        while (*st->step()) {
            if (!out.empty()) out += " ";
            out += std::to_string(st->int64(0)) + ":" + std::to_string(st->int64(1));
        }
        return out;
    }
    int serial_ = 0;
};

TEST_F(UndoTest, ExactWhileQueuedThenNothingTheSecondTime) {
    const std::int64_t a = add(1, {{kInbox, 10}}), b = add(1, {{kInbox, 11}}, 1);
    const std::string before_a = places(a);
    const std::int64_t moved = act({kInbox, {a}, K::Move, 0, kFolder});
    const std::int64_t flagged = act({std::nullopt, {b}, K::SetFlags, 4, 1});
    ASSERT_NE(places(a), before_a);

    auto r = undo(moved);
    ASSERT_TRUE(r) << r.error().message();
    EXPECT_EQ(*r, actions::kUndoneExactly);
    EXPECT_EQ(places(a), before_a);
    EXPECT_EQ(count("SELECT count(*) FROM pending_op WHERE group_id = " + g(moved)), 0);
    EXPECT_EQ(count("SELECT count(*) FROM undo_log WHERE group_id = " + g(moved)), 0);
    EXPECT_EQ(*undo(moved), actions::kNothingUndone);

    EXPECT_EQ(*undo(flagged), actions::kUndoneExactly);
    EXPECT_EQ(count("SELECT flags FROM message WHERE id = " + std::to_string(b)), 1);
    EXPECT_EQ(count("SELECT count(*) FROM pending_op"), 0);
    EXPECT_EQ(count("SELECT count(*) FROM pending_flag"), 0);
    EXPECT_EQ(*undo(424242), actions::kNothingUndone);

    // No server operations, only local effects (the local account): exact.
    const std::int64_t l = add(kLocal, {{kLocalInbox, 0}});
    const std::int64_t local = act({kLocalInbox, {l}, K::Move, 0, kLocalWork});
    EXPECT_EQ(places(l), "22:0");
    EXPECT_EQ(*undo(local), actions::kUndoneExactly);
    EXPECT_EQ(places(l), "21:0");
    EXPECT_EQ(testing::counter_mismatches(*store_), "");
}

TEST_F(UndoTest, CompensationOnceThePushTookAnOperation) {
    const std::int64_t a = add(1, {{kInbox, 10}}), c = add(1, {{kInbox, 12}});
    const std::int64_t moved = act({kInbox, {a}, K::Move, 0, kFolder});
    // The push takes the move.
    auto taken = wait_reply_blocking(claim_pending_op(*store_, count("SELECT id FROM pending_op WHERE group_id = " + g(moved))));
    ASSERT_TRUE(taken && *taken);
    const std::int64_t ops_before = count("SELECT count(*) FROM pending_op");

    auto r = undo(moved);
    ASSERT_TRUE(r) << r.error().message();
    EXPECT_EQ(*r, actions::kCompensated);
    const std::int64_t fresh = count("SELECT max(group_id) FROM undo_log");
    EXPECT_GT(fresh, moved);
    // The running move stays; the inverse move is queued in the new group.
    EXPECT_EQ(count("SELECT count(*) FROM pending_op WHERE group_id = " + g(moved)), 1);
    EXPECT_EQ(count("SELECT count(*) FROM pending_op WHERE kind = 2 AND group_id = " + g(fresh)), 1);
    EXPECT_GT(count("SELECT count(*) FROM pending_op"), ops_before);
    EXPECT_EQ(count("SELECT count(*) FROM message_mailbox WHERE state != 1 AND mailbox_id = 1 AND message_id = " +
                    std::to_string(a)),
              1);
    // The new group is undone in turn, exactly.
    EXPECT_EQ(*undo(fresh), actions::kUndoneExactly);
    EXPECT_EQ(count("SELECT count(*) FROM pending_op WHERE group_id = " + g(fresh)), 0);

    // The record counts 2 operations while only 1 row is left: compensation.
    const std::int64_t both = act({std::nullopt, {c}, K::SetFlags, 4, 0});
    ASSERT_TRUE(testing::exec_job(*store_, "UPDATE undo_log SET payload = json_set(payload, '$.ops', 2) "
                                           "WHERE group_id = " + g(both)));
    EXPECT_EQ(*undo(both), actions::kCompensated);
    EXPECT_EQ(count("SELECT flags & 4 FROM message WHERE id = " + std::to_string(c)), 0);

    // Under way and no inverse recorded: nothing undone, the record is gone.
    const std::int64_t snoozed = act({std::nullopt, {c}, K::SetFlags, 2, 0});
    ASSERT_TRUE(testing::exec_job(*store_, "UPDATE pending_op SET state = 1 WHERE group_id = " + g(snoozed) +
                                               "; UPDATE undo_log SET payload = json_set(payload, '$.inverse', "
                                               "json('[]')) WHERE group_id = " + g(snoozed)));
    EXPECT_EQ(*undo(snoozed), actions::kNothingUndone);
    EXPECT_EQ(count("SELECT count(*) FROM undo_log WHERE group_id = " + g(snoozed)), 0);
    EXPECT_EQ(testing::counter_mismatches(*store_), "");
}

TEST_F(UndoTest, AFolderCreationAnotherGroupWaitsOnStaysQueued) {
    const std::int64_t x = add(2, {{kOtherInbox, 1}});
    const std::int64_t archived = act({std::nullopt, {x}, K::Archive, 0, 0});
    const std::int64_t made = count("SELECT id FROM mailbox WHERE account_id = 2 AND path = 'Archive'");
    const std::int64_t create = count("SELECT id FROM pending_op WHERE kind = 7");
    const std::int64_t z = add(2, {{kOtherFolder, 3}});
    const std::int64_t later = act({kOtherFolder, {z}, K::Move, 0, made});
    ASSERT_EQ(count("SELECT blocked_by FROM pending_op WHERE group_id = " + g(later)), create);

    EXPECT_EQ(*undo(archived), actions::kUndoneExactly);
    EXPECT_EQ(count("SELECT count(*) FROM pending_op WHERE id = " + std::to_string(create)), 1);
    EXPECT_EQ(count("SELECT count(*) FROM pending_op WHERE kind = 2 AND group_id = " + g(archived)), 0);
    EXPECT_EQ(places(x), "11:0");
    EXPECT_EQ(count("SELECT server_state FROM mailbox WHERE id = " + std::to_string(made)), 1);

    // A move of another group waiting on the group's move (not a flag
    // change) makes the undo a compensation.
    const std::int64_t y = add(1, {{kInbox, 20}});
    const std::int64_t first = act({kInbox, {y}, K::Move, 0, kFolder});
    const std::int64_t second = act({kFolder, {y}, K::Move, 0, kArchive});
    ASSERT_EQ(count("SELECT blocked_by IS NOT NULL FROM pending_op WHERE group_id = " + g(second)), 1);
    EXPECT_EQ(*undo(first), actions::kCompensated);
    EXPECT_EQ(testing::counter_mismatches(*store_), "");
}

TEST_F(UndoTest, TrustAndNotSpamStepsAndBadRecords) {
    const std::int64_t m = add(1, {{kInbox, 1}}), j = add(1, {{kJunk, 2}}), banded = add(1, {{kInbox, 3}});
    ASSERT_TRUE(testing::exec_job(*store_, R"sql(
INSERT INTO trusted_sender (addr, created_at) VALUES ('new@x.test', 5), ('kept@x.test', 7);
INSERT INTO spam_cleared (message_id) VALUES (1), (2);
UPDATE message SET spam_band = 0;
)sql"));
    const std::int64_t group = act({std::nullopt, {m}, K::SetFlags, 1, 0});
    SpamUndo trust;
    trust.trusted = {"new@x.test"};
    trust.revoked = {{"old@x.test", 3}, {"kept@x.test", 1}};
    trust.cleared = {m, j, 999};
    trust.bands = {{banded, 2}};
    ASSERT_TRUE(run([&](WriteCtx& ctx) { return actions::replace_undo_spam_trust(ctx.conn, group, trust); }));

    EXPECT_EQ(*undo(group), actions::kUndoneExactly);
    EXPECT_EQ(count("SELECT count(*) FROM trusted_sender WHERE addr = 'new@x.test'"), 0);
    EXPECT_EQ(count("SELECT created_at FROM trusted_sender WHERE addr = 'old@x.test'"), 3);
    EXPECT_EQ(count("SELECT created_at FROM trusted_sender WHERE addr = 'kept@x.test'"), 7);
    EXPECT_EQ(count("SELECT count(*) FROM spam_cleared"), 0);
    EXPECT_EQ(count("SELECT spam_band FROM message WHERE id = " + std::to_string(m)), 1);
    EXPECT_EQ(count("SELECT spam_band FROM message WHERE id = " + std::to_string(j)), 0);  // in junk
    EXPECT_EQ(count("SELECT spam_band FROM message WHERE id = " + std::to_string(banded)), 2);

    // A user decision keeps the band at 0.
    const std::int64_t decided = act({std::nullopt, {m}, K::SetFlags, 4, 0});
    ASSERT_TRUE(testing::exec_job(*store_, "UPDATE message SET spam_band = 0 WHERE id = " + std::to_string(m) +
                                               "; INSERT INTO spam_label (message_id, label, source, trained) "
                                               "VALUES (" + std::to_string(m) + ", 0, 0, 0)"));
    SpamUndo again;
    again.cleared = {m};
    ASSERT_TRUE(run([&](WriteCtx& ctx) { return actions::replace_undo_spam_trust(ctx.conn, decided, again); }));
    EXPECT_EQ(*undo(decided), actions::kUndoneExactly);
    EXPECT_EQ(count("SELECT spam_band FROM message WHERE id = " + std::to_string(m)), 0);

    // A record that is no JSON: code 1, the row and the queue stay.
    const std::int64_t bad = act({std::nullopt, {banded}, K::SetFlags, 4, 0});
    ASSERT_TRUE(testing::exec_job(*store_, "UPDATE undo_log SET payload = 'not json' WHERE group_id = " + g(bad)));
    auto r = undo(bad);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().code(), ErrorCode::Internal);
    EXPECT_TRUE(r.error().message().starts_with("undo record: ")) << r.error().message();
    EXPECT_EQ(count("SELECT count(*) FROM undo_log WHERE group_id = " + g(bad)), 1);
    EXPECT_EQ(count("SELECT count(*) FROM pending_op WHERE group_id = " + g(bad)), 1);
}

// Random actions and undos over two server accounts and the local one.
// After every job the counters and the 256-group limit hold; undoing every
// remaining group newest first restores the starting memberships and flags.
TEST_F(UndoTest, RandomActionsThenUndoingEverythingRestoresTheStart) {
    ASSERT_TRUE(testing::exec_job(*store_, "INSERT INTO mailbox (id, account_id, path, delimiter, role) VALUES "
                                           "(14, 2, 'Trash', '/', 'trash')"));
    ASSERT_TRUE(run([](WriteCtx&) -> Expected<void> { return {}; }));
    std::vector<std::int64_t> ids;
    for (int i = 0; i < 30; ++i) {
        const std::uint32_t uid = static_cast<std::uint32_t>(100 + i);
        if (i % 3 == 0) ids.push_back(add(1, {{kInbox, uid}}, i % 2));
        else if (i % 3 == 1) ids.push_back(add(2, {{kOtherInbox, uid}}));
        else ids.push_back(add(kLocal, {{kLocalInbox, 0}}, 1));
    }
    auto snapshot = [&] {
        std::string out;
        for (const std::int64_t id : ids) {
            out += std::to_string(id) + "[" + places(id) + "|" +
                   std::to_string(count("SELECT flags FROM message WHERE id = " + std::to_string(id))) + "] ";
        }
        return out;
    };
    const std::string start = snapshot();
    std::mt19937 rng(35);
    std::vector<std::int64_t> groups;
    const std::int64_t targets[] = {kInbox, kFolder, kArchive, kTrash, kOtherInbox, kOtherFolder, kLocalWork};
    for (int step = 0; step < 120; ++step) {
        std::vector<std::int64_t> pick;
        for (int n = 1 + static_cast<int>(rng() % 4); n > 0; --n) pick.push_back(ids[rng() % ids.size()]);
        LocalAction a{std::nullopt, pick, K::SetFlags, 0, 0};
        switch (rng() % 5) {
            case 0: a.add = 1u << (rng() % 3); break;
            case 1: a.kind = K::SetFlags; a.param = 1; break;
            case 2: a.kind = K::Move; a.param = targets[rng() % std::size(targets)]; break;
            case 3: a.kind = K::Archive; break;
            default: a.kind = K::Trash; break;
        }
        auto r = wait_reply_blocking(submit_undo_group_job(*store_, a));
        ASSERT_TRUE(r) << r.error().message();
        groups.push_back(r->first);
        if (rng() % 4 == 0) {
            auto u = undo(groups.back());
            ASSERT_TRUE(u) << u.error().message();
            ASSERT_EQ(*u, actions::kUndoneExactly);
            groups.pop_back();
        }
        ASSERT_EQ(testing::counter_mismatches(*store_), "") << "step " << step;
        ASSERT_LE(count("SELECT count(*) FROM undo_log"), 256);
    }
    for (auto it = groups.rbegin(); it != groups.rend(); ++it) {
        auto u = undo(*it);
        ASSERT_TRUE(u) << u.error().message();
        ASSERT_EQ(*u, actions::kUndoneExactly) << "group " << *it;
    }
    EXPECT_EQ(snapshot(), start);
    EXPECT_EQ(testing::counter_mismatches(*store_), "");
}

}  // namespace
}  // namespace fm::store
