// Folder flights over the main window's stand-in list and sidebar, driven
// by a manual animation clock.
#include <gtest/gtest.h>

#include <QListView>
#include <QPointer>
#include <QTest>
#include <QVariantAnimation>

#include "Shared/FolderFlight.h"
#include "Shared/Motion.h"
#include "mainwindow/Columns.h"
#include "mainwindow/MainSplitViewController.h"
#include "mainwindow/MainWindow.h"
#include "support/ui/animation_driver.h"

namespace fm::ui {
namespace {

SidebarItemInfo info(SidebarItemInfo::Kind kind, QString key,
                     std::optional<std::int64_t> mailbox = {}, std::optional<MailboxRole> role = {},
                     std::optional<std::int64_t> account = {},
                     std::vector<SidebarItemInfo> children = {}) {
    SidebarItemInfo i;
    i.kind = kind;
    i.key = std::move(key);
    i.mailboxId = mailbox;
    i.role = role;
    i.accountId = account;
    i.children = std::move(children);
    return i;
}

class FolderFlightTest : public ::testing::Test {
  protected:
    void SetUp() override {
        Motion::setDefaultsForTesting(defaults.get());
        Motion::setReduceMotionForTesting(false);
        window = std::make_unique<MainWindow>(QString("MainWindow"), QString("MainSplit"),
                                              *defaults, clock);
        window->resize(1440, 900);
        window->show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(window.get()));
        list = dynamic_cast<StandInList*>(window->split()->list());
        sidebar = dynamic_cast<StandInSidebar*>(window->split()->sidebar());
        ASSERT_TRUE(list && sidebar);
        QStringList rows;
        for (int i = 0; i < 200; ++i) rows << QString("Message %1 — a subject line").arg(i);
        list->setRows(rows);
        using K = SidebarItemInfo::Kind;
        sidebar->setItems(
            {info(K::section, "section/unified", {}, {}, {},
                  {info(K::unifiedInbox, "unified"),
                   info(K::category, "category/archive", {}, MailboxRole::archive)}),
             info(K::account, "account/1", 100, MailboxRole::inbox, 1,
                  {info(K::folder, "mailbox/7", 7, MailboxRole::other, 1),
                   info(K::accountRoleFolder, "category/archive/1", 8, MailboxRole::archive, 1)}),
             info(K::snoozed, "snoozed")},
            {"account/1"});  // collapsed
        QCoreApplication::processEvents();
    }
    void TearDown() override {
        Motion::setReduceMotionForTesting(std::nullopt);
        Motion::setDefaultsForTesting(nullptr);
    }
    FlightOverlay* overlay() const { return window->findChild<FlightOverlay*>(); }

