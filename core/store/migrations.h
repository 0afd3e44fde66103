// Brings "mail.sqlite" to the current schema version, one committed step at a
// time, and runs the repairs that follow the last step. Runs on the writer
// connection during the store open, before anyone else uses the file.
#pragma once

#include <string_view>
#include <vector>

#include "base/error.h"
#include "store/schema.h"
#include "store/sqlite.h"

namespace fm::store {

// Registers the store's SQL functions (fm_lower) that migration scripts use.
Expected<void> register_store_functions(Connection& conn);

Expected<bool> column_exists(Connection& conn, std::string_view table, std::string_view column);
Expected<void> add_column_if_missing(Connection& conn, std::span<const ColumnAddition> columns);
Expected<void> ensure_spam_recheck_pending(Connection& conn);

// Applies steps user_version + 1 .. kSchemaVersion, then the repairs.
Expected<void> run_migrations(Connection& conn);
// Applies steps up to `target` only and no repairs; lets tests build a
// database as an older release left it.
Expected<void> run_migrations_to(Connection& conn, std::uint32_t target);

}  // namespace fm::store
