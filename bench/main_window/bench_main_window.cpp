// Creating the main window and showing it offscreen: our guard for the
// cold-start budget is a median under 50 ms.
#include <benchmark/benchmark.h>

#include <QApplication>

#include "mainwindow/MainWindow.h"
#include "platform/UserDefaults.h"

namespace {

using namespace fm::ui;

void BM_CreateAndShowMainWindow(benchmark::State& state) {
    auto defaults = UserDefaults::memoryOnly();
    for (auto _ : state) {
        MainWindow window(QString("MainWindow"), QString("MainSplit"), *defaults);
        window.show();
        QCoreApplication::processEvents();
        benchmark::DoNotOptimize(window.isVisible());
        state.PauseTiming();
        window.hide();
        state.ResumeTiming();
    }
}
BENCHMARK(BM_CreateAndShowMainWindow)->Unit(benchmark::kMillisecond)->Repetitions(5)->ReportAggregatesOnly(true);

}  // namespace

int main(int argc, char** argv) {
    setenv("QT_QPA_PLATFORM", "offscreen", 0);
    QApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
