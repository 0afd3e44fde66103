// Reflowing every licence text of the real compiled-in list, as the window
// does when each package is shown once.
#include <benchmark/benchmark.h>

#include <QCoreApplication>

#include "acknowledgements/Acknowledgements.h"

namespace {

void BM_ReflowAllTexts(benchmark::State& state) {
    const fm::ui::Acknowledgements list = fm::ui::Acknowledgements::loadResource();
    qsizetype bytes = 0;
    for (auto _ : state) {
        bytes = 0;
        for (const auto& package : list.packages()) {
            for (const QString& text : package.texts) {
                const QString out = fm::ui::Acknowledgements::reflow(text);
                bytes += out.size();
                benchmark::DoNotOptimize(out.constData());
            }
        }
    }
    state.counters["chars"] = static_cast<double>(bytes);
    state.SetLabel("every text of every package");
}
BENCHMARK(BM_ReflowAllTexts)->Unit(benchmark::kMillisecond);

void BM_GroupsWithQuery(benchmark::State& state) {
    const fm::ui::Acknowledgements list = fm::ui::Acknowledgements::loadResource();
    for (auto _ : state) benchmark::DoNotOptimize(list.groups(QStringLiteral("general public")));
}
BENCHMARK(BM_GroupsWithQuery)->Unit(benchmark::kMicrosecond);

}  // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
