// Shared states that the core object creates at construction and whose
// operations belong to their own parts of the core: the encryption
// coordinator's state and the storage cleanup's state. Each guards itself.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>

#include "base/notify.h"
#include "base/watch.h"
#include "ffi/host_records.h"

namespace fm::ffi {

class DataKeyProvider;
class EncryptionListener;

// Encryption at rest: the status the host follows and whether
// Core::start_encryption ran. The status channel is the one latest value
// everybody waits on (the sync start gate subscribes to it); the protection
// switch and the encryption coordinator write it.
struct EncryptionState {
    EncryptionState() : status(fm::watch(FfiEncryptionStatus{}).first) {}
    WatchSender<FfiEncryptionStatus> status;
    std::atomic<bool> started{false};

    std::mutex slots_mutex;
    std::shared_ptr<DataKeyProvider> provider;    // guarded by slots_mutex
    std::shared_ptr<EncryptionListener> listener;  // guarded by slots_mutex
};

// The pacing of the storage cleanup task.
struct CleanupTimings {
    std::chrono::milliseconds start_delay{60'000};
    std::chrono::milliseconds idle_recheck_max{300'000};
    std::chrono::milliseconds not_ready_wait{30'000};
    std::chrono::milliseconds step_pause_idle{20};
    std::chrono::milliseconds step_pause_active{50};
    std::chrono::milliseconds step_check_interval{100};
    std::chrono::milliseconds retry_wait{30'000};
    std::chrono::milliseconds status_max_age{60'000};
};

// The four byte limits under which the cleanup may compact the database file.
struct CleanupAllowanceLimits {
    std::uint64_t vacuum_min_free_bytes = 104'857'600;
    std::uint64_t vacuum_min_free_percent = 25;
    std::uint64_t vacuum_max_live_bytes = 50'331'648;
    std::uint64_t vacuum_max_live_bytes_in_window = 402'653'184;
};

// Where the cleanup reads the time: seconds since 1970 (0 before 1970) and
// the monotonic clock. Tests replace both.
struct CleanupClock {
    std::function<std::int64_t()> wall_seconds;
    std::function<std::chrono::steady_clock::time_point()> monotonic;
};

// The storage cleanup: its status, the wake of its task, its timings and
// whether Core::start_storage_cleanup ran. Shared by the core object, the
// cleanup task, the status forwarder and their blocking jobs.
struct StorageCleanupState {
    StorageCleanupState() : status(fm::watch(FfiStorageStatus{}).first) {}
    WatchSender<FfiStorageStatus> status;
    std::atomic<bool> started{false};
    std::atomic<bool> run_requested{false};
    // Signalled by Core::clean_storage_now; a signal given while the task
    // is not waiting ends its next wait at once.
    Notify wake;
    // Runs completed since the core object was created.
    std::atomic<std::uint64_t> finished_runs{0};
    // The task's count of failed steps in a row, mirrored for diagnostics.
    std::atomic<int> failed_steps{0};

    std::mutex refresh_mutex;
    std::optional<std::chrono::steady_clock::time_point> last_refresh;  // guarded by refresh_mutex

    std::mutex timings_mutex;
    CleanupTimings timings;  // guarded by timings_mutex
    CleanupClock clock;      // guarded by timings_mutex; empty members read the system clocks

    std::mutex allowance_mutex;
    CleanupAllowanceLimits allowance;  // guarded by allowance_mutex
};

// A slot that its feature fills on first use or when it starts.
template <typename T>
class SharedSlot {
  public:
    std::shared_ptr<T> get() const {
        std::lock_guard lock(mutex_);
        return value_;
    }
    std::shared_ptr<T> replace(std::shared_ptr<T> value) {
        std::lock_guard lock(mutex_);
        std::swap(value_, value);
        return value;
    }

  private:
    mutable std::mutex mutex_;
    std::shared_ptr<T> value_;  // guarded by mutex_
};

}  // namespace fm::ffi
