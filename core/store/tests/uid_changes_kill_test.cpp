// Kill safety of the sliced UID-change job: a child process applies rounds of
// flag changes to every message of a folder (each round larger than one
// writer turn) and reports each finished round on a pipe; the parent kills it
// with SIGKILL mid-stream, again and again, and checks after each kill that
// the counters hold, that every reported round is applied whole, and that a
// cut round left exactly a prefix of its items applied, flags and
// mod-sequence together.
#include <gtest/gtest.h>
#include <unistd.h>

#include <random>
#include <set>

#include "store/ops/fetched_batch.h"
#include "store/uid_changes.h"
#include "store/tests/apply_fixture.h"
#include "store/tests/kill_child.h"

namespace fm::store {
namespace {

constexpr const char* kChildEnv = "FM_STORE_UID_KILL_DIR";
constexpr int kAckFd = 3;
constexpr std::uint32_t kMessages = 1800;
constexpr std::uint32_t kStoreBatch = 250;  // one writer turn: stored whole or not at all

std::uint32_t round_flags(std::int64_t round) {
    return (round % 2 ? message_flag::kSeen : 0u) | (round % 3 == 0 ? message_flag::kFlagged : 0u);
}

TEST(UidChangesKill, Child) {
    const char* dir = std::getenv(kChildEnv);
    if (dir == nullptr) GTEST_SKIP() << "runs only as the child of UidChangesKill.RoundsSurviveKills";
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
    for (auto n = static_cast<std::uint32_t>(testing::read_int(*store, "SELECT count(*) FROM message_mailbox"));
         n < kMessages; n += kStoreBatch) {
        FetchedBatch b;
        b.folder_id = 1;
        for (std::uint32_t uid = n + 1; uid <= std::min(n + kStoreBatch, kMessages); ++uid) {
            auto h = testing::header("u" + std::to_string(uid) + "@x", uid % 4 ? "Re: thread" : "thread", uid);
            h.uid = uid;
            b.messages.push_back(std::move(h));
        }
        if (!wait_reply_blocking(ops::store_fetched_batch(*store, std::move(b)))) std::abort();
    }
    std::int64_t round = testing::read_int(*store, "SELECT coalesce(max(modseq), 0) FROM message_mailbox") + 1;
    while (true) {
        std::vector<UidFlagChange> changes;
        for (std::uint32_t uid = 1; uid <= kMessages; ++uid) changes.push_back({uid, round_flags(round), round});
        if (!wait_reply_blocking(apply_uid_changes(*store, 1, std::move(changes), {}))) std::abort();
        const std::string line = std::to_string(round) + "\n";
        if (::write(kAckFd, line.data(), line.size()) != static_cast<ssize_t>(line.size())) std::abort();
        ++round;
    }
}

TEST(UidChangesKill, RoundsSurviveKills) {
    fm::testing::TempDir dir;
    const std::string store_dir = (dir / "store").string();
    std::set<std::int64_t> acked;
    std::mt19937 rng(2323);
    int cut_rounds = 0;
    for (int kill = 0; kill < 12; ++kill) {
        const int kill_after = std::uniform_int_distribution<int>(1, 3)(rng);
        // A round takes tens of milliseconds: most kills land between its turns.
        const std::chrono::microseconds delay(std::uniform_int_distribution<int>(0, 60'000)(rng));
        int seen = 0;
        ASSERT_NO_FATAL_FAILURE(testing::run_and_kill_child("UidChangesKill.Child", kChildEnv, store_dir,
                                                            kAckFd, kill_after, acked, seen, delay));
        ASSERT_EQ(seen, kill_after) << "the child stopped on its own after kill " << kill;

        auto store = Store::open(store_dir, nullptr);
        ASSERT_TRUE(store.has_value()) << store.error().message();
        EXPECT_EQ(testing::counter_mismatches(*store), "") << "kill " << kill;
        ASSERT_EQ(testing::read_int(*store, "SELECT count(*) FROM message_mailbox"), kMessages);
        const std::int64_t low = testing::read_int(*store, "SELECT min(modseq) FROM message_mailbox");
        const std::int64_t high = testing::read_int(*store, "SELECT max(modseq) FROM message_mailbox");
        EXPECT_GE(low, *acked.rbegin()) << "a reported round is not applied whole, kill " << kill;
        EXPECT_LE(high - low, 1) << "kill " << kill;
        // The newer round covers UIDs 1..k: a prefix.
        const std::int64_t newer = testing::read_int(
            *store, "SELECT count(*) FROM message_mailbox WHERE modseq = " + std::to_string(high));
        EXPECT_EQ(testing::read_int(*store, "SELECT coalesce(max(uid), 0) FROM message_mailbox WHERE modseq = " +
                                                std::to_string(high)),
                  newer)
            << "kill " << kill;
        if (high != low) ++cut_rounds;
        // Flags and mod-sequence of each item were applied together.
        for (std::int64_t round : {low, high}) {
            EXPECT_EQ(testing::read_int(*store, "SELECT count(*) FROM message_mailbox mm JOIN message m ON "
                                                "m.id = mm.message_id WHERE mm.modseq = " +
                                                    std::to_string(round) + " AND m.flags != " +
                                                    std::to_string(round_flags(round))),
                      0)
                << "round " << round << " kill " << kill;
        }
    }
    EXPECT_GE(acked.size(), 8u);
    // Kills land between turns often enough to see a cut round.
    RecordProperty("cut_rounds", cut_rounds);
}

}  // namespace
}  // namespace fm::store
