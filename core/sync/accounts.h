// Starting, restarting, waking and holding account tasks through the
// registry's gate map, releasing what was taken, and reconciling the
// running tasks with the stored account list.
//
// Every operation takes the gate map's mutex for its map work only; flags
// are set and tasks woken after it is released, except where a start spawns
// the runner while holding it. Lock order: the engine handle's hold map,
// then the gate map.
#pragma once

#include <cstdint>
#include <memory>
#include <utility>
#include <vector>

#include "base/error.h"
#include "sync/gates.h"
#include "sync/registry.h"

namespace fm::sync {

namespace lifecycle {

GateUse enter_account_gate(SyncRegistry& registry, std::int64_t account_id);
std::optional<GateUse> try_enter_account_gate(SyncRegistry& registry, std::int64_t account_id);
Expected<GateUse> enter_account_gate_checked(SyncRegistry& registry, std::int64_t account_id);
bool account_gate_open(SyncRegistry& registry, std::int64_t account_id);

// Caller holds registry.gates.mutex. Starts the runner when the gate is open
// and no live task is registered; records Connecting first. True when it
// started one.
bool start_account_task(const std::shared_ptr<SyncRegistry>& registry, std::int64_t account_id);
void start_account(const std::shared_ptr<SyncRegistry>& registry, std::int64_t account_id);
// Starts again every registered task that has finished (held and removed
// accounts stay stopped).
void restart_finished_accounts(const std::shared_ptr<SyncRegistry>& registry);

std::vector<std::shared_ptr<AccountHandle>> running_account_handles(
    SyncRegistry& registry, std::optional<std::int64_t> skip = std::nullopt);
std::shared_ptr<AccountHandle> running_account_handle(SyncRegistry& registry,
                                                      std::int64_t account_id);
std::vector<std::pair<std::int64_t, std::shared_ptr<AccountHandle>>> running_accounts(
    SyncRegistry& registry);
bool companion_task_running(SyncRegistry& registry, std::int64_t account_id);

// Sets the operations-pending flag of a live task and wakes it.
void wake_account(SyncRegistry& registry, std::int64_t account_id);
// Fetch All Mail: restarts finished tasks, then sets every task's news flag.
void resync_all_accounts(const std::shared_ptr<SyncRegistry>& registry);
void request_settings_publish(SyncRegistry& registry);
// Every operation-queue hook: each running account pushes.
void on_operations_queued(const std::weak_ptr<SyncRegistry>& registry);

// Enabled mail accounts start (when their gate is open and no task runs);
// disabled ones get one hold kept by the engine.
void reconcile_accounts(SyncEngineHandle& engine);
bool engine_holds_account(SyncEngineHandle& engine, std::int64_t account_id);

// Aborts every runner and companion task; the entries stay.
void abort_all_accounts(SyncEngineHandle& engine);

}  // namespace lifecycle
}  // namespace fm::sync
