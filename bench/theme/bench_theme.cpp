// Theme lookups happen on every paint: our target is at least 20 million
// colour lookups a second on one core, 10 million cached font lookups, and
// a text-size change over 2,000 tagged widgets within 50 ms.
#include <benchmark/benchmark.h>

#include <QApplication>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>

#include "theme/TextScaling.h"
#include "theme/Theme.h"
#include "theme/Typography.h"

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

void BM_ThemeFontCached(benchmark::State& state) {
    std::size_t i = 0;
    for (auto _ : state) {
        benchmark::DoNotOptimize(&ThemeText::font(false, 11 + static_cast<double>(i++ % 4), FontWeight::regular));
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_ThemeFontCached);

void BM_TypeStyleFont(benchmark::State& state) {
    std::size_t i = 0;
    for (auto _ : state) benchmark::DoNotOptimize(&ThemeText::font(static_cast<TypeStyle>(i++ % kTypeStyleCount)));
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_TypeStyleFont);

// A window of 2,000 tagged widgets (labels, buttons, line edits) converted
// by one text-size change.
void BM_TextSizeChange2000Widgets(benchmark::State& state) {
    QWidget window;
    auto* layout = new QVBoxLayout(&window);
    for (int i = 0; i < 2000; ++i) {
        QWidget* w = nullptr;
        switch (i % 3) {
            case 0: w = new QLabel(QString("label %1").arg(i)); break;
            case 1: w = new QPushButton("button"); break;
            default: w = new QLineEdit("edit"); break;
        }
        ThemeText::setTypeStyle(w, static_cast<TypeStyle>(i % kTypeStyleCount));
        layout->addWidget(w);
    }
    TextScaling::addWindow(&window);
    bool big = false;
    for (auto _ : state) {
        big = !big;
        TextScaling::applyText(big ? 1.25 : 1.0, UIFontChoice::system);
    }
    TextScaling::applyText(1.0, UIFontChoice::system);
}
BENCHMARK(BM_TextSizeChange2000Widgets)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
    setenv("QT_QPA_PLATFORM", "offscreen", 0);
    QApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