    fm::testing::ManualAnimationDriver driver;
    std::unique_ptr<UserDefaults> defaults = UserDefaults::memoryOnly();
    ManualClock clock;
    std::unique_ptr<MainWindow> window;
    StandInList* list = nullptr;
    StandInSidebar* sidebar = nullptr;
};

TEST_F(FolderFlightTest, FiveRowsGiveTheFirstThreeVisibleOnes) {
    list->table()->scrollToTop();
    // Row 150 is far below the viewport: skipped, the next visible taken.
    list->setMovingRows({2, 150, 3, 4, 5});
    const auto takeoff = FolderFlight::takeoff(*list, {FolderFlightDestination::ToMailbox{7}});
    ASSERT_TRUE(takeoff.has_value());
    ASSERT_EQ(takeoff->snapshots.size(), 3u);
    const QRect row2 = list->flightRowRect(0);
    EXPECT_EQ(takeoff->snapshots[0].frame,
              QRect(list->flightView()->mapTo(window.get(), row2.topLeft()), row2.size()));
    EXPECT_EQ(takeoff->snapshots[1].frame.top(),
              list->flightView()->mapTo(window.get(), list->flightRowRect(2).topLeft()).y());
    EXPECT_DOUBLE_EQ(takeoff->scale, 1.25);
    EXPECT_EQ(takeoff->snapshots[0].image.width(),
              static_cast<int>(std::ceil(row2.width() * 1.25)));
    EXPECT_EQ(takeoff->window, window.get());
}

TEST_F(FolderFlightTest, DestinationsOnTheStandInSidebar) {
    const auto candidates = FolderFlight::candidates(*sidebar);
    // The folder is collapsed inside its account: the account's row.
    ASSERT_EQ(candidates.size(), 5u);
    const auto account = candidates[1].frame;
    ASSERT_TRUE(account.has_value())
        << sidebar->isUsable() << " " << sidebar->width() << " " << sidebar->isVisible();
    EXPECT_EQ(FolderFlight::destination({FolderFlightDestination::ToMailbox{7}}, candidates),
              account);
    // The archive of account 1 is hidden; the unified archive category shows.
    const auto category = FolderFlight::destination(
        {FolderFlightDestination::ToRole{MailboxRole::archive, 1}}, candidates);
    ASSERT_TRUE(category.has_value());
    EXPECT_EQ(category, candidates[0].frame);
    EXPECT_TRUE(
        FolderFlight::destination({FolderFlightDestination::ToSnoozed{}}, candidates).has_value());
}

TEST_F(FolderFlightTest, FlightWithLandingGlowsAndEnds) {
    list->setMovingRows({1, 2});
    const auto takeoff = FolderFlight::takeoff(*list, {FolderFlightDestination::ToMailbox{7}});
    ASSERT_TRUE(takeoff);
    const auto landing =
        FolderFlight::destination(takeoff->destination, FolderFlight::candidates(*sidebar));
    ASSERT_TRUE(landing);
    QPointer<QWidget> flight = FolderFlight::fly(*takeoff, landing);
    ASSERT_FALSE(flight.isNull());
    auto* o = overlay();
    ASSERT_EQ(o, flight.data());
    EXPECT_TRUE(o->testAttribute(Qt::WA_TransparentForMouseEvents));
    EXPECT_EQ(o->parentWidget(), window->centralWidget());
    driver.advanceBy(300);
    EXPECT_NEAR(o->elapsed(), 0.3, 1e-9);
    driver.advanceBy(200);  // 0.5 s: glowing
    EXPECT_GT(
        FolderFlight::frameAt(FolderFlight::path(QRect(), landing, 1), o->elapsed()).glowOpacity,
        0);
    driver.advanceBy(280);  // 0.78 s: gone
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_TRUE(flight.isNull());
}

TEST_F(FolderFlightTest, SwitchesOffMeanNoTakeoff) {
    list->setMovingRows({1});
    const std::vector<std::function<void()>> offs = {
        [&] { defaults->set("animations.enabled", false); },
        [&] { defaults->set("animations.folderFlight", false); },
        [&] { Motion::setReduceMotionForTesting(true); },
    };
    for (const auto& off : offs) {
        defaults->remove("animations.enabled");
        defaults->remove("animations.folderFlight");
        Motion::setReduceMotionForTesting(false);
        off();
        EXPECT_FALSE(
            FolderFlight::takeoff(*list, {FolderFlightDestination::ToSnoozed{}}).has_value());
    }
}

TEST_F(FolderFlightTest, WindowClosedMidFlightRemovesTheOverlay) {
    list->setMovingRows({1, 2, 3});
    const auto takeoff = FolderFlight::takeoff(*list, {FolderFlightDestination::ToSnoozed{}});
    ASSERT_TRUE(takeoff);
    QPointer<QWidget> flight = FolderFlight::fly(*takeoff, std::nullopt);
    ASSERT_FALSE(flight.isNull());
    driver.advanceBy(200);
    window->close();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_TRUE(flight.isNull());
    driver.advanceBy(1000);
    // A takeoff whose window is gone flies nowhere.
    window.reset();
    EXPECT_EQ(FolderFlight::fly(*takeoff, std::nullopt), nullptr);
}

}  // namespace
}  // namespace fm::ui
