#include "store/actions/push.h"

#include <algorithm>
#include <vector>

#include "store/actions/queue.h"
#include "store/actions/revert.h"
#include "store/once_job_internal.h"
#include "store/ops/mailbox_removal.h"
#include "store/ops/membership.h"

namespace fm::store {

namespace {

template <typename T>
std::unexpected<CoreError> pass(Expected<T>& r) {
    return std::unexpected(std::move(r.error()));
}

// Whether the message's body was never stored (a missing message counts).
Expected<bool> bodiless(Connection& conn, std::int64_t message_id) {
    auto st = conn.cached("SELECT blob_id IS NULL FROM message WHERE id = ?1");
    if (!st) return pass(st);
    (*st)->bind(1, message_id);
    auto row = (*st)->step();
    if (!row) return pass(row);
    const bool out = !*row || (*st)->int64(0) != 0;
    (*st)->reset();
    return out;
}

// An Expunge given up for good: messages whose body was never stored are
// finished locally as expunged (their leaving memberships go, and the
// message with them once it is in no folder); messages with a stored body
// come back where they were, and the copies made for them go.
Expected<void> drop_failed_expunge(WriteCtx& ctx, std::int64_t account_id, std::int64_t op_id,
                                   const wire_op::Expunge& op) {
    wire_op::Expunge back{op.mailbox, {}, {}};
    std::vector<std::int64_t> finished;
    for (std::int64_t id : op.messages) {
        auto none = bodiless(ctx.conn, id);
        if (!none) return pass(none);
        if (*none) {
            finished.push_back(id);
            continue;
        }
        back.messages.push_back(id);
        for (std::int64_t copy : actions::op_copies_of(WireOp(op), id)) back.copies.push_back(copy);
    }
    for (std::int64_t id : finished) {
        auto meta = load_message_meta(ctx.conn, id);
        if (!meta) return pass(meta);
        if (!*meta) continue;
        auto boxes = leaving_mailboxes_of_op(ctx, id, WireOp(op));
        if (!boxes) return pass(boxes);
        for (std::int64_t box : *boxes) {
            if (auto r = ops::unlink_message_mailbox(ctx, **meta, box); !r) return pass(r);
        }
    }
    if (auto r = revert_dropped_op(ctx, WireOp(back)); !r) return r;
    if (auto r = actions::delete_pending_op(ctx.conn, ctx.caches.pending_flags, op_id); !r)
        return r;
    for (std::int64_t id : finished) {
        if (auto r = ops::delete_orphan_message(ctx, account_id, id); !r) return pass(r);
    }
    return {};
}

}  // namespace

Expected<std::optional<WireOp>> claim_pending_op(WriteCtx& ctx, std::int64_t op_id) {
    auto st = ctx.conn.cached(
        "UPDATE pending_op SET state = 1 WHERE id = ?1 AND state = 0 RETURNING payload_json");
    if (!st) return pass(st);
    (*st)->bind(1, op_id);
    auto row = (*st)->step();
    if (!row) return pass(row);
    if (!*row) return std::optional<WireOp>();
    auto op = actions::decode_op_payload((*st)->text_view(0));
    if (!op) return pass(op);
    // Step to the end so the update is complete before the job goes on.
    while (*row) {
        row = (*st)->step();
        if (!row) return pass(row);
    }
    return std::optional<WireOp>(std::move(*op));
}

ReplyReceiver<std::optional<WireOp>> claim_pending_op(const Store& store, std::int64_t op_id) {
    return submit_job<std::optional<WireOp>>(
        store, Durability::normal(), false,
        internal::once_job<std::optional<WireOp>>(
            op_id, [](WriteCtx& ctx, std::int64_t id) { return claim_pending_op(ctx, id); }));
}

namespace actions {

Expected<std::pair<std::uint32_t, std::uint32_t>> record_op_failure(WriteCtx& ctx,
                                                                    std::int64_t op_id,
                                                                    std::uint32_t error_code,
                                                                    bool counts) {
    auto row = load_pending_op(ctx.conn, op_id);
    if (!row) return pass(row);
    if (!*row) return std::pair<std::uint32_t, std::uint32_t>{2, 0};
    const std::uint32_t attempts =
        static_cast<std::uint32_t>((*row)->attempts) + (counts ? 1u : 0u);
    if (attempts < kOpAttemptLimit) {
        auto st = ctx.conn.cached(
            "UPDATE pending_op SET state = 0, attempts = ?2, last_error_code = ?3 WHERE id = ?1");
        if (!st) return pass(st);
        (*st)->bind(1, op_id)
            .bind(2, static_cast<std::int64_t>(attempts))
            .bind(3, static_cast<std::int64_t>(error_code));
        if (auto r = (*st)->run(); !r) return pass(r);
        return std::pair<std::uint32_t, std::uint32_t>{0, attempts};
    }
    const std::int64_t seeds[] = {op_id};
    auto ids = dependent_ops(ctx.conn, seeds);
    if (!ids) return pass(ids);
    std::sort(ids->begin(), ids->end());
    std::optional<ErrorEvent> notice;
    for (std::int64_t id : *ids) {
        auto current = load_pending_op(ctx.conn, id);
        if (!current) return pass(current);
        if (!*current) continue;
        auto op = decode_op_payload((*current)->payload_json);
        if (!op) return pass(op);
        if (id == op_id) {
            notice = ErrorEvent{(*current)->account_id, error_code,
                                static_cast<std::uint32_t>(ids->size() - 1),
                                static_cast<std::uint8_t>(op->index())};
            if (const auto* expunge = std::get_if<wire_op::Expunge>(&*op)) {
                if (auto r = drop_failed_expunge(ctx, (*current)->account_id, id, *expunge); !r)
                    return pass(r);
                continue;
            }
        }
        if (auto r = revert_dropped_op(ctx, *op); !r) return pass(r);
        if (auto r = delete_pending_op(ctx.conn, ctx.caches.pending_flags, id); !r) return pass(r);
    }
    if (notice) ctx.error_events.push_back(*notice);
    return std::pair<std::uint32_t, std::uint32_t>{1, attempts};
}

ReplyReceiver<std::pair<std::uint32_t, std::uint32_t>> record_op_failure(
    const Store& store, std::int64_t op_id, std::uint32_t error_code, bool counts) {
    using Answer = std::pair<std::uint32_t, std::uint32_t>;
    return submit_job<Answer>(
        store, Durability::normal(), false,
        internal::once_job<Answer>(op_id, [error_code, counts](WriteCtx& ctx, std::int64_t id) {
            return record_op_failure(ctx, id, error_code, counts);
        }));
}

}  // namespace actions

}  // namespace fm::store
