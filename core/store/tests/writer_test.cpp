#include <gtest/gtest.h>
#include <sqlite3.h>

#include <atomic>
#include <future>
#include <latch>
#include <stdexcept>
#include <thread>

#include "store/pack_writer.h"
#include "store/store.h"
#include "store/tests/store_fixture.h"
#include "store/writer.h"

namespace fm::store {
namespace {

using testing::exec_job;
using testing::read_int;
using Unit = std::monostate;

int count_commit(void* counter) {
    static_cast<std::atomic<int>*>(counter)->fetch_add(1);
    return 0;
}

int refuse_commit(void*) {
    return 1;
}

class WriterTest : public testing::StoreTest {
  protected:
    void SetUp() override {
        store_ = std::make_unique<Store>(open_store());
        ASSERT_TRUE(exec_job(*store_, "CREATE TABLE t(x INTEGER)").has_value());
        run_raw([this](Connection& c) { sqlite3_commit_hook(c.raw(), count_commit, &commits_); });
    }

    // Runs `task` on the writer between batches and waits for it.
    void run_raw(std::move_only_function<void(Connection&)> task) {
        std::promise<void> done;
        auto f = done.get_future();
        submit_raw(*store_, [&task, &done](Connection& c) {
            task(c);
            done.set_value();
        });
        f.wait();
    }

    // Holds the writer in a raw task until the returned latch is released,
    // so that the jobs submitted meanwhile queue up together.
    std::shared_ptr<std::latch> hold_writer() {
        auto gate = std::make_shared<std::latch>(1);
        auto entered = std::make_shared<std::latch>(1);
        submit_raw(*store_, [gate, entered](Connection&) {
            entered->count_down();
            gate->wait();
        });
        entered->wait();
        return gate;
    }

    ReplyReceiver<Unit> insert(int x, Durability d = Durability::normal(), std::uint64_t cost = 1) {
        return submit_job<Unit>(*store_, d, false,
                                [x, cost](WriteCtx& ctx, std::uint64_t) -> Expected<JobStep<Unit>> {
                                    auto s = ctx.conn.cached("INSERT INTO t VALUES (?1)");
                                    if (!s) return std::unexpected(s.error());
                                    (*s)->bind(1, std::int64_t{x});
                                    if (auto r = (*s)->run(); !r) return std::unexpected(r.error());
                                    return JobStep<Unit>::done({}, cost);
                                });
    }

    ReplyReceiver<int> synchronous_mode(Durability d) {
        return submit_job<int>(*store_, d, false,
                               [](WriteCtx& ctx, std::uint64_t) -> Expected<JobStep<int>> {
                                   auto v = ctx.conn.query_int("PRAGMA synchronous");
                                   if (!v) return std::unexpected(v.error());
                                   return JobStep<int>::done(static_cast<int>(*v));
                               });
    }

    int commits() const { return commits_.load(); }

