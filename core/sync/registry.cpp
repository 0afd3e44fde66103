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

}  // namespace fm::sync
