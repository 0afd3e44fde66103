// Throughput and latency of writer jobs: many one-row insert jobs queued at
// once (the writer batches them under its work budget), and a single one-row
// job submitted to an idle writer and waited for.
#include <benchmark/benchmark.h>

#include <filesystem>
#include <random>
#include <string>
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
            *store, Durability::normal(), false, [](WriteCtx& ctx, std::uint64_t) -> fm::Expected<JobStep<Unit>> {
                if (auto e = ctx.conn.exec("CREATE TABLE IF NOT EXISTS b(id INTEGER PRIMARY KEY, v INTEGER)"); !e)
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
        store, Durability::normal(), false, [v](WriteCtx& ctx, std::uint64_t) -> fm::Expected<JobStep<Unit>> {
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

// Submit-to-reply latency of one job on an idle writer.
void BM_IdleSingleJobLatency(benchmark::State& state) {
    BenchStore b;
    std::int64_t v = 0;
    for (auto _ : state) {
        if (!fm::store::wait_reply_blocking(insert_one(*b.store, ++v))) state.SkipWithError("job failed");
    }
}
BENCHMARK(BM_IdleSingleJobLatency)
    ->UseRealTime()
    ->Unit(benchmark::kMicrosecond)
    ->Repetitions(5)
    ->ReportAggregatesOnly(true)
    ->ComputeStatistics("median", [](const std::vector<double>& v) {
        std::vector<double> s = v;
        std::sort(s.begin(), s.end());
        return s[s.size() / 2];
    });

}  // namespace
