#include "sync/runner.h"

#include <asio/experimental/awaitable_operators.hpp>
#include <asio/steady_timer.hpp>
#include <asio/use_awaitable.hpp>

#include "imap/auth.h"
#include "imap/mailbox.h"
#include "store/views/account_reads.h"
#include "sync/backoff.h"
#include "sync/connect.h"
#include "sync/lib.h"
#include "sync/lifecycle.h"
#include "sync/state_report.h"

namespace fm::sync::account {
namespace {

using namespace asio::experimental::awaitable_operators;

constexpr std::chrono::seconds kOneDay{86400};

// Answers every deferred reply with a copy of `outcome` and empties the list.
void answer_deferred(std::vector<CommandReply>& replies, const Expected<void>& outcome) {
    for (auto& r : replies) (void)r.send(outcome);
    replies.clear();
}

// Completes the waiters of every body request queued on the account.
void fail_queued_requests(SyncRegistry& registry, AccountHandle& handle, const CoreError& error) {
    for (auto id : handle.take_requests())
        lifecycle::complete_waiters(registry, id, std::unexpected(error));
}

// The runner's guard: on every way out the waiters of the requests still
// queued get the final outcome.
struct AccountGuard {
    SyncRegistry& registry;
    AccountHandle& handle;
    CoreError outcome = CoreError(ErrorCode::Cancelled, "account stopped");
    ~AccountGuard() { fail_queued_requests(registry, handle, outcome); }
};

void remove_account_state(SyncRegistry& registry, std::int64_t account_id) {
    registry.sync_states.send_if_modified(
        [&](SyncStateMap& map) { return map.erase(account_id) != 0; });
}

enum class WaitEnd { Slept, Reconnect, Closed };

// The wait before reconnecting: the sleep, the wake signal (queued requests
// fail at once with the last error, the sleep goes on) and commands (the
// ones that want a connection cut the sleep short; PullState is answered with
// the last error).
asio::awaitable<WaitEnd> wait_to_reconnect(SyncRegistry& registry, AccountHandle& handle,
                                           CommandReceiver& commands,
                                           std::vector<CommandReply>& deferred,
                                           const CoreError& last, MonoClock::time_point until) {
    auto ex = co_await asio::this_coro::executor;
    for (;;) {
        asio::steady_timer timer(ex, until);
        auto which = co_await (timer.async_wait(asio::use_awaitable) ||
                               handle.task_wake.async_wait(asio::use_awaitable) ||
                               commands.receive());
        if (which.index() == 0) co_return WaitEnd::Slept;
        if (which.index() == 1) {
            fail_queued_requests(registry, handle, last);
            continue;
        }
        auto& command = std::get<2>(which);
        if (!command) co_return WaitEnd::Closed;
        if (command->kind == CommandKind::PullState) {
            (void)command->reply.send(std::unexpected(last));
            continue;
        }
        deferred.push_back(std::move(command->reply));
        co_return WaitEnd::Reconnect;
    }
}

// One connection: settings, connect, first pass, main loop.
asio::awaitable<RunResult<void>> run_connection(std::shared_ptr<SyncRegistry> registry,
                                                std::shared_ptr<AccountHandle> handle,
                                                CommandReceiver& commands, std::int64_t account_id,
                                                Backoff& schedule,
                                                std::vector<CommandReply>& deferred) {
    lifecycle::record_account_state(*registry, account_id, SyncState{SyncState::Connecting{}});
    auto servers = store::read::account_servers(registry->store, account_id);
    if (!servers) co_return std::unexpected(RunError(std::move(servers.error())));
    if (!*servers)
        co_return std::unexpected(RunError(CoreError(
            ErrorCode::NotFound, "no server settings for account " + std::to_string(account_id))));
    auto session = co_await connect_account(registry, **servers, account_id);
    if (!session) co_return std::unexpected(std::move(session.error()));
    AccountContext ctx(std::move(*session), registry, handle, commands, account_id,
                       lib::settings_snapshot(*registry));
    ctx.profile = &imap::session::provider_for_host(ctx.session.config().host,
                                                    &ctx.session.session.capabilities);
    ctx.features = imap::session::build_features(*ctx.profile, ctx.session.session.capabilities);
    ctx.label_capable = ctx.features.gmail_ext;
    ctx.last_pass = MonoClock::now();
    auto pass = co_await sync_pass(ctx);
    answer_deferred(deferred, pass ? Expected<void>() : Expected<void>(std::unexpected(
                                                            to_core_error(pass.error()))));
    if (!pass) co_return pass;
    schedule.reset();
    co_return co_await account_task(ctx);
}

}  // namespace

Backoff::Duration wait_after_failure(Backoff& schedule, std::uint32_t code,
                                     const SyncSettings& settings) {
    const auto delay = schedule.next_delay();
    if (code == static_cast<std::uint32_t>(ErrorCode::CredentialsUnavailable))
        return std::max<Backoff::Duration>(delay, settings.credentials_retry_pause);
    return delay;
}

SyncState failure_state(const RunError& error, Backoff::Duration wait,
                        std::chrono::system_clock::time_point now) {
    const std::uint32_t code = run_error_code(error);
    if (is_connection_error(error) ||
        code == static_cast<std::uint32_t>(ErrorCode::NetworkUnreachable))
        return SyncState{SyncState::Offline{}};
    return SyncState{SyncState::Error{code, retry_at_unix(now, wait)}};
}

asio::awaitable<RunResult<imap::session::Connection>> connect_account(
    std::shared_ptr<SyncRegistry> registry, store::AccountServers servers, std::int64_t account_id) {
    std::string secret;
    if (connect::uses_oauth(servers)) {
        auto token = co_await registry->credentials->access_token(account_id);
        if (!token) co_return std::unexpected(RunError(std::move(token.error())));
        secret = token->text;
    } else {
        auto password = co_await registry->credentials->password(account_id);
        if (!password) co_return std::unexpected(RunError(std::move(password.error())));
        secret = password->value;
    }
    const auto settings = lib::settings_snapshot(*registry);
    auto config = connect::imap_settings(servers, lib::extra_roots(*registry),
                                         settings.imap_time_limit);
    co_return co_await connect::connect_with_secret(co_await asio::this_coro::executor,
                                                    std::move(servers), std::move(config),
                                                    std::move(secret));
}

asio::awaitable<void> run_account(std::shared_ptr<SyncRegistry> registry,
                                  std::shared_ptr<AccountHandle> handle, CommandReceiver commands,
                                  std::int64_t account_id, [[maybe_unused]] GateUse use) {
    const auto settings = lib::settings_snapshot(*registry);
    Backoff schedule(settings.reconnect_backoff_base, settings.reconnect_backoff_max,
                     retry_seed(account_id, std::chrono::system_clock::now()));
    std::vector<CommandReply> deferred;
    AccountGuard guard{*registry, *handle};
    for (;;) {
        auto run = co_await run_connection(registry, handle, commands, account_id, schedule,
                                           deferred);
        if (run) co_return;  // the command channel closed
        const CoreError last = to_core_error(run.error());
        answer_deferred(deferred, std::unexpected(last));
        fail_queued_requests(*registry, *handle, last);
        auto servers = store::read::account_servers(registry->store, account_id);
        if (servers && !*servers) {
            guard.outcome = lifecycle::account_removed_error();
            remove_account_state(*registry, account_id);
            co_return;
        }
        const std::uint32_t code = run_error_code(run.error());
        if (code == static_cast<std::uint32_t>(ErrorCode::AuthenticationFailed)) {
            guard.outcome = last;
            lifecycle::record_account_state(*registry, account_id,
                                            SyncState{SyncState::Error{code, 0}});
            co_return;
        }
        const auto wait = wait_after_failure(schedule, code, lib::settings_snapshot(*registry));
        lifecycle::record_account_state(
            *registry, account_id, failure_state(run.error(), wait, std::chrono::system_clock::now()));
        const auto until = MonoClock::now() + std::chrono::duration_cast<MonoClock::duration>(wait);
        auto end = co_await wait_to_reconnect(*registry, *handle, commands, deferred, last, until);
        if (end == WaitEnd::Closed) co_return;
    }
}

// ---- the main loop ----

namespace {

enum class Wake { Command, Closed, Woken, TimerDue, FetchDue };

}  // namespace

asio::awaitable<RunResult<void>> account_task(AccountContext& ctx) {
    auto interval = lifecycle::subscribe_fetch_interval(*ctx.registry);
    auto ex = co_await asio::this_coro::executor;
    for (;;) {
        // The Idle mark once the deferred work is done.
        if (state_of_account_is_syncing(*ctx.registry, ctx.account_id))
            lifecycle::record_account_state(*ctx.registry, ctx.account_id, idle_now());
        const auto now = MonoClock::now();
        const FetchInterval current = *interval.borrow_and_update();
        const auto fetch = fetch_deadline(ctx, current).value_or(now + kOneDay);
        std::optional<MonoClock::time_point> timer_at;
        for (const auto& d : {ctx.operations_deadline, ctx.drafts_deadline, ctx.rules_deadline})
            if (d && (!timer_at || *d < *timer_at)) timer_at = d;
        const auto timer_deadline = timer_at.value_or(now + kOneDay);

        ctx.handle->set_flag(AccountHandle::kWaiting);
        std::optional<AccountCommand> command;
        Wake wake;
        if (auto c = ctx.commands.try_receive()) {
            command = std::move(c);
            wake = Wake::Command;
        } else {
            asio::steady_timer timer(ex, timer_deadline);
            asio::steady_timer fetch_timer(ex, fetch);
            auto which = co_await (ctx.commands.receive() ||
                                   ctx.handle->task_wake.async_wait(asio::use_awaitable) ||
                                   timer.async_wait(asio::use_awaitable) ||
                                   fetch_timer.async_wait(asio::use_awaitable) ||
                                   interval.async_changed(asio::use_awaitable));
            switch (which.index()) {
                case 0:
                    command = std::move(std::get<0>(which));
                    wake = command ? Wake::Command : Wake::Closed;
                    break;
                case 1:
                    wake = Wake::Woken;
                    break;
                case 3:
                    wake = Wake::FetchDue;
                    break;
                default:
                    wake = Wake::TimerDue;
                    break;
            }
        }
        ctx.handle->clear_flag(AccountHandle::kWaiting);

        switch (wake) {
            case Wake::Closed:
                co_return RunResult<void>{};
            case Wake::TimerDue:
            case Wake::Woken:
                break;
            case Wake::FetchDue:
                if (auto r = co_await sync_pass(ctx); !r) co_return r;
                break;
            case Wake::Command: {
                switch (command->kind) {
                    case CommandKind::SyncNow: {
                        auto r = co_await sync_pass(ctx);
                        (void)command->reply.send(
                            r ? Expected<void>()
                              : Expected<void>(std::unexpected(to_core_error(r.error()))));
                        if (!r) co_return r;
                        break;
                    }
                    case CommandKind::PublishState:
                        // Settings publishing needs a sync key; none is
                        // attached to this engine, so there is nothing to do.
                        (void)command->reply.send(Expected<void>());
                        break;
                    case CommandKind::PushOperations:
                        (void)command->reply.send(std::unexpected(
                            CoreError(ErrorCode::Internal, "operation push not available")));
                        break;
                    case CommandKind::PullState:
                        (void)command->reply.send(std::unexpected(
                            CoreError(ErrorCode::Internal, "settings pull not available")));
                        break;
                }
                break;
            }
        }
    }
}

}  // namespace fm::sync::account
