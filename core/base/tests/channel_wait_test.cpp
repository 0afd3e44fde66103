// The shared waiting machinery: cancellation, completion executors and the
// end of an execution context with waits still parked.
#include "base/channel_wait.h"

#include <gtest/gtest.h>
#include <asio/bind_cancellation_slot.hpp>
#include <asio/bind_executor.hpp>
#include <asio/executor_work_guard.hpp>
#include <asio/experimental/awaitable_operators.hpp>
#include <asio/io_context.hpp>
#include <asio/post.hpp>
#include <asio/steady_timer.hpp>
#include <asio/strand.hpp>

#include <memory>
#include <thread>

#include "base/broadcast.h"
#include "base/oneshot.h"
#include "base/tests/channel_test_support.h"
#include "base/watch.h"

namespace fm {
namespace {

using namespace std::chrono_literals;
using namespace asio::experimental::awaitable_operators;
using testing::spawn;

TEST(ChannelWait, CancelledReceiveTakesNothing) {
    asio::io_context io;
    auto [tx, rx] = oneshot<int>();
    std::optional<ChannelResult<int>> first;
    spawn(io, [&rx = rx, &first]() -> asio::awaitable<void> {
        asio::steady_timer timer(co_await asio::this_coro::executor, 1ms);
        auto r = co_await (rx.async_receive() || timer.async_wait(asio::use_awaitable));
        if (r.index() == 0) first = std::get<0>(r);
    });
    io.run_for(20s);
    EXPECT_FALSE(first);  // the timer won; the receive completed as cancelled
    ASSERT_TRUE(tx.send(5));
    EXPECT_EQ(rx.try_receive(), 5);
}

TEST(ChannelWait, CancellationSlotCompletesWithCancelled) {
    asio::io_context io;
    auto [tx, rx] = broadcast<int>(4);
    asio::cancellation_signal signal;
    std::optional<ChannelResult<int>> result;
    rx.async_receive(asio::bind_cancellation_slot(
        signal.slot(), asio::bind_executor(io, [&](ChannelResult<int> r) { result = r; })));
    io.poll();
    EXPECT_FALSE(result);
    signal.emit(asio::cancellation_type::terminal);
    io.poll();
    ASSERT_TRUE(result);
    EXPECT_EQ(result->error(), ChannelError::cancelled());
    // A cancellation after the wait has completed changes nothing.
    io.restart();
    std::optional<ChannelResult<int>> second;
    rx.async_receive(asio::bind_cancellation_slot(
        signal.slot(), asio::bind_executor(io, [&](ChannelResult<int> r) { second = r; })));
    io.poll();
    ASSERT_TRUE(tx.send(8));
    io.poll();
    signal.emit(asio::cancellation_type::terminal);
    io.poll();
    ASSERT_TRUE(second);
    EXPECT_EQ(*second, 8);
}

// Starts a wait with a cancellation slot bound, wakes it (its completion is
// then posted) and emits the cancellation before the context runs: the
// window in which a canceller such as `||` has already chosen another branch.
template <typename R, typename StartWait, typename Wake>
std::optional<R> cancel_after_wake(StartWait&& start_wait, Wake&& wake) {
    asio::io_context io;
    asio::cancellation_signal signal;
    std::optional<R> result;
    start_wait(asio::bind_cancellation_slot(
        signal.slot(), asio::bind_executor(io, [&](R r) { result = std::move(r); })));
    io.poll();
    EXPECT_FALSE(result) << "completed before the wake";
    wake();
    signal.emit(asio::cancellation_type::terminal);
    io.poll();
    return result;
}

TEST(ChannelWait, CancelledAfterTheWakeLeavesTheValueInTheChannel) {
    {
        auto [tx, rx] = oneshot<int>();
        auto r = cancel_after_wake<ChannelResult<int>>(
            [&rx = rx](auto token) { rx.async_receive(std::move(token)); },
            [&tx = tx] { ASSERT_TRUE(tx.send(5)); });
        ASSERT_TRUE(r);
        EXPECT_EQ(*r, std::unexpected(ChannelError::cancelled()));
        EXPECT_EQ(rx.try_receive(), 5);
    }
    {
        auto [tx, rx] = broadcast<int>(4);
        auto r = cancel_after_wake<ChannelResult<int>>(
            [&rx = rx](auto token) { rx.async_receive(std::move(token)); },
            [&tx = tx] { ASSERT_TRUE(tx.send(6)); });
        ASSERT_TRUE(r);
        EXPECT_EQ(*r, std::unexpected(ChannelError::cancelled()));
        EXPECT_EQ(rx.try_receive(), 6);
        EXPECT_EQ(rx.try_receive(), std::unexpected(ChannelError::empty()));
    }
    {
        auto [tx, rx] = watch<int>(0);
        auto r = cancel_after_wake<ChannelResult<void>>(
            [&rx = rx](auto token) { rx.async_changed(std::move(token)); },
            [&tx = tx] { tx.send(7); });
        ASSERT_TRUE(r);
        EXPECT_EQ(*r, std::unexpected(ChannelError::cancelled()));
        EXPECT_EQ(rx.has_changed(), true);
        EXPECT_EQ(*rx.borrow_and_update(), 7);
    }
    {
        // Woken by the end of the channel: the next receive still sees it.
        auto [tx, rx] = oneshot<int>();
        auto r = cancel_after_wake<ChannelResult<int>>(
            [&rx = rx](auto token) { rx.async_receive(std::move(token)); },
            [&tx = tx] { auto gone = std::move(tx); });
        ASSERT_TRUE(r);
        EXPECT_EQ(*r, std::unexpected(ChannelError::cancelled()));
        EXPECT_EQ(rx.try_receive(), std::unexpected(ChannelError::closed()));
    }
}

// The race as callers meet it: both branches of `||` are woken before the
// coroutine runs; the first to complete wins and cancels the other, which
// must leave its value for the next receive.
TEST(ChannelWait, LosingBranchOfAnOrKeepsItsValue) {
    asio::io_context io;
    auto [tx, rx] = oneshot<int>();
    auto [other_tx, other_rx] = oneshot<int>();
    std::optional<std::size_t> winner;
    spawn(io, [&rx = rx, &other_rx = other_rx, &winner]() -> asio::awaitable<void> {
        auto r = co_await (other_rx.async_receive() || rx.async_receive());
        winner = r.index();
    });
    io.poll();
    ASSERT_TRUE(other_tx.send(1));
    ASSERT_TRUE(tx.send(2));
    io.poll();
    EXPECT_EQ(winner, 0u);
    EXPECT_EQ(rx.try_receive(), 2);
}

// The same race with real threads: a sender on another thread against a
// timer that expires at once. Whichever branch wins, the value is either
// received or still there for the next receive.
TEST(ChannelWait, ValueRacingACancellationIsNeverLost) {
    constexpr int kRounds = 500;
    asio::io_context io;
    asio::io_context sender_io;
    auto sender_work = asio::make_work_guard(sender_io);
    std::thread sender_thread([&] { sender_io.run(); });
    int lost = 0;
    spawn(io, [&]() -> asio::awaitable<void> {
        for (int i = 0; i < kRounds; ++i) {
            auto [tx, rx] = oneshot<int>();
            auto sender = std::make_shared<OneshotSender<int>>(std::move(tx));
            asio::post(sender_io, [sender, i] { (void)sender->send(i); });
            asio::steady_timer timer(co_await asio::this_coro::executor, 0ms);
            auto r = co_await (rx.async_receive() || timer.async_wait(asio::use_awaitable));
            if (r.index() == 0) {
                if (std::get<0>(r) != i) ++lost;
            } else if (co_await rx.async_receive() != i) {
                ++lost;
            }
        }
    });
    io.run();
    sender_work.reset();
    sender_thread.join();
    EXPECT_EQ(lost, 0);
}

TEST(ChannelWait, CompletionRunsOnTheHandlersStrand) {
    asio::io_context io;
    auto strand = asio::make_strand(io);
    auto [tx, rx] = watch<int>(0);
    bool on_strand = false;
    rx.async_changed(asio::bind_executor(
        strand, [&](ChannelResult<void> r) { on_strand = r && strand.running_in_this_thread(); }));
    std::thread([&tx = tx] { tx.send(1); }).join();
    io.run_for(10s);
    EXPECT_TRUE(on_strand);
}

// A context that ends while coroutines are parked in channels whose senders
// live on destroys those coroutines (LeakSanitizer sees any left behind), and
// later sends find nothing to post to.
TEST(ChannelWait, EndOfTheContextDropsParkedWaits) {
    auto [btx, brx] = broadcast<std::shared_ptr<int>>(4);
    auto [wtx, wrx] = watch<int>(0);
    auto [otx, orx] = oneshot<int>();
    auto guard = std::make_shared<int>(0);
    {
        asio::io_context io;
        spawn(io, [&brx = brx, guard]() -> asio::awaitable<void> {
            (void)co_await brx.async_receive();
            ADD_FAILURE() << "resumed after the end of its context";
        });
        spawn(io, [&wrx = wrx, guard]() -> asio::awaitable<void> {
            (void)co_await wrx.async_changed();
            ADD_FAILURE() << "resumed after the end of its context";
        });
        spawn(io, [&orx = orx, guard]() -> asio::awaitable<void> {
            (void)co_await orx.async_receive();
            ADD_FAILURE() << "resumed after the end of its context";
        });
        io.poll();
        EXPECT_EQ(guard.use_count(), 4);
    }
    EXPECT_EQ(guard.use_count(), 1);  // the coroutine frames are gone
    EXPECT_TRUE(btx.send(std::make_shared<int>(1)));
    wtx.send(1);
    EXPECT_TRUE(otx.send(1));
    EXPECT_EQ(orx.try_receive(), 1);
}

}  // namespace
}  // namespace fm
