// Announcements after a committed batch: the open-views registry, the three
// broadcast channels (mail events, error events, store changes), the store's
// signals and generation counters, the flag-state collector and the cell
// waiter. The writer publishes here, in a fixed order, before it answers the
// batch's jobs, so an answered submitter can rely on its events being sent.
//
// StoreSignals, the collector and the cells are shared across threads and
// internally synchronised; the Announcer itself is used by the writer only.
#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <thread>
#include <variant>
#include <vector>

#include "base/broadcast.h"
#include "base/notify.h"
#include "base/watch.h"
#include "store/change_set.h"
#include "store/flag_snapshot.h"
#include "store/known_addresses.h"

namespace fm::store {

struct MailboxCount {
    std::int64_t mailbox_id = 0;
    std::uint32_t total = 0;
    std::uint32_t unread = 0;
    friend bool operator==(const MailboxCount&, const MailboxCount&) = default;
};

// Messages of the mail event channel. The writer sends counts and mailbox
// changes; the views registry sends its row changes.
struct CountsEvent {
    std::vector<MailboxCount> counts;
};
struct MailboxChangedEvent {
    std::int64_t mailbox_id = 0;
};
// One change of a live view's rows, the store's form of the app's row diff
// (same cases, same order). Indexes are display indexes (0 is the newest
// row); Reset carries the new row count in `index`.
struct RowDiff {
    enum Kind : std::uint8_t { Insert = 0, Remove = 1, Update = 2, Reset = 3 };
    Kind kind = Insert;
    std::uint64_t index = 0;
    std::int64_t id = 0;
    friend bool operator==(const RowDiff&, const RowDiff&) = default;

    static RowDiff insert(std::uint64_t index, std::int64_t id) { return {Insert, index, id}; }
    static RowDiff remove(std::uint64_t index, std::int64_t id) { return {Remove, index, id}; }
    static RowDiff update(std::uint64_t index, std::int64_t id) { return {Update, index, id}; }
    static RowDiff reset(std::uint64_t count) { return {Reset, count, 0}; }
};
// The diffs of one view in the order they apply, with the view's generation
// after them.
struct ViewRowsChangedEvent {
    std::int64_t view_id = 0;
    std::uint64_t generation = 0;
    std::vector<RowDiff> diffs;
};
using MailChannelEvent = std::variant<CountsEvent, MailboxChangedEvent, ViewRowsChangedEvent>;

// Room for undelivered messages on each channel; a receiver further behind
// loses the oldest and is told how many it missed.
inline constexpr std::size_t kMailEventCapacity = 4096;
inline constexpr std::size_t kErrorEventCapacity = 4096;
inline constexpr std::size_t kChangeCapacity = 4096;

using MailEventSender = BroadcastSender<MailChannelEvent>;
using MailEventReceiver = BroadcastReceiver<MailChannelEvent>;

// The open message lists. The views code registers its registry here; the
// writer hands it each committed batch's mail events.
class ViewRegistry {
  public:
    virtual ~ViewRegistry() = default;
    virtual void apply_mail_events(std::span<const MailEvent> events, MailEventSender& channel) = 0;
    // The row count of an open view, or nullopt when no such view is open.
    virtual std::optional<std::uint64_t> row_count(std::int64_t view_id) = 0;
};

// Holds the registry the views code installs; empty until then.
class ViewRegistrySlot {
  public:
    void install(std::shared_ptr<ViewRegistry> registry) {
        std::lock_guard lock(mutex_);
        registry_ = std::move(registry);
    }
    std::shared_ptr<ViewRegistry> get() const {
        std::lock_guard lock(mutex_);
        return registry_;
    }

  private:
    mutable std::mutex mutex_;
    std::shared_ptr<ViewRegistry> registry_;
};

// Value-less watch signals, generation counters and shared switches.
class StoreSignals {
  public:
    static constexpr std::size_t kSignalCount = 8;
    enum Signal : std::size_t {
        IndexWork = 1,
        ExtractionWork = 2,
        ListsChanged = 3,
        InvoiceWork = 4,
        SaveWork = 5,
        SettingsSync = 6,
        SpamWork = 7,
        AccountTasks = 8,
    };

