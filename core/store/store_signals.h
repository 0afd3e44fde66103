// The store's signal accessors: what the core's tasks read of, or subscribe
// to in, the store's StoreSignals block. Any thread.
#pragma once

#include <cstdint>

#include "base/watch.h"
#include "store/store.h"

namespace fm::store {

// Raised after each commit that changed contact_stat.
inline std::uint64_t contacts_generation(const Store& store) {
    return store.signals().generation(1);
}
// The second counter (the hidden set).
inline std::uint64_t change_counter(const Store& store) {
    return store.signals().generation(2);
}

// A receiver of the invoice worker's signal, at the version current now.
inline WatchReceiver<std::uint64_t> subscribe_invoice_signal(const Store& store) {
    return store.signals().subscribe(StoreSignals::InvoiceWork);
}
// A receiver of the first signal (index work), at the version current now.
inline WatchReceiver<std::uint64_t> subscribe_watch(const Store& store) {
    return store.signals().subscribe(StoreSignals::IndexWork);
}

// The sender-logo switch, false at open.
inline bool sender_logos_enabled(const Store& store) {
    return store.signals().sender_logos();
}
inline WatchReceiver<bool> subscribe_sender_logos(const Store& store) {
    return store.signals().subscribe_sender_logos();
}
// Wakes every receiver, also when `enabled` is the current value.
inline void set_sender_logos_enabled(const Store& store, bool enabled) {
    store.signals().set_sender_logos(enabled);
}

}  // namespace fm::store
