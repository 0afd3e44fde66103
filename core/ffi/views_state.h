// The core's views state: what the derived sidebar lists (the VIP senders)
// keep between calls, the refresh task that recomputes them after changes,
// and the VIP operations built on the VIP index.
//
// Locks: the views lock guards the cached index, the counts snapshot and the
// registry of open VIP lists; it is never held across a store read, a row
// replacement or an observer call.
#pragma once

#include <asio/awaitable.hpp>

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "base/error.h"
#include "base/notify.h"
#include "ffi/core_state.h"
#include "ffi/host.h"
#include "ffi/runtimes.h"
#include "ffi/view_records.h"
#include "store/live_reads.h"
#include "store/store.h"
#include "store/views/live_rows.h"

namespace fm::ffi {

namespace views {

// The VIP senders with their messages, as of one store change generation.
struct VipIndex {
    std::vector<std::pair<std::string, std::string>> vips;  // (address, name), by address
    std::vector<store::VipMembers> entries;                  // entry i belongs to VIP i
    std::uint64_t generation = 0;                            // the lists-changed signal's value
};

struct VipCountEntry {
    std::string address;
    std::uint32_t unread = 0;
    std::uint32_t total = 0;
    friend bool operator==(const VipCountEntry&, const VipCountEntry&) = default;
};

// How long the refresh task lets a burst of changes settle.
inline constexpr std::chrono::milliseconds kRefreshSettle{250};

}  // namespace views

class ViewContext {
  public:
    ViewContext(store::Store store, std::shared_ptr<Runtimes> runtimes)
        : store_(std::move(store)), runtimes_(std::move(runtimes)) {}

    const store::Store& store() const { return store_; }
    const std::shared_ptr<Runtimes>& runtimes() const { return runtimes_; }
    // The observer Core::set_observer registered last; null before one is.
    std::shared_ptr<CoreObserver> observer() const { return observer_.get(); }
    void set_observer(std::shared_ptr<CoreObserver> observer) { observer_.replace(std::move(observer)); }

    // Wakes the refresh task; several wake-ups before it waits count as one.
    Notify refresh_signal;
    // Set once the refresh task has been started.
    std::atomic<bool> refresh_started{false};
    // Refresh steps the task has run.
    std::atomic<std::uint64_t> refresh_count{0};

    // Called after a successful VIP change, when set.
    void set_change_callback(std::function<void()> callback);
    void call_change_callback();

    // The views lock and what it guards.
    std::mutex lock;
    std::shared_ptr<const views::VipIndex> vip_cache;                       // guarded by lock
    std::optional<std::vector<views::VipCountEntry>> vip_snapshot;          // guarded by lock
    std::vector<std::pair<std::uint64_t, std::optional<std::string>>> vip_lists;  // guarded by lock

  private:
    const store::Store store_;
    const std::shared_ptr<Runtimes> runtimes_;
    SharedSlot<CoreObserver> observer_;
    std::mutex callback_mutex_;
    std::function<void()> change_callback_;  // guarded by callback_mutex_
};

namespace views {

// Blocking. The cached index when the store generation and the VIP list are
// unchanged, else a fresh one (then cached).
Expected<std::shared_ptr<const VipIndex>> vip_index(ViewContext& views);
// The (date, message id) rows of the VIP with this address (byte for byte),
// or of every VIP for none, in VIP order.
std::vector<store::views::ViewRow> vip_entries(const VipIndex& index, const std::optional<std::string>& address);
// The sidebar's VIP part, in address order.
Expected<std::vector<FfiVipCount>> vip_counts(ViewContext& views);
// The message ids of the VIP view of the address (trimmed, lower-cased), or
// of all VIPs for none.
Expected<std::vector<std::int64_t>> vip_message_ids(ViewContext& views, std::optional<std::string> address);
// Registers an explicit-rows list of the VIP messages and answers its id.
Expected<std::uint64_t> open_vip_list(ViewContext& views, std::optional<std::string> address);

// The refresh step: recomputes the VIP counts and the open VIP lists and
// tells the observer when a count changed.
Expected<void> refresh_saved_and_vip(ViewContext& views);

// Starts the refresh task once per views state, on "background".
void ensure_refresh(const std::shared_ptr<ViewContext>& views);

}  // namespace views

}  // namespace fm::ffi
