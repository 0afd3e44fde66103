// Kill safety: a child process runs writer jobs in a loop and reports every
// acknowledged job on a pipe; the parent kills it with SIGKILL mid-stream,
// several times, and checks after each kill that every acknowledged row is
// there and the database is intact.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <random>
#include <set>
#include <string>

#include "store/store.h"
#include "store/tests/kill_child.h"
#include "store/tests/store_fixture.h"
#include "support/temp_dir.h"

namespace fm::store {
namespace {

constexpr const char* kChildEnv = "FM_STORE_KILL_CHILD_DIR";
constexpr int kInFlight = 16;
// The child reports acknowledgements on this descriptor; its stdout is gtest's.
constexpr int kAckFd = 3;

// The child's side: never returns normally while the parent keeps reading.
TEST(KillSafety, Child) {
    const char* dir = std::getenv(kChildEnv);
    if (dir == nullptr) GTEST_SKIP() << "runs only as the child of KillSafety.SurvivesKills";
    auto store = Store::open(dir, nullptr);
    ASSERT_TRUE(store.has_value()) << store.error().message();
    ASSERT_TRUE(testing::exec_job(*store,
                                  "CREATE TABLE IF NOT EXISTS acked(id INTEGER PRIMARY KEY, "
                                  "pad BLOB NOT NULL)")
                    .has_value());
    std::int64_t next = testing::read_int(*store, "SELECT coalesce(max(id), 0) + 1 FROM acked");
    while (true) {
        std::vector<std::pair<std::int64_t, ReplyReceiver<std::monostate>>> flight;
        for (int i = 0; i < kInFlight; ++i, ++next) {
            const auto d = i % 5 == 0 ? Durability::full() : Durability::normal();
            flight.emplace_back(
                next,
                submit_job<std::monostate>(
                    *store, d, i % 7 == 0,
                    [id = next](WriteCtx& ctx, std::uint64_t) -> Expected<JobStep<std::monostate>> {
                        auto s = ctx.conn.cached(
                            "INSERT INTO acked(id, pad) VALUES (?1, zeroblob(512))");
                        if (!s) return std::unexpected(s.error());
                        (*s)->bind(1, id);
                        if (auto r = (*s)->run(); !r) return std::unexpected(r.error());
                        return JobStep<std::monostate>::done({});
                    }));
        }
        for (auto& [id, rx] : flight) {
            auto r = wait_reply_blocking(std::move(rx));
            if (!r) std::abort();
            const std::string line = std::to_string(id) + "\n";
            if (::write(kAckFd, line.data(), line.size()) != static_cast<ssize_t>(line.size()))
                std::abort();
        }
    }
}

TEST(KillSafety, SurvivesKills) {
    fm::testing::TempDir dir;
    const std::string store_dir = (dir / "store").string();
    std::set<std::int64_t> acked;
    std::mt19937 rng(12345);
    for (int round = 0; round < 8; ++round) {
        // Kill after a random number of acknowledgements: somewhere in the
        // middle of a stream of batches.
        const int kill_after = std::uniform_int_distribution<int>(40, 400)(rng);
        int seen = 0;
        ASSERT_NO_FATAL_FAILURE(testing::run_and_kill_child("KillSafety.Child", kChildEnv, store_dir, kAckFd,
                                                            kill_after, acked, seen));
        ASSERT_EQ(seen, kill_after) << "the child stopped on its own in round " << round;

        auto store = Store::open(store_dir, nullptr);
        ASSERT_TRUE(store.has_value()) << store.error().message();
        auto reader = read::acquire_reader(*store);
        ASSERT_TRUE(reader.has_value());
        auto check = (*reader)->prepare("PRAGMA integrity_check");
        ASSERT_TRUE(check.has_value());
        ASSERT_TRUE(*check->step());
        EXPECT_EQ(check->text(0), "ok") << "round " << round;
        auto missing = (*reader)->prepare("SELECT count(*) FROM acked WHERE id = ?1");
        ASSERT_TRUE(missing.has_value());
        for (std::int64_t a : acked) {
            missing->reset();
            missing->bind(1, a);
            ASSERT_TRUE(*missing->step());
            ASSERT_EQ(missing->int64(0), 1)
                << "acknowledged row " << a << " lost in round " << round;
        }
    }
    EXPECT_GT(acked.size(), 200u);
}

}  // namespace
}  // namespace fm::store
