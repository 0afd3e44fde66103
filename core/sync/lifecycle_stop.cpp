#include "sync/lifecycle_stop.h"

#include <asio/steady_timer.hpp>
#include <asio/use_awaitable.hpp>

#include <algorithm>
#include <optional>

#include "imap/mailbox_commands.h"
#include "store/account_removal.h"
#include "store/change_set.h"
#include "store/views/account_reads.h"
#include "sync/accounts.h"
#include "sync/lib.h"
#include "sync/lifecycle.h"
#include "sync/runner.h"
#include "sync/state_report.h"
#include "sync/task_handle.h"

namespace fm::sync {
namespace {

constexpr std::chrono::milliseconds kRunLockPoll{20};
using MonoClock = std::chrono::steady_clock;

asio::awaitable<void> sleep_for(std::chrono::nanoseconds d) {
    asio::steady_timer timer(co_await asio::this_coro::executor, d);
    co_await timer.async_wait(asio::use_awaitable);
}

void remove_account_state(SyncRegistry& registry, std::int64_t account_id) {
    registry.sync_states.send_if_modified(
        [&](SyncStateMap& map) { return map.erase(account_id) != 0; });
}

bool entry_removed(SyncRegistry& registry, std::int64_t account_id) {
    std::lock_guard lock(registry.gates.mutex);
    return lifecycle::gate_entry(registry.gates, account_id).state == kGateRemoved;
}

// Waits until the operation lock is free or the deadline passed; the lock,
// when taken, is held by the answer.
asio::awaitable<std::optional<AsyncLock::Guard>> run_lock_within(AsyncLock& lock,
                                                                  std::chrono::nanoseconds grace) {
    const auto now = MonoClock::now();
    const bool bounded = grace < MonoClock::time_point::max() - now;
    const auto deadline = bounded ? now + grace : MonoClock::time_point::max();
    for (;;) {
        if (auto g = lock.try_lock()) co_return std::move(*g);
        const auto left = deadline - MonoClock::now();
        if (left <= std::chrono::nanoseconds::zero()) co_return std::nullopt;
        co_await sleep_for(std::min<std::chrono::nanoseconds>(left, kRunLockPoll));
    }
}

asio::awaitable<Expected<GateGuard>> stop_task(std::shared_ptr<SyncRegistry> registry,
                                               std::int64_t account_id,
                                               std::shared_ptr<AsyncLock> lifecycle_lock,
                                               GateGuard guard, StopMode mode) {
    auto serial = co_await lifecycle_lock->lock();

    std::optional<AccountTask> task;
    std::optional<TaskHandle> companion;
    {
        std::lock_guard lock(registry->gates.mutex);
        auto& e = lifecycle::gate_entry(registry->gates, account_id);
        task = std::move(e.task);
        e.task.reset();
        if (mode == StopMode::Delete) {
            companion = std::move(e.companion);
            e.companion.reset();
        }
    }
    if (companion) companion->abort();

    std::vector<std::int64_t> running_ops;
    if (task) {
        auto& handle = *task->handle;
        // The queue is closed and its waiters answered before the task is
        // told to stop: a task that ends on its own answers what is left
        // with its own outcome, and the waiters must hear "account paused".
        const auto paused = lifecycle::account_paused_error();
        for (auto id : handle.close_requests())
            lifecycle::complete_waiters(*registry, id, std::unexpected(paused));
        handle.set_flag(AccountHandle::kStop);
        std::optional<AsyncLock::Guard> run_lock;
        if (mode == StopMode::Pause)
            run_lock = co_await run_lock_within(*handle.operation_lock,
                                                lib::settings_snapshot(*registry).lifecycle_wait_limit);
        task->join.abort();
        co_await task->join.join();
        // Requests queued between the close and the task's end cannot exist
        // (the queue is closed), but answer anything left all the same.
        for (auto id : handle.take_requests())
            lifecycle::complete_waiters(*registry, id, std::unexpected(paused));
        run_lock.reset();
        running_ops = handle.take_in_flight();
    }

    if (mode == StopMode::Delete) remove_account_state(*registry, account_id);

    if (!running_ops.empty()) {
        for (std::uint32_t attempt = 0;; ++attempt) {
            auto r = co_await account::await_reply(
                lifecycle::requeue_running_ops(registry->store, account_id, running_ops));
            if (r) break;
            if (entry_removed(*registry, account_id)) break;
            co_await sleep_for(lifecycle::requeue_delay(attempt));
        }
    }

    if (mode == StopMode::Pause && entry_removed(*registry, account_id)) {
        guard.release();
        co_return std::unexpected(lifecycle::account_removed_error());
    }
    co_return std::move(guard);
}

}  // namespace

namespace lifecycle {

std::chrono::milliseconds requeue_delay(std::uint32_t attempt) {
    constexpr std::chrono::milliseconds kFirst{50};
    constexpr std::chrono::milliseconds kMost{5000};
    if (attempt >= 7) return kMost;
    return std::min<std::chrono::milliseconds>(kFirst * (1LL << attempt), kMost);
}

store::ReplyReceiver<std::monostate> requeue_running_ops(const store::Store& store,
                                                         std::int64_t account_id,
                                                         std::vector<std::int64_t> op_ids) {
    auto ids = std::make_shared<std::vector<std::int64_t>>(std::move(op_ids));
    return store::submit_durable<std::monostate>(
        store,
        [account_id, ids](store::WriteCtx& ctx,
                          std::uint64_t) -> Expected<store::JobStep<std::monostate>> {
            auto st = ctx.conn.cached(
                "UPDATE pending_op SET state = 0 WHERE id = ?1 AND account_id = ?2 AND state != 0");
            if (!st) return std::unexpected(std::move(st.error()));
            for (auto id : *ids) {
                (*st)->reset();
                (*st)->bind(1, id).bind(2, account_id);
                auto r = (*st)->run();
                if (!r) return std::unexpected(std::move(r.error()));
            }
            return store::JobStep<std::monostate>::done(std::monostate{});
        });
}

asio::awaitable<Expected<GateGuard>> stop_account(std::shared_ptr<SyncRegistry> registry,
                                                  std::int64_t account_id, StopMode mode) {
    std::shared_ptr<AsyncLock> lifecycle_lock;
    {
        std::lock_guard lock(registry->gates.mutex);
        auto& e = gate_entry(registry->gates, account_id);
        if (e.state == kGateRemoved && mode == StopMode::Pause)
            co_return std::unexpected(account_removed_error());
        if (mode == StopMode::Delete) {
            e.state = kGateRemoved;
        } else if (e.state == kGateHeld) {
            ++e.holds;
        } else if (e.state == kGateOpen) {
            e.state = kGateHeld;
            e.holds = 1;
        }
        lifecycle_lock = e.account_lock;
    }
    GateGuard guard(registry, account_id, mode == StopMode::Pause);

    auto result = std::make_shared<std::optional<Expected<GateGuard>>>();
    auto body = [](std::shared_ptr<SyncRegistry> registry, std::int64_t account_id,
                   std::shared_ptr<AsyncLock> lifecycle_lock, GateGuard guard, StopMode mode,
                   std::shared_ptr<std::optional<Expected<GateGuard>>> out) -> asio::awaitable<void> {
        out->emplace(co_await stop_task(std::move(registry), account_id, std::move(lifecycle_lock),
                                        std::move(guard), mode));
    };
    auto join = spawn_task(registry->runtime.executor,
                           body(registry, account_id, std::move(lifecycle_lock), std::move(guard),
                                mode, result));
    co_await join.join();
    if (!*result) co_return std::unexpected(CoreError::internal("account stop task ended early"));
    co_return std::move(**result);
}

}  // namespace lifecycle

namespace lib {

asio::awaitable<Expected<GateGuard>> pause_account(std::shared_ptr<SyncRegistry> registry,
                                                   std::int64_t account_id) {
    co_return co_await lifecycle::stop_account(std::move(registry), account_id, StopMode::Pause);
}

bool is_account_disabled(SyncEngineHandle& engine, std::int64_t account_id) {
    std::lock_guard lock(engine.holds_mutex);
    return engine.holds.count(account_id) != 0;
}

asio::awaitable<Expected<void>> set_account_enabled(std::shared_ptr<SyncEngineHandle> engine,
                                                    std::int64_t account_id, bool enabled) {
    const auto& registry = engine->shared_registry();
    if (enabled) {
        std::optional<GateGuard> held;
        {
            std::lock_guard lock(engine->holds_mutex);
            auto it = engine->holds.find(account_id);
            if (it != engine->holds.end()) {
                held.emplace(std::move(it->second));
                engine->holds.erase(it);
            }
        }
        held.reset();  // the last hold reopens the gate and restarts the task
        lifecycle::start_account(registry, account_id);
        co_return Expected<void>();
    }
    if (is_account_disabled(*engine, account_id)) co_return Expected<void>();
    auto guard = co_await pause_account(registry, account_id);
    if (!guard) co_return std::unexpected(std::move(guard.error()));
    remove_account_state(*registry, account_id);
    std::lock_guard lock(engine->holds_mutex);
    if (engine->holds.count(account_id) == 0)
        engine->holds.insert_or_assign(account_id, std::move(*guard));
    // Otherwise a concurrent disable won; this guard is released on return.
    co_return Expected<void>();
}

asio::awaitable<Expected<void>> remove_account(std::shared_ptr<SyncEngineHandle> engine,
                                               std::int64_t account_id) {
    const auto& registry = engine->shared_registry();
    {
        auto stopped = co_await lifecycle::stop_account(registry, account_id, StopMode::Delete);
        // An error is dropped; the delete's guard is released at once.
    }
    std::optional<GateGuard> held;
    {
        std::lock_guard lock(engine->holds_mutex);
        auto it = engine->holds.find(account_id);
        if (it != engine->holds.end()) {
            held.emplace(std::move(it->second));
            engine->holds.erase(it);
        }
    }
    held.reset();
    auto r = co_await account::await_reply(store::delete_account(registry->store, account_id));
    if (!r) co_return std::unexpected(std::move(r.error()));
    co_return Expected<void>();
}

asio::awaitable<Expected<void>> verify_account(std::shared_ptr<SyncRegistry> registry,
                                               std::int64_t account_id) {
    auto servers = store::read::account_servers(registry->store, account_id);
    if (!servers) co_return std::unexpected(std::move(servers.error()));
    if (!*servers)
        co_return std::unexpected(CoreError(
            ErrorCode::NotFound, "no server settings for account " + std::to_string(account_id)));

    auto result = std::make_shared<std::optional<Expected<void>>>();
    auto probe = [](std::shared_ptr<SyncRegistry> registry, store::AccountServers servers,
                    std::int64_t account_id,
                    std::shared_ptr<std::optional<Expected<void>>> out) -> asio::awaitable<void> {
        auto session = co_await account::connect_account(registry, std::move(servers), account_id);
        if (!session) {
            out->emplace(std::unexpected(to_core_error(session.error())));
            co_return;
        }
        (void)co_await imap::session::logout(*session);
        out->emplace();
    };
    auto join = spawn_task(registry->runtime.executor,
                           probe(registry, std::move(**servers), account_id, result));
    co_await join.join();
    if (!*result) co_return std::unexpected(CoreError::internal("account check task ended early"));
    if (!**result) co_return std::move(**result);
    lifecycle::start_account(registry, account_id);
    co_return Expected<void>();
}

}  // namespace lib
}  // namespace fm::sync
