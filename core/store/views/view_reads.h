// Reads of an open view that build list rows: a window of the view's rows
// and the messages of one conversation in it. Both read the rows with the
// message summary read inside one read transaction.
#pragma once

#include <cstdint>
#include <utility>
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

// What the sidebar adds to the stored count of each Drafts mailbox of an
// enabled account so that it shows what the Drafts view shows: the account's
// local drafts (once, in its first Drafts mailbox) minus the server copies
// they stand for. Only corrections other than 0, by mailbox id.
Expected<std::vector<std::pair<std::int64_t, std::int64_t>>> drafts_count_corrections(const Store& store);
}  // namespace read

}  // namespace fm::store
