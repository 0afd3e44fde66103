// Taking an account's server state back: dropping its queued server
// operations (with the local folder state they held), resetting it after a
// change of server, and removing the account with everything stored for it.
//
// Writer thread only, inside a job; delete_account (the submission) may be
// called from any thread.
#pragma once

#include <cstdint>

#include "base/error.h"
#include "store/actions/revert.h"
#include "store/change_set.h"
#include "store/store.h"

namespace fm::store {

// Makes the account look never synchronised with its server: queued
// operations dropped, drafts detached from their server copies and due for
// upload, pending draft deletions forgotten, every folder emptied and its
// UIDVALIDITY, UIDNEXT and HIGHESTMODSEQ cleared, locally sent messages
// planned again for the new server.
Expected<void> reset_account_server_state(WriteCtx& ctx, std::int64_t account_id);
inline Expected<void> reset_account_sync(WriteCtx& ctx, std::int64_t account_id) {
    return reset_account_server_state(ctx, account_id);
}

// A storage scrub is due now at the latest and runs at least a day and a
// second past the job's time; the deletion is counted.
Expected<void> schedule_scrub_after_account_delete(WriteCtx& ctx);

namespace ops {
// Removes the account completely, or (on any failure) not at all. Code 3
// "account {id}" for an unknown account.
Expected<void> delete_account(WriteCtx& ctx, std::int64_t account_id);
}  // namespace ops

// Full durability. The caller stops the account's sync task first.
ReplyReceiver<std::monostate> delete_account(const Store& store, std::int64_t account_id);

}  // namespace fm::store