    StoreSignals();

    // Raises signal n (1..8) and wakes its receivers.
    void bump(Signal n);
    WatchReceiver<std::uint64_t> subscribe(Signal n) const;
    std::uint64_t version(Signal n) const;

    // The sender-logo switch: a bool watch that sits between signals 5 and 6.
    // Setting it wakes every receiver, also when the value stays the same.
    bool sender_logos() const;
    void set_sender_logos(bool enabled);
    WatchReceiver<bool> subscribe_sender_logos() const;

    // Generation counters 1..3: 1 contacts (raised after commits that changed
    // contact_stat), 2 the hidden set, 3 rules.
    std::uint64_t generation(std::size_t n) const { return generations_[n - 1].load(); }
    void add_generation(std::size_t n) { generations_[n - 1].fetch_add(1); }

    // The invoice review window in days; 0 means no window.
    std::atomic<std::uint32_t> day_count{0};
    std::atomic<std::uint8_t> rules_on{1};
    // The pending-durability flag.
    std::atomic<std::uint8_t> unsynced_commits{0};

  private:
    // The senders' count is their value, so version() needs no extra state.
    mutable std::mutex mutex_;
    std::vector<WatchSender<std::uint64_t>> senders_;  // guarded by mutex_; index n - 1
    WatchSender<bool> sender_logos_;                   // guarded by mutex_
    std::array<std::atomic<std::uint64_t>, 3> generations_{};
};

// The flag-state collector, the writer's first shared cell: the message
// flag snapshot's cache cell (empty, building with queued updates, or ready
// with three shared id sets).
using FlagCollector = FlagSnapshotCell;

// The writer's second shared cell: the waiter woken by the cell-wake flag.
using CellWaiter = Notify;

// The third shared cell: a background thread of the store (the contacts
// worker) with its stop flag, ended by the core's shut-down.
class BackgroundWorker {
  public:
    ~BackgroundWorker();
    // Starts `body` on a thread named `name` (truncated for the kernel). A
    // thread that has returned is joined first; false, and nothing runs,
    // while the previous body still runs.
    bool start(std::string name, std::move_only_function<void(const std::atomic<bool>& stop)> body);
    void request_stop() { stop_.store(true); }
    bool stop_requested() const { return stop_.load(); }
    // True when no thread was started or it has returned.
    bool finished() const { return !running_.load(); }
    void join();

  private:
    std::atomic<bool> stop_{false};
    std::atomic<bool> running_{false};
    std::mutex mutex_;
    std::thread thread_;  // guarded by mutex_
};

struct Announcer {
    std::shared_ptr<ViewRegistrySlot> views;
    std::shared_ptr<MailEventSender> mail_events;
    std::shared_ptr<BroadcastSender<ErrorEvent>> error_events;
    std::shared_ptr<BroadcastSender<StoreChange>> changes;
    std::shared_ptr<StoreSignals> signals;
    std::shared_ptr<FlagCollector> flag_collector;
    std::shared_ptr<CellWaiter> cell_waiter;
    // Emptied after every commit that raised the contacts flag.
    std::shared_ptr<KnownAddressCache> known_addresses;

    // Mail events that depend on the whole batch, added before "COMMIT".
    void add_pre_commit_events(WriteCtx& ctx) const;
    // Reads the counts of the counted mailboxes; fails only when the query
    // cannot be prepared.
    Expected<std::vector<MailboxCount>> read_counts(WriteCtx& ctx) const;
    // Everything after a successful "COMMIT", in the announced order.
    void publish(WriteCtx& ctx, std::vector<MailboxCount> counts) const;
};

// Sets the calling thread's kernel name (at most 15 bytes).
void set_thread_name(std::string_view name);

}  // namespace fm::store
