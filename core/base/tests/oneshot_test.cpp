#include "base/oneshot.h"

#include <gtest/gtest.h>
#include <asio/bind_executor.hpp>
#include <asio/io_context.hpp>
#include <asio/post.hpp>

#include <atomic>
#include <memory>
#include <thread>
#include <vector>

#include "base/tests/channel_test_support.h"

namespace fm {
namespace {

using namespace std::chrono_literals;
using testing::IoThreads;
using testing::spawn;

TEST(Oneshot, ValueThenClosedOnEveryReceivePath) {
    auto [tx, rx] = oneshot<std::unique_ptr<int>>();
    EXPECT_EQ(rx.try_receive().error(), ChannelError::empty());
    ASSERT_TRUE(tx.send(std::make_unique<int>(7)));
    auto v = rx.try_receive();
    ASSERT_TRUE(v);
    EXPECT_EQ(**v, 7);
    EXPECT_EQ(rx.try_receive().error(), ChannelError::closed());
    EXPECT_EQ(rx.receive().error(), ChannelError::closed());
    EXPECT_EQ(tx.send(std::make_unique<int>(8)).error(), ChannelError::closed());
}

TEST(Oneshot, DroppedSenderClosesTheReceiver) {
    {
        auto [tx, rx] = oneshot<int>();
        { auto gone = std::move(tx); }
        EXPECT_EQ(rx.try_receive().error(), ChannelError::closed());
        EXPECT_EQ(rx.receive().error(), ChannelError::closed());
    }
    {
        // A thread already blocked in receive() is woken by the drop.
        auto [tx, rx] = oneshot<int>();
        std::thread t([sender = std::move(tx)]() mutable { auto gone = std::move(sender); });
        EXPECT_EQ(rx.receive().error(), ChannelError::closed());
        t.join();
    }
}

TEST(Oneshot, SendingToADroppedReceiverFailsAndDropsTheValue) {
    auto [tx, rx] = oneshot<std::shared_ptr<int>>();
    EXPECT_FALSE(tx.is_closed());
    { auto gone = std::move(rx); }
    EXPECT_TRUE(tx.is_closed());
    auto value = std::make_shared<int>(1);
    EXPECT_EQ(tx.send(value).error(), ChannelError::closed());
    EXPECT_EQ(value.use_count(), 1);  // the channel kept no copy
}

TEST(Oneshot, ReceiverDroppedWithAnUnreadValueReleasesIt) {
    auto value = std::make_shared<int>(1);
    {
        auto [tx, rx] = oneshot<std::shared_ptr<int>>();
        ASSERT_TRUE(tx.send(value));
        EXPECT_EQ(value.use_count(), 2);
    }
    EXPECT_EQ(value.use_count(), 1);
}

TEST(Oneshot, TimedReceive) {
    auto [tx, rx] = oneshot<int>();
    auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(rx.receive_for(30ms).error(), ChannelError::timeout());
    EXPECT_GE(std::chrono::steady_clock::now() - start, 30ms);
    std::thread t([sender = std::move(tx)]() mutable { (void)sender.send(5); });
    auto v = rx.receive_for(30s);
    t.join();
    ASSERT_TRUE(v);
    EXPECT_EQ(*v, 5);
}

TEST(Oneshot, ReplyThatArrivedBeforeTheWaitIsReturnedAtOnce) {
    auto [tx, rx] = oneshot<int>();
    ASSERT_TRUE(tx.send(3));
    EXPECT_EQ(rx.receive_for(0ms), 3);
}

// Awaiting must leave the runtime thread free: with a single thread, the
// sending task can only run if the awaiting one has suspended.
TEST(Oneshot, AwaitingDoesNotBlockTheRuntimeThread) {
    asio::io_context io;
    auto [tx, rx] = oneshot<int>();
    int got = 0;
    spawn(io, [&rx = rx, &got]() -> asio::awaitable<void> {
        auto r = co_await rx.async_receive();
        got = r ? *r : -1;
    });
    asio::post(io, [&tx = tx] { (void)tx.send(11); });
    io.run_for(10s);
    EXPECT_EQ(got, 11);
}

TEST(Oneshot, ManyRepliesAwaitedOnAMultiThreadedContextFromPlainThreads) {
    constexpr int kJobs = 500;
    asio::io_context io;
    std::vector<OneshotSender<int>> senders;
    std::atomic<int> sum{0}, closed{0};
    for (int i = 0; i < kJobs; ++i) {
        auto [tx, rx] = oneshot<int>();
        senders.push_back(std::move(tx));
        spawn(io, [rx = std::move(rx), &sum, &closed]() mutable -> asio::awaitable<void> {
            auto r = co_await rx.async_receive();
            if (r) {
                sum += *r;
            } else if (r.error() == ChannelError::closed()) {
                ++closed;
            }
        });
    }
    IoThreads threads(io, 4);
    std::vector<std::thread> writers;
    for (int w = 0; w < 4; ++w) {
        writers.emplace_back([&, w] {
            for (int i = w; i < kJobs; i += 4) {
                if (i % 10 == 0) {
                    auto gone = std::move(senders[i]);  // a job dropped without an answer
                } else {
                    (void)senders[i].send(i);
                }
            }
        });
    }
    for (auto& t : writers) t.join();
    threads.join();
    int expected = 0;
    for (int i = 0; i < kJobs; ++i)
        if (i % 10 != 0) expected += i;
    EXPECT_EQ(sum.load(), expected);
    EXPECT_EQ(closed.load(), kJobs / 10);
}

TEST(Oneshot, CallbackTokenCompletesOnItsExecutor) {
    asio::io_context io;
    auto [tx, rx] = oneshot<int>();
    std::thread::id ran_on;
    int got = 0;
    rx.async_receive(asio::bind_executor(io, [&](ChannelResult<int> r) {
        ran_on = std::this_thread::get_id();
        got = r.value_or(-1);
    }));
    std::thread sender([&tx = tx] { (void)tx.send(9); });
    sender.join();
    io.run_for(10s);
    EXPECT_EQ(got, 9);
    EXPECT_EQ(ran_on, std::this_thread::get_id());
}

}  // namespace
}  // namespace fm
