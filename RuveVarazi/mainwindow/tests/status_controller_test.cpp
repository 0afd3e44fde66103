// The main window's sync status fed through the core host's real event
// streams: the foot of the sidebar, the mascot, the offline banner over the
// list and background-error toasts.
#include <gtest/gtest.h>

#include <QApplication>
#include <QLabel>
#include <QPushButton>
#include <QTest>

#include "corehost/CoreEvents.h"
#include "corehost/ErrorText.h"
#include "kit/ActionToast.h"
#include "kit/AnimationPreferences.h"
#include "kit/Banner.h"
#include "mainwindow/Columns.h"
#include "mainwindow/MainSplitViewController.h"
#include "mainwindow/SyncStatusController.h"
#include "platform/Localized.h"
#include "platform/NotificationCenter.h"
#include "platform/UserDefaults.h"
#include "support/ui/qt_printers.h"

namespace fm::ui {
namespace {

using namespace std::chrono_literals;

ffi::FfiAccountStatus report(std::int64_t id, ffi::FfiSyncState state) { return {id, std::move(state)}; }

class StatusControllerTest : public ::testing::Test {
  protected:
    void SetUp() override {
        split.resize(1200, 700);
        split.show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&split));
        status = split.syncStatus();
        status->setNow([] { return QDateTime::fromSecsSinceEpoch(1'800'000'000); });
        sidebar = static_cast<StandInSidebar*>(split.sidebar());
    }
    void pump() {
        for (int i = 0; i < 3; ++i) QApplication::processEvents();
    }
    void TearDown() override { Clock::setShared(nullptr); }
    std::unique_ptr<UserDefaults> defaults = UserDefaults::memoryOnly();
    ManualClock clock;
    bool clockInstalled = (Clock::setShared(&clock), true);
    MainSplitViewController split{std::nullopt, *defaults, clock};
    SyncStatusController* status = nullptr;
    StandInSidebar* sidebar = nullptr;
    std::shared_ptr<CoreEvents> events = CoreEvents::create(clock);
};

TEST_F(StatusControllerTest, StatesBeforeTheFirstSnapshotAreNamedWhenItArrives) {
    int reloads = 0;
    status->setSidebarReload([&] { ++reloads; });
    status->startEventLoops(*events);
    EXPECT_EQ(reloads, 1);  // once at the start
    events->on_sync_status({report(1, ffi::FfiSyncState{ffi::FfiSyncState::Error{ErrorCode::AuthenticationFailed, 0}})});
    pump();
    const QString message = userMessage(errorForCode(ErrorCode::AuthenticationFailed));
    EXPECT_TRUE(status->receivedSyncStates());
    EXPECT_EQ(sidebar->statusLabel()->text(), message);  // no name yet
    EXPECT_TRUE(sidebar->statusIsError());
    EXPECT_EQ(sidebar->statusDot(), SidebarStatusKind::failed);
    EXPECT_EQ(sidebar->shownCompanion(), CompanionState::error);

    // The first snapshot: the stored states are applied again with names.
    status->snapshotArrived({{1, "Work", "w@example.org", false}});
    EXPECT_EQ(sidebar->statusLabel()->text(), "Work \u00B7 " + message);
    // Later snapshots only store the accounts; the next map uses them.
    status->snapshotArrived({{1, "Office", "w@example.org", false}});
    EXPECT_EQ(sidebar->statusLabel()->text(), "Work \u00B7 " + message);

    events->on_mailboxes_changed();
    pump();
    EXPECT_EQ(reloads, 2);
}

TEST_F(StatusControllerTest, OfflineThenBackShowsTheBannerAndTheIdleLine) {
    status->setAccounts(std::vector<StatusAccount>{{1, "Work", "", false}, {2, "", "home@example.org", false}});
    status->startEventLoops(*events);
    events->on_sync_status({report(1, ffi::FfiSyncState{ffi::FfiSyncState::Offline{}}),
                            report(2, ffi::FfiSyncState{ffi::FfiSyncState::Offline{}})});
    pump();
    EXPECT_EQ(sidebar->statusLabel()->text(), localized("companion.offline"));  // no stored switches
    EXPECT_EQ(sidebar->statusDot(), SidebarStatusKind::offline);
    Banner* banner = status->offlineHost().banner();
    EXPECT_TRUE(banner->isVisible());
    EXPECT_EQ(banner->titleLabel()->text(), localized("content.offline"));
    EXPECT_GT(status->offlineHost().appliedInset(), 0);

    // The companion switched off: the plain offline text, at once.
    AnimationPreferences::setValue(false, AnimationFeature::companion, *defaults);
    NotificationCenter::shared().post(AnimationPreferences::kDidChange);
    EXPECT_EQ(sidebar->statusLabel()->text(), localized("sync.offline"));

    // One account back: the banner names the other by its address.
    // The core reports every account each time.
    events->on_sync_status({report(1, ffi::FfiSyncState{ffi::FfiSyncState::Idle{1'800'000'000 - 3600}}),
                            report(2, ffi::FfiSyncState{ffi::FfiSyncState::Offline{}})});
    pump();
    EXPECT_EQ(banner->titleLabel()->text(), OfflineNotice::accounts({"home@example.org"}).text());
    events->on_sync_status({report(1, ffi::FfiSyncState{ffi::FfiSyncState::Idle{1'800'000'000 - 3600}}),
                            report(2, ffi::FfiSyncState{ffi::FfiSyncState::Idle{1'800'000'000 - 60}})});
    pump();
    EXPECT_FALSE(banner->isVisible());
    EXPECT_EQ(status->offlineHost().appliedInset(), 0);
    EXPECT_EQ(sidebar->statusLabel()->text(),
              localizedFormat("sync.idle %@", {Localized::relativeDate(QDateTime::fromSecsSinceEpoch(1'800'000'000 - 3600),
                                                                         QDateTime::fromSecsSinceEpoch(1'800'000'000))}));
    EXPECT_EQ(sidebar->statusDot(), SidebarStatusKind::idle);
    EXPECT_EQ(status->lastSyncDates().size(), 2u);
    // No popover yet: no status button.
    EXPECT_FALSE(sidebar->statusButton()->isVisibleTo(sidebar));
}

TEST_F(StatusControllerTest, ImportTextAndBackgroundErrors) {
    status->startEventLoops(*events);
    events->on_sync_status({report(1, ffi::FfiSyncState{ffi::FfiSyncState::Error{ErrorCode::NetworkUnreachable, 0}})});
    pump();
    status->setImportStatus(QString("Importing 3 of 9"));
    EXPECT_EQ(sidebar->statusLabel()->text(), "Importing 3 of 9");
    EXPECT_FALSE(sidebar->statusIsError());
    EXPECT_EQ(sidebar->statusDot(), SidebarStatusKind::working);
    status->setImportStatus(std::nullopt);
    EXPECT_TRUE(sidebar->statusIsError());

    events->on_background_error(ErrorCode::FolderBusy);
    pump();
    ActionToast* toast = split.list()->toast();
    EXPECT_TRUE(toast->isVisible());
    EXPECT_EQ(toast->label()->property("fm.fullText").toString(),
              localizedFormat("action.failed %@", {userMessage(errorForCode(ErrorCode::FolderBusy))}));
    EXPECT_FALSE(toast->undoButton()->isVisible());
    clock.advance(5s);
    EXPECT_FALSE(toast->isVisible());

    // Once the loops stop, nothing more arrives.
    status->stopEventLoops();
    events->on_background_error(ErrorCode::FolderBusy);
    pump();
    EXPECT_FALSE(toast->isVisible());
    EXPECT_EQ(events->listenerCount(), 0u);
}

TEST_F(StatusControllerTest, AnEmptyMapHidesTheLine) {
    status->applySyncStates({});
    EXPECT_FALSE(sidebar->statusLabel()->isVisibleTo(sidebar));
    EXPECT_EQ(sidebar->statusDot(), SidebarStatusKind::idle);
    EXPECT_EQ(sidebar->shownCompanion(), CompanionState::idle);
    EXPECT_FALSE(status->offlineHost().banner()->isVisible());
}

}  // namespace
}  // namespace fm::ui
