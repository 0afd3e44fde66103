// The parts of the core object that construction builds besides the
// runtimes: the open store, the sync engine and the search state. Kept apart
// from "ffi/core.h" so that the interface layer never sees the store's
// headers; core sources that reach these parts include this header.
#pragma once

#include <memory>
#include <optional>

#include "ffi/search_state.h"
#include "store/store.h"
#include "sync/registry.h"

namespace fm::ffi {

// Absent parts belong to a core assembled by hand (tests of the lifecycle).
struct CoreServices {
    std::optional<store::Store> store;
    std::shared_ptr<sync::SyncEngineHandle> sync;
    std::shared_ptr<search::SearchState> search;
};

}  // namespace fm::ffi
