// The saved views' display order and the set of contact addresses, for the
// writer jobs that reorder saved views and replace the known addresses.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <unordered_set>
#include <vector>

#include "base/error.h"
#include "store/change_set.h"
#include "store/sqlite.h"

namespace fm::store {

// Saved view ids in display order: position, then id.
Expected<std::vector<std::int64_t>> saved_view_ids(Connection& conn);
// Gives the views positions 0, 1, 2, ... in the order of `ids`, writing only
// rows whose position changes.
Expected<void> renumber_saved_views(Connection& conn, std::span<const std::int64_t> ids);
// Replaces every contact address by `addresses` (stored as given).
Expected<void> replace_contact_addresses(WriteCtx& ctx, std::span<const std::string> addresses);

// Column 0 (text) of every row of a statement without parameters, as a set
// (the VIP and contact address sets).
Expected<std::unordered_set<std::string>> query_string_set(Connection& conn, std::string_view sql);

}  // namespace fm::store
