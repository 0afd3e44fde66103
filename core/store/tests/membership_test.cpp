// Memberships and their counters against a real store: the edge cases of the
// counter steps, membership writes, re-dating, label sets and snoozing, and a
// model-based run of random operations after which the counters are
// recomputed with independent SQL.
#include <gtest/gtest.h>

#include <random>

#include "store/ops/membership.h"
#include "store/ops/threading.h"
#include "store/tests/apply_fixture.h"

namespace fm::store {
namespace {

using namespace testing;
using ops::upsert_membership;

class MembershipTest : public ApplyTest {
  protected:
    MessageMeta insert(FetchedHeader h, std::int64_t account = 1) {
        auto m = job<MessageMeta>([&](WriteCtx& ctx) { return ops::insert_message(ctx, account, h); });
        EXPECT_TRUE(m) << m.error().message();
        return m.value_or(MessageMeta{});
    }
    MessageMeta meta(std::int64_t id) {
        auto m = job<std::optional<MessageMeta>>(
            [id](WriteCtx& ctx) { return load_message_meta(ctx.conn, id); });
        return m && *m ? **m : MessageMeta{};
    }
    std::vector<MailEvent> events_of(std::function<Expected<void>(WriteCtx&)> body) {
        auto r = job<std::vector<MailEvent>>([&](WriteCtx& ctx) -> Expected<std::vector<MailEvent>> {
            const std::size_t before = ctx.mail_events.size();
            if (auto b = body(ctx); !b) return std::unexpected(b.error());
            return std::vector<MailEvent>(ctx.mail_events.begin() + static_cast<std::ptrdiff_t>(before),
                                          ctx.mail_events.end());
        });
        EXPECT_TRUE(r) << r.error().message();
        return r.value_or(std::vector<MailEvent>{});
    }
};

TEST_F(MembershipTest, FirstMembershipsCountAndDate) {
    auto h = header("a@x", "Plan", 1000);
    h.received = 5000;
    MessageMeta m = insert(h);
    EXPECT_EQ(m.mailbox_count, 0);
    EXPECT_EQ(value("SELECT message_count FROM thread WHERE id = " + std::to_string(m.thread_id)), 0);

    auto ev = events_of([&](WriteCtx& ctx) { return upsert_membership(ctx, m, kInbox, 7, 3, 0, true); });
    ASSERT_EQ(ev.size(), 2u);
    EXPECT_EQ(ev[0], MailEvent::thread_touched(kInbox, m.thread_id));
    EXPECT_EQ(ev[1], MailEvent::message_shown(kInbox, 5000, m.id, false));
    EXPECT_EQ(value("SELECT date FROM message_mailbox WHERE mailbox_id = 1"), 5000);  // received
    EXPECT_EQ(value("SELECT total_count * 10 + unread_count FROM mailbox WHERE id = 1"), 11);
    EXPECT_EQ(value("SELECT last_date FROM thread_mailbox WHERE mailbox_id = 1"), 5000);
    EXPECT_EQ(value("SELECT message_count FROM thread"), 1);
    EXPECT_EQ(value("SELECT last_date FROM thread"), 1000);  // the message's own date

    // A sent membership dates by the message date.
    m = meta(m.id);
    ASSERT_TRUE(run([&](WriteCtx& ctx) { return upsert_membership(ctx, m, kSent, std::nullopt, std::nullopt, 2, false); }));
    EXPECT_EQ(value("SELECT date FROM message_mailbox WHERE mailbox_id = 2"), 1000);
    EXPECT_EQ(value("SELECT state FROM message_mailbox WHERE mailbox_id = 2"), 2);
    // The arriving copy gets its UID and settles; nothing else moves.
    m = meta(m.id);
    auto none = events_of([&](WriteCtx& ctx) { return upsert_membership(ctx, m, kSent, 9, std::nullopt, 0, false); });
    EXPECT_TRUE(none.empty());
    EXPECT_EQ(value("SELECT state * 100 + uid FROM message_mailbox WHERE mailbox_id = 2"), 9);
    EXPECT_EQ(value("SELECT mailbox_count FROM message"), 2);
    EXPECT_EQ(counter_mismatches(*store_), "");
}

TEST_F(MembershipTest, HiddenNewMembershipsAndStateChanges) {
    MessageMeta m = insert(header("b@x", "S", 100));
    // Leaving from the start: counted for the message and its thread, not in lists.
    auto ev = events_of([&](WriteCtx& ctx) { return upsert_membership(ctx, m, kFolder, 1, std::nullopt, 1, false); });
    EXPECT_TRUE(ev.empty());
    EXPECT_EQ(value("SELECT count(*) FROM thread_mailbox"), 0);
    EXPECT_EQ(value("SELECT message_count FROM thread"), 1);

    m = meta(m.id);
    auto missing = job<bool>([&](WriteCtx& ctx) { return ops::set_membership_state(ctx, m, kInbox, 0, false); });
    EXPECT_FALSE(missing.value());
    auto wake = job<bool>([&](WriteCtx& ctx) -> Expected<bool> {
        auto r = ops::set_membership_state(ctx, m, kFolder, 0, true);
        if (!r) return r;
        return ctx.woken(Wake::HiddenSet);
    });
    EXPECT_TRUE(wake.value());
    EXPECT_EQ(value("SELECT uid IS NULL FROM message_mailbox"), 1);
    EXPECT_EQ(value("SELECT total_count FROM mailbox WHERE id = 7"), 1);

    // UID assignment: taken only while free and unknown.
    MessageMeta n = insert(header("c@x", "T", 100));
    ASSERT_TRUE(run([&](WriteCtx& ctx) { return upsert_membership(ctx, n, kFolder, 5, std::nullopt, 0, false); }));
    auto assign = [&](std::int64_t message, std::uint32_t uid) {
        return job<bool>([=](WriteCtx& ctx) { return ops::assign_uid(ctx.conn, kFolder, message, uid); }).value();
    };
    EXPECT_FALSE(assign(m.id, 5));  // taken by n
    EXPECT_TRUE(assign(m.id, 6));
    EXPECT_FALSE(assign(m.id, 7));  // already has one

    // A deleted message's membership is hidden and does not count for its thread.
    auto d = header("d@x", "U", 100);
    d.flags = message_flag::kDeleted;
    MessageMeta del = insert(d);
    ASSERT_TRUE(run([&](WriteCtx& ctx) { return upsert_membership(ctx, del, kInbox, 1, std::nullopt, 0, false); }));
    EXPECT_EQ(value("SELECT message_count FROM thread WHERE id = " + std::to_string(del.thread_id)), 0);
    EXPECT_EQ(value("SELECT hidden FROM message_mailbox WHERE message_id = " + std::to_string(del.id)), 1);
    EXPECT_EQ(counter_mismatches(*store_), "");
}

TEST_F(MembershipTest, RemovalRecomputesOnlyWhenTheNewestLeaves) {
    // Three messages of one thread in one mailbox.
    MessageMeta a = insert(header("r1@x", "R", 100));
    auto hb = header("r2@x", "Re: R", 200);
    hb.in_reply_to = "r1@x";
    MessageMeta b = insert(hb);
    auto hc = header("r3@x", "Re: R", 300);
    hc.in_reply_to = "r2@x";
    MessageMeta c = insert(hc);
    ASSERT_EQ(a.thread_id, b.thread_id);
    ASSERT_EQ(b.thread_id, c.thread_id);
    for (MessageMeta* m : {&a, &b, &c}) {
        ASSERT_TRUE(run([m](WriteCtx& ctx) { return upsert_membership(ctx, *m, kInbox, std::nullopt, std::nullopt, 0, false); }));
    }
    EXPECT_EQ(value("SELECT last_date * 10 + message_count FROM thread_mailbox"), 3003);
    a = meta(a.id);
    ASSERT_TRUE(job<bool>([&](WriteCtx& ctx) { return ops::unlink_message_mailbox(ctx, a, kInbox); }).value());
    EXPECT_EQ(value("SELECT last_date * 10 + message_count FROM thread_mailbox"), 3002);
    c = meta(c.id);
    auto ev = events_of([&](WriteCtx& ctx) -> Expected<void> {
        auto r = ops::unlink_message_mailbox(ctx, c, kInbox);
        if (!r) return std::unexpected(r.error());
        return {};
    });
    ASSERT_EQ(ev.size(), 2u);
    EXPECT_EQ(ev[0], MailEvent::thread_touched(kInbox, c.thread_id));
    EXPECT_EQ(ev[1], MailEvent::message_hidden(300, c.id, kInbox));
    EXPECT_EQ(value("SELECT last_date * 10 + message_count FROM thread_mailbox"), 2001);
    EXPECT_EQ(value("SELECT last_date * 10 + message_count FROM thread"), 2001);
    b = meta(b.id);
    ASSERT_TRUE(job<bool>([&](WriteCtx& ctx) { return ops::unlink_message_mailbox(ctx, b, kInbox); }).value());
    EXPECT_EQ(value("SELECT count(*) FROM thread_mailbox"), 0);
    EXPECT_EQ(value("SELECT last_date * 10 + message_count FROM thread"), 0);  // row kept at 0
    EXPECT_FALSE(job<bool>([&](WriteCtx& ctx) { return ops::unlink_message_mailbox(ctx, b, kInbox); }).value());

    // A removal without a thread_mailbox row still notes both events and the delta.
    MessageMeta d = insert(header("r4@x", "Z", 50));
    auto ev2 = events_of([&](WriteCtx& ctx) {
        return ops::update_thread_mailbox(ctx, -1, kFolder, d.id, d.thread_id, 0, 50);
    });
    ASSERT_EQ(ev2.size(), 2u);
    EXPECT_EQ(value("SELECT total_count * 10 + unread_count FROM mailbox WHERE id = 7"), -11);
    // A thread decrement of a missing thread row is an error.
    auto missing = run([](WriteCtx& ctx) { return ops::update_thread_count(ctx.conn, 999, -1, 0); });
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error().message().rfind("sqlite: ", 0), 0u);
    EXPECT_TRUE(run([](WriteCtx& ctx) { return ops::update_thread_count(ctx.conn, 999, 1, 0); }));
}

TEST_F(MembershipTest, SnoozeHidesAndShows) {
    MessageMeta m = insert(header("s@x", "S", 100));
    ASSERT_TRUE(run([&](WriteCtx& ctx) -> Expected<void> {
        if (auto r = upsert_membership(ctx, m, kInbox, 1, std::nullopt, 0, false); !r) return r;
        return upsert_membership(ctx, m, kFolder, 1, std::nullopt, 0, false);
    }));
    m = meta(m.id);
    auto ev = events_of([&](WriteCtx& ctx) { return ops::set_snooze(ctx, m, 9000); });
    ASSERT_EQ(ev.size(), 5u);
    EXPECT_EQ(ev[0], MailEvent::snoozed(-9000, m.id));
    EXPECT_EQ(ev[1], MailEvent::thread_touched(kInbox, m.thread_id));
    EXPECT_EQ(ev[2], MailEvent::message_hidden(100, m.id, kInbox));
    EXPECT_EQ(value("SELECT sum(total_count) + sum(unread_count) FROM mailbox"), 0);
    m = meta(m.id);
    auto moved = events_of([&](WriteCtx& ctx) { return ops::set_snooze(ctx, m, 9500); });
    ASSERT_EQ(moved.size(), 2u);
    EXPECT_EQ(moved[0], MailEvent::unsnoozed(-9000, m.id));
    EXPECT_EQ(moved[1], MailEvent::snoozed(-9500, m.id));
    m = meta(m.id);
    EXPECT_TRUE(events_of([&](WriteCtx& ctx) { return ops::set_snooze(ctx, m, 9500); }).empty());
    ASSERT_TRUE(run([&](WriteCtx& ctx) { return ops::set_snooze(ctx, m, std::nullopt); }));
    EXPECT_EQ(value("SELECT sum(total_count) FROM mailbox"), 2);
    EXPECT_EQ(counter_mismatches(*store_), "");
}

TEST_F(MembershipTest, RedatingFollowsTheRole) {
    auto h = header("d@x", "D", 1000);
    h.received = 2000;
    MessageMeta m = insert(h);
    ASSERT_TRUE(run([&](WriteCtx& ctx) -> Expected<void> {
        if (auto r = upsert_membership(ctx, m, kInbox, 1, std::nullopt, 0, false); !r) return r;
        return upsert_membership(ctx, m, kFolder, 1, std::nullopt, 0, false);
    }));
    // The inbox membership was given a later date when it entered the inbox.
    ASSERT_TRUE(exec_job(*store_, "UPDATE message_mailbox SET date = 3000 WHERE mailbox_id = 1"));
    ASSERT_TRUE(run([&](WriteCtx& ctx) { return ops::redate_mailbox(ctx, kInbox, mailbox_role::kInbox); }));
    EXPECT_EQ(value("SELECT date FROM message_mailbox WHERE mailbox_id = 1"), 3000);
    ASSERT_TRUE(run([&](WriteCtx& ctx) { return ops::redate_mailbox(ctx, kFolder, mailbox_role::kSent); }));
    EXPECT_EQ(value("SELECT date FROM message_mailbox WHERE mailbox_id = 7"), 1000);
    EXPECT_EQ(value("SELECT last_date FROM thread_mailbox WHERE mailbox_id = 7"), 1000);
    EXPECT_TRUE(events_of([&](WriteCtx& ctx) { return ops::redate_mailbox(ctx, kJunk, 255); }).empty());

    // The received time changes: the plain folder follows it, the inbox keeps
    // its later date.
    ASSERT_TRUE(exec_job(*store_, "UPDATE message SET received = 2500"));
    m = meta(m.id);
    auto ev = events_of([&](WriteCtx& ctx) { return ops::redate_message(ctx, m); });
    EXPECT_EQ(value("SELECT date FROM message_mailbox WHERE mailbox_id = 1"), 3000);
    EXPECT_EQ(value("SELECT date FROM message_mailbox WHERE mailbox_id = 7"), 2500);
    ASSERT_EQ(ev.size(), 3u);
    EXPECT_EQ(ev[0], MailEvent::message_hidden(1000, m.id, kFolder));
    EXPECT_EQ(ev[1], MailEvent::message_shown(kFolder, 2500, m.id, false));
    EXPECT_EQ(counter_mismatches(*store_), "");
}

TEST_F(MembershipTest, RandomOperationsKeepEveryCounter) {
    std::mt19937_64 rng(20261218);
    const std::int64_t boxes[] = {kInbox, kSent, kDrafts, kTrash, kFolder, kAll};
    std::vector<std::int64_t> ids;
    int operations = 0;
    int failed_jobs = 0;
    const int kJobs = 1300;
    for (int j = 0; j < kJobs; ++j) {
        const bool fail_job = rng() % 10 == 0;
        auto r = run([&](WriteCtx& ctx) -> Expected<void> {
            for (int k = 0; k < 80; ++k, ++operations) {
                const auto pick = rng() % 100;
                if (ids.size() < 20 || pick < 8) {
                    auto h = header("m" + std::to_string(rng() % 400) + "@x", rng() % 3 ? "Re: topic " + std::to_string(rng() % 5) : "topic", static_cast<std::int64_t>(rng() % 100000));
                    if (rng() % 2) h.in_reply_to = "m" + std::to_string(rng() % 400) + "@x";
                    if (rng() % 3 == 0) h.references = {"m" + std::to_string(rng() % 400) + "@x", "m" + std::to_string(rng() % 400) + "@x"};
                    h.flags = static_cast<std::uint32_t>(rng() % 2 ? message_flag::kSeen : 0) |
                              (rng() % 15 == 0 ? message_flag::kDeleted : 0) | (rng() % 4 == 0 ? message_flag::kFlagged : 0);
                    h.received = rng() % 2 ? static_cast<std::int64_t>(rng() % 100000) : 0;
                    auto m = ops::insert_message(ctx, 1, h);
                    if (!m) return std::unexpected(m.error());
                    ids.push_back(m->id);
                    continue;
                }
                const std::int64_t id = ids[rng() % ids.size()];
                auto meta = load_message_meta(ctx.conn, id);
                if (!meta) return std::unexpected(meta.error());
                if (!*meta) continue;
                MessageMeta m = **meta;
                const std::int64_t box = boxes[rng() % std::size(boxes)];
                Expected<void> step;
                if (pick < 45) {
                    step = upsert_membership(ctx, m, box, std::nullopt, std::nullopt, static_cast<std::int64_t>(rng() % 3), rng() % 2);
                } else if (pick < 60) {
                    auto s = ops::set_membership_state(ctx, m, box, static_cast<std::int64_t>(rng() % 3), rng() % 2);
                    if (!s) step = std::unexpected(s.error());
                } else if (pick < 75) {
                    auto s = ops::unlink_message_mailbox(ctx, m, box);
                    if (!s) step = std::unexpected(s.error());
                } else if (pick < 88) {
                    step = ops::set_snooze(ctx, m, rng() % 2 ? std::optional<std::int64_t>(static_cast<std::int64_t>(rng() % 5 + 1)) : std::nullopt);
                } else if (pick < 94) {
                    step = ops::redate_message(ctx, m);
                } else {
                    const std::uint8_t roles[] = {0, 1, 2, 255};
                    step = ops::redate_mailbox(ctx, box, roles[rng() % 4]);
                }
                if (!step) return step;
            }
            if (fail_job) return fail(CoreError::internal("injected failure"));
            return {};
        });
        if (fail_job) {
            ASSERT_FALSE(r);
            ++failed_jobs;
        } else {
            ASSERT_TRUE(r) << r.error().message();
        }
        if (j % 100 == 99) {
            ASSERT_EQ(counter_mismatches(*store_), "") << "after job " << j;
        }
    }
    EXPECT_EQ(counter_mismatches(*store_), "");
    EXPECT_GE(operations, 100'000);
    EXPECT_GT(failed_jobs, 50);
    EXPECT_GT(value("SELECT count(*) FROM message_mailbox"), 100);
    // Random reply chains join nearly everything into few conversations.
    EXPECT_LT(value("SELECT count(*) FROM thread") * 10, value("SELECT count(*) FROM message"));
    EXPECT_GT(value("SELECT count(*) FROM message WHERE snoozed_until IS NOT NULL"), 0);
    EXPECT_GT(value("SELECT count(*) FROM message_mailbox WHERE hidden = 1"), 0);
    EXPECT_GT(value("SELECT count(*) FROM thread_mailbox WHERE message_count > 1"), 0);
}

TEST_F(MembershipTest, RecomputedThreadDatesCostTheThreadNotTheMailbox) {
    // `threads` conversations of two messages each in the plain folder; the
    // received times differ from the dates so that re-dating moves every row.
    const auto work = [&](std::int64_t threads) {
        EXPECT_TRUE(exec_job(*store_, R"sql(
DELETE FROM message_mailbox; DELETE FROM thread_mailbox; DELETE FROM message; DELETE FROM thread;
WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < )sql" +
                                           std::to_string(2 * threads) + R"sql()
INSERT INTO message (id, account_id, thread_id, date, received, mailbox_count)
  SELECT i, 1, (i + 1) / 2, i * 10, i * 10 + 5, 1 FROM n;
INSERT INTO thread (id, account_id, last_date, message_count)
  SELECT DISTINCT thread_id, 1, 0, 0 FROM message;
INSERT INTO message_mailbox (mailbox_id, message_id, date) SELECT 7, id, date FROM message;
INSERT INTO thread_mailbox (thread_id, mailbox_id, last_date, message_count, unread_count)
  SELECT thread_id, 7, max(date), count(*), count(*) FROM message GROUP BY thread_id;
)sql"));
        std::pair<std::uint64_t, std::uint64_t> steps{0, 0};
        EXPECT_TRUE(run([&](WriteCtx& ctx) -> Expected<void> {
            bool ok = false;
            // The newest message of the middle conversation leaves the folder.
            auto newest = load_message_meta(ctx.conn, threads);
            if (!newest || !*newest) return std::unexpected(sqlite_error("no message"));
            MessageMeta m = **newest;
            steps.first = vm_steps(
                ctx, [&]() -> Expected<void> {
                    auto r = ops::unlink_message_mailbox(ctx, m, kFolder);
                    if (!r) return std::unexpected(r.error());
                    return {};
                }, ok);
            EXPECT_TRUE(ok);
            steps.second = vm_steps(
                ctx, [&] { return ops::redate_mailbox(ctx, kFolder, kNoRole); }, ok);
            EXPECT_TRUE(ok);
            return {};
        }));
        EXPECT_EQ(value("SELECT last_date FROM thread_mailbox WHERE thread_id = 2 AND mailbox_id = 7"),
                  45);
        return steps;
    };
    const auto small = work(250);
    const auto large = work(2000);
    // Eight times the mailbox: one removal stays about the same, re-dating
    // the whole mailbox grows about eightfold.
    EXPECT_LT(large.first, 2 * small.first) << small.first << " -> " << large.first;
    EXPECT_LT(large.second, 16 * small.second) << small.second << " -> " << large.second;
}

}  // namespace
}  // namespace fm::store
