// The writer jobs through which the sync engine and the folder settings keep
// an account's folders: the folder model and namespace prefix the server
// reports, folders the server no longer lists, the user's role assignments
// and sidebar order, and the per-folder bookkeeping of a sync pass (a new
// UIDVALIDITY, the sync position, UIDs to skip, arriving copies nothing
// explains any more). Also the read behind the role settings.
//
// Submissions may come from any thread and answer through the job's reply
// (wait_reply_blocking only on blocking threads); a closed writer answers
// "store writer stopped". Per-folder jobs commit durably when the folder
// belongs to the local account.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "store/ops/flags.h"
#include "store/store.h"

namespace fm::store {

// Sets `account.folder_model` (0 folders, 1 labels); the folder lists
// reload when it changed. Code 3 "account {id}" for an unknown account.
// Normal durability.
ReplyReceiver<std::monostate> submit_folder_model(const Store& store, std::int64_t account_id,
                                                  std::uint8_t folder_model);
// Stores the personal namespace prefix the server reported; an unknown
// account changes nothing. Normal durability.
ReplyReceiver<std::monostate> submit_set_namespace_prefix(const Store& store,
                                                          std::int64_t account_id,
                                                          std::string prefix);
// Removes a folder the server no longer lists, with its memberships, role
// assignments and rule targets; a folder with a queued creation, rename or
// deletion (server_state 1-3) stays for its own change to settle.
ReplyReceiver<std::monostate> submit_drop_vanished_mailbox(const Store& store,
                                                           std::int64_t mailbox_id);

// The user's choice of folder for sent (1), drafts (2), trash (3), junk (4)
// or archive (5); only junk and archive may be set to no folder. Refusals
// (code 2 with a "reason"): "not_imap", "role", "labels", "required",
// "mailbox"; unknown account or folder: code 3. Full durability; queues no
// server operation.
ReplyReceiver<std::monostate> submit_role_override(const Store& store, std::int64_t account_id,
                                                   std::uint8_t role,
                                                   std::optional<std::int64_t> mailbox_id);
// Places the folder before `before` among its sibling folders (at the end
// when `before` is no sibling) and numbers the siblings 0..n-1. Code 3
// "mailbox {id}"; code 902 "role" for a folder with a role or being
// deleted. Normal durability; queues no server operation.
ReplyReceiver<std::monostate> submit_mailbox_order(const Store& store, std::int64_t mailbox_id,
                                                   std::optional<std::int64_t> before);

struct RoleAssignmentRow {
    std::uint8_t role = 0;
    std::optional<std::int64_t> mailbox_id;
    bool user_set = false;
    friend bool operator==(const RoleAssignmentRow&, const RoleAssignmentRow&) = default;
};

namespace read {
// Five rows, drafts, sent, junk, trash, archive: the lowest-id folder with
// the role whose deletion is not queued, and whether the user assigned it.
Expected<std::vector<RoleAssignmentRow>> role_assignments(const Store& store,
                                                          std::int64_t account_id);
}  // namespace read

namespace folders {

// A new UIDVALIDITY: the folder's memberships, counts and ignored UIDs are
// dropped and the new value stored with UIDNEXT and HIGHESTMODSEQ cleared.
// Placeholder memberships (no UID yet) in the account's other folders are
// dropped as well: their server copies are tied to the old UIDs. Code 3
// "mailbox {id}" for a folder the writer does not know.
ReplyReceiver<std::monostate> renew_uidvalidity(const Store& store, std::int64_t mailbox_id,
                                                std::uint32_t uidvalidity);
// Records UIDs the sync skips (each once), then the sync state when given.
ReplyReceiver<std::monostate> ignore_uids(const Store& store, std::int64_t mailbox_id,
                                          std::vector<std::uint32_t> uids,
                                          std::optional<MailboxSyncState> sync_state);

}  // namespace folders

// The folder reset alone (no other folder touched).
ReplyReceiver<std::monostate> submit_reset_uidvalidity(const Store& store, std::int64_t mailbox_id,
                                                       std::uint32_t uidvalidity);
// Stores the given values of the sync position; absent ones stay.
ReplyReceiver<std::monostate> submit_mailbox_sync_state(const Store& store, std::int64_t mailbox_id,
                                                        MailboxSyncState sync_state);

namespace actions {
// Drops the folder's arriving memberships without UID that no queued server
// action and no locally sent copy explains, and its UID guesses whose
// membership is no longer leaving; answers how many memberships went.
// Normal durability.
ReplyReceiver<std::uint64_t> drop_stale_arrivals(const Store& store, std::int64_t mailbox_id);
}  // namespace actions

}  // namespace fm::store
