// Store reads around the live message lists: the message flag snapshot, the
// sidebar counters and the VIP sender members. Each takes a pooled reader
// for the call; any thread may call them (blocking threads, as every read).
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "base/error.h"
#include "store/flag_snapshot.h"
#include "store/store.h"

namespace fm::store {

namespace read {

// The cached flag snapshot, built on first use (see FlagSnapshotCell).
Expected<FlagSnapshot> flag_snapshot(const Store& store);
// The same for callers that hold the store inside their own state.
template <typename Holder>
Expected<FlagSnapshot> with_flag_snapshot(const Holder& holder) {
    return flag_snapshot(holder.store());
}

}  // namespace read

}  // namespace fm::store
