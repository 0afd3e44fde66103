#include "base/notify.h"

#include <gtest/gtest.h>
#include <asio/bind_cancellation_slot.hpp>
#include <asio/bind_executor.hpp>
#include <asio/experimental/awaitable_operators.hpp>
#include <asio/io_context.hpp>
#include <asio/steady_timer.hpp>

#include <atomic>
#include <memory>
#include <thread>
#include <vector>

#include "base/tests/channel_test_support.h"

namespace fm {
namespace {

using namespace std::chrono_literals;
using namespace asio::experimental::awaitable_operators;
using testing::IoThreads;
using testing::spawn;

TEST(Notify, OnePermitIsStoredWhenNobodyWaits) {
    Notify n;
    EXPECT_FALSE(n.try_acquire());
    n.notify_one();
    n.notify_one();  // a second permit is not stored
    EXPECT_TRUE(n.wait_for(0ms));
    EXPECT_EQ(n.wait_for(5ms).error(), ChannelError::timeout());
}

TEST(Notify, NotifyWaitersStoresNoPermit) {
    Notify n;
    n.notify_waiters();
    EXPECT_FALSE(n.try_acquire());
}

// poll() runs the coroutines until each has parked in its wait, so the
// notifications below meet parked waiters, never a stored permit.
TEST(Notify, NotifyOneWakesExactlyOneParkedWaiterInOrder) {
    asio::io_context io;
    Notify n;
    std::vector<int> woken;
    for (int i = 0; i < 3; ++i) {
        spawn(io, [&, i]() -> asio::awaitable<void> {
            if (co_await n.async_wait()) woken.push_back(i);
        });
    }
    io.poll();
    std::thread([&] { n.notify_one(); }).join();
    io.poll();
    EXPECT_EQ(woken, (std::vector<int>{0}));
    EXPECT_FALSE(n.try_acquire());
    n.notify_waiters();
    io.poll();
    EXPECT_EQ(woken, (std::vector<int>{0, 1, 2}));
    EXPECT_FALSE(n.try_acquire());
}

TEST(Notify, NotifyWaitersWakesBlockedThreads) {
    constexpr int kWaiters = 4;
    Notify n;
    std::atomic<int> woken{0};
    std::vector<std::thread> waiters;
    for (int i = 0; i < kWaiters; ++i) {
        waiters.emplace_back([&] {
            if (n.wait()) ++woken;
        });
    }
    // A thread not parked yet misses a round and is woken by a later one.
    while (woken.load() < kWaiters) {
        n.notify_waiters();
        std::this_thread::yield();
    }
    for (auto& t : waiters) t.join();
    EXPECT_FALSE(n.try_acquire());
}

TEST(Notify, TimedOutWaiterDoesNotTakeALaterPermit) {
    Notify n;
    EXPECT_EQ(n.wait_for(1ms).error(), ChannelError::timeout());
    n.notify_one();
    EXPECT_TRUE(n.try_acquire());
}

TEST(Notify, AwaitedWaitConsumesAStoredPermitAndIsWokenFromAnotherThread) {
    asio::io_context io;
    Notify n;
    n.notify_one();
    int completed = 0;
    spawn(io, [&]() -> asio::awaitable<void> {
        if (co_await n.async_wait()) ++completed;  // the stored permit
        if (co_await n.async_wait()) ++completed;  // woken by the thread below
    });
    io.poll();
    EXPECT_EQ(completed, 1);
    std::thread([&] { n.notify_one(); }).join();
    io.run_for(10s);
    EXPECT_EQ(completed, 2);
    EXPECT_FALSE(n.try_acquire());
}

// The indexer's idle wait: whichever of the wake-up and a timer comes first.
// The losing wait is cancelled and must neither hang nor eat a later permit.
TEST(Notify, CancelledWaitInARaceWithATimerLeavesThePermitForTheNextWait) {
    asio::io_context io;
    Notify n;
    bool timer_won = false, permit_taken = false;
    spawn(io, [&]() -> asio::awaitable<void> {
        asio::steady_timer timer(co_await asio::this_coro::executor, 1ms);
        auto first = co_await (n.async_wait() || timer.async_wait(asio::use_awaitable));
        timer_won = first.index() == 1;
        n.notify_one();
        asio::steady_timer long_timer(co_await asio::this_coro::executor, 30s);
        auto second = co_await (n.async_wait() || long_timer.async_wait(asio::use_awaitable));
        permit_taken = second.index() == 0 && std::get<0>(second).has_value();
    });
    io.run_for(20s);
    EXPECT_TRUE(timer_won);
    EXPECT_TRUE(permit_taken);
}

// A waiter handed the permit by notify_one() whose wait is cancelled before
// it runs (the window in which `||` has already picked another branch) gives
// the permit back: to the next parked waiter, else to the store. A wake by
// notify_waiters() is not passed on and stores nothing.
TEST(Notify, WaiterCancelledAfterItsWakeGivesThePermitBack) {
    struct Case {
        const char* name;
        bool second_waiter;
        bool notify_all;
        bool second_woken;
        bool permit_stored;
    };
    const Case cases[] = {
        {"to the next waiter", true, false, true, false},
        {"to the store", false, false, false, true},
        {"notify_waiters: nothing", false, true, false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        asio::io_context io;
        Notify n;
        asio::cancellation_signal signal;
        std::optional<ChannelResult<void>> first, second;
        n.async_wait(asio::bind_cancellation_slot(
            signal.slot(), asio::bind_executor(io, [&](ChannelResult<void> r) { first = r; })));
        if (c.second_waiter) {
            n.async_wait(asio::bind_executor(io, [&](ChannelResult<void> r) { second = r; }));
        }
        io.poll();
        if (c.notify_all) {
            n.notify_waiters();
        } else {
            n.notify_one();
        }
        signal.emit(asio::cancellation_type::terminal);
        io.poll();
        ASSERT_TRUE(first);
        EXPECT_EQ(*first, std::unexpected(ChannelError::cancelled()));
        EXPECT_EQ(second.has_value(), c.second_woken);
        if (second) {
            EXPECT_TRUE(*second);
        }
        EXPECT_EQ(n.try_acquire(), c.permit_stored);
    }
}

// The same through `||`: the other branch completes first, so the Notify
// branch is cancelled after it was handed the permit; a later wait gets it.
TEST(Notify, LosingBranchOfAnOrLeavesThePermit) {
    asio::io_context io;
    Notify n, other;
    std::optional<std::size_t> winner;
    bool later = false;
    spawn(io, [&]() -> asio::awaitable<void> {
        auto r = co_await (other.async_wait() || n.async_wait());
        winner = r.index();
        later = co_await n.async_wait() ? true : false;
    });
    io.poll();
    other.notify_one();
    n.notify_one();
    io.poll();
    EXPECT_EQ(winner, 0u);
    EXPECT_TRUE(later);
    EXPECT_FALSE(n.try_acquire());
}

TEST(Notify, DestroyingItCompletesPendingWaitsWithClosed) {
    asio::io_context io;
    auto n = std::make_unique<Notify>();
    std::optional<ChannelResult<void>> result;
    spawn(io, [&, state = n.get()]() -> asio::awaitable<void> {
        result = co_await state->async_wait();
    });
    io.poll();
    ASSERT_FALSE(result);
    n.reset();
    io.run_for(10s);
    ASSERT_TRUE(result);
    EXPECT_EQ(result->error(), ChannelError::closed());
}

}  // namespace
}  // namespace fm
