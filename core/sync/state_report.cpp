#include "sync/state_report.h"

#include <asio/steady_timer.hpp>
#include <asio/use_awaitable.hpp>

#include "store/message_reads.h"
#include "sync/backoff.h"
#include "sync/lifecycle.h"
#include "sync/round.h"

namespace fm::sync::account {

namespace {
constexpr std::chrono::seconds kShortestInterval{60};
constexpr std::chrono::seconds kDefaultFolderCheck{3600};
}  // namespace

SyncState syncing(SyncPhase phase) { return SyncState{SyncState::Syncing{std::move(phase)}}; }

SyncState idle_now() {
    return SyncState{SyncState::Idle{unix_seconds(std::chrono::system_clock::now())}};
}

bool state_of_account_is_syncing(const SyncRegistry& registry, std::int64_t account_id) {
    auto states = registry.sync_states.borrow();
    auto it = states->find(account_id);
    return it != states->end() && std::holds_alternative<SyncState::Syncing>(it->second.state);
}

std::optional<MonoClock::time_point> fetch_deadline(const AccountContext& ctx,
                                                    const FetchInterval& interval) {
    return fetch_deadline_after(ctx.last_pass, ctx.settings.default_sync_interval, interval);
}

std::optional<MonoClock::time_point> fetch_deadline_after(MonoClock::time_point last_pass,
                                                          std::chrono::nanoseconds automatic,
                                                          const FetchInterval& interval) {
    std::chrono::nanoseconds span;
    switch (interval.kind) {
        case FetchInterval::Kind::Automatic:
            span = automatic;
            break;
        case FetchInterval::Kind::Every:
            span = std::max<std::chrono::nanoseconds>(interval.every, kShortestInterval);
            break;
        case FetchInterval::Kind::Manual:
        default:
            return std::nullopt;
    }
    if (last_pass > MonoClock::time_point::max() - span) return std::nullopt;
    return last_pass + std::chrono::duration_cast<MonoClock::duration>(span);
}

bool sync_due(AccountContext& ctx) {
    if (ctx.commands.has_pending()) return true;
    if (ctx.handle->flag(AccountHandle::kNews)) return true;
    const FetchInterval interval = *ctx.registry->fetch_interval.borrow();
    const auto deadline = fetch_deadline(ctx, interval);
    return deadline && MonoClock::now() >= *deadline;
}

bool check_due(std::optional<MonoClock::time_point> last_check,
               std::optional<std::chrono::seconds> interval, MonoClock::time_point now) {
    if (!last_check) return true;
    return now - *last_check >= interval.value_or(kDefaultFolderCheck);
}

bool mailbox_check_due(const AccountContext& ctx, std::int64_t mailbox_id) {
    auto it = ctx.folder_checks.find(mailbox_id);
    return check_due(it == ctx.folder_checks.end() ? std::nullopt
                                                  : std::optional<MonoClock::time_point>(it->second),
                     ctx.folder_check_interval, MonoClock::now());
}

void report_state_at(SyncRegistry& registry, std::int64_t account_id,
                     std::optional<MonoClock::time_point> run_start, DeferredStateSlot& slot,
                     SyncState state, MonoClock::time_point now) {
    auto* s = std::get_if<SyncState::Syncing>(&state.state);
    const bool headers = s && std::holds_alternative<SyncPhase::Headers>(s->phase.phase);
    if (!headers && run_start && now - *run_start < kDeferWindow &&
        !state_of_account_is_syncing(registry, account_id)) {
        std::lock_guard lock(slot.mutex);
        slot.parked = std::move(state);
        return;
    }
    lifecycle::record_account_state(registry, account_id, std::move(state));
}

void report_state(AccountContext& ctx, SyncState state) {
    report_state_at(*ctx.registry, ctx.account_id, ctx.run_start, *ctx.deferred, std::move(state),
                    MonoClock::now());
}

asio::awaitable<void> publish_deferred_state(std::shared_ptr<DeferredStateSlot> slot,
                                             std::shared_ptr<SyncRegistry> registry,
                                             std::int64_t account_id) {
    asio::steady_timer timer(co_await asio::this_coro::executor, kDeferWindow);
    co_await timer.async_wait(asio::use_awaitable);
    std::optional<SyncState> state;
    {
        std::lock_guard lock(slot->mutex);
        if (slot->done) co_return;
        state = std::move(slot->parked);
        slot->parked.reset();
        if (state) slot->published = true;
        // Published under the slot's mutex: a pass that closes its window
        // meanwhile sees the flag and knows this state went out.
        if (state) lifecycle::record_account_state(*registry, account_id, std::move(*state));
    }
}

asio::awaitable<RunResult<void>> sync_pass(AccountContext& ctx) {
    auto orphans = store::read::orphan_messages(ctx.registry->store, ctx.account_id);
    if (!orphans) co_return std::unexpected(RunError(std::move(orphans.error())));
    ctx.round_clean = true;
    ctx.run_start = MonoClock::now();
    {
        std::lock_guard lock(ctx.deferred->mutex);
        ctx.deferred->parked.reset();
        ctx.deferred->published = false;
        ctx.deferred->done = false;
    }
    TaskHandle publisher = spawn_task(co_await asio::this_coro::executor,
                                      publish_deferred_state(ctx.deferred, ctx.registry,
                                                             ctx.account_id));
    auto result = co_await sync_all_folders(ctx, std::move(*orphans));
    publisher.abort();
    ctx.run_start.reset();
    bool published = false;
    {
        std::lock_guard lock(ctx.deferred->mutex);
        ctx.deferred->done = true;
        ctx.deferred->parked.reset();
        published = ctx.deferred->published;
    }
    ctx.last_pass = MonoClock::now();
    if (result && published && state_of_account_is_syncing(*ctx.registry, ctx.account_id))
        lifecycle::record_account_state(*ctx.registry, ctx.account_id, idle_now());
    co_return result;
}

}  // namespace fm::sync::account
