// The sync line at the sidebar's foot and the offline banner over the list:
// idle, progress, a failing account with a long text, some accounts offline,
// all offline in dark appearance, the rail, and the menu bar's Mailbox menu.
#include <gtest/gtest.h>

#include <QMenu>
#include <QMenuBar>
#include <QTest>

#include "kit/Accessibility.h"
#include "mainwindow/ActionRouting.h"
#include "mainwindow/Columns.h"
#include "mainwindow/MainMenu.h"
#include "mainwindow/MainSplitViewController.h"
#include "mainwindow/MainWindow.h"
#include "mainwindow/SyncStatusController.h"
#include "platform/UserDefaults.h"
#include "support/ui/review.h"
#include "theme/TextScaling.h"
#include "theme/Theme.h"

namespace fm::ui {
namespace {

TimePoint ago(std::int64_t s) { return TimePoint(std::chrono::seconds(1'800'000'000 - s)); }

struct Shot {
    const char* name;
    QSize size;
    ThemeVariant variant;
    std::vector<StatusAccount> accounts;
    SyncStateMap states;
    bool rail = false;
};

TEST(SyncStatusReview, Lines) {
    Accessibility::setBackend([](const QString&, int, QWidget*) {});
    const std::vector<StatusAccount> two = {{1, "Work", "w@example.org", false}, {2, "", "home@example.org", false}};
    const Shot shots[] = {
        {"status-idle", {1280, 800}, ThemeVariant::light, two,
         {{1, SyncState::idle(ago(300))}, {2, SyncState::idle(ago(7200))}}},
        {"status-progress", {1280, 800}, ThemeVariant::light, two,
         {{1, SyncState::syncing(SyncPhase::progress(3, 10))}, {2, SyncState::syncing(SyncPhase::progress(5, 20))}}},
        {"status-error-long", {1280, 800}, ThemeVariant::light,
         {{1, "A very long account name that goes on and on", "", false}},
         {{1, SyncState::error("The server did not accept the password. Check it in the account settings.")}}},
        {"status-some-offline", {1280, 800}, ThemeVariant::light, two,
         {{1, SyncState::offline()}, {2, SyncState::idle(ago(60))}}},
        {"status-all-offline-dark", {1280, 800}, ThemeVariant::dark, two,
         {{1, SyncState::offline()}, {2, SyncState::offline()}}},
        {"status-offline-rail", {1280, 800}, ThemeVariant::light, two,
         {{1, SyncState::offline()}, {2, SyncState::offline()}}, true},
        {"status-empty", {1280, 800}, ThemeVariant::light, two, {}},
    };
    for (const auto& shot : shots) {
        Theme::setVariant(shot.variant);
        Theme::raiseColorGeneration();
        auto defaults = UserDefaults::memoryOnly();
        ManualClock clock;
        MainWindow window(std::nullopt, std::nullopt, *defaults, clock);
        window.setMinimumSize(0, 0);
        window.resize(shot.size);
        window.show();
        (void)QTest::qWaitForWindowExposed(&window, 2000);
        QCoreApplication::processEvents();
        if (shot.rail) window.split()->setSidebarRail(true);
        auto* status = window.split()->syncStatus();
        status->setNow([] { return QDateTime::fromSecsSinceEpoch(1'800'000'000); });
        status->setAccounts(shot.accounts);
        status->setDetailsAction([](QWidget*) {});
        static_cast<StandInList*>(window.split()->list())->setRows({"First message", "Second message", "Third"});
        status->applySyncStates(shot.states);
        QCoreApplication::processEvents();
        fm::testing::save_review(&window, shot.name);
    }
    Theme::setVariant(ThemeVariant::light);
    Accessibility::setBackend({});
}

TEST(SyncStatusReview, MailboxMenu) {
    ActionRouter router;
    std::unique_ptr<QMenuBar> bar(buildMainMenu(router));
    for (const char* id : {"menu.view", "menu.message"}) {
        QMenu* menu = findMenu(bar.get(), id);
        emit menu->aboutToShow();
        menu->popup(QPoint(100, 100));
        (void)QTest::qWaitForWindowExposed(menu, 2000);
        QCoreApplication::processEvents();
        fm::testing::save_review(menu, QString("menu-%1").arg(id));
        menu->hide();
    }
}

}  // namespace
}  // namespace fm::ui
