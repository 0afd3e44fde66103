// The settings-sync folders an account's store knows as its own: verified
// and free of stray mail. The folder listing leaves them out of the mail
// folders.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "base/error.h"
#include "store/store.h"

namespace fm::store::read {

// Pooled read; empty when the account has none.
Expected<std::vector<std::string>> state_folder_paths(const Store& store, std::int64_t account_id);

}  // namespace fm::store::read
