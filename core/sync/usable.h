// Whether an account can serve work that needs its server now (an export
// that may have to download bodies): read from the account's current sync
// state.
#pragma once

#include <cstdint>

#include "base/error.h"
#include "sync/registry.h"

namespace fm::sync {

// Offline: code 200 "account offline". Error without a retry time (the
// runner gave up): the error's own code with "account stopped on an error".
// Every other state, an Error with a retry time and no state at all pass.
Expected<void> account_usable(const SyncRegistry& registry, std::int64_t account_id);
Expected<void> account_usable_in(const SyncState* state);

}  // namespace fm::sync
