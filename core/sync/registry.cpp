#include "sync/registry.h"

namespace fm::sync {

// The receivers made with each channel are dropped at once: only the sending
// sides stay here, and subscribers join through the senders.
SyncRegistry::SyncRegistry(store::Store store_handle, TaskRuntime task_runtime,
                           std::shared_ptr<CredentialSource> credential_source)
    : store(std::move(store_handle)),
      runtime(std::move(task_runtime)),
      credentials(std::move(credential_source)),
      sync_states(fm::watch(SyncStateMap{}).first),
      state_sync_status(fm::watch(StateSyncStatusMap{}).first),
      fetch_interval(fm::watch(FetchInterval::automatic()).first),
      new_mail(fm::broadcast<NewMail>(kNewMailCapacity).first),
      settings(default_sync_settings()) {}

bool SyncHooks::set_operations_queued(OperationsQueued hook) {
    std::lock_guard lock(mutex_);
    if (operations_queued_) return false;
    operations_queued_ = std::move(hook);
    return true;
}

bool SyncHooks::set_bodies_requested(BodiesRequested hook) {
    std::lock_guard lock(mutex_);
    if (bodies_requested_) return false;
    bodies_requested_ = std::move(hook);
    return true;
}

void SyncHooks::operations_queued() const {
    OperationsQueued hook;
    {
        std::lock_guard lock(mutex_);
        hook = operations_queued_;
    }
    if (hook) hook();
}

void SyncHooks::bodies_requested(std::vector<std::int64_t> message_ids) const {
    BodiesRequested hook;
    {
        std::lock_guard lock(mutex_);
        hook = bodies_requested_;
    }
    if (hook) hook(std::move(message_ids));
}

}  // namespace fm::sync
