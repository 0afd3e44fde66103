// Throughput and latency of writer jobs: many one-row insert jobs queued at
// once (the writer batches them under its work budget), and a single one-row
// job submitted to an idle writer and waited for.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "store/store.h"

namespace {

using fm::store::Durability;
using fm::store::JobStep;
using fm::store::WriteCtx;
using Unit = std::monostate;

struct BenchStore {
    BenchStore() {
        dir = std::filesystem::temp_directory_path() /
              ("fm-bench-store-" + std::to_string(std::random_device{}()));
        auto s = fm::store::Store::open(dir, nullptr);
        if (!s) throw std::runtime_error(s.error().message());
        store.emplace(std::move(*s));
        auto r = fm::store::wait_reply_blocking(fm::store::submit_job<Unit>(
            *store, Durability::normal(), false,
            [](WriteCtx& ctx, std::uint64_t) -> fm::Expected<JobStep<Unit>> {
                if (auto e = ctx.conn.exec(
                        "CREATE TABLE IF NOT EXISTS b(id INTEGER PRIMARY KEY, v INTEGER)");
                    !e)
                    return std::unexpected(e.error());
                return JobStep<Unit>::done({});
            }));
        if (!r) throw std::runtime_error(r.error().message());
    }
    ~BenchStore() {
        store.reset();
        std::error_code ec;
        std::filesystem::remove_all(dir, ec);
    }
    std::filesystem::path dir;
    std::optional<fm::store::Store> store;
};

fm::store::ReplyReceiver<Unit> insert_one(const fm::store::Store& store, std::int64_t v) {
    return fm::store::submit_job<Unit>(
        store, Durability::normal(), false,
        [v](WriteCtx& ctx, std::uint64_t) -> fm::Expected<JobStep<Unit>> {
            auto s = ctx.conn.cached("INSERT INTO b(v) VALUES (?1)");
            if (!s) return std::unexpected(s.error());
            (*s)->bind(1, v);
            if (auto r = (*s)->run(); !r) return std::unexpected(r.error());
            return JobStep<Unit>::done({});
        });
}

// Rows per second with a full queue: items_per_second is the figure.
void BM_QueuedInsertJobs(benchmark::State& state) {
    BenchStore b;
    const auto burst = static_cast<std::size_t>(state.range(0));
    std::vector<fm::store::ReplyReceiver<Unit>> replies;
    replies.reserve(burst);
    std::int64_t v = 0;
    for (auto _ : state) {
        for (std::size_t i = 0; i < burst; ++i) replies.push_back(insert_one(*b.store, ++v));
        for (auto& rx : replies) {
            if (!fm::store::wait_reply_blocking(std::move(rx))) state.SkipWithError("job failed");
        }
        replies.clear();
    }
    state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * burst));
}
BENCHMARK(BM_QueuedInsertJobs)->Arg(1000)->Arg(10000)->UseRealTime()->Unit(benchmark::kMillisecond);

// Submit-to-reply latency of one job when nothing else is queued. Each job
// is timed on its own; p50_us and p99_us are the figures. `gap_us` is the
// pause between jobs: 0 submits the next job as soon as the last one is
// answered, 1000 lets the writer park in between (adding its wake-up).
void BM_SingleJobLatency(benchmark::State& state) {
    BenchStore b;
    const auto gap = std::chrono::microseconds(state.range(0));
    std::vector<double> micros;
    micros.reserve(1 << 16);
    std::int64_t v = 0;
    for (auto _ : state) {
        if (gap.count() > 0) std::this_thread::sleep_for(gap);
        const auto start = std::chrono::steady_clock::now();
        if (!fm::store::wait_reply_blocking(insert_one(*b.store, ++v)))
            state.SkipWithError("job failed");
        const auto end = std::chrono::steady_clock::now();
        micros.push_back(std::chrono::duration<double, std::micro>(end - start).count());
        state.SetIterationTime(std::chrono::duration<double>(end - start).count());
    }
    std::sort(micros.begin(), micros.end());
    if (!micros.empty()) {
        state.counters["p50_us"] = micros[micros.size() / 2];
        state.counters["p99_us"] = micros[micros.size() * 99 / 100];
    }
}
BENCHMARK(BM_SingleJobLatency)->Arg(0)->Arg(1000)->UseManualTime()->Unit(benchmark::kMicrosecond);

}  // namespace
