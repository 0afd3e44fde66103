// The store side of the operation push: taking one queued server operation
// to run it, and reporting that it failed (queued again, or dropped with
// everything waiting on it after its fifth counted failure).
//
// Submissions may come from any thread; the jobs run on the writer thread
// with normal durability.
#pragma once

#include <cstdint>
#include <optional>
#include <utility>
#include <vector>

#include "base/error.h"
#include "store/change_set.h"
#include "store/op_payload.h"
#include "store/store.h"

namespace fm::store {

// Counted failures after which an operation is dropped.
inline constexpr std::uint32_t kOpAttemptLimit = 5;

// Queued (state 0) → running (1) in one statement, answering the operation;
// none when no queued row has the id. A payload that does not decode fails
// the job ("op payload: ...") and the row stays queued.
Expected<std::optional<WireOp>> claim_pending_op(WriteCtx& ctx, std::int64_t op_id);
ReplyReceiver<std::optional<WireOp>> claim_pending_op(const Store& store, std::int64_t op_id);

// Answers once every earlier job has reached the disk: an empty job of
// full durability while a commit of normal durability may still be
// unsynced, else an answer at once.
ReplyReceiver<std::monostate> submit_durability_barrier(const Store& store);

namespace actions {

// (outcome, attempts): 0 queued again with the new count; 1 dropped with
// its dependants (their local effects taken back; a notice goes out after
// the commit: id = account, code, number = dependants, producer = variant
// index); 2 no such operation, nothing changed.
Expected<std::pair<std::uint32_t, std::uint32_t>> record_op_failure(WriteCtx& ctx,
                                                                    std::int64_t op_id,
                                                                    std::uint32_t error_code,
                                                                    bool counts);
ReplyReceiver<std::pair<std::uint32_t, std::uint32_t>> record_op_failure(
    const Store& store, std::int64_t op_id, std::uint32_t error_code, bool counts);

}  // namespace actions

// Every waiting operation whose time lies ahead becomes due now; answers how
// many changed. Full durability.
ReplyReceiver<std::uint64_t> release_deferred_ops(const Store& store);
// The account's listed operations that are running go back to waiting (ids
// of another account or already waiting are left alone). Full durability.
ReplyReceiver<std::uint64_t> requeue_running_ops(const Store& store, std::int64_t account_id,
                                                 std::vector<std::int64_t> ids);
// Messages of the local account in no folder that no undo record refers to
// are deleted (as orphans: nothing queued or sent holds them); an undo
// record that does not decode makes it delete nothing. Full durability.
Expected<std::uint64_t> purge_local_orphans(WriteCtx& ctx);
ReplyReceiver<std::uint64_t> purge_local_orphans(const Store& store);
// (message, index generation) pairs the indexer stored: marked indexed
// unless the generation moved on or a removal from the index waits.
ReplyReceiver<std::uint64_t> submit_mark_indexed(
    const Store& store, std::vector<std::pair<std::int64_t, std::int64_t>> pairs);
// The index removals carried out, by sequence number.
ReplyReceiver<std::monostate> submit_index_delete_done(const Store& store,
                                                       std::vector<std::int64_t> seqs);

}  // namespace fm::store
