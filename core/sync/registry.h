// The sync engine's one shared state object, built once while the core
// object is constructed and shared by reference between the core API, the
// account tasks and the other background tasks; and the handle the core
// object keeps of it.
//
// Each member guards itself: the watch and broadcast channels are internally
// locked, the settings and the root list sit under readers-writer locks held
// only for a copy or an update, the waiter map under its own mutex. No lock
// of the registry is held across a wait. Tasks reach the members through the
// operations of sync/lifecycle.h and sync/lib.h rather than directly.
#pragma once

#include <asio/any_io_executor.hpp>
#include <asio/awaitable.hpp>

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <shared_mutex>
#include <unordered_map>
#include <vector>

#include "base/broadcast.h"
#include "base/error.h"
#include "base/oneshot.h"
#include "base/watch.h"
#include "store/store.h"
#include "sync/credentials.h"
#include "sync/gates.h"
#include "sync/settings.h"
#include "sync/sync_state.h"

namespace fm::sync {

// One runtime of the core, as the engine sees it: where its tasks run.
struct TaskRuntime {
    std::uint8_t kind = 0;  // the core's runtime index
    asio::any_io_executor executor;
    // Starts a detached task; false when the runtime has ended (the task is
    // dropped).
    std::function<bool(asio::awaitable<void>)> spawn;
};

// How often accounts fetch when nothing wakes them.
struct FetchInterval {
    enum class Kind : std::uint8_t { Automatic, Every, Manual };
    Kind kind = Kind::Automatic;
    std::chrono::seconds every{0};  // Every only

    static FetchInterval automatic() { return {}; }
    static FetchInterval every_seconds(std::uint32_t s) {
        return {Kind::Every, std::chrono::seconds(s)};
    }
    static FetchInterval manual() { return {Kind::Manual, {}}; }

    // Equal in case, and for Every in duration.
    friend bool operator==(const FetchInterval& a, const FetchInterval& b) {
        return a.kind == b.kind && (a.kind != Kind::Every || a.every == b.every);
    }
};

// Messages of one account to announce as new mail.
struct NewMail {
    std::vector<std::int64_t> message_ids;
    std::int64_t account_id = 0;
};
inline constexpr std::size_t kNewMailCapacity = 256;

// The outcome of a requested body download, sent to each waiting caller.
using BodyOutcome = Expected<void>;
using BodyWaiter = OneshotSender<BodyOutcome>;

// Cached safety-analysis contexts; a change of link trust or a message
// action empties it and counts a generation.
struct SafetyContextCache {
    std::mutex mutex;
    std::uint64_t generation = 0;  // guarded by mutex
};

// Built with their own features; absent until then.
struct SpamState;
struct SaveContext;

// Callbacks through which other parts of the core reach the engine without
// knowing it: each slot is set once (a later set is dropped) and holds only
// a weak reference to the registry.
class SyncHooks {
  public:
    using OperationsQueued = std::function<void()>;
    using BodiesRequested = std::function<void(std::vector<std::int64_t>)>;
    // False when the slot was set already (the new callback is dropped).
    bool set_operations_queued(OperationsQueued hook);
    bool set_bodies_requested(BodiesRequested hook);
    // Runs the hook when one is set; nothing otherwise.
    void operations_queued() const;
    void bodies_requested(std::vector<std::int64_t> message_ids) const;

  private:
    mutable std::mutex mutex_;
    OperationsQueued operations_queued_;  // guarded by mutex_
    BodiesRequested bodies_requested_;    // guarded by mutex_
};

struct SyncRegistry {
    SyncRegistry(store::Store store, TaskRuntime runtime,
                 std::shared_ptr<CredentialSource> credentials);
    SyncRegistry(const SyncRegistry&) = delete;
    SyncRegistry& operator=(const SyncRegistry&) = delete;

    const store::Store store;
    const TaskRuntime runtime;
    const std::shared_ptr<CredentialSource> credentials;

    // Written only through sync::lifecycle::record_account_state.
    WatchSender<SyncStateMap> sync_states;
    WatchSender<StateSyncStatusMap> state_sync_status;
    WatchSender<FetchInterval> fetch_interval;
    BroadcastSender<NewMail> new_mail;

    mutable std::shared_mutex settings_mutex;
    SyncSettings settings;  // guarded by settings_mutex

    // Extra root certificates (DER) for the engine's TLS connections.
    mutable std::shared_mutex roots_mutex;
    std::vector<std::vector<std::uint8_t>> extra_roots;  // guarded by roots_mutex

    // Callers waiting for a message body, by message id. A message with an
    // entry has its download requested or under way.
    std::mutex waiters_mutex;
    std::unordered_map<std::int64_t, std::vector<BodyWaiter>> waiters;  // guarded by waiters_mutex

    SafetyContextCache safety_contexts;
    std::shared_ptr<SpamState> spam;
    std::shared_ptr<SaveContext> saves;

    // One entry per account: its gate and its running task.
    AccountGates gates;
    SyncHooks hooks;
};

// What the core object keeps of the engine. Shared; the registry lives as
// long as the last handle or task that holds it.
class SyncEngineHandle {
  public:
    explicit SyncEngineHandle(std::shared_ptr<SyncRegistry> registry)
        : registry_(std::move(registry)) {}
    SyncEngineHandle(const SyncEngineHandle&) = delete;
    SyncEngineHandle& operator=(const SyncEngineHandle&) = delete;
    // Aborts every account task; the registry lives on with the tasks that
    // still hold it until they have unwound.
    ~SyncEngineHandle();

    SyncRegistry& registry() const { return *registry_; }
    const std::shared_ptr<SyncRegistry>& shared_registry() const { return registry_; }

    // The holds the engine itself keeps on disabled accounts. Taken before
    // the gate map's mutex, never after it.
    std::mutex holds_mutex;
    std::unordered_map<std::int64_t, GateGuard> holds;  // guarded by holds_mutex

  private:
    const std::shared_ptr<SyncRegistry> registry_;
};

}  // namespace fm::sync
