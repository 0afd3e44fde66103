// The storage cleanup of the core object: the status the data settings page
// shows, the task that decides when a cleanup run is due and drives it step
// by step while the host reports the device ready, and the task that hands
// every status change to the host.
//
// All store work runs on the "background" blocking pool, one job at a time;
// the cleanup task runs on "background", the status forwarder on "utility".
#pragma once

#include <cstdint>
#include <memory>
#include <optional>

#include "base/error.h"
#include "ffi/call_handle.h"
#include "ffi/core_state.h"
#include "ffi/ffi_error.h"
#include "ffi/host.h"
#include "ffi/runtimes.h"
#include "store/store.h"

namespace fm::ffi::storage {

// Once per core: starts the status forwarder and the cleanup task, both
// holding `host`. A second call answers invalid_argument "storage cleanup
// already started".
Expected<void> start(const std::shared_ptr<StorageCleanupState>& state,
                     const std::shared_ptr<Runtimes>& runtimes, const store::Store& store,
                     std::shared_ptr<StorageCleanupHost> host);

// Asks for a run at once: invalid_argument "storage cleanup not started"
// before start(); otherwise raises the request, shows `cleanup_running` and
// wakes the task. Requests before the task looks make one run.
Expected<void> clean_now(StorageCleanupState& state);

// The body of Core::refresh_storage_status: recomputes the sizes unless they
// were computed less than `status_max_age` ago, then answers the status.
CallHandle refresh_status(const std::shared_ptr<StorageCleanupState>& state,
                          const std::shared_ptr<Runtimes>& runtimes, const store::Store& store,
                          Completion<FfiStorageStatus> done);

// What one status computation found; a failed measurement or history read
// leaves its fields none.
struct StatusMeasure {
    std::optional<std::uint64_t> store_bytes;
    std::optional<std::uint64_t> freeable_bytes;
    std::optional<std::uint64_t> reusable_bytes;
    bool history_read = false;
    std::optional<std::int64_t> last_cleanup_at;
};

// Blocking: measures the store at `now` (seconds since 1970).
StatusMeasure measure_status(const store::Store& store, std::int64_t now);

// Writes a measure into the status (not raising the version).
void apply_measure(FfiStorageStatus& status, const StatusMeasure& measure);

}  // namespace fm::ffi::storage
