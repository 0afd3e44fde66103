#include "ffi/protection.h"

#include "crypto/secure.h"
#include "ffi/call.h"
#include "ffi/core.h"
#include "ffi/encryption.h"
#include "ffi/search_state.h"
#include "store/data_keys.h"
#include "store/protection_file.h"
#include "store/seal_reads.h"

namespace fm::ffi::protection {
namespace {

CoreError no_data_key_error() {
    return CoreError(ErrorCode::DataLocked, "no data key loaded");
}

// What the blocking part of the switch answers: the conversion's outcome and
// the seal state read after it (none when it could not be read).
struct Converted {
    Expected<void> result;
    std::optional<store::SealStatus> seal;
};

// Steps 5 and 6: checks the data key against the seal state, refreshes the
// protection record and converts; then reads the seal state for the status.
Converted convert(const store::Store& store, bool on, const store::ConversionObserver& observer) {
    auto run = [&]() -> Expected<void> {
        if (!on) return store::switch_database_key(store, nullptr, observer);
        auto key = store.current_data_key();
        if (!key) return fail(store::data_key_not_loaded_error());
        auto seal = store::read::seal_state(store);
        if (!seal) return fail(std::move(seal.error()));
        if (!seal->key_id_recorded || seal->sealed_key_id != key->key_id())
            return fail(CoreError::internal("the armed data key is not recorded"));
        if (auto written = store::write_protection_file(store); !written) return written;
        return store::switch_database_key(store, store::derive_database_key(*key), observer);
    };
    Converted out{run(), std::nullopt};
    if (auto seal = store::read::seal_state(store)) out.seal = std::move(*seal);
    return out;
}

asio::awaitable<Expected<void>> switch_body(std::shared_ptr<Runtimes> runtimes,
                                            store::Store store,
                                            std::shared_ptr<EncryptionState> encryption,
                                            std::shared_ptr<search::SearchState> search, bool on,
                                            store::ConversionObserver observer) {
    // 1. Encrypting needs the data key before anything is written.
    if (on && !store.current_data_key()) co_return fail(no_data_key_error());

    // 2. The choice is recorded first, so an interrupted conversion leaves it
    // for the next run.
    auto record = [store, on]() -> Expected<std::monostate> {
        return store::wait_reply_blocking(
            store::submit_durable<std::monostate>(store, store::seal::record_plaintext_choice(!on)));
    };
    auto recorded = co_await runtimes->await_blocking<std::monostate>(RuntimeKind::Utility,
                                                                      std::move(record));
    if (!recorded) co_return fail(std::move(recorded.error()));

    // 3. Already in the asked form.
    if (store::key_slot_is_set(store) == on) co_return Expected<void>{};

    // 4.
    encryption->status.send_modify([](FfiEncryptionStatus& s) { s.converting = true; });

    // 5, 6.
    auto step = [store, on, observer = std::move(observer)]() -> Expected<Converted> {
        return convert(store, on, observer);
    };
    auto converted = co_await runtimes->await_blocking<Converted>(RuntimeKind::Utility,
                                                                  std::move(step));
    Expected<void> result;
    std::optional<store::SealStatus> seal;
    if (converted) {
        result = std::move(converted->result);
        seal = std::move(converted->seal);
    } else {
        result = fail(std::move(converted.error()));
    }

    // 7. Whatever happened: the index key follows the form the file is in now.
    {
        auto index_key = store::index_key(store);
        if (search) search::set_index_key(*search, index_key);
        if (index_key) fm::crypto::secure_zero(*index_key);
    }
    encryption->status.send_modify([](FfiEncryptionStatus& s) { s.converting = false; });
    encryption::publish_from_store(*encryption, store, seal);

    // 8.
    co_return result;
}

}  // namespace

CallHandle set_maximum_protection(const Core& core, bool on, Completion<void> done,
                                  store::ConversionObserver observer) {
    const auto& runtimes = core.runtimes();
    if (!core.store()) {
        return call_async<void>(
            runtimes, RuntimeKind::Utility,
            []() -> asio::awaitable<Expected<void>> {
                co_return fail(CoreError::internal("no store is open"));
            },
            std::move(done));
    }
    auto body = [runtimes, store = *core.store(), encryption = core.encryption_state(),
                 search = core.search_state(), on, observer = std::move(observer)]() mutable {
        return switch_body(runtimes, std::move(store), std::move(encryption), std::move(search),
                           on, std::move(observer));
    };
    return call_async<void>(runtimes, RuntimeKind::Utility, std::move(body), std::move(done));
}

}  // namespace fm::ffi::protection

namespace fm::ffi {

CallHandle Core::set_maximum_protection(bool on, Completion<void> done) {
    return protection::set_maximum_protection(*this, on, std::move(done));
}

}  // namespace fm::ffi
