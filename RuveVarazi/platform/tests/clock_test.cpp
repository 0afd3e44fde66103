#include "platform/Clock.h"

#include <gtest/gtest.h>

#include "support/ui/qt_printers.h"

#include <QObject>

#include <memory>
#include <vector>

#include "support/ui/ui_wait.h"

namespace fm::ui {
namespace {

using namespace std::chrono_literals;

TEST(ManualClock, FiresInDeadlineOrderEachAtItsOwnNow) {
    ManualClock clock;
    QObject context;
    const auto start = clock.now();
    std::vector<std::pair<int, Clock::Duration>> fired;
    clock.singleShot(300ms, &context, [&] { fired.emplace_back(3, clock.now() - start); });
    clock.singleShot(100ms, &context, [&] { fired.emplace_back(1, clock.now() - start); });
    clock.singleShot(100ms, &context, [&] { fired.emplace_back(2, clock.now() - start); });
    clock.advance(99ms);
    EXPECT_TRUE(fired.empty());
    clock.advance(1s);
    ASSERT_EQ(fired.size(), 3u);
    EXPECT_EQ(fired[0], std::make_pair(1, Clock::Duration(100ms)));
    EXPECT_EQ(fired[1], std::make_pair(2, Clock::Duration(100ms)));
    EXPECT_EQ(fired[2], std::make_pair(3, Clock::Duration(300ms)));
    EXPECT_EQ(clock.now() - start, 1099ms);
}

TEST(ManualClock, CancelledAndOrphanedTimersNeverFire) {
    ManualClock clock;
    int count = 0;
    QObject keep;
    auto gone = std::make_unique<QObject>();
    auto timer = clock.singleShot(10ms, &keep, [&] { ++count; });
    clock.singleShot(10ms, gone.get(), [&] { ++count; });
    clock.singleShot(-5ms, nullptr, [&] { count += 10; });  // negative is now, no context needed
    timer.cancel();
    gone.reset();
    EXPECT_FALSE(timer.isActive());
    EXPECT_EQ(clock.pendingTimers(), 1u);
    clock.advance(1s);
    EXPECT_EQ(count, 10);
}

TEST(ManualClock, TimerScheduledByATimerRunsInTheSameAdvanceWhenDue) {
    ManualClock clock;
    QObject context;
    std::vector<int> fired;
    clock.singleShot(10ms, &context, [&] {
        fired.push_back(1);
        clock.singleShot(10ms, &context, [&] { fired.push_back(2); });
        clock.singleShot(1s, &context, [&] { fired.push_back(3); });
    });
    clock.advance(50ms);
    EXPECT_EQ(fired, (std::vector<int>{1, 2}));
    EXPECT_EQ(clock.pendingTimers(), 1u);
}

TEST(SystemClock, BootClockMovesAndTimersRunOnTheEventLoop) {
    SystemClock clock;
    QObject context;
    const auto before = clock.now();
    bool fired = false;
    bool cancelledFired = false;
    clock.singleShot(5ms, &context, [&] { fired = true; });
    clock.singleShot(5ms, &context, [&] { cancelledFired = true; }).cancel();
    EXPECT_TRUE(fm::testing::spin_until([&] { return fired; }, 2000));
    fm::testing::spin_for(20);
    EXPECT_FALSE(cancelledFired);
    EXPECT_GE(clock.now() - before, 5ms);
}

TEST(Clock, SharedIsReplaceable) {
    ManualClock manual;
    Clock::setShared(&manual);
    EXPECT_EQ(&Clock::shared(), &manual);
    Clock::setShared(nullptr);
    EXPECT_NE(&Clock::shared(), &manual);
}

}  // namespace
}  // namespace fm::ui
