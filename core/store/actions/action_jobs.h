// The writer jobs behind the user's message actions: one action in a new
// undo group (with or without an agent's client scope), an action relative
// to a role folder of each message's account, emptying trash or junk lists,
// marking lists read, and the small queue-side submissions (ignored UIDs,
// local import batches).
//
// The job bodies (store::actions::*) run on the writer thread inside one job;
// the submitting functions may be called from any thread and answer through
// the job's one-shot reply. Every action job commits with full durability so
// that a change the user made survives a crash.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <utility>
#include <variant>
#include <vector>

#include "base/error.h"
#include "store/actions/message_actions.h"
#include "store/folder_sweeps.h"
#include "store/store.h"
#include "store/views/live_rows.h"

namespace fm::store {

// One message as an emptied list showed it: equal only when all five values
// are (an absent UID equals only an absent UID).
struct EmptyPreviewEntry {
    std::int64_t message_id = 0;
    std::int64_t mailbox_id = 0;
    std::optional<std::uint32_t> uid;
    std::int64_t date = 0;
    std::int64_t size = 0;
    auto operator<=>(const EmptyPreviewEntry&) const = default;
};

// What mark-read works on: list views, or messages named by id.
using MarkReadRequest = std::variant<std::vector<views::ViewKey>, std::vector<std::int64_t>>;

// (group, message ids marked); no group when nothing was unread.
struct MarkedRead {
    std::optional<std::int64_t> group;
    std::vector<std::int64_t> ids;
    friend bool operator==(const MarkedRead&, const MarkedRead&) = default;
};

// The trash or junk mailboxes a list view stands for: a mailbox view names
// one of role trash or junk, a role view (trash or junk) those of the
// enabled accounts. Code 3 "mailbox N" for a missing mailbox, code 2 for
// any other view.
Expected<std::vector<std::int64_t>> view_trash_or_junk_mailboxes(Connection& conn,
                                                                 const views::ViewKey& view);

namespace actions {

// One action in a new undo group: (group, count changed).
Expected<std::pair<std::int64_t, std::uint32_t>> apply_action(WriteCtx& ctx, const LocalAction& action);
// The action relative to each message's own mailbox of `role`, one group.
Expected<std::pair<std::int64_t, std::uint32_t>> apply_action_by_role(WriteCtx& ctx,
                                                                      const LocalAction& action,
                                                                      std::uint32_t role);
// Deletes for good the listed messages still in the view's mailboxes with
// the values the list showed, in one new group: (group, count deleted).
Expected<std::pair<std::int64_t, std::uint64_t>> empty_view(WriteCtx& ctx, const views::ViewKey& view,
                                                            std::span<const EmptyPreviewEntry> entries);
// Marks the unread messages read in one new group.
Expected<MarkedRead> mark_view_read(WriteCtx& ctx, const MarkReadRequest& request);

}  // namespace actions

// ---- submissions (full durability) ----

// One action under the client scope; the scope comes back with the outcomes.
ReplyReceiver<actions::GuardedResult> submit_undoable_action(const Store& store, LocalAction action,
                                                             AgentGuard scope);
inline ReplyReceiver<actions::GuardedResult> apply_message_action(const Store& store, LocalAction action,
                                                                  AgentGuard scope) {
    return submit_undoable_action(store, std::move(action), std::move(scope));
}
ReplyReceiver<std::pair<std::int64_t, std::uint32_t>> submit_undo_group_job(const Store& store,
                                                                            LocalAction action);
ReplyReceiver<std::pair<std::int64_t, std::uint32_t>> submit_message_action(const Store& store,
                                                                            LocalAction action,
                                                                            std::uint8_t role);
ReplyReceiver<std::pair<std::int64_t, std::uint64_t>> submit_empty_view(const Store& store,
                                                                        views::ViewKey view,
                                                                        std::vector<EmptyPreviewEntry> entries);
ReplyReceiver<MarkedRead> submit_mark_views_read(const Store& store, MarkReadRequest request);

// Forgets the ignore marks of the UIDs in the mailbox, each UID once.
ReplyReceiver<std::monostate> submit_forget_ignored_uid(const Store& store, std::int64_t mailbox_id,
                                                        std::span<const std::uint32_t> uids);

// One message of a local import batch, its raw source not yet compressed.
struct ImportSource {
    FetchedHeader header;
    std::vector<std::uint8_t> raw;
    std::optional<bool> count_contacts_sent;
};
// Hashes and compresses every source in order before anything is
// submitted; the first failure is answered at once and nothing is stored.
// Answers one message id per source, in order.
ReplyReceiver<std::vector<std::int64_t>> submit_import_batch(const Store& store, std::int64_t mailbox_id,
                                                             std::vector<ImportSource> sources);

}  // namespace fm::store
