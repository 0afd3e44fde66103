// Building the sync engine and the small operations over its shared state:
// the channels the core forwards to the host (account sync states, new mail,
// settings-sync states), the fetch-interval setting, the extra root
// certificates, and the registry of callers waiting for message bodies.
//
// Every operation holds its lock only for the copy, comparison or change and
// wakes receivers after releasing it; any thread or task may call them.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "base/error.h"
#include "sync/registry.h"

namespace fm::sync::lifecycle {

// Builds the registry (default settings, empty maps, fetch interval
// Automatic, no extra roots) and the handle around it. Called once by the
// core's construction.
std::shared_ptr<SyncEngineHandle> new_sync_engine(store::Store store, TaskRuntime runtime,
                                                  std::shared_ptr<CredentialSource> credentials);

// Replaces the extra root certificates; answers the same handle.
std::shared_ptr<SyncEngineHandle> set_extra_root_certificates(
    std::shared_ptr<SyncEngineHandle> engine, std::vector<std::vector<std::uint8_t>> roots);

// Stores the setting; only a change (another case, or Every with another
// duration) wakes the receivers.
void set_fetch_interval(SyncRegistry& registry, FetchInterval interval);

// Receivers that count the current value as seen.
WatchReceiver<SyncStateMap> subscribe_sync_states(const SyncRegistry& registry);
WatchReceiver<FetchInterval> subscribe_fetch_interval(const SyncRegistry& registry);
WatchReceiver<StateSyncStatusMap> subscribe_state_sync_status(const SyncRegistry& registry);
BroadcastReceiver<NewMail> subscribe_new_mail(const SyncRegistry& registry);
StateSyncStatusMap state_sync_status_snapshot(const SyncRegistry& registry);

// Publishes an account's state; an equal state (by case and payload) for an
// account that has one wakes nobody.
void record_account_state(SyncRegistry& registry, std::int64_t account_id, SyncState state);
void record_state_sync_status(SyncRegistry& registry, std::int64_t account_id,
                              StateSyncStatus status);

// Registers a caller waiting for the body of `message_id`. True when the
// message had no entry: the caller is the first and must ask the account
// task for the download.
bool add_waiter(SyncRegistry& registry, std::int64_t message_id, BodyWaiter waiter);
// Answers every caller waiting for `message_id`, in registration order, and
// removes the entry; a caller that stopped waiting is skipped.
void complete_waiters(SyncRegistry& registry, std::int64_t message_id, const BodyOutcome& outcome);

// Code 3 "account removed": the account's entry is gone from the engine.
CoreError account_removed_error();

}  // namespace fm::sync::lifecycle