    std::atomic<int> commits_{0};
    std::unique_ptr<Store> store_;
};

TEST_F(WriterTest, QueuedJobsShareOneCommitAndAreAnsweredAfterTheAnnouncements) {
    auto changes = store_->subscribe_changes();
    auto gate = hold_writer();
    const int before = commits();
    std::vector<ReplyReceiver<std::int64_t>> replies;
    for (int i = 0; i < 10; ++i) {
        replies.push_back(submit_job<std::int64_t>(
            *store_, Durability::normal(), false,
            [i](WriteCtx& ctx, std::uint64_t) -> Expected<JobStep<std::int64_t>> {
                note_change(ctx, StoreChange::send_failed(i, ErrorCode::SendRejected));
                return JobStep<std::int64_t>::done(i);
            }));
    }
    gate->count_down();
    for (int i = 0; i < 10; ++i) {
        auto r = wait_reply_blocking(std::move(replies[i]));
        ASSERT_TRUE(r.has_value());
        EXPECT_EQ(*r, i);
        if (i == 0) {
            // Answered only after every change of the batch was sent.
            for (int k = 0; k < 10; ++k) {
                auto c = changes.try_receive();
                ASSERT_TRUE(c.has_value()) << k;
                EXPECT_EQ(c->first_id, k);
            }
        }
    }
    EXPECT_EQ(commits() - before, 1);
}

TEST_F(WriterTest, FullJobStartsItsOwnBatchNormalJobsJoinAFullOne) {
    auto gate = hold_writer();
    const int before = commits();
    auto a = synchronous_mode(Durability::normal());
    auto b = synchronous_mode(Durability::full());
    auto c = synchronous_mode(Durability::normal());
    gate->count_down();
    EXPECT_EQ(wait_reply_blocking(std::move(a)).value(), 1);
    EXPECT_EQ(wait_reply_blocking(std::move(b)).value(), 2);
    EXPECT_EQ(wait_reply_blocking(std::move(c)).value(), 2) << "joined the Full batch";
    EXPECT_EQ(commits() - before, 2);
}

TEST_F(WriterTest, ForMailboxIsFullOnlyForLocalFolders) {
    ASSERT_TRUE(
        exec_job(
            *store_,
            "INSERT INTO account(id, kind, display_name, address, created_at) VALUES "
            "(1, 0, 'imap', 'a@x', 0), (2, 1, 'local', '', 0);"
            "INSERT INTO mailbox(id, account_id, path) VALUES (10, 1, 'INBOX'), (20, 2, 'Notes');")
            .has_value());
    // The caches reload after a failed job; make one fail to pick up the rows.
    (void)exec_job(*store_, "SELECT * FROM no_such_table");
    EXPECT_EQ(wait_reply_blocking(synchronous_mode(Durability::for_mailbox(20))).value(), 2);
    EXPECT_EQ(wait_reply_blocking(synchronous_mode(Durability::for_mailbox(10))).value(), 1);
    EXPECT_EQ(wait_reply_blocking(synchronous_mode(Durability::for_mailbox(99))).value(), 1);
}

TEST_F(WriterTest, AFailingJobSpoilsNothingElseInItsBatch) {
    auto changes = store_->subscribe_changes();
    auto gate = hold_writer();
    const int before = commits();
    auto first = insert(1);
    auto failing = submit_job<Unit>(*store_, Durability::normal(), false,
                                    [](WriteCtx& ctx, std::uint64_t) -> Expected<JobStep<Unit>> {
                                        (void)ctx.conn.exec("INSERT INTO t VALUES (2)");
                                        note_change(ctx, StoreChange::outbox_changed());
                                        add_count_delta(ctx, 1, 1, 1);
                                        return std::unexpected(CoreError::internal("no"));
                                    });
    auto third = insert(3);
    gate->count_down();
    EXPECT_TRUE(wait_reply_blocking(std::move(first)).has_value());
    auto f = wait_reply_blocking(std::move(failing));
    ASSERT_FALSE(f.has_value());
    EXPECT_EQ(f.error().message(), "no");
    EXPECT_TRUE(wait_reply_blocking(std::move(third)).has_value());
    EXPECT_EQ(commits() - before, 1);
    EXPECT_EQ(read_int(*store_, "SELECT count(*) FROM t WHERE x IN (1, 3)"), 2);
    EXPECT_EQ(read_int(*store_, "SELECT count(*) FROM t WHERE x = 2"), 0);
    EXPECT_FALSE(changes.try_receive().has_value()) << "the failed job's change is dropped";
}

TEST_F(WriterTest, UnfinishedJobRunsInConsecutiveBatchesAndIsAnsweredOnce) {
    const int before = commits();
    int calls = 0;
    auto r = wait_reply_blocking(
        submit_job<int>(*store_, Durability::normal(), false,
                        [&calls](WriteCtx&, std::uint64_t budget) -> Expected<JobStep<int>> {
                            EXPECT_EQ(budget, kBatchBudget) << "each slice starts a fresh budget";
                            if (++calls < 4) return JobStep<int>::more(10);
                            return JobStep<int>::done(calls);
                        }));
    ASSERT_TRUE(r.has_value());
    EXPECT_EQ(*r, 4);
    EXPECT_EQ(commits() - before, 4);
}

// A sliced job paused between turns lets jobs queued meanwhile go first, and
// they let it go on: neither waits for the other to finish.
TEST_F(WriterTest, PausedSlicedJobAndQueuedJobsTakeTurns) {
    auto gate = hold_writer();
    std::vector<int> order;  // writer thread only
    auto sliced = submit_job<int>(*store_, Durability::normal(), false,
                                  [&order, turns = 0](WriteCtx&, std::uint64_t budget) mutable
                                  -> Expected<JobStep<int>> {
                                      order.push_back(0);
                                      if (++turns < 3) return JobStep<int>::more(std::max<std::uint64_t>(budget, 1));
                                      return JobStep<int>::done(turns);
                                  });
    std::vector<ReplyReceiver<Unit>> shorts;
    for (int i = 1; i <= 2; ++i) {
        shorts.push_back(submit_job<Unit>(*store_, Durability::normal(), false,
                                          [&order, i](WriteCtx&, std::uint64_t) -> Expected<JobStep<Unit>> {
                                              order.push_back(i);
                                              return JobStep<Unit>::done({});
                                          }));
    }
    gate->count_down();
    EXPECT_EQ(wait_reply_blocking(std::move(sliced)).value(), 3);
    for (auto& r : shorts) EXPECT_TRUE(wait_reply_blocking(std::move(r)).has_value());
    // The first turn used the whole budget; the queued jobs ran before the
    // second turn, which took the rest of their batch.
    EXPECT_EQ(order, (std::vector<int>{0, 1, 2, 0, 0}));
}

TEST_F(WriterTest, BudgetEndsTheBatch) {
    auto gate = hold_writer();
    const int before = commits();
    auto big = insert(1, Durability::normal(), 500);
    auto next = insert(2);
    auto zero = insert(3, Durability::normal(), 0);
    gate->count_down();
    EXPECT_TRUE(wait_reply_blocking(std::move(big)).has_value());
    EXPECT_TRUE(wait_reply_blocking(std::move(next)).has_value());
    EXPECT_TRUE(wait_reply_blocking(std::move(zero)).has_value());
    EXPECT_EQ(commits() - before, 2);
}

TEST_F(WriterTest, FailedCommitAnswersEveryJobAndAnnouncesNothing) {
    auto changes = store_->subscribe_changes();
    run_raw([](Connection& c) { sqlite3_commit_hook(c.raw(), refuse_commit, nullptr); });
    auto gate = hold_writer();
    auto a = submit_job<Unit>(*store_, Durability::normal(), false,
                              [](WriteCtx& ctx, std::uint64_t) -> Expected<JobStep<Unit>> {
                                  note_change(ctx, StoreChange::drafts_changed());
                                  return JobStep<Unit>::done({});
                              });
    auto b = insert(7);
    gate->count_down();
    auto ra = wait_reply_blocking(std::move(a));
    auto rb = wait_reply_blocking(std::move(b));
    ASSERT_FALSE(ra.has_value());
    ASSERT_FALSE(rb.has_value());
    EXPECT_EQ(ra.error(), rb.error());
    EXPECT_EQ(ra.error().message().rfind("sqlite: ", 0), 0u);
    EXPECT_FALSE(changes.try_receive().has_value());
    run_raw([this](Connection& c) { sqlite3_commit_hook(c.raw(), count_commit, &commits_); });
    EXPECT_EQ(read_int(*store_, "SELECT count(*) FROM t WHERE x = 7"), 0);
}

TEST_F(WriterTest, RawTaskRunsOutsideTransactionsAfterTheBatchIsAnswered) {
    auto gate = hold_writer();
    auto job = insert(1);
    std::atomic<bool> autocommit{false};
    std::promise<void> ran;
    submit_raw(*store_, [&](Connection& c) {
        autocommit = sqlite3_get_autocommit(c.raw()) != 0;
        ran.set_value();
    });
    gate->count_down();
    EXPECT_TRUE(wait_reply_blocking(std::move(job)).has_value());
    ran.get_future().wait();
    EXPECT_TRUE(autocommit.load());
}

TEST_F(WriterTest, AThrowingJobStopsTheWriterAndEveryWaiterHearsOfIt) {
    auto gate = hold_writer();
    auto before = insert(1);
    auto thrower = submit_job<Unit>(*store_, Durability::normal(), false,
                                    [](WriteCtx&, std::uint64_t) -> Expected<JobStep<Unit>> {
                                        throw std::runtime_error("bug");
                                    });
    auto queued = insert(2, Durability::full());
    gate->count_down();
    for (auto* rx : {&before, &thrower, &queued}) {
        auto r = wait_reply_blocking(std::move(*rx));
        ASSERT_FALSE(r.has_value());
        EXPECT_EQ(r.error().message(), "store writer stopped");
    }
    store_->join_writer();
    auto later = wait_reply_blocking(insert(3));
    ASSERT_FALSE(later.has_value());
    EXPECT_EQ(later.error().code(), ErrorCode::Cancelled);
}

TEST_F(WriterTest, StopAnswersQueuedJobs) {
    auto gate = hold_writer();
    auto a = insert(1);
    store_->send_writer_stop();
    auto b = insert(2);
    gate->count_down();
    EXPECT_TRUE(wait_reply_blocking(std::move(a)).has_value());
    auto rb = wait_reply_blocking(std::move(b));
    ASSERT_FALSE(rb.has_value());
    EXPECT_EQ(rb.error().message(), "store writer stopped");
}

TEST_F(WriterTest, CountDeltasAndMailboxChangesAreAnnounced) {
    ASSERT_TRUE(
        exec_job(*store_,
                 "INSERT INTO mailbox(id, account_id, path) VALUES (5, 1, 'a'), (6, 1, 'b')")
            .has_value());
    auto events = store_->subscribe_mail_events();
    const auto rules_before = store_->signals().generation(3);
    auto r = wait_reply_blocking(
        submit_job<Unit>(*store_, Durability::normal(), false,
                         [](WriteCtx& ctx, std::uint64_t) -> Expected<JobStep<Unit>> {
                             add_count_delta(ctx, 5, 2, 1);
                             add_count_delta(ctx, 6, 1, 1);
                             add_count_delta(ctx, 6, -1, -1);
                             ctx.changed_mailboxes.insert(6);
                             return JobStep<Unit>::done({});
                         }));
    ASSERT_TRUE(r.has_value());
    auto counts = events.try_receive();
    ASSERT_TRUE(counts.has_value());
    auto* c = std::get_if<CountsEvent>(&*counts);
    ASSERT_NE(c, nullptr);
    ASSERT_EQ(c->counts.size(), 1u) << "a zero net delta writes nothing";
    EXPECT_EQ(c->counts[0], (MailboxCount{5, 2, 1}));
    auto changed = events.try_receive();
    ASSERT_TRUE(changed.has_value());
    EXPECT_EQ(std::get<MailboxChangedEvent>(*changed).mailbox_id, 6);
    EXPECT_EQ(store_->signals().generation(3), rules_before + 1);
}

TEST_F(WriterTest, WakeFlagsBumpTheirSignalsBeforeTheAnswer) {
    auto& signals = store_->signals();
    const auto index = signals.version(StoreSignals::IndexWork);
    const auto lists = signals.version(StoreSignals::ListsChanged);
    const auto spam = signals.version(StoreSignals::SpamWork);
    const auto hidden = signals.generation(2);
    auto r = wait_reply_blocking(
        submit_job<Unit>(*store_, Durability::normal(), false,
                         [](WriteCtx& ctx, std::uint64_t) -> Expected<JobStep<Unit>> {
                             ctx.set_wake(Wake::Index);
                             ctx.flag_updates.push_back({0, 1, 42});
                             return JobStep<Unit>::done({});
                         }));
    ASSERT_TRUE(r.has_value());
    EXPECT_EQ(signals.version(StoreSignals::IndexWork), index + 1);
    EXPECT_EQ(signals.version(StoreSignals::ListsChanged), lists + 1)
        << "flag updates change lists";
    EXPECT_EQ(signals.version(StoreSignals::SpamWork), spam);
    EXPECT_EQ(signals.generation(2), hidden + 1);
}

TEST_F(WriterTest, UnsyncedFlagFollowsTheLastCommitsDurability) {
    ASSERT_TRUE(exec_job(*store_, "INSERT INTO t VALUES (1)").has_value());
    EXPECT_EQ(store_->signals().unsynced_commits.load(), 1);
    ASSERT_TRUE(exec_job(*store_, "INSERT INTO t VALUES (2)", Durability::full()).has_value());
    EXPECT_EQ(store_->signals().unsynced_commits.load(), 0);
}

TEST(ChangeSet, NoteChangeKeepsDistinctEventsOnce) {
    fm::testing::TempDir dir;
    Connection conn;
    auto packs = PackWriter::open(dir / "packs");
    ASSERT_TRUE(packs.has_value());
    WriterCaches caches;
    std::int64_t blob = 1;
    WriteCtx ctx(conn, *packs, caches, blob);
    note_change(ctx, StoreChange::drafts_changed());
    note_change(ctx, StoreChange::drafts_changed());
    note_change(ctx, StoreChange::send_failed(7, ErrorCode::SendRecipientRejected));
    note_change(ctx, StoreChange::send_failed(7, ErrorCode::SendMessageTooLarge));
    note_change(ctx, StoreChange::send_failed(7, ErrorCode::SendRecipientRejected));
    note_change(ctx, StoreChange::draft_sent(1, 2));
    note_change(ctx, StoreChange::draft_sent(1, 3));
    EXPECT_EQ(ctx.store_changes.size(), 5u);
    EXPECT_EQ(ctx.mail_events.size(), 2u) << "every drafts change adds a list event";

    const auto snap = snapshot_changes(ctx);
    note_change(ctx, StoreChange::outbox_changed());
    ctx.changed_mailboxes.insert(4);
    ctx.set_wake(Wake::Spam);
    add_count_delta(ctx, 1, 1, 0);
    rollback_changes(ctx, snap);
    EXPECT_EQ(ctx.store_changes.size(), 5u);
    EXPECT_TRUE(ctx.changed_mailboxes.empty());
    EXPECT_FALSE(ctx.woken(Wake::Spam));
    EXPECT_TRUE(ctx.count_deltas.empty());
}

}  // namespace
}  // namespace fm::store
