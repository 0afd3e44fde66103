// The observer never holds a core thread or grows without bound: a rows
// change of 100 diffs with one subscriber returns within 5 us at p99, and a
// million sidebar signals to a consumer that never drains keep memory flat.
#include <benchmark/benchmark.h>

#include <QCoreApplication>
#include <QObject>

#include <algorithm>
#include <chrono>
#include <fstream>
#include <vector>

#include "corehost/CoreEvents.h"

namespace {

using namespace fm::ui;
using Clock = std::chrono::steady_clock;

std::vector<fm::ffi::FfiRowDiff> updates(std::size_t n) {
    std::vector<fm::ffi::FfiRowDiff> diffs;
    for (std::size_t i = 0; i < n; ++i) diffs.push_back({fm::ffi::FfiRowDiff::Update{i * 3, static_cast<std::int64_t>(i)}});
    return diffs;
}

double percentile(std::vector<double>& samples, double p) {
    if (samples.empty()) return 0;
    const auto k = static_cast<std::size_t>(p * static_cast<double>(samples.size() - 1));
    std::nth_element(samples.begin(), samples.begin() + static_cast<std::ptrdiff_t>(k), samples.end());
    return samples[k];
}

long residentKilobytes() {
    std::ifstream statm("/proc/self/statm");
    long pages = 0, resident = 0;
    statm >> pages >> resident;
    return resident * (sysconf(_SC_PAGESIZE) / 1024);
}

void BM_RowsChangedOneSubscriber(benchmark::State& state) {
    auto events = CoreEvents::create();
    auto stream = events->listChanges(1);
    const auto diffs = updates(100);
    std::vector<double> samples;
    samples.reserve(1 << 20);
    std::uint64_t generation = 0;
    for (auto _ : state) {
        auto copy = diffs;  // the core hands over its own list
        const auto t = Clock::now();
        events->on_view_rows_changed(1, ++generation, std::move(copy));
        const double us = std::chrono::duration<double, std::micro>(Clock::now() - t).count();
        state.SetIterationTime(us / 1e6);
        samples.push_back(us);
        if ((generation & 1023) == 0) benchmark::DoNotOptimize(stream.drain());
    }
    state.counters["p50_us"] = percentile(samples, 0.50);
    state.counters["p99_us"] = percentile(samples, 0.99);
}
BENCHMARK(BM_RowsChangedOneSubscriber)->UseManualTime()->Iterations(200000);

void BM_SidebarSignalsNeverDrained(benchmark::State& state) {
    QObject consumer;
    for (auto _ : state) {
        auto events = CoreEvents::create();
        auto stream = events->sidebarChanges();
        int wakes = 0;
        stream.onReady(&consumer, [&] { ++wakes; });
        const long before = residentKilobytes();
        for (int i = 0; i < 1'000'000; ++i) events->on_counts_changed();
        const long after = residentKilobytes();
        QCoreApplication::processEvents();
        state.counters["rss_growth_kb"] = static_cast<double>(after - before);
        state.counters["pending"] = static_cast<double>(stream.pending());
        state.counters["wakes"] = wakes;
    }
}
BENCHMARK(BM_SidebarSignalsNeverDrained)->Unit(benchmark::kMillisecond)->Iterations(3);

}  // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
