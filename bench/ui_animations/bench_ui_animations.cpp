// A folder flight of three row pictures over a 1440 × 900 window: the time
// to repaint what each 60 Hz frame changes (p95 over the flight). And what
// a glyph pop adds to painting one row. Offscreen platform.
#include <benchmark/benchmark.h>

#include <QApplication>
#include <QElapsedTimer>
#include <QPainter>

#include <algorithm>
#include <vector>

#include "Shared/FolderFlight.h"
#include "Shared/GlyphPop.h"
#include "kit/BackgroundView.h"
#include "support/ui/animation_driver.h"

namespace {

using namespace fm::ui;

QPixmap rowPicture(int i) {
    QPixmap image(static_cast<int>(std::ceil(600 * 1.25)), static_cast<int>(std::ceil(56 * 1.25)));
    image.setDevicePixelRatio(1.25);
    image.fill(Qt::white);
    QPainter p(&image);
    p.drawText(QRect(14, 0, 580, 56), Qt::AlignVCenter,
               QString("Message %1 — Quarterly report and the minutes").arg(i));
    return image;
}

void BM_FlightFrame(benchmark::State& state) {
    fm::testing::ManualAnimationDriver driver;
    BackgroundView window(ThemeToken::panel);
    window.resize(1440, 900);
    // Something to repaint under the flight: a grid of labels' worth of text.
    window.show();
    QCoreApplication::processEvents();
    std::vector<double> frames;
    for (auto _ : state) {
        FlightTakeoff takeoff;
        takeoff.window = &window;
        for (int i = 0; i < 3; ++i)
            takeoff.snapshots.push_back({rowPicture(i), QRect(300, 400 + 56 * i, 600, 56)});
        auto* overlay =
            static_cast<FlightOverlay*>(FolderFlight::fly(takeoff, QRect(10, 120, 220, 28)));
        QElapsedTimer timer;
        for (int ms = 0; ms <= 770; ms += 16) {
            driver.advanceBy(16);
            timer.start();
            QCoreApplication::sendPostedEvents(nullptr, QEvent::UpdateRequest);
            window.repaint(
                overlay ? overlay->coveredRect(overlay->elapsed()).united(QRect(10, 120, 220, 28))
                        : QRect());
            frames.push_back(static_cast<double>(timer.nsecsElapsed()) / 1e6);
            if (!overlay) break;
        }
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }
    std::sort(frames.begin(), frames.end());
    state.counters["p95_ms"] =
        frames.empty() ? 0 : frames[static_cast<std::size_t>(0.95 * (frames.size() - 1))];
    state.counters["max_ms"] = frames.empty() ? 0 : frames.back();
}
BENCHMARK(BM_FlightFrame)->Unit(benchmark::kMillisecond)->Iterations(20);

class Row final : public QWidget, public GlyphPopHost {
  public:
    QWidget* popHostWidget() override { return this; }
    void paintRow(QPainter& p) {
        p.fillRect(rect(), Qt::white);
        p.drawText(QRect(40, 0, 500, 56), Qt::AlignVCenter,
                   QStringLiteral("Quarterly report and the minutes of the meeting"));
        if (popLayer())
            paintGlyphPop(p);
        else
            p.fillRect(QRect(14, 22, 12, 12), Qt::red);
    }
};

void paintRows(benchmark::State& state, bool popping) {
    fm::testing::ManualAnimationDriver driver;
    Row row;
    row.resize(600, 56);
    QImage target(600, 56, QImage::Format_ARGB32_Premultiplied);
    if (popping) {
        row.popGlyph(GlyphPopSpec::flagSpring(QRectF(14, 22, 12, 12)),
                     [](QPainter& p, const QRectF& r) { p.fillRect(r, Qt::red); });
        QCoreApplication::processEvents();
        driver.advanceBy(100);
    }
    for (auto _ : state) {
        QPainter p(&target);
        row.paintRow(p);
    }
}
void BM_RowPaint(benchmark::State& state) {
    paintRows(state, false);
}
void BM_RowPaintWithPop(benchmark::State& state) {
    paintRows(state, true);
}
BENCHMARK(BM_RowPaint)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_RowPaintWithPop)->Unit(benchmark::kMicrosecond);

}  // namespace

int main(int argc, char** argv) {
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
