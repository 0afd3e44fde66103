#include "base/watch.h"

#include <gtest/gtest.h>
#include <asio/io_context.hpp>
#include <asio/post.hpp>

#include <atomic>
#include <map>
#include <string>
#include <thread>
#include <variant>
#include <vector>

#include "base/tests/channel_test_support.h"

namespace fm {
namespace {

using namespace std::chrono_literals;
using testing::IoThreads;
using testing::spawn;

TEST(Watch, NewReceiversCountTheCurrentValueAsSeen) {
    auto [tx, rx] = watch<int>(1);
    EXPECT_EQ(rx.has_changed(), false);
    EXPECT_EQ(*rx.borrow(), 1);
    tx.send(2);
    auto late = tx.subscribe();
    EXPECT_EQ(late.has_changed(), false);
    EXPECT_EQ(rx.has_changed(), true);
    EXPECT_EQ(rx.changed_for(0ms), ChannelResult<void>());
    EXPECT_EQ(rx.has_changed(), false);
    EXPECT_EQ(*rx.borrow(), 2);
}

TEST(Watch, ChangesWhileBusyMergeIntoOneWithTheLatestValue) {
    auto [tx, rx] = watch<int>(0);
    for (int i = 1; i <= 10; ++i) tx.send(i);
    ASSERT_TRUE(rx.changed());
    EXPECT_EQ(*rx.borrow(), 10);
    EXPECT_EQ(rx.changed_for(5ms).error(), ChannelError::timeout());
}

TEST(Watch, BorrowAndUpdateMarksSeenAndMarkUnseenRaisesAgain) {
    auto [tx, rx] = watch<std::string>("a");
    tx.send_modify([](std::string& s) { s += "b"; });
    {
        auto ref = rx.borrow_and_update();
        EXPECT_TRUE(ref.has_changed());
        EXPECT_EQ(*ref, "ab");
    }
    EXPECT_EQ(rx.has_changed(), false);
    rx.mark_unseen();
    EXPECT_EQ(rx.has_changed(), true);
    rx.mark_seen();
    EXPECT_EQ(rx.has_changed(), false);
}

TEST(Watch, SendWakesEvenWhenTheValueIsEqualButSendIfModifiedOnlyOnChange) {
    auto [tx, rx] = watch<int>(5);
    tx.send(5);
    EXPECT_TRUE(rx.changed_for(0ms));
    EXPECT_FALSE(tx.send_if_modified([](int&) { return false; }));
    EXPECT_EQ(rx.changed_for(5ms).error(), ChannelError::timeout());
    EXPECT_TRUE(tx.send_if_modified([](int& v) {
        v = 6;
        return true;
    }));
    EXPECT_TRUE(rx.changed_for(0ms));
    EXPECT_EQ(tx.send_replace(7), 6);
    EXPECT_EQ(*tx.borrow(), 7);
}

TEST(Watch, ValueIsKeptWithoutReceivers) {
    auto [tx, rx] = watch<int>(0);
    { auto gone = std::move(rx); }
    EXPECT_EQ(tx.receiver_count(), 0u);
    tx.send(3);
    EXPECT_EQ(*tx.borrow(), 3);
    EXPECT_EQ(*tx.subscribe().borrow(), 3);
}

TEST(Watch, DroppedSenderClosesAfterTheLastUnseenChange) {
    auto [tx, rx] = watch<int>(0);
    auto copy = rx;
    tx.send(1);
    { auto gone = std::move(tx); }
    EXPECT_TRUE(rx.changed());
    EXPECT_EQ(rx.changed().error(), ChannelError::closed());
    EXPECT_EQ(rx.has_changed().error(), ChannelError::closed());
    EXPECT_EQ(*rx.borrow(), 1);   // the last value stays readable
    EXPECT_TRUE(copy.changed());  // a copy has its own seen version
    EXPECT_EQ(copy.changed().error(), ChannelError::closed());
}

TEST(Watch, BlockedThreadIsWokenByTheSenderDrop) {
    auto [tx, rx] = watch<int>(0);
    std::thread t([sender = std::move(tx)]() mutable { auto gone = std::move(sender); });
    EXPECT_EQ(rx.changed().error(), ChannelError::closed());
    t.join();
}

// The status forwarder's loop: report, then await the next change; it reports
// the first value at once and the last value before the channel closes.
TEST(Watch, AwaitingForwardersOnSeveralThreadsSeeTheLastValue) {
    constexpr int kForwarders = 8, kUpdates = 1000;
    asio::io_context io;
    auto [tx, rx] = watch<int>(0);
    std::vector<std::vector<int>> reports(kForwarders);
    for (int f = 0; f < kForwarders; ++f) {
        spawn(io, [r = rx, &seen = reports[f]]() mutable -> asio::awaitable<void> {
            for (;;) {
                seen.push_back(*r.borrow_and_update());
                if (!co_await r.async_changed()) co_return;
            }
        });
    }
    IoThreads threads(io, 4);
    for (int i = 1; i <= kUpdates; ++i) tx.send(i);
    { auto gone = std::move(tx); }
    threads.join();
    for (const auto& seen : reports) {
        ASSERT_FALSE(seen.empty());
        EXPECT_EQ(seen.back(), kUpdates);
        EXPECT_TRUE(std::is_sorted(seen.begin(), seen.end()));
    }
}

TEST(Watch, ValuelessSignal) {
    auto [signal, rx] = watch<std::monostate>({});
    signal.send_modify([](std::monostate&) {});
    EXPECT_TRUE(rx.changed_for(0ms));
    EXPECT_EQ(rx.changed_for(1ms).error(), ChannelError::timeout());
}

}  // namespace
}  // namespace fm
