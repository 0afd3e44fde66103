#include <gtest/gtest.h>
#include <sys/resource.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>

#include "store/contact_index.h"
#include "store/query_ops.h"
#include "store/store.h"
#include "store/store_signals.h"
#include "store/tests/store_fixture.h"

namespace fm::store {
namespace {

using namespace std::chrono_literals;
using testing::exec_job;
using testing::read_int;
using Unit = std::monostate;

// "PRAGMA synchronous" as the job's transaction sees it.
StepFn<std::int64_t> synchronous_probe() {
    return [](WriteCtx& ctx, std::uint64_t) -> Expected<JobStep<std::int64_t>> {
        auto v = ctx.conn.query_int("PRAGMA synchronous");
        if (!v) return fail(std::move(v.error()));
        return JobStep<std::int64_t>::done(*v);
    };
}

bool eventually(const std::function<bool()>& done) {
    const auto deadline = std::chrono::steady_clock::now() + 10s;
    while (!done()) {
        if (std::chrono::steady_clock::now() > deadline) return false;
        std::this_thread::sleep_for(1ms);
    }
    return true;
}

class StoreFrameTest : public testing::StoreTest {
  protected:
    void SetUp() override { store_ = std::make_unique<Store>(open_store()); }
    std::unique_ptr<Store> store_;
};

TEST_F(StoreFrameTest, EveryJobFormAnswersWithItsDurability) {
    constexpr std::int64_t kNormal = 1, kFull = 2;
    EXPECT_EQ(*wait_reply_blocking(submit_job_with_wish<std::int64_t>(*store_, Durability::full(),
                                                                      synchronous_probe())),
              kFull);
    EXPECT_EQ(*wait_reply_blocking(submit_scoped_job<std::int64_t>(
                  *store_, ScopedDurability::Normal, true, synchronous_probe())),
              kNormal);
    EXPECT_EQ(*wait_reply_blocking(submit_scoped_job_no_wish<std::int64_t>(
                  *store_, ScopedDurability::Full, synchronous_probe())),
              kFull);
    EXPECT_EQ(*wait_reply_blocking(submit_durable<std::int64_t>(*store_, synchronous_probe())),
              kFull);
}

TEST_F(StoreFrameTest, ADroppedReceiverDoesNotStopTheJob) {
    ASSERT_TRUE(exec_job(*store_, "CREATE TABLE t(x)"));
    (void)submit_job<Unit>(*store_, Durability::normal(), false,
                           [](WriteCtx& ctx, std::uint64_t) -> Expected<JobStep<Unit>> {
                               if (auto r = ctx.conn.exec("INSERT INTO t VALUES (1)"); !r)
                                   return fail(std::move(r.error()));
                               return JobStep<Unit>::done({});
                           });
    // A later job is answered after the earlier one committed.
    ASSERT_TRUE(exec_job(*store_, "SELECT 1"));
    EXPECT_EQ(read_int(*store_, "SELECT count(*) FROM t"), 1);
}

TEST_F(StoreFrameTest, WaitingOnTheWriterThreadEndsTheWriterInsteadOfHanging) {
    const Store store = *store_;
    auto outer = submit_job<Unit>(*store_, Durability::normal(), false,
                                  [store](WriteCtx&, std::uint64_t) -> Expected<JobStep<Unit>> {
                                      auto inner = wait_reply_blocking(submit_job<Unit>(
                                          store, Durability::normal(), false,
                                          [](WriteCtx&, std::uint64_t) -> Expected<JobStep<Unit>> {
                                              return JobStep<Unit>::done({});
                                          }));
                                      (void)inner;
                                      return JobStep<Unit>::done({});
                                  });
    auto r = wait_reply_blocking(std::move(outer));
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().code(), ErrorCode::Cancelled);
    EXPECT_EQ(r.error().message(), "store writer stopped");
    EXPECT_TRUE(eventually([&] { return store_->writer_finished(); }));
}

TEST_F(StoreFrameTest, WriterThreadRunsAtTheUtilityClass) {
    const int own = ::getpriority(PRIO_PROCESS, 0);
    if (own > 5) GTEST_SKIP() << "the test itself runs below the utility class";
    ASSERT_TRUE(exec_job(*store_, "SELECT 1"));  // the writer is up
    bool found = false;
    for (const auto& task : std::filesystem::directory_iterator("/proc/self/task")) {
        std::ifstream comm(task.path() / "comm");
        std::string name;
        std::getline(comm, name);
        if (name != "veravode-store-") continue;
        found = true;
        const auto tid = static_cast<id_t>(std::stoi(task.path().filename().string()));
        EXPECT_EQ(::getpriority(PRIO_PROCESS, tid), 5);
    }
    EXPECT_TRUE(found);
}

TEST_F(StoreFrameTest, SignalAccessors) {
    EXPECT_EQ(contacts_generation(*store_), 0u);
    EXPECT_EQ(change_counter(*store_), 0u);
    EXPECT_EQ(store_->signals().day_count.load(), 0u);

    // The sender-logo switch is off at open; setting it to its current value
    // still wakes receivers, and a receiver made afterwards does not see it.
    EXPECT_FALSE(sender_logos_enabled(*store_));
    auto logos = subscribe_sender_logos(*store_);
    set_sender_logos_enabled(*store_, false);
    EXPECT_TRUE(*logos.has_changed());
    auto late = subscribe_sender_logos(*store_);
    EXPECT_FALSE(*late.has_changed());
    set_sender_logos_enabled(*store_, true);
    EXPECT_TRUE(sender_logos_enabled(*store_));
    EXPECT_TRUE(*logos.borrow_and_update());
    EXPECT_TRUE(*late.has_changed());

    auto invoices = subscribe_invoice_signal(*store_);
    auto index = subscribe_watch(*store_);
    EXPECT_FALSE(*invoices.has_changed());
    store_->signals().bump(StoreSignals::InvoiceWork);
    EXPECT_TRUE(*invoices.has_changed());
    EXPECT_FALSE(*index.has_changed());
    store_->signals().bump(StoreSignals::IndexWork);
    EXPECT_TRUE(*index.has_changed());
}

TEST_F(StoreFrameTest, MailEventsKeep4096ForASlowReceiver) {
    // One job that changes 4,097 mailboxes publishes a counts event and one
    // event per mailbox: 4,098 values in one go.
    auto idle = store_->subscribe_mail_events();
    auto second = store_->subscribe_mail_events();
    auto r = wait_reply_blocking(
        submit_job<Unit>(*store_, Durability::normal(), false,
                         [](WriteCtx& ctx, std::uint64_t) -> Expected<JobStep<Unit>> {
                             for (std::int64_t id = 1; id <= 4097; ++id)
                                 ctx.changed_mailboxes.insert(id);
                             return JobStep<Unit>::done({});
                         }));
    ASSERT_TRUE(r) << r.error().message();
    for (auto* rx : {&idle, &second}) {
        auto first = rx->try_receive();
        ASSERT_FALSE(first);
        EXPECT_EQ(first.error().kind(), ChannelErrorKind::Lagged);
        EXPECT_EQ(first.error().lagged_count(), 2u);
        // Then the oldest value still held.
        auto next = rx->try_receive();
        ASSERT_TRUE(next);
        ASSERT_TRUE(std::holds_alternative<MailboxChangedEvent>(*next));
        EXPECT_EQ(std::get<MailboxChangedEvent>(*next).mailbox_id, 2);
    }
}

TEST_F(StoreFrameTest, TableCountsAndNextRulePosition) {
    auto reader = read::acquire_reader(*store_);
    ASSERT_TRUE(reader);
    EXPECT_EQ(*count_reminders(reader->conn()), 0);
    EXPECT_EQ(*count_sent_local(reader->conn()), 0);
    EXPECT_EQ(*count_uid_guesses(reader->conn()), 0);
    EXPECT_EQ(*next_rule_position(reader->conn()), 0);
    auto positions = wait_reply_blocking(submit_job<std::int64_t>(
        *store_, Durability::normal(), false,
        [](WriteCtx& ctx, std::uint64_t) -> Expected<JobStep<std::int64_t>> {
            for (int p : {0, 1, 5}) {
                auto r =
                    ctx.conn.exec("INSERT INTO rule (name, position, created_at) VALUES ('r', " +
                                  std::to_string(p) + ", 0)");
                if (!r) return fail(std::move(r.error()));
            }
            auto next = next_rule_position(ctx.conn);
            if (!next) return fail(std::move(next.error()));
            return JobStep<std::int64_t>::done(*next);
        }));
    ASSERT_TRUE(positions) << positions.error().message();
    EXPECT_EQ(*positions, 6);
}

TEST_F(StoreFrameTest, ContactRebuildsPublishOneAtATime) {
    ASSERT_TRUE(exec_job(*store_,
                         "INSERT INTO contact_stat(addr, name, sent_count, received_count, "
                         "last_contact) VALUES ('a@x', 'A', 0, 5, 1), ('b@x', 'B', 2, 0, 2), "
                         "('c@x', '', 1, 1, 3)"));
    auto cache = store_->contact_cache();
    ASSERT_TRUE(start_contact_rebuild(*store_, 2, {1, 1}));
    ASSERT_TRUE(eventually([&] { return !cache->rebuilding(); }));
    auto [index, versions] = cache->current();
    EXPECT_EQ(versions, (ContactVersions{1, 1}));
    ASSERT_EQ(index->entries.size(), 2u);
    EXPECT_EQ(index->entries[0].addr, "b@x");  // 3 * 2 + 0 beats 0 + 5
    EXPECT_EQ(index->entries[1].addr, "a@x");
    // The same versions start nothing; new ones rebuild again on the worker
    // whose first thread has returned.
    EXPECT_FALSE(start_contact_rebuild(*store_, 2, {1, 1}));
    ASSERT_TRUE(
        exec_job(*store_, "UPDATE contact_stat SET received_count = 50 WHERE addr = 'c@x'"));
    ASSERT_TRUE(start_contact_rebuild(*store_, 2, {2, 1}));
    ASSERT_TRUE(eventually([&] { return !cache->rebuilding(); }));
    EXPECT_EQ(cache->current().second, (ContactVersions{2, 1}));
    EXPECT_EQ(cache->current().first->entries[0].addr, "c@x");
    EXPECT_EQ(index->entries.size(), 2u) << "an earlier reader keeps its index";

    // While one rebuild runs a second is not started.
    EXPECT_TRUE(cache->begin_rebuild());
    EXPECT_FALSE(start_contact_rebuild(*store_, 2, {3, 1}));
    cache->end_rebuild();

    // A closed store only clears the flag: the previous index stays.
    store_->close_readers();
    ASSERT_TRUE(start_contact_rebuild(*store_, 2, {4, 1}));
    ASSERT_TRUE(eventually([&] { return !cache->rebuilding(); }));
    EXPECT_EQ(cache->current().second, (ContactVersions{2, 1}));
}

TEST_F(StoreFrameTest, ClosingDuringAContactRebuildEndsCleanly) {
    ASSERT_TRUE(exec_job(*store_,
                         "INSERT INTO contact_stat(addr, name, sent_count, received_count, "
                         "last_contact) VALUES ('a@x', 'A', 1, 1, 1)"));
    auto cache = store_->contact_cache();
    ASSERT_TRUE(start_contact_rebuild(*store_, 100, {1, 0}));
    store_.reset();  // joins the worker
    EXPECT_FALSE(cache->rebuilding());
    const auto versions = cache->current().second;
    EXPECT_TRUE(versions == (ContactVersions{1, 0}) || versions == (ContactVersions{0, 0}));
}

}  // namespace
}  // namespace fm::store
