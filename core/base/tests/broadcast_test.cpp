#include "base/broadcast.h"

#include <gtest/gtest.h>
#include <asio/io_context.hpp>

#include <atomic>
#include <map>
#include <mutex>
#include <thread>
#include <vector>

#include "base/tests/channel_test_support.h"

namespace fm {
namespace {

using namespace std::chrono_literals;
using testing::IoThreads;
using testing::spawn;

// Drains what is due now: values as themselves, a lag as -(count).
std::vector<long> drain(BroadcastReceiver<int>& rx) {
    std::vector<long> out;
    for (;;) {
        auto r = rx.try_receive();
        if (r) {
            out.push_back(*r);
        } else if (r.error().kind() == ChannelErrorKind::Lagged) {
            out.push_back(-static_cast<long>(r.error().lagged_count()));
        } else {
            EXPECT_EQ(r.error(), ChannelError::empty());
            return out;
        }
    }
}

TEST(Broadcast, EveryReceiverSeesEveryValueInOrder) {
    auto [tx, a] = broadcast<int>(8);
    auto b = tx.subscribe();
    for (int i = 1; i <= 5; ++i) EXPECT_EQ(tx.send(i), 2u);
    EXPECT_EQ(drain(a), (std::vector<long>{1, 2, 3, 4, 5}));
    EXPECT_EQ(drain(b), (std::vector<long>{1, 2, 3, 4, 5}));
    auto late = tx.subscribe();  // sees only what comes after it
    ASSERT_TRUE(tx.send(6));
    EXPECT_EQ(drain(late), (std::vector<long>{6}));
    EXPECT_EQ(drain(a), (std::vector<long>{6}));
}

TEST(Broadcast, SlowReceiverIsToldOnceHowManyItMissedThenGetsTheOldestKept) {
    struct Case {
        std::size_t capacity;
        int read_first;  // values read before the burst
        int sent;        // values sent in all
        std::vector<long> then;
    };
    const Case cases[] = {
        {4, 0, 4, {0, 1, 2, 3}},
        {4, 0, 5, {-1, 1, 2, 3, 4}},
        {4, 0, 10, {-6, 6, 7, 8, 9}},
        {1, 0, 3, {-2, 2}},
        {0, 0, 2, {-1, 1}},  // capacity 0 is taken as 1
        {4, 2, 12, {-6, 8, 9, 10, 11}},
        {3, 3, 6, {3, 4, 5}},
    };
    for (const auto& c : cases) {
        auto [tx, rx] = broadcast<int>(c.capacity);
        int next = 0;
        for (; next < c.read_first; ++next) ASSERT_TRUE(tx.send(next));
        EXPECT_EQ(drain(rx).size(), static_cast<std::size_t>(c.read_first));
        for (; next < c.sent; ++next) ASSERT_TRUE(tx.send(next));
        EXPECT_EQ(drain(rx), c.then) << "capacity " << c.capacity << ", sent " << c.sent;
    }
}

TEST(Broadcast, ClosedOnlyAfterTheLastSenderAndTheLastValue) {
    auto [tx, rx] = broadcast<int>(4);
    auto second = tx;
    ASSERT_TRUE(tx.send(1));
    { auto gone = std::move(tx); }
    ASSERT_TRUE(second.send(2));
    EXPECT_EQ(rx.try_receive(), 1);
    { auto gone = std::move(second); }
    EXPECT_EQ(rx.receive(), 2);  // what was sent is still delivered
    EXPECT_EQ(rx.receive().error(), ChannelError::closed());
    EXPECT_EQ(rx.try_receive().error(), ChannelError::closed());
}

TEST(Broadcast, SendWithoutReceiversDropsTheValue) {
    auto [tx, rx] = broadcast<std::shared_ptr<int>>(4);
    EXPECT_EQ(tx.receiver_count(), 1u);
    { auto gone = std::move(rx); }
    EXPECT_EQ(tx.receiver_count(), 0u);
    auto value = std::make_shared<int>(1);
    EXPECT_EQ(tx.send(value).error(), ChannelError::closed());
    EXPECT_EQ(value.use_count(), 1);
    auto fresh = tx.subscribe();
    EXPECT_EQ(fresh.try_receive().error(), ChannelError::empty());
}

TEST(Broadcast, OverwrittenValuesAreReleased) {
    auto [tx, rx] = broadcast<std::shared_ptr<int>>(2);
    auto first = std::make_shared<int>(1);
    ASSERT_TRUE(tx.send(first));
    ASSERT_TRUE(tx.send(std::make_shared<int>(2)));
    EXPECT_EQ(first.use_count(), 2);
    ASSERT_TRUE(tx.send(std::make_shared<int>(3)));
    EXPECT_EQ(first.use_count(), 1);
}

TEST(Broadcast, BlockedAndAwaitingReceiversAreWokenByASend) {
    asio::io_context io;
    auto [tx, rx] = broadcast<int>(4);
    auto awaiting = tx.subscribe();
    std::atomic<int> async_got{0};
    spawn(io, [&awaiting = awaiting, &async_got]() -> asio::awaitable<void> {
        auto r = co_await awaiting.async_receive();
        async_got = r.value_or(-1);
    });
    IoThreads threads(io, 2);
    std::thread blocked([&rx = rx] { EXPECT_EQ(rx.receive_for(30s), 42); });
    ASSERT_TRUE(tx.send(42));
    blocked.join();
    threads.join();
    EXPECT_EQ(async_got.load(), 42);
    EXPECT_EQ(rx.receive_for(5ms).error(), ChannelError::timeout());
}

// Several producers and consumers, some blocking, some awaiting on a
// multi-threaded context. With room for everything, each consumer sees every
// value once and each producer's values in order; with little room, what a
// consumer reads plus what it was told it missed adds up to what was sent.
void stress(std::size_t capacity, bool expect_all) {
    constexpr int kProducers = 4, kPerProducer = 2000, kThreadConsumers = 2, kAsyncConsumers = 3;
    constexpr long kTotal = long{kProducers} * kPerProducer;
    auto [tx, first] = broadcast<int>(capacity);
    std::vector<BroadcastReceiver<int>> receivers;
    receivers.push_back(std::move(first));
    for (int i = 1; i < kThreadConsumers + kAsyncConsumers; ++i)
        receivers.push_back(tx.subscribe());

    struct Tally {
        long values = 0, missed = 0;
        bool in_order = true;
    };
    std::vector<Tally> tallies(receivers.size());
    auto take = [](Tally& t, std::vector<int>& last, const ChannelResult<int>& r) {
        if (r) {
            ++t.values;
            int producer = *r / kPerProducer, seq = *r % kPerProducer;
            if (seq <= last[producer]) t.in_order = false;
            last[producer] = seq;
            return true;
        }
        if (r.error().kind() == ChannelErrorKind::Lagged) {
            t.missed += static_cast<long>(r.error().lagged_count());
            return true;
        }
        EXPECT_EQ(r.error(), ChannelError::closed());
        return false;
    };

    asio::io_context io;
    for (int i = 0; i < kAsyncConsumers; ++i) {
        auto& rx = receivers[kThreadConsumers + i];
        auto& tally = tallies[kThreadConsumers + i];
        spawn(io, [&rx, &tally, take]() -> asio::awaitable<void> {
            std::vector<int> last(kProducers, -1);
            while (take(tally, last, co_await rx.async_receive())) {
            }
        });
    }
    IoThreads io_threads(io, 3);
    std::vector<std::thread> threads;
    for (int i = 0; i < kThreadConsumers; ++i) {
        threads.emplace_back([&rx = receivers[i], &tally = tallies[i], take] {
            std::vector<int> last(kProducers, -1);
            while (take(tally, last, rx.receive())) {
            }
        });
    }
    {
        std::vector<std::thread> producers;
        for (int p = 0; p < kProducers; ++p) {
            producers.emplace_back([sender = tx, p]() mutable {
                for (int i = 0; i < kPerProducer; ++i)
                    ASSERT_TRUE(sender.send(p * kPerProducer + i));
            });
        }
        { auto gone = std::move(tx); }  // the producers' copies close the channel
        for (auto& t : producers) t.join();
    }
    for (auto& t : threads) t.join();
    io_threads.join();
    for (std::size_t i = 0; i < tallies.size(); ++i) {
        EXPECT_TRUE(tallies[i].in_order) << "consumer " << i;
        EXPECT_EQ(tallies[i].values + tallies[i].missed, kTotal) << "consumer " << i;
        if (expect_all) {
            EXPECT_EQ(tallies[i].values, kTotal) << "consumer " << i;
        }
    }
}

TEST(Broadcast, StressWithRoomForEverything) {
    stress(4 * 2000, true);
}
TEST(Broadcast, StressWithLaggingConsumers) {
    stress(3, false);
}

}  // namespace
}  // namespace fm
