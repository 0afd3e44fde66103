// The account gate map: one entry per account, at the same time the
// account's gate (may work on this account start now, and who is still
// working on it) and its slot for the running account task.
//
// Gate state: open (0) -> held (1) by holds (a paused or disabled account)
// -> open when the last hold goes; any -> removed (2) when the account is
// deleted, for good. A held or removed account's gate is not open. Every
// task working on an account holds one use of the entry's gate handle; a
// stop waits until the uses drop to zero.
//
// AccountGates is a member of the sync registry. Its mutex guards the map and
// every entry; it is held only for map work and never across a wait.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <unordered_map>

#include "base/error.h"
#include "base/notify.h"
#include "sync/account_handle.h"
#include "sync/task_handle.h"

namespace fm::sync {

inline constexpr std::uint32_t kGateOpen = 0;
inline constexpr std::uint32_t kGateHeld = 1;
inline constexpr std::uint32_t kGateRemoved = 2;

// The use count of an account's gate; the wait signal wakes every waiter when
// the count drops to zero.
struct GateHandle {
    std::atomic<std::uint64_t> uses{0};
    Notify all_ended;
};

// One use of a gate handle; ending it (destruction) counts one use less.
class GateUse {
  public:
    GateUse() = default;
    explicit GateUse(std::shared_ptr<GateHandle> handle) : handle_(std::move(handle)) {}
    GateUse(GateUse&&) noexcept = default;
    GateUse& operator=(GateUse&& other) noexcept {
        if (this != &other) {
            end();
            handle_ = std::move(other.handle_);
        }
        return *this;
    }
    ~GateUse() { end(); }
    const std::shared_ptr<GateHandle>& handle() const { return handle_; }
    void end();

  private:
    std::shared_ptr<GateHandle> handle_;
};

struct SyncRegistry;

// One hold on an account's gate, kept by whoever paused or disabled the
// account. Releasing it (destruction) opens the gate when it was the last
// hold, and then restarts the account's task when `restart` is set.
class GateGuard {
  public:
    GateGuard(std::shared_ptr<SyncRegistry> registry, std::int64_t account_id, bool restart)
        : registry_(std::move(registry)), account_id_(account_id), restart_(restart) {}
    GateGuard(GateGuard&&) noexcept = default;
    GateGuard& operator=(GateGuard&& other) noexcept;
    ~GateGuard() { release(); }
    std::int64_t account_id() const { return account_id_; }
    void release();
    // Drops the hold without releasing it (the engine is going away).
    void forget() { registry_.reset(); }

  private:
    std::shared_ptr<SyncRegistry> registry_;
    std::int64_t account_id_ = 0;
    bool restart_ = false;
};

// The running account task of an entry.
struct AccountTask {
    TaskHandle join;
    CommandSender commands;
    std::shared_ptr<AccountHandle> handle;
};

struct AccountGateEntry {
    std::uint32_t state = kGateOpen;
    std::uint32_t holds = 0;
    std::shared_ptr<GateHandle> gate = std::make_shared<GateHandle>();
    std::shared_ptr<AsyncLock> account_lock = std::make_shared<AsyncLock>();
    std::optional<AccountTask> task;
    std::optional<TaskHandle> companion;

    // Its join handle is present and the task has not finished.
    bool task_live() const { return task && !task->join.finished(); }
};

struct AccountGates {
    std::mutex mutex;
    std::unordered_map<std::int64_t, AccountGateEntry> entries;  // guarded by mutex
    // Signalled once whenever a gate opens (one stored wake-up).
    Notify changed;
};

namespace lifecycle {

// The account's entry, created open with no holds when missing. Caller holds
// the gates' mutex.
AccountGateEntry& gate_entry(AccountGates& gates, std::int64_t account_id);

// One more use of the account's gate, whatever its state.
GateUse enter_gate(AccountGates& gates, std::int64_t account_id);
// The same only while the gate is open; none when held or removed.
std::optional<GateUse> try_enter_gate(AccountGates& gates, std::int64_t account_id);
// Open: a use; held: code 4 "account paused"; removed: code 3 "account removed".
Expected<GateUse> enter_gate_checked(AccountGates& gates, std::int64_t account_id);
// True when the account has no entry or its gate is open; creates no entry.
bool gate_open(AccountGates& gates, std::int64_t account_id);

// Takes one hold: open -> held with 1; held -> one more; removed: none taken
// (false).
bool take_hold(AccountGates& gates, std::int64_t account_id);

// Releases one hold. True when it was the last hold of a held entry: the
// gate is open again (the caller restarts the task if asked, still holding
// the lock through `on_open`, then the changed signal fires). Open and
// removed entries are left alone.
template <typename OnOpen>
bool release_hold(AccountGates& gates, std::int64_t account_id, OnOpen&& on_open) {
    bool opened = false;
    {
        std::lock_guard lock(gates.mutex);
        AccountGateEntry& e = gate_entry(gates, account_id);
        if (e.state == kGateHeld && e.holds == 1) {
            e.state = kGateOpen;
            e.holds = 0;
            on_open(e);
            opened = true;
        } else if (e.state == kGateHeld && e.holds > 1) {
            --e.holds;
        }
    }
    if (opened) gates.changed.notify_one();
    return opened;
}

CoreError account_paused_error();

}  // namespace lifecycle
}  // namespace fm::sync
