// Applying one map of sync states for 100 accounts to the main window: the
// line, dot, mascot and offline banner. Our guard is a median under 1 ms.
#include <benchmark/benchmark.h>

#include <QApplication>

#include "mainwindow/MainSplitViewController.h"
#include "mainwindow/SyncStatusController.h"
#include "platform/UserDefaults.h"

namespace {

using namespace fm::ui;

void BM_ApplySyncStates100Accounts(benchmark::State& state) {
    auto defaults = UserDefaults::memoryOnly();
    MainSplitViewController split(std::nullopt, *defaults);
    split.resize(1200, 800);
    split.show();
    QCoreApplication::processEvents();
    SyncStatusController* status = split.syncStatus();
    std::vector<StatusAccount> accounts;
    SyncStateMap idle, mixed;
    for (std::int64_t id = 1; id <= 100; ++id) {
        accounts.push_back({id, QString("Account %1").arg(id), QString("user%1@example.org").arg(id), false});
        idle.emplace(id, SyncState::idle(TimePoint(std::chrono::seconds(1'800'000'000 - id * 60))));
        mixed.emplace(id, id % 3 == 0   ? SyncState::offline()
                          : id % 3 == 1 ? SyncState::syncing(SyncPhase::progress(id, 100 + id))
                                        : SyncState::idle(TimePoint(std::chrono::seconds(1'800'000'000))));
    }
    status->setAccounts(accounts);
    bool flip = false;
    for (auto _ : state) {
        // Alternate so that the line, the banner and its inset really change.
        status->applySyncStates(flip ? idle : mixed);
        flip = !flip;
        benchmark::DoNotOptimize(status->syncStatus());
    }
}
BENCHMARK(BM_ApplySyncStates100Accounts)->Unit(benchmark::kMicrosecond)->Repetitions(5)->ReportAggregatesOnly(true);

}  // namespace

int main(int argc, char** argv) {
    setenv("QT_QPA_PLATFORM", "offscreen", 0);
    QApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
