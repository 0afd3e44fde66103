// The main window: 1440 × 900 full and with the rail, 1024 × 700 at text
// scale 1.4 (rail forced), 700 × 600 in both single panes, with the start-up
// indicator showing, and in dark appearance.
#include <gtest/gtest.h>

#include <QTest>

#include "kit/Accessibility.h"
#include "kit/ActionToast.h"
#include "mainwindow/Columns.h"
#include "mainwindow/MainSplitViewController.h"
#include "mainwindow/MainWindow.h"
#include "platform/UserDefaults.h"
#include "support/ui/review.h"
#include "theme/TextScaling.h"
#include "theme/Theme.h"

namespace fm::ui {
namespace {

using namespace std::chrono_literals;

struct Shot {
    const char* name;
    QSize size;
    double scale;
    ThemeVariant variant;
    std::function<void(MainWindow&, ManualClock&)> arrange;
};

TEST(MainWindowReview, Arrangements) {
    Accessibility::setBackend([](const QString&, int, QWidget*) {});
    const Shot shots[] = {
        {"main-1440x900-full", {1440, 900}, 1.0, ThemeVariant::light, {}},
        {"main-1440x900-rail", {1440, 900}, 1.0, ThemeVariant::light,
         [](MainWindow& w, ManualClock&) { w.split()->setSidebarRail(true); }},
        {"main-1024x700-scale1.4-rail", {1024, 700}, 1.4, ThemeVariant::light,
         [](MainWindow& w, ManualClock&) { w.split()->applyColumnFit(ColumnFit::rail); }},
        {"main-700x600-single-list", {700, 600}, 1.0, ThemeVariant::light,
         [](MainWindow& w, ManualClock&) {
             w.split()->applyColumnFit(ColumnFit::single);
             w.split()->showSinglePane(SinglePane::list);
             w.split()->list()->toast()->show("Moved 2 messages to Archive", [] {}, true, 600);
         }},
        {"main-700x600-single-reader", {700, 600}, 1.0, ThemeVariant::light,
         [](MainWindow& w, ManualClock&) {
             w.split()->applyColumnFit(ColumnFit::single);
             w.split()->showSinglePane(SinglePane::reader);
         }},
        {"main-startup-indicator", {1440, 900}, 1.0, ThemeVariant::light,
         [](MainWindow& w, ManualClock& clock) {
             w.split()->beginStartupWait(400ms, StartupProgress::Phase::loading);
             clock.advance(400ms);
         }},
        {"main-1440x900-dark", {1440, 900}, 1.0, ThemeVariant::dark, {}},
    };
    for (const auto& shot : shots) {
        TextScaling::applyText(shot.scale, UIFontChoice::system);
        Theme::setVariant(shot.variant);
        Theme::raiseColorGeneration();
        auto defaults = UserDefaults::memoryOnly();
        ManualClock clock;
        MainWindow window(QString("MainWindow"), QString("MainSplit"), *defaults, clock);
        window.setMinimumSize(0, 0);
        window.resize(shot.size);
        window.show();
        (void)QTest::qWaitForWindowExposed(&window, 2000);
        window.setMinimumSize(0, 0);
        window.resize(shot.size);
        QCoreApplication::processEvents();
        if (shot.arrange) shot.arrange(window, clock);
        QCoreApplication::processEvents();
        fm::testing::save_review(&window, shot.name);
        if (auto* indicator = window.split()->startupIndicator()) indicator->setSpinnerAnimating(false);
    }
    TextScaling::applyText(1.0, UIFontChoice::system);
    Theme::setVariant(ThemeVariant::light);
    Accessibility::setBackend({});
}

}  // namespace
}  // namespace fm::ui
