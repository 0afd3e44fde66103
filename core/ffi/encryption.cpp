#include "ffi/encryption.h"

#include "ffi/call.h"
#include "ffi/core.h"
#include "store/data_keys.h"

namespace fm::ffi::encryption {

Expected<void> start(EncryptionState& state, const Runtimes& runtimes,
                     std::shared_ptr<EncryptionListener> listener,
                     std::shared_ptr<DataKeyProvider> provider) {
    if (state.started.exchange(true))
        return fail(CoreError::invalid_argument("encryption already started"));
    {
        std::lock_guard lock(state.slots_mutex);
        state.provider = std::move(provider);
        state.listener = listener;
    }
    // The forwarder holds only its receiver, so the channel closes with the
    // core and the forwarder ends with it.
    runtimes.handle(RuntimeKind::Utility)
        .spawn(forward_status(state.status.subscribe(), std::move(listener)));
    // The coordinator that adopts the data key and seals the stored data
    // starts here once it exists; until then the status stays as published.
    return {};
}

FfiEncryptionStatus snapshot(const EncryptionState& state) {
    return *state.status.borrow();
}

asio::awaitable<void> forward_status(WatchReceiver<FfiEncryptionStatus> status,
                                     std::shared_ptr<EncryptionListener> listener) {
    for (;;) {
        FfiEncryptionStatus now = *status.borrow_and_update();
        listener->on_encryption_status(std::move(now));
        if (!co_await status.async_changed()) co_return;
    }
}

void publish_from_store(EncryptionState& state, const store::Store& store,
                        const std::optional<store::SealStatus>& seal) {
    const bool keyed = store::key_slot_is_set(store);
    state.status.send_modify([&](FfiEncryptionStatus& s) {
        s.maximum = keyed;
        if (seal) s.recovery_created_at = seal->recovery_at;
    });
}

}  // namespace fm::ffi::encryption

namespace fm::ffi {

Result<void> Core::start_encryption(std::shared_ptr<EncryptionListener> listener,
                                    std::shared_ptr<DataKeyProvider> provider) {
    if (!listener) return std::unexpected(argument_error("listener", "no host object"));
    if (!provider) return std::unexpected(argument_error("provider", "no host object"));
    return call_sync<void>([&] {
        return encryption::start(*encryption_state(), *runtimes(), std::move(listener),
                                 std::move(provider));
    });
}

FfiEncryptionStatus Core::encryption_status() const {
    return encryption::snapshot(*encryption_state());
}

}  // namespace fm::ffi
