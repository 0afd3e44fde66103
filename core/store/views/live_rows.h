// The rows of a live view and the incremental routines that keep them in step
// with committed writer jobs: turn a job's list events into row diffs, install
// a freshly computed row list as diffs, and answer positions.
//
// A view's rows are (sort key, id) pairs in ascending order; the list shows
// them newest first, so the row at index p of n has display index n - 1 - p.
// Every index in a RowDiff is a display index.
//
// The routines here work on a ViewState the caller has locked for writing
// (positions: for reading). Those that re-read rows take the reading step as
// a function, so that they run on whatever pooled reader the caller holds.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <unordered_map>
#include <utility>
#include <vector>

#include "base/error.h"
#include "store/announce.h"
#include "store/change_set.h"
#include "store/id_set.h"

namespace fm::store::views {

using ViewRow = std::pair<std::int64_t, std::int64_t>;  // (sort key, id)

// The store's numbering of view kinds.
enum ViewKind : std::uint8_t {
    kMailboxView = 0,
    kUnifiedInbox = 1,
    kSnoozedView = 2,
    kRemindersView = 3,
    kSpamReviewView = 4,
    kSavedView = 5,
    kRoleView = 6,
    kFlaggedView = 7,
    kVipView = 8,
    kInvoiceReviewView = 9,
    kInvoicesView = 10,
};

// The key a view was opened with: kind, the role byte of a role view, and
// the mailbox or saved-view id.
struct ViewKey {
    std::uint8_t kind = kMailboxView;
    std::uint8_t role = 0;
    std::int64_t argument = 0;
    friend bool operator==(const ViewKey&, const ViewKey&) = default;
};

// A more-than-this many removals and insertions together are sent as one
// Reset instead of single diffs.
inline constexpr std::size_t kMaxSingleEdits = 2000;
// Above this many rows, removal and insertion switch to one pass over the
// whole list.
inline constexpr std::size_t kSmallEditCount = 8;
// Ids per re-reading statement.
inline constexpr std::size_t kReadChunk = 500;

struct ViewState {
    std::vector<ViewRow> rows;  // ascending
    // id -> sort key of the current rows; kept for grouped, unread-only and
    // flagged views (the re-reading refreshes need it), empty otherwise.
    std::unordered_map<std::int64_t, std::int64_t> row_keys;
    bool keyed = false;
    // The view's member set: the spam review candidates, the invoice lists'
    // members.
    IdSet members;
    std::vector<std::int64_t> mailboxes;  // ascending
    // Drafts views: the local-draft rows merged into `rows` and the server
    // copies they stand for.
    std::vector<ViewRow> draft_rows;
    IdSet hidden_copies;
    // Present while the view is being computed: events are recorded here
    // instead of being applied.
    std::optional<std::vector<MailEvent>> pending;
    std::uint64_t generation = 0;
    bool grouped = false;
    bool unread_only = false;
    bool stale = false;
    bool drafts = false;
};

// Whether the view must be rebuilt from scratch for these events.
bool view_affected(const ViewState& state, std::uint8_t kind, std::span<const MailEvent> events);
// Whether an invoice list must compute its members again.
bool member_set_touched(const ViewState& state, std::span<const MailEvent> events);

// Ungrouped views that need no re-read.
std::vector<RowDiff> apply_view_events(ViewState& state, const ViewKey& key,
                                       std::span<const MailEvent> events);

// For the given message ids (at most kReadChunk) and the view's mailboxes:
// each visible message's latest membership date and whether it is unread;
// with `flagged_only`, flagged messages only.
struct ChangedDate {
    std::int64_t date = 0;
    bool unread = false;
};
using ChangedDatesFn = std::function<Expected<std::unordered_map<std::int64_t, ChangedDate>>(
    std::span<const std::int64_t> ids, std::span<const std::int64_t> mailboxes, bool flagged_only)>;
// Ungrouped views of the flagged kind and ungrouped unread-only views.
Expected<std::vector<RowDiff>> refresh_changed_rows(ViewState& state, std::uint8_t kind,
                                                    std::span<const MailEvent> events,
                                                    const ChangedDatesFn& read);

// For the given thread ids (at most kReadChunk) and the view's mailboxes:
// each thread's latest date there and (unread-only views) whether it has
// unread messages there.
using ThreadDatesFn = std::function<Expected<std::unordered_map<std::int64_t, ChangedDate>>(
    std::span<const std::int64_t> threads, std::span<const std::int64_t> mailboxes,
    bool unread_only)>;
Expected<std::vector<RowDiff>> refresh_thread_rows(ViewState& state,
                                                   std::span<const MailEvent> events,
                                                   const ThreadDatesFn& read);

// Installs a freshly computed ascending row list as diffs.
std::vector<RowDiff> sync_rows(ViewState& state, std::vector<ViewRow> rows);
// Removes the rows at `positions` (indexes into the current rows) and inserts
// `rows`; the generation is the caller's.
std::vector<RowDiff> apply_row_edits(ViewState& state, std::vector<std::size_t> positions,
                                     std::vector<ViewRow> rows);

// Sorts ascending and drops repeated pairs.
void sort_view_rows(std::vector<ViewRow>& rows);

// ---- positions ----

// Display position of the first row with this id (scanning from the newest),
// or none; `rows_passed` is the row count when absent.
struct Position {
    bool found = false;
    std::uint64_t position = 0;
};
Position view_position(const ViewState& state, std::int64_t id);
// One optional display position per id, in the given order.
std::vector<std::optional<std::uint64_t>> view_positions(const ViewState& state,
                                                         std::span<const std::int64_t> ids);
// For each date, the number of rows whose sort key is at or after it.
std::vector<std::uint64_t> date_positions(const ViewState& state,
                                          std::span<const std::int64_t> dates);

// The window of `count` rows from display position `start`, newest first.
std::vector<ViewRow> window_rows(const ViewState& state, std::uint64_t start, std::uint64_t count);

}  // namespace fm::store::views
