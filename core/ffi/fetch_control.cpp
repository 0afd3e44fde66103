// Fetching and the account lifecycle of the core API: fetch every account
// now, Fetch All Mail, the automatic fetch setting, enabling, disabling,
// deleting and verifying an account.
#include <utility>
#include <vector>

#include "base/oneshot.h"
#include "ffi/account_update.h"
#include "ffi/call.h"
#include "ffi/core.h"
#include "ffi/core_services.h"
#include "store/accounts.h"
#include "sync/accounts.h"
#include "sync/lifecycle.h"
#include "sync/lifecycle_stop.h"
#include "sync/state_report.h"

namespace fm::ffi {
namespace {

CoreError no_engine_error() {
    return CoreError::internal("no store is open");
}

sync::FetchInterval to_setting(const FfiFetchInterval& interval) {
    if (const auto* every = std::get_if<FfiFetchInterval::Every>(&interval.interval))
        return sync::FetchInterval::every_seconds(every->seconds);
    if (std::holds_alternative<FfiFetchInterval::Manual>(interval.interval))
        return sync::FetchInterval::manual();
    return sync::FetchInterval::automatic();
}

// Sends a fetch request to every account whose gate is open and whose task
// is alive, restarts ended tasks, then waits for every reply in turn.
asio::awaitable<Expected<void>> fetch_all_accounts(std::shared_ptr<sync::SyncRegistry> registry) {
    std::vector<OneshotReceiver<Expected<void>>> replies;
    {
        std::lock_guard lock(registry->gates.mutex);
        for (auto& [id, e] : registry->gates.entries) {
            if (e.state != sync::kGateOpen || !e.task_live()) continue;
            auto [tx, rx] = oneshot<Expected<void>>();
            // A refused send drops the reply sender: the receiver then
            // reads closed, which counts as "account stopped".
            (void)e.task->commands.send(
                sync::AccountCommand{sync::CommandKind::SyncNow, std::move(tx)});
            replies.push_back(std::move(rx));
        }
    }
    sync::lifecycle::restart_finished_accounts(registry);
    std::optional<CoreError> first;
    for (auto& rx : replies) {
        auto r = co_await rx.async_receive();
        if (first) continue;
        if (!r)
            first = CoreError(ErrorCode::Cancelled, "account stopped");
        else if (!*r)
            first = std::move(r->error());
    }
    if (first) co_return std::unexpected(std::move(*first));
    co_return Expected<void>();
}

// Deferred operations (state 0, not before a future time) become due now.
store::ReplyReceiver<std::monostate> release_deferred_ops(const store::Store& store) {
    return store::submit_durable<std::monostate>(
        store, [](store::WriteCtx& ctx, std::uint64_t) -> Expected<store::JobStep<std::monostate>> {
            auto st = ctx.conn.cached(
                "UPDATE pending_op SET not_before = ?1 WHERE state = 0 AND not_before > ?1");
            if (!st) return std::unexpected(std::move(st.error()));
            (*st)->bind(1, ctx.clock);
            if (auto r = (*st)->run(); !r) return std::unexpected(std::move(r.error()));
            return store::JobStep<std::monostate>::done(std::monostate{});
        });
}

asio::awaitable<Expected<void>> flush_accounts(std::shared_ptr<sync::SyncRegistry> registry) {
    auto released = co_await sync::account::await_reply(release_deferred_ops(registry->store));
    if (!released) co_return std::unexpected(std::move(released.error()));
    std::vector<OneshotReceiver<Expected<void>>> replies;
    {
        std::lock_guard lock(registry->gates.mutex);
        for (auto& [id, e] : registry->gates.entries) {
            if (e.state != sync::kGateOpen || !e.task_live()) continue;
            e.task->handle->set_and_wake(sync::AccountHandle::kOperationsPending);
            auto [tx, rx] = oneshot<Expected<void>>();
            (void)e.task->commands.send(
                sync::AccountCommand{sync::CommandKind::PushOperations, std::move(tx)});
            replies.push_back(std::move(rx));
        }
    }
    for (auto& rx : replies) (void)co_await rx.async_receive();
    co_return Expected<void>();
}

}  // namespace

CallHandle Core::flush_pending_ops(Completion<void> done) {
    auto engine = services_->sync;
    auto body = [engine]() -> asio::awaitable<Expected<void>> {
        if (!engine) co_return std::unexpected(no_engine_error());
        co_return co_await flush_accounts(engine->shared_registry());
    };
    return call_async<void>(runtimes_, RuntimeKind::Utility, std::move(body), std::move(done));
}

CallHandle Core::fetch_all(Completion<void> done) {
    auto engine = services_->sync;
    auto body = [engine]() -> asio::awaitable<Expected<void>> {
        if (!engine) co_return std::unexpected(no_engine_error());
        co_return co_await fetch_all_accounts(engine->shared_registry());
    };
    return call_async<void>(runtimes_, RuntimeKind::Utility, std::move(body), std::move(done));
}

Result<void> Core::resync_all() {
    if (services_->sync) sync::lifecycle::resync_all_accounts(services_->sync->shared_registry());
    return {};
}

void Core::set_fetch_interval(FfiFetchInterval interval) {
    if (!services_->sync) return;
    sync::lifecycle::set_fetch_interval(services_->sync->registry(), to_setting(interval));
}

CallHandle Core::set_account_enabled(std::int64_t account_id, bool enabled,
                                     Completion<void> done) {
    auto engine = services_->sync;
    auto body = [engine, account_id, enabled]() -> asio::awaitable<Expected<void>> {
        if (!engine) co_return std::unexpected(no_engine_error());
        auto stored = co_await sync::account::await_reply(
            store::set_account_enabled(engine->registry().store, account_id, enabled));
        if (!stored) co_return std::unexpected(std::move(stored.error()));
        co_return co_await sync::lib::set_account_enabled(engine, account_id, enabled);
    };
    return call_async<void>(runtimes_, RuntimeKind::User, std::move(body), std::move(done));
}

CallHandle Core::delete_account(std::int64_t account_id, Completion<void> done) {
    auto engine = services_->sync;
    auto body = [engine, account_id]() -> asio::awaitable<Expected<void>> {
        if (!engine) co_return std::unexpected(no_engine_error());
        co_return co_await sync::lib::remove_account(engine, account_id);
    };
    return call_async<void>(runtimes_, RuntimeKind::User, std::move(body), std::move(done));
}

CallHandle Core::update_account(std::int64_t account_id, FfiAccountUpdate update,
                                std::shared_ptr<CandidatePassword> new_password,
                                std::uint32_t discard_limit, Completion<bool> done) {
    auto engine = services_->sync;
    auto body = [engine, account_id, update = std::move(update), new_password,
                 discard_limit]() mutable -> asio::awaitable<Expected<bool>> {
        if (!engine) co_return std::unexpected(no_engine_error());
        auto r = co_await accounts::apply_account_update(engine, account_id, std::move(update),
                                                         std::move(new_password), discard_limit);
        if (!r) co_return std::unexpected(std::move(r.error()));
        co_return true;
    };
    return call_async<bool>(runtimes_, RuntimeKind::User, std::move(body), std::move(done));
}

CallHandle Core::account_verify(std::int64_t account_id, Completion<void> done) {
    auto engine = services_->sync;
    auto body = [engine, account_id]() -> asio::awaitable<Expected<void>> {
        if (!engine) co_return std::unexpected(no_engine_error());
        co_return co_await sync::lib::verify_account(engine->shared_registry(), account_id);
    };
    return call_async<void>(runtimes_, RuntimeKind::User, std::move(body), std::move(done));
}

}  // namespace fm::ffi
