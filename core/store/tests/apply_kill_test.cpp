// Kill safety of the fetched-batch job: a child process stores fetched
// batches and reports each finished batch on a pipe; the parent kills it with
// SIGKILL mid-stream, several times, and checks after each kill that every
// reported batch is stored whole and that every counter rule still holds.
#include <gtest/gtest.h>
#include <unistd.h>

#include <random>
#include <set>

#include "store/ops/fetched_batch.h"
#include "store/tests/apply_fixture.h"
#include "store/tests/kill_child.h"

namespace fm::store {
namespace {

constexpr const char* kChildEnv = "FM_STORE_APPLY_KILL_DIR";
constexpr int kAckFd = 3;
constexpr std::uint32_t kBatchSize = 40;

TEST(ApplyKill, Child) {
    const char* dir = std::getenv(kChildEnv);
    if (dir == nullptr) GTEST_SKIP() << "runs only as the child of ApplyKill.CountersSurviveKills";
    auto store = Store::open(dir, nullptr);
    ASSERT_TRUE(store.has_value()) << store.error().message();
    ASSERT_TRUE(testing::exec_job(*store,
                                  "INSERT OR IGNORE INTO account (id, kind, display_name, address, "
                                  "created_at) VALUES (1, 0, 'Me', 'me@example.com', 0); INSERT OR "
                                  "IGNORE INTO mailbox (id, account_id, path, role) VALUES (1, 1, "
                                  "'INBOX', 'inbox')"));
    ASSERT_TRUE(wait_reply_blocking(submit_job<std::monostate>(
        *store, Durability::normal(), false,
        [](WriteCtx& ctx, std::uint64_t) -> Expected<JobStep<std::monostate>> {
            auto c = load_writer_caches(ctx.conn);
            if (!c) return std::unexpected(c.error());
            ctx.caches = std::move(*c);
            return JobStep<std::monostate>::done({});
        })));
    std::int64_t batch = testing::read_int(*store, "SELECT coalesce(max(uid), 0) FROM message_mailbox") / kBatchSize;
    std::mt19937 rng(static_cast<unsigned>(batch));
    while (true) {
        FetchedBatch b;
        b.folder_id = 1;
        for (std::uint32_t k = 0; k < kBatchSize; ++k) {
            const std::uint32_t uid = static_cast<std::uint32_t>(batch) * kBatchSize + k + 1;
            auto h = testing::header("k" + std::to_string(uid) + "@x", rng() % 2 ? "Re: thread" : "thread", uid);
            if (uid > 1 && rng() % 2) h.in_reply_to = "k" + std::to_string(rng() % uid + 1) + "@x";
            h.uid = uid;
            h.flags = rng() % 3 == 0 ? 8u : static_cast<std::uint32_t>(rng() % 2);
            b.messages.push_back(std::move(h));
        }
        auto r = wait_reply_blocking(ops::store_fetched_batch(*store, std::move(b)));
        if (!r) std::abort();
        const std::string line = std::to_string(batch) + "\n";
        if (::write(kAckFd, line.data(), line.size()) != static_cast<ssize_t>(line.size())) std::abort();
        ++batch;
    }
}

TEST(ApplyKill, CountersSurviveKills) {
    fm::testing::TempDir dir;
    const std::string store_dir = (dir / "store").string();
    std::set<std::int64_t> acked;
    std::mt19937 rng(4242);
    for (int round = 0; round < 6; ++round) {
        const int kill_after = std::uniform_int_distribution<int>(2, 8)(rng);
        int seen = 0;
        ASSERT_NO_FATAL_FAILURE(testing::run_and_kill_child("ApplyKill.Child", kChildEnv, store_dir, kAckFd,
                                                            kill_after, acked, seen));
        ASSERT_EQ(seen, kill_after) << "the child stopped on its own in round " << round;

        auto store = Store::open(store_dir, nullptr);
        ASSERT_TRUE(store.has_value()) << store.error().message();
        EXPECT_EQ(testing::counter_mismatches(*store), "") << "round " << round;
        for (const std::int64_t b : acked) {
            const std::string sql = "SELECT count(*) FROM message_mailbox WHERE uid > " +
                                    std::to_string(b * kBatchSize) + " AND uid <= " +
                                    std::to_string((b + 1) * kBatchSize);
            ASSERT_EQ(testing::read_int(*store, sql), kBatchSize) << "batch " << b << " round " << round;
        }
    }
    EXPECT_GE(acked.size(), 12u);
}

}  // namespace
}  // namespace fm::store
