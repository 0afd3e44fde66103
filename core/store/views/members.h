// The member computation of list views: a view's complete ordered list of
// (key, id) rows read from the database for any view key, plus the reads the
// live views re-use for single changes (rows by id, drafts data, conversation
// dates). Rows are ascending by key, then id, and shown from the end, so
// position 0 is the newest row and among equal keys the greater id.
//
// Everything here reads only, on the connection it is given. Statements with
// a fixed text come from the connection's cache; statements with IN lists are
// built from integers only and prepared for each call, with at most 500 ids
// from a caller's list per statement.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "base/error.h"
#include "store/id_set.h"
#include "store/sqlite.h"
#include "store/views/live_rows.h"
#include "store/views/registry.h"

namespace fm::store::views {

using ListViewKey = ViewKey;

// Rows per keyset page of the mailbox and conversation scans.
inline constexpr std::int64_t kKeyPage = 16384;

// The computed membership of one view.
struct ViewMembers {
    std::vector<std::int64_t> mailboxes;  // ascending
    std::vector<ViewRow> rows;            // ascending
    std::vector<ViewRow> draft_rows;      // drafts form only
    IdSet hidden_copies;                  // drafts form only
    IdSet candidates;                     // spam review and invoice kinds only
    std::unordered_map<std::int64_t, std::int64_t> keys;  // conversation, unread and flagged forms
};

// The ids an unread-only view shows now and must keep showing.
using KeptIds = std::span<const std::int64_t>;

// ---- small helpers ----

// The ids in decimal, in the given order, joined by "," without spaces.
std::string id_list(std::span<const std::int64_t> ids);
// (key, id) pairs of the map, ascending.
std::vector<ViewRow> sorted_keys(const std::unordered_map<std::int64_t, std::int64_t>& keys);
// Ascending, every pair once.
std::vector<ViewRow> sort_dedup_keys(std::vector<ViewRow> keys);

// ---- scans ----

// Appends the (date, message id) keys of the mailbox's visible messages to
// `out`, ascending after what is already there.
Expected<void> mailbox_dates(Connection& conn, std::int64_t mailbox_id, std::vector<ViewRow>& out);
// Appends the mailbox's conversation pairs (last_date, thread id), newest
// first, all or only those with unread messages.
Expected<void> thread_keys(Connection& conn, std::int64_t mailbox_id, bool unread_only,
                           std::vector<ViewRow>& out);
// Each thread's newest last_date in any of the mailboxes.
Expected<std::unordered_map<std::int64_t, std::int64_t>> thread_last_dates(
    Connection& conn, std::span<const std::int64_t> mailboxes, std::span<const std::int64_t> threads);
// For each given message with a visible membership in the mailboxes: its
// latest membership date there and whether it is unread.
Expected<std::unordered_map<std::int64_t, ChangedDate>> rows_by_id(Connection& conn,
                                                                   std::span<const std::int64_t> mailboxes,
                                                                   std::span<const std::int64_t> ids,
                                                                   bool flagged_only);

// ---- mailbox sets ----

// The mailboxes that define the view: Mailbox, Unified and Role; none for
// every other kind.
Expected<std::optional<std::vector<std::int64_t>>> view_mailboxes(Connection& conn, const ListViewKey& key);
// The drafts mailboxes of a drafts view; none when the view is no drafts view.
Expected<std::optional<std::vector<std::int64_t>>> drafts_mailboxes(Connection& conn, const ListViewKey& key);

// ---- member forms ----

// The local drafts of the mailboxes' accounts as (updated_at, -draft id),
// ascending, and the server copies in the mailboxes the view leaves out.
Expected<DraftsData> drafts_view(Connection& conn, std::span<const std::int64_t> mailboxes);
// A drafts view's rows (server drafts without the left-out copies, plus the
// local drafts) with its drafts data.
Expected<std::pair<std::vector<ViewRow>, DraftsData>> drafts_members(Connection& conn,
                                                                     std::span<const std::int64_t> mailboxes);
// Unread messages of the mailboxes plus the kept ones still in them.
Expected<ViewMembers> unread_members(Connection& conn, std::span<const std::int64_t> mailboxes, KeptIds kept);
// Flagged messages visible in the flagged view's mailboxes; with `kept`,
// only unread ones and those kept.
Expected<ViewMembers> flagged_view(Connection& conn, std::optional<KeptIds> kept);

// The members of any view. `kept` is present exactly for unread-only views;
// `cutoff` limits the invoice review list.
Expected<ViewMembers> special_views(Connection& conn, const ListViewKey& key, bool grouped,
                                    std::optional<KeptIds> kept, std::optional<std::int64_t> cutoff);

// The member sources of the live view registry, backed by the reads above.
ViewSources member_sources();

}  // namespace fm::store::views
