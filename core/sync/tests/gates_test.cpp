#include "sync/gates.h"

#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>
#include <asio/io_context.hpp>
#include <asio/steady_timer.hpp>
#include <asio/use_awaitable.hpp>

#include <gtest/gtest.h>

namespace fm::sync {
namespace {

TEST(AccountGates, EnterTryAndCheckedFollowTheState) {
    AccountGates gates;
    EXPECT_TRUE(lifecycle::gate_open(gates, 7));
    EXPECT_TRUE(gates.entries.empty());  // asking creates nothing

    auto use = lifecycle::enter_gate(gates, 7);
    EXPECT_EQ(use.handle()->uses.load(), 1u);
    ASSERT_TRUE(lifecycle::take_hold(gates, 7));
    EXPECT_FALSE(lifecycle::gate_open(gates, 7));
    EXPECT_FALSE(lifecycle::try_enter_gate(gates, 7).has_value());
    EXPECT_EQ(use.handle()->uses.load(), 1u);
    auto paused = lifecycle::enter_gate_checked(gates, 7);
    ASSERT_FALSE(paused);
    EXPECT_EQ(paused.error().number(), 4u);
    EXPECT_EQ(paused.error().message(), "account paused");
    auto forced = lifecycle::enter_gate(gates, 7);  // never refuses
    EXPECT_EQ(use.handle()->uses.load(), 2u);

    gates.entries[7].state = kGateRemoved;
    auto removed = lifecycle::enter_gate_checked(gates, 7);
    ASSERT_FALSE(removed);
    EXPECT_EQ(removed.error().number(), 3u);
    EXPECT_EQ(removed.error().message(), "account removed");
    EXPECT_FALSE(lifecycle::take_hold(gates, 7));
    EXPECT_FALSE(lifecycle::gate_open(gates, 7));
}

TEST(AccountGates, HoldsCountDownAndOnlyTheLastOpens) {
    AccountGates gates;
    ASSERT_TRUE(lifecycle::take_hold(gates, 1));
    ASSERT_TRUE(lifecycle::take_hold(gates, 1));
    int opened = 0;
    EXPECT_FALSE(lifecycle::release_hold(gates, 1, [&](AccountGateEntry&) { ++opened; }));
    EXPECT_FALSE(gates.changed.try_acquire());
    EXPECT_TRUE(lifecycle::release_hold(gates, 1, [&](AccountGateEntry&) { ++opened; }));
    EXPECT_EQ(opened, 1);
    EXPECT_TRUE(gates.changed.try_acquire());
    // Open and removed entries are left alone.
    EXPECT_FALSE(lifecycle::release_hold(gates, 1, [&](AccountGateEntry&) { ++opened; }));
    gates.entries[1].state = kGateRemoved;
    EXPECT_FALSE(lifecycle::release_hold(gates, 1, [&](AccountGateEntry&) { ++opened; }));
    EXPECT_EQ(opened, 1);
    EXPECT_FALSE(gates.changed.try_acquire());
}

TEST(AccountGates, EndingTheLastUseWakesWaiters) {
    AccountGates gates;
    asio::io_context io;
    std::optional<GateUse> a(lifecycle::enter_gate(gates, 3));
    std::optional<GateUse> b(lifecycle::enter_gate(gates, 3));
    auto handle = a->handle();
    bool woken = false;
    asio::co_spawn(
        io,
        [&]() -> asio::awaitable<void> {
            while (handle->uses.load() != 0) (void)co_await handle->all_ended.async_wait();
            woken = true;
        },
        asio::detached);
    io.run_for(std::chrono::milliseconds(10));
    a.reset();
    io.run_for(std::chrono::milliseconds(10));
    EXPECT_FALSE(woken);
    b.reset();
    io.run_for(std::chrono::milliseconds(50));
    EXPECT_TRUE(woken);
    EXPECT_EQ(handle->uses.load(), 0u);
}

asio::awaitable<void> expect_closed(CommandReceiver rx, bool* ended) {
    auto none = co_await rx.receive();
    *ended = !none.has_value();
}

TEST(AccountHandle, FlagsRequestsAndCommands) {
    AccountHandle h;
    EXPECT_FALSE(h.flag(AccountHandle::kNews));
    h.set_and_wake(AccountHandle::kNews);
    EXPECT_TRUE(h.task_wake.try_acquire());
    EXPECT_TRUE(h.take_flag(AccountHandle::kNews));
    EXPECT_FALSE(h.take_flag(AccountHandle::kNews));
    EXPECT_TRUE(h.queue_request(10));
    EXPECT_TRUE(h.queue_request(11));
    EXPECT_EQ(h.request_count(), 2u);
    EXPECT_EQ(h.close_requests(), (std::vector<std::int64_t>{10, 11}));
    EXPECT_FALSE(h.queue_request(12));

    auto [tx, rx] = command_channel();
    auto [reply, answer] = oneshot<Expected<void>>();
    EXPECT_TRUE(tx.send({CommandKind::PullState, std::move(reply)}));
    EXPECT_TRUE(rx.has_pending());
    auto c = rx.try_receive();
    ASSERT_TRUE(c);
    EXPECT_EQ(c->kind, CommandKind::PullState);
    EXPECT_FALSE(rx.is_closed());
    { auto gone = std::move(tx); }
    EXPECT_TRUE(rx.is_closed());
    asio::io_context io;
    bool ended = false;
    asio::co_spawn(io, expect_closed(std::move(rx), &ended), asio::detached);
    io.run_for(std::chrono::milliseconds(50));
    EXPECT_TRUE(ended);
}

asio::awaitable<void> sleep_marked(bool* unwound) {
    struct Mark {
        bool* b;
        ~Mark() { *b = true; }
    } mark{unwound};
    asio::steady_timer t(co_await asio::this_coro::executor, std::chrono::hours(1));
    co_await t.async_wait(asio::use_awaitable);
}

TEST(TaskHandle, AbortEndsATaskAtItsNextWait) {
    asio::io_context io;
    auto guard = asio::make_work_guard(io);
    std::thread runner([&] { io.run(); });
    bool unwound = false;
    auto h = spawn_task(io.get_executor(), sleep_marked(&unwound));
    EXPECT_FALSE(h.wait_finished_for(std::chrono::milliseconds(50)));
    h.abort();
    EXPECT_TRUE(h.wait_finished_for(std::chrono::seconds(5)));
    EXPECT_TRUE(h.finished());
    EXPECT_TRUE(unwound);
    guard.reset();
    io.stop();
    runner.join();
}

}  // namespace
}  // namespace fm::sync
