#include "platform/SessionEvents.h"

#include <gtest/gtest.h>

#include "support/ui/qt_printers.h"

#include <QSignalSpy>

#include "platform/NetworkReachability.h"
#include "support/ui/fake_desktop_services.h"
#include "support/ui/session_bus.h"
#include "support/ui/ui_wait.h"

namespace fm::ui {
namespace {

TEST(SessionEvents, WakeIsPrepareForSleepFalse) {
    fm::testing::PrivateSessionBus bus;
    ASSERT_EQ(bus.failure(), "");
    fm::testing::FakeDesktopServices fake(bus.address());
    {
        SessionEvents events(bus.connect("fm-session"));
        QSignalSpy woke(&events, &SessionEvents::didWake);
        fm::testing::spin_for(50);  // the match rule reaches the bus
        fake.emitPrepareForSleep(true);
        fake.emitPrepareForSleep(false);
        fake.emitPrepareForSleep(false);
        EXPECT_TRUE(fm::testing::spin_until([&] { return woke.count() == 2; }));
        fm::testing::spin_for(50);
        EXPECT_EQ(woke.count(), 2);
    }
    QDBusConnection::disconnectFromBus("fm-session");
}

TEST(NetworkReachability, ReportsEveryUpdate) {
    NetworkReachability reachability;
    QSignalSpy updates(&reachability, &NetworkReachability::pathUpdated);
    reachability.update(false);
    reachability.update(true);
    ASSERT_EQ(updates.count(), 2);
    EXPECT_EQ(updates.at(1).at(0).toBool(), true);
    EXPECT_EQ(reachability.satisfied(), true);
}

}  // namespace
}  // namespace fm::ui
