// The small questions the account task asks while it works (is the account
// shown as syncing, is a new pass due, is a folder due for a check), the
// step through which it reports its progress, and the pass wrapper that
// holds progress states back for the first 0.8 s so that short passes do not
// flicker in the interface.
//
// Runner task only, except the publisher, which shares the context's
// deferred-state slot under its mutex.
#pragma once

#include <asio/awaitable.hpp>

#include <cstdint>
#include <memory>

#include "store/store.h"
#include "sync/account_context.h"
#include "sync/run_error.h"

namespace fm::sync::account {

bool state_of_account_is_syncing(const SyncRegistry& registry, std::int64_t account_id);
// A command is waiting, the news flag is set, or the fetch deadline passed.
bool sync_due(AccountContext& ctx);
bool mailbox_check_due(const AccountContext& ctx, std::int64_t mailbox_id);

// Header progress is published at once; any other state is parked while a
// pass is younger than 0.8 s and the account is not shown as syncing;
// everything else is published at once.
void report_state(AccountContext& ctx, SyncState state);
void report_state_at(SyncRegistry& registry, std::int64_t account_id,
                     std::optional<MonoClock::time_point> run_start, DeferredStateSlot& slot,
                     SyncState state, MonoClock::time_point now);

// Sleeps 0.8 s, then publishes the parked state unless the pass is done.
asio::awaitable<void> publish_deferred_state(std::shared_ptr<DeferredStateSlot> slot,
                                             std::shared_ptr<SyncRegistry> registry,
                                             std::int64_t account_id);

// One synchronisation of all folders inside the deferred-progress window;
// after a success that published a parked state, the account is shown Idle.
asio::awaitable<RunResult<void>> sync_pass(AccountContext& ctx);

// The fetch deadline: last pass + the automatic interval, + max(d, 60 s) for
// Every d; none for Manual (and on overflow).
std::optional<MonoClock::time_point> fetch_deadline(const AccountContext& ctx,
                                                    const FetchInterval& interval);
std::optional<MonoClock::time_point> fetch_deadline_after(MonoClock::time_point last_pass,
                                                          std::chrono::nanoseconds automatic,
                                                          const FetchInterval& interval);
// Never checked, or the interval (3,600 s when none) has passed since.
bool check_due(std::optional<MonoClock::time_point> last_check,
               std::optional<std::chrono::seconds> interval, MonoClock::time_point now);

SyncState syncing(SyncPhase phase);
SyncState idle_now();

// A writer job's reply, awaited; a closed channel is "store writer stopped".
template <typename T>
asio::awaitable<Expected<T>> await_reply(store::ReplyReceiver<T> reply) {
    auto r = co_await reply.async_receive();
    if (!r) co_return std::unexpected(store::writer_stopped_error());
    co_return std::move(*r);
}

}  // namespace fm::sync::account
