// The server action queue inside a writer job: queueing one Flags action for
// 10,000 messages with its links and flag rows (written as the planner
// writes them), removing it again with the refresh of the pending-flag map,
// and walking a chain of 10,000 waiting actions. The time is that of the
// operation inside the job (manual time), not of the commit around it.
#include <benchmark/benchmark.h>

#include <chrono>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include "store/actions/queue.h"
#include "store/store.h"

namespace {

using fm::store::Durability;
using fm::store::JobStep;
using fm::store::WriteCtx;
namespace wire_op = fm::store::wire_op;

constexpr int kMessages = 10'000;
constexpr int kChain = 10'000;

struct BenchStore {
    std::filesystem::path dir;
    std::optional<fm::store::Store> store;
    explicit BenchStore(benchmark::State& state) {
        dir = std::filesystem::temp_directory_path() /
              ("fm-bench-queue-" + std::to_string(std::random_device{}()));
        auto opened = fm::store::Store::open(dir, nullptr);
        if (!opened) {
            state.SkipWithError(opened.error().message().c_str());
            return;
        }
        store.emplace(std::move(*opened));
    }
    ~BenchStore() {
        store.reset();
        std::error_code ec;
        std::filesystem::remove_all(dir, ec);
    }
    // Runs `body` in one job and answers the seconds it took.
    template <typename F>
    double timed(benchmark::State& state, F body) {
        auto r = fm::store::wait_reply_blocking(fm::store::submit_job<double>(
            *store, Durability::normal(), false,
            [&body](WriteCtx& ctx, std::uint64_t) -> fm::Expected<JobStep<double>> {
                const auto start = std::chrono::steady_clock::now();
                if (auto done = body(ctx); !done) return std::unexpected(done.error());
                const std::chrono::duration<double> took = std::chrono::steady_clock::now() - start;
                return JobStep<double>::done(took.count());
            }));
        if (!r) {
            state.SkipWithError(r.error().message().c_str());
            return 0;
        }
        return *r;
    }
};

std::vector<std::int64_t> message_ids() {
    std::vector<std::int64_t> ids(kMessages);
    for (int i = 0; i < kMessages; ++i) ids[static_cast<std::size_t>(i)] = 100'000 + i * 3;
    return ids;
}

// The planner's part: one `pending_flag` row per message, the map widened.
fm::Expected<std::int64_t> queue_flags(WriteCtx& ctx, const std::vector<std::int64_t>& ids) {
    const wire_op::Flags op{1, ids, 1, 0};
    auto id = fm::store::actions::create_pending_op(ctx, 1, 1, op, 0, std::nullopt);
    if (!id) return id;
    auto st = ctx.conn.cached("INSERT INTO pending_flag (op_id, message_id, mask) VALUES (?1, ?2, ?3)");
    if (!st) return std::unexpected(st.error());
    for (const std::int64_t m : ids) {
        (*st)->reset();
        (*st)->bind(1, *id).bind(2, m).bind(3, std::int64_t{1});
        if (auto r = (*st)->run(); !r) return std::unexpected(r.error());
        ctx.caches.pending_flags[m] |= 1u;
    }
    return id;
}

void BM_QueueFlagsAction(benchmark::State& state) {
    BenchStore b(state);
    if (!b.store) return;
    const auto ids = message_ids();
    for (auto _ : state) {
        std::int64_t op = 0;
        state.SetIterationTime(b.timed(state, [&](WriteCtx& ctx) -> fm::Expected<void> {
            auto id = queue_flags(ctx, ids);
            if (!id) return std::unexpected(id.error());
            op = *id;
            return {};
        }));
        (void)b.timed(state, [&](WriteCtx& ctx) {
            return fm::store::actions::delete_pending_op(ctx.conn, ctx.caches.pending_flags, op);
        });
    }
}
BENCHMARK(BM_QueueFlagsAction)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(20);

void BM_RemoveFlagsAction(benchmark::State& state) {
    BenchStore b(state);
    if (!b.store) return;
    const auto ids = message_ids();
    for (auto _ : state) {
        std::int64_t op = 0;
        (void)b.timed(state, [&](WriteCtx& ctx) -> fm::Expected<void> {
            auto id = queue_flags(ctx, ids);
            if (!id) return std::unexpected(id.error());
            op = *id;
            return {};
        });
        state.SetIterationTime(b.timed(state, [&](WriteCtx& ctx) {
            return fm::store::actions::delete_pending_op(ctx.conn, ctx.caches.pending_flags, op);
        }));
    }
}
BENCHMARK(BM_RemoveFlagsAction)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(20);

void BM_DependantChain(benchmark::State& state) {
    BenchStore b(state);
    if (!b.store) return;
    std::int64_t first = 0;
    (void)b.timed(state, [&](WriteCtx& ctx) -> fm::Expected<void> {
        std::optional<std::int64_t> prev;
        for (int i = 0; i < kChain; ++i) {
            auto id = fm::store::actions::create_pending_op(ctx, std::nullopt, 1,
                                                            wire_op::Move{1, 2, {i + 1}}, 0, prev);
            if (!id) return std::unexpected(id.error());
            if (!prev) first = *id;
            prev = *id;
        }
        return {};
    });
    std::size_t found = 0;
    for (auto _ : state) {
        state.SetIterationTime(b.timed(state, [&](WriteCtx& ctx) -> fm::Expected<void> {
            const std::int64_t seed[] = {first};
            auto all = fm::store::actions::dependent_ops(ctx.conn, seed);
            if (!all) return std::unexpected(all.error());
            found = all->size();
            return {};
        }));
    }
    if (found != kChain) state.SkipWithError("the walk missed actions");
}
BENCHMARK(BM_DependantChain)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(20);

}  // namespace

BENCHMARK_MAIN();
