// Taking back local traces: the purge of one message with everything that
// hangs on it, the memberships a queued server operation was about to
// remove, the reversal of a queued operation that leaves the queue without
// being carried out (given up, withdrawn by an undo, dropped with its
// account), and the reversal of the local effects an undo group recorded.
//
// Writer thread only, inside the caller's job on the writer connection; the
// first error is returned and the job's savepoint takes back what was
// written. Missing messages and mailboxes are skipped, never errors.
#pragma once

#include <cstdint>
#include <unordered_map>
#include <vector>

#include "base/error.h"
#include "store/change_set.h"
#include "store/folders/model.h"
#include "store/op_payload.h"
#include "store/ops/membership.h"
#include "store/undo_record.h"

namespace fm::store {

// Removes the message, its memberships (counters in step), addresses and
// attachments; the schema's triggers take the rows that hang on it. A
// message that does not exist is no error.
Expected<void> purge_message(WriteCtx& ctx, std::int64_t message_id);

// Whether the account's `folder_model` is 1: one function with
// account_folder_model.
inline Expected<bool> account_uses_label_model(Connection& conn, std::int64_t account_id) {
    return account_folder_model(conn, account_id);
}
// Whether the account is the local one, from the job's account map.
bool is_local_account_cached(const std::unordered_map<std::int64_t, bool>& accounts,
                             std::int64_t account_id);

// The mailboxes whose leaving membership of the message the operation
// covers, in membership order: the Labels removals; for a Move out of (or an
// Expunge in) an all-mail folder or a label of a label-mode account every
// leaving membership (a Move's target excepted); otherwise the key folder
// alone when the message is leaving it.
Expected<std::vector<std::int64_t>> leaving_mailboxes_of_op(WriteCtx& ctx,
                                                            std::int64_t message_id,
                                                            const WireOp& op);
// Brings the membership back: state 0 when it has a UID (or the account is
// local or in label mode), else arriving. False when there is none.
Expected<bool> restore_membership(WriteCtx& ctx, const MessageMeta& message,
                                  std::int64_t mailbox_id);

// Takes back the local effects of a queued operation that leaves the queue
// unexecuted; the caller deletes its row right after.
Expected<void> revert_dropped_op(WriteCtx& ctx, const WireOp& op);
inline Expected<void> finish_folder_op(WriteCtx& ctx, const WireOp& op) {
    return revert_dropped_op(ctx, op);
}

// Reverses one recorded local effect; the undo runs them last first.
Expected<void> undo_local_effect(WriteCtx& ctx, const LocalEffect& effect);

namespace actions {

inline Expected<void> revert_local_effect(WriteCtx& ctx, const LocalEffect& effect) {
    return undo_local_effect(ctx, effect);
}

// Drops every queued operation of the account, running ones included, and
// every operation waiting on them (whatever its account), in ascending id
// order: each is reverted and deleted. The account's own Expunges keep the
// copies they made elsewhere. Code 1 "op payload: ..." for a payload that
// does not decode.
Expected<void> drop_account_ops(WriteCtx& ctx, std::int64_t account_id);
inline Expected<void> cancel_account_ops(WriteCtx& ctx, std::int64_t account_id) {
    return drop_account_ops(ctx, account_id);
}
inline Expected<void> drop_account_actions(WriteCtx& ctx, std::int64_t account_id) {
    return drop_account_ops(ctx, account_id);
}

}  // namespace actions

}  // namespace fm::store
