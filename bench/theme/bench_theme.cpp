// Theme lookups happen on every paint: our target is at least 20 million
// colour lookups a second on one core.
#include <benchmark/benchmark.h>

#include <QApplication>

#include "theme/Theme.h"

namespace {

using namespace fm::ui;

void BM_ThemeColor(benchmark::State& state) {
    std::size_t i = 0;
    for (auto _ : state) {
        benchmark::DoNotOptimize(Theme::color(static_cast<ThemeToken>(i++ % kThemeTokenCount)));
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_ThemeColor);

void BM_ThemeAccountColor(benchmark::State& state) {
    std::int64_t i = 0;
    for (auto _ : state) benchmark::DoNotOptimize(Theme::dynamicAccountColor(i++));
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_ThemeAccountColor);

}  // namespace

int main(int argc, char** argv) {
    setenv("QT_QPA_PLATFORM", "offscreen", 0);
    QApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
