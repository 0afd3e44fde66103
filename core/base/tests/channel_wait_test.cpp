// The shared waiting machinery: cancellation, completion executors and the
// end of an execution context with waits still parked.
#include "base/channel_wait.h"

#include <gtest/gtest.h>
#include <asio/bind_cancellation_slot.hpp>
#include <asio/bind_executor.hpp>
#include <asio/experimental/awaitable_operators.hpp>
#include <asio/io_context.hpp>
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
    // A cancellation after the value arrived changes nothing.
    io.restart();
    std::optional<ChannelResult<int>> second;
    rx.async_receive(asio::bind_cancellation_slot(
        signal.slot(), asio::bind_executor(io, [&](ChannelResult<int> r) { second = r; })));
    io.poll();
    ASSERT_TRUE(tx.send(8));
    signal.emit(asio::cancellation_type::terminal);
    io.poll();
    ASSERT_TRUE(second);
    EXPECT_EQ(*second, 8);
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
