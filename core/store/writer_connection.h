// Opening and tuning the single read-write connection of "mail.sqlite", and
// the once-per-open preparation: migrations and the reset of work that a
// previous run left half done.
//
// Runs on the opening thread before the writer thread exists.
#pragma once

#include <filesystem>
#include <memory>

#include "base/error.h"
#include "store/database_key.h"
#include "store/sqlite.h"

namespace fm::store {

// Send interrupted: the draft was being sent when the program stopped.
inline constexpr std::int64_t kSendInterruptedCode = 405;

Expected<Connection> configure_writer(const std::filesystem::path& db_path, const DatabaseKey* key);
Expected<Connection> prepare_writer(const std::filesystem::path& db_path, const DatabaseKey* key);

}  // namespace fm::store
