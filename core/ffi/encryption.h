// The encryption start and status of the core object: connecting the host's
// data-key provider and listener once, forwarding every change of the
// encryption status to the listener, and recomputing the status from the
// store after a change of its form.
//
// Any thread; the forwarder runs on "utility".
#pragma once

#include <memory>
#include <optional>

#include "base/error.h"
#include "ffi/core_state.h"
#include "ffi/host.h"
#include "ffi/runtimes.h"
#include "store/seal_reads.h"
#include "store/store.h"

namespace fm::ffi::encryption {

// Once per core: keeps `provider` and `listener` and starts the status
// forwarder on "utility". A second call answers invalid_argument
// "encryption already started" and changes nothing.
Expected<void> start(EncryptionState& state, const Runtimes& runtimes,
                     std::shared_ptr<EncryptionListener> listener,
                     std::shared_ptr<DataKeyProvider> provider);

// A copy of the current status.
FfiEncryptionStatus snapshot(const EncryptionState& state);

// Calls the listener with the current status at once and then with every
// change (several changes during one call give one further call with the
// latest value); ends when the channel closes.
asio::awaitable<void> forward_status(WatchReceiver<FfiEncryptionStatus> status,
                                     std::shared_ptr<EncryptionListener> listener);

// Publishes the store's form: `maximum` = the database runs keyed, the
// recovery time from `seal` (kept as it is when the seal state could not be
// read). Non-blocking.
void publish_from_store(EncryptionState& state, const store::Store& store,
                        const std::optional<store::SealStatus>& seal);

}  // namespace fm::ffi::encryption
