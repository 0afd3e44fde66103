// Kill safety of the sliced import and orphan removal: a child process imports
// batches into local folders (several writer transactions each), empties
// every second batch's folder and removes its orphans, reporting each
// finished job on a pipe; the parent kills it with SIGKILL mid-stream, several
// times, and checks after each kill that every reported job is applied whole
// and that every counter rule still holds.
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <random>
#include <set>

#include "store/folder_sweeps.h"
#include "store/local_folders.h"
#include "store/ops/mailbox_removal.h"
#include "store/tests/apply_fixture.h"
#include "store/tests/kill_child.h"

namespace fm::store {
namespace {

constexpr const char* kChildEnv = "FM_STORE_SWEEPS_KILL_DIR";
constexpr int kAckFd = 3;
constexpr std::int64_t kBatch = 600;  // more than one writer budget: two calls

// Acknowledgement codes of batch b.
std::int64_t imported(std::int64_t b) {
    return 3 * b;
}
std::int64_t cleared(std::int64_t b) {
    return 3 * b + 1;
}
std::int64_t swept(std::int64_t b) {
    return 3 * b + 2;
}

void ack(std::int64_t code) {
    const std::string line = std::to_string(code) + "\n";
    if (::write(kAckFd, line.data(), line.size()) != static_cast<ssize_t>(line.size()))
        std::abort();
}

std::vector<PreparedImport> batch_items(std::int64_t b) {
    std::vector<PreparedImport> items;
    for (std::int64_t i = 0; i < kBatch; ++i) {
        PreparedImport p;
        const std::string id = std::to_string(b) + "-" + std::to_string(i) + "@kill";
        p.header = testing::header(id, std::to_string(b), 1000 + i);
        const std::string raw = "Message-ID: <" + id + ">\r\n\r\nbody\r\n";
        p.source = hash_and_compress(
                       std::span(reinterpret_cast<const std::uint8_t*>(raw.data()), raw.size()))
                       .value();
        items.push_back(std::move(p));
    }
    return items;
}

TEST(SweepsKill, Child) {
    const char* dir = std::getenv(kChildEnv);
    if (dir == nullptr) GTEST_SKIP() << "runs only as the child of SweepsKill.JobsSurviveKills";
    auto store = Store::open(dir, nullptr);
    ASSERT_TRUE(store.has_value()) << store.error().message();
    const auto kept = wait_reply_blocking(create_local_folder(*store, std::nullopt, "Kept"));
    const auto swept_box = wait_reply_blocking(create_local_folder(*store, std::nullopt, "Swept"));
    if (!kept || !swept_box) std::abort();
    const std::int64_t local = testing::read_int(*store, "SELECT id FROM account WHERE kind = 1");
    // Even batches stay in "Kept"; odd ones go through "Swept" and away. A
    // restart continues after the highest batch seen, so no number repeats.
    std::int64_t b =
        (testing::read_int(*store,
                           "SELECT coalesce(max(CAST(subject AS INTEGER)), -1) FROM message") /
             2 +
         1) *
        2;
    while (true) {
        const bool keep = b % 2 == 0;
        const std::int64_t box = keep ? *kept : *swept_box;
        auto ids = wait_reply_blocking(folders::import_local_messages(*store, box, batch_items(b)));
        if (!ids || ids->size() != static_cast<std::size_t>(kBatch)) std::abort();
        ack(imported(b));
        if (!keep) {
            auto emptied = wait_reply_blocking(submit_job<std::monostate>(
                *store, Durability::for_mailbox(box), false,
                [box](WriteCtx& ctx, std::uint64_t) -> Expected<JobStep<std::monostate>> {
                    auto n = ops::clear_mailbox(ctx, box);
                    if (!n) return std::unexpected(n.error());
                    return JobStep<std::monostate>::done({});
                }));
            if (!emptied) std::abort();
            ack(cleared(b));
            auto gone = wait_reply_blocking(delete_orphan_messages(*store, local, *ids));
            if (!gone || *gone != static_cast<std::uint64_t>(kBatch)) std::abort();
            ack(swept(b));
        }
        ++b;
    }
}

TEST(SweepsKill, JobsSurviveKills) {
    fm::testing::TempDir dir;
    const std::string store_dir = (dir / "store").string();
    std::set<std::int64_t> acked;
    std::mt19937 rng(2323);
    for (int round = 0; round < 6; ++round) {
        const int kill_after = std::uniform_int_distribution<int>(2, 7)(rng);
        int seen = 0;
        // A random delay lands the kill anywhere inside the next job's calls.
        const std::chrono::microseconds delay(std::uniform_int_distribution<int>(0, 400'000)(rng));
        ASSERT_NO_FATAL_FAILURE(testing::run_and_kill_child(
            "SweepsKill.Child", kChildEnv, store_dir, kAckFd, kill_after, acked, seen, delay));
        ASSERT_EQ(seen, kill_after) << "the child stopped on its own in round " << round;

        auto store = Store::open(store_dir, nullptr);
        ASSERT_TRUE(store.has_value()) << store.error().message();
        EXPECT_EQ(testing::counter_mismatches(*store), "") << "round " << round;
        EXPECT_EQ(testing::read_int(*store, "SELECT count(*) FROM message WHERE blob_id IS NULL"),
                  0)
            << round;
        std::set<std::int64_t> batches;
        for (const std::int64_t code : acked) batches.insert(code / 3);
        for (const std::int64_t b : batches) {
            const std::string of_batch =
                " FROM message WHERE subject = '" + std::to_string(b) + "'";
            const std::int64_t present = testing::read_int(*store, "SELECT count(*)" + of_batch);
            if (acked.contains(swept(b))) {
                EXPECT_EQ(present, 0) << "batch " << b << " round " << round;
            } else if (acked.contains(cleared(b))) {
                EXPECT_EQ(testing::read_int(
                              *store, "SELECT count(*)" + of_batch + " AND mailbox_count != 0"),
                          0)
                    << "batch " << b << " round " << round;
            } else {
                // An odd batch may have been emptied just before the kill.
                EXPECT_EQ(present, kBatch) << "batch " << b << " round " << round;
                if (b % 2 == 0) {
                    EXPECT_EQ(testing::read_int(
                                  *store, "SELECT count(*)" + of_batch + " AND mailbox_count = 1"),
                              kBatch)
                        << "batch " << b << " round " << round;
                }
            }
        }
    }
    EXPECT_GE(acked.size(), 12u);
}

}  // namespace
}  // namespace fm::store
