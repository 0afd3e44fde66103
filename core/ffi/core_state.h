// Shared states that the core object creates at construction and whose
// operations belong to their own parts of the core: the encryption
// coordinator's state and the storage cleanup's state. Each guards itself.
#pragma once

#include <atomic>
#include <memory>
#include <mutex>

#include "base/watch.h"
#include "ffi/host_records.h"

namespace fm::ffi {

// Encryption at rest: the status the host follows and whether
// Core::start_encryption ran.
struct EncryptionState {
    EncryptionState() : status(fm::watch(FfiEncryptionStatus{}).first) {}
    WatchSender<FfiEncryptionStatus> status;
    std::atomic<bool> started{false};
};

// The storage cleanup: its status and whether Core::start_storage_cleanup ran.
struct StorageCleanupState {
    StorageCleanupState() : status(fm::watch(FfiStorageStatus{}).first) {}
    WatchSender<FfiStorageStatus> status;
    std::atomic<bool> started{false};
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
