// Reads of an open view that build list rows: a window of the view's rows
// and the messages of one conversation in it. Both read the rows with the
// message summary read inside one read transaction.
#pragma once

#include <cstdint>
#include <vector>

#include "base/error.h"
#include "store/ops/summary.h"
#include "store/store.h"
#include "store/views/registry.h"

namespace fm::store {

// `count` rows of the view from position `start`, with the view's
// generation and total; conversations carry their totals.
Expected<views::WindowRows<SummaryRow>> view_window(const Store& store, std::uint64_t view_id,
                                                     std::uint64_t start, std::uint64_t count, bool related);

namespace read {
// The list rows of one conversation within the view `key`, oldest first
// (ties by message id). With `related`, also the conversation's messages in
// other folders except Trash and Junk.
Expected<std::vector<SummaryRow>> thread_member_rows(const Store& store, std::int64_t thread_id,
                                                     const views::ViewKey& key, bool related);
}  // namespace read

}  // namespace fm::store
