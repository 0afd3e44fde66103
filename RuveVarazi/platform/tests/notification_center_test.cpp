#include "platform/NotificationCenter.h"

#include <gtest/gtest.h>

#include "support/ui/qt_printers.h"

#include <QThread>

#include <memory>
#include <thread>

#include "support/ui/ui_wait.h"

namespace fm::ui {
namespace {

TEST(NotificationCenter, DeliversInRegistrationOrderWithUserInfo) {
    NotificationCenter center;
    QObject context;
    std::vector<QString> calls;
    center.addObserver("A.didChange", &context, [&](const Notification& n) { calls.push_back("1" + n.userInfo.value("k").toString()); });
    center.addObserver("B.didChange", &context, [&](const Notification&) { calls.push_back("other"); });
    center.addObserver("A.didChange", &context, [&](const Notification& n) {
        calls.push_back("2");
        EXPECT_EQ(n.sender.data(), &context);
        EXPECT_EQ(n.name, "A.didChange");
    });
    center.post("A.didChange", {{"k", "v"}}, &context);
    EXPECT_EQ(calls, (std::vector<QString>{"1v", "2"}));
}

TEST(NotificationCenter, ObservationEndsWithItsContext) {
    NotificationCenter center;
    int count = 0;
    auto context = std::make_unique<QObject>();
    center.addObserver("A", context.get(), [&](const Notification&) { ++count; });
    center.post("A");
    context.reset();
    center.post("A");
    EXPECT_EQ(count, 1);
    EXPECT_EQ(center.observerCount("A"), 0u);
    EXPECT_EQ(center.addObserver("A", nullptr, [&](const Notification&) { ++count; }), 0u);
}

TEST(NotificationCenter, ChangesDuringADelivery) {
    NotificationCenter center;
    QObject context;
    std::vector<std::string> calls;
    NotificationCenter::ObservationId second = 0;
    auto lateContext = std::make_unique<QObject>();
    center.addObserver("A", &context, [&](const Notification&) {
        calls.push_back("first");
        // Added now: misses this delivery, gets the next.
        center.addObserver("A", &context, [&](const Notification&) { calls.push_back("added"); });
        // Removed now: not called in this delivery.
        center.removeObserver(second);
    });
    second = center.addObserver("A", &context, [&](const Notification&) { calls.push_back("removed"); });
    center.addObserver("A", lateContext.get(), [&](const Notification&) {
        calls.push_back("self-destroying");
        lateContext.reset();  // the context dies inside its own observer
    });
    center.post("A");
    EXPECT_EQ(calls, (std::vector<std::string>{"first", "self-destroying"}));
    calls.clear();
    center.post("A");
    EXPECT_EQ(calls, (std::vector<std::string>{"first", "added"}));
}

TEST(NotificationCenter, PostsFromOtherThreadsArriveOnTheMainThread) {
    NotificationCenter center;
    QObject context;
    std::vector<int> values;
    bool offMain = false;
    center.addObserver("T", &context, [&](const Notification& n) {
        offMain |= QThread::currentThread() != context.thread();
        values.push_back(n.userInfo.value("i").toInt());
    });
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t) {
        threads.emplace_back([&center, t] {
            for (int i = 0; i < 25; ++i) center.post("T", {{"i", t * 100 + i}});
        });
    }
    for (auto& t : threads) t.join();
    EXPECT_TRUE(values.empty());
    EXPECT_TRUE(fm::testing::spin_until([&] { return values.size() == 100; }));
    EXPECT_FALSE(offMain);
}

}  // namespace
}  // namespace fm::ui
