// Round trip of an empty asynchronous core call: from the caller through the
// wrapper onto a runtime thread and back through the completion.
#include <benchmark/benchmark.h>

#include <atomic>
#include <cstdlib>

#include "ffi/call.h"
#include "ffi/runtimes.h"

namespace fm::ffi {
namespace {

std::shared_ptr<Runtimes> shared_runtimes() {
    static std::shared_ptr<Runtimes> runtimes = [] {
        auto built = Runtimes::build();
        if (!built) std::abort();
        return std::move(*built);
    }();
    return runtimes;
}

// The caller waits the way the interface layer's bridge does: it blocks on
// the answer (atomic wait) rather than spinning.
template <typename Start>
void round_trips(benchmark::State& state, Start start) {
    std::atomic<int> answered{0};
    for (auto _ : state) {
        answered.store(0, std::memory_order_relaxed);
        start([&answered](Result<int> r) {
            benchmark::DoNotOptimize(r);
            answered.store(1, std::memory_order_release);
            answered.notify_one();
        });
        answered.wait(0, std::memory_order_acquire);
    }
}

void BM_RunRoundTrip(benchmark::State& state) {
    auto runtimes = shared_runtimes();
    round_trips(state, [&](Completion<int> done) {
        call_async<int>(
            runtimes, RuntimeKind::User, []() -> asio::awaitable<Expected<int>> { co_return 1; },
            std::move(done));
    });
}
BENCHMARK(BM_RunRoundTrip)->UseRealTime()->Repetitions(5)->ReportAggregatesOnly(true);

void BM_RunBlockingRoundTrip(benchmark::State& state) {
    auto runtimes = shared_runtimes();
    round_trips(state, [&](Completion<int> done) {
        call_blocking<int>(
            runtimes, RuntimeKind::User, [] { return Expected<int>(1); }, std::move(done));
    });
}
BENCHMARK(BM_RunBlockingRoundTrip)->UseRealTime()->Repetitions(5)->ReportAggregatesOnly(true);

}  // namespace
}  // namespace fm::ffi
