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

}  // namespace fm::store
