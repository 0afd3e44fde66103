#include "store/actions/push.h"

#include <algorithm>
#include <unordered_set>
#include <vector>

#include "store/actions/queue.h"
#include "store/announce.h"
#include "store/actions/revert.h"
#include "store/once_job_internal.h"
#include "store/undo_record.h"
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

ReplyReceiver<std::monostate> submit_durability_barrier(const Store& store) {
    if (store.signals().unsynced_commits.load() == 0) return ready_reply<std::monostate>(std::monostate{});
    return submit_durable<std::monostate>(
        store, [](WriteCtx&, std::uint64_t) -> Expected<JobStep<std::monostate>> {
            return JobStep<std::monostate>::done(std::monostate{});
        });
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

namespace {

// Runs `sql` once per id (bound as ?1, `extra` as ?2 when given) and sums
// the changed rows.
Expected<std::uint64_t> run_each(Connection& conn, const char* sql,
                                 const std::vector<std::int64_t>& ids,
                                 std::optional<std::int64_t> extra = std::nullopt) {
    auto st = conn.cached(sql);
    if (!st) return pass(st);
    std::uint64_t changed = 0;
    for (std::int64_t id : ids) {
        (*st)->reset();
        (*st)->bind(1, id);
        if (extra) (*st)->bind(2, *extra);
        auto n = (*st)->run();
        if (!n) return pass(n);
        changed += static_cast<std::uint64_t>(*n);
    }
    return changed;
}

}  // namespace

ReplyReceiver<std::uint64_t> release_deferred_ops(const Store& store) {
    return submit_durable<std::uint64_t>(
        store, [](WriteCtx& ctx, std::uint64_t) -> Expected<JobStep<std::uint64_t>> {
            auto st = ctx.conn.cached(
                "UPDATE pending_op SET not_before = ?1 WHERE state = 0 AND not_before > ?1");
            if (!st) return pass(st);
            (*st)->bind(1, ctx.clock);
            auto n = (*st)->run();
            if (!n) return pass(n);
            return JobStep<std::uint64_t>::done(static_cast<std::uint64_t>(*n));
        });
}

ReplyReceiver<std::uint64_t> requeue_running_ops(const Store& store, std::int64_t account_id,
                                                 std::vector<std::int64_t> ids) {
    return submit_durable<std::uint64_t>(
        store, internal::once_job<std::uint64_t>(
                   std::move(ids), [account_id](WriteCtx& ctx, std::vector<std::int64_t> list) {
                       return run_each(ctx.conn,
                                       "UPDATE pending_op SET state = 0 WHERE id = ?1 AND "
                                       "account_id = ?2 AND state != 0",
                                       list, account_id);
                   }));
}

Expected<std::uint64_t> purge_local_orphans(WriteCtx& ctx) {
    std::optional<std::int64_t> local;
    for (const auto& [account, is_local] : ctx.caches.account_is_local) {
        if (is_local && (!local || account < *local)) local = account;
    }
    if (!local) return std::uint64_t{0};
    std::vector<std::int64_t> orphans;
    {
        auto st = ctx.conn.cached(
            "SELECT id FROM message WHERE account_id = ?1 AND mailbox_count = 0");
        if (!st) return pass(st);
        (*st)->bind(1, *local);
        while (true) {
            auto row = (*st)->step();
            if (!row) return pass(row);
            if (!*row) break;
            orphans.push_back((*st)->int64(0));
        }
    }
    if (orphans.empty()) return std::uint64_t{0};
    std::unordered_set<std::int64_t> referred;
    {
        auto st = ctx.conn.cached("SELECT payload FROM undo_log");
        if (!st) return pass(st);
        while (true) {
            auto row = (*st)->step();
            if (!row) return pass(row);
            if (!*row) break;
            auto record = decode_undo_record((*st)->text_view(0));
            if (!record) return std::uint64_t{0};
            for (const LocalEffect& e : record->local) {
                std::visit([&](const auto& v) { referred.insert(v.message); }, e);
            }
            for (const WireAction& w : record->inverse) referred.insert(w.messages.begin(), w.messages.end());
            for (const QueuedTraining& t : record->spam_replaced) referred.insert(t.message);
            const SpamUndo& spam = record->spam_trust;
            referred.insert(spam.cleared.begin(), spam.cleared.end());
            for (const auto& [message, band] : spam.bands) referred.insert(message);
            referred.insert(spam.ham_synced.begin(), spam.ham_synced.end());
            referred.insert(spam.ham_revoked.begin(), spam.ham_revoked.end());
        }
    }
    std::uint64_t deleted = 0;
    for (std::int64_t id : orphans) {
        if (referred.contains(id)) continue;
        auto gone = ops::delete_orphan_message(ctx, *local, id);
        if (!gone) return pass(gone);
        if (*gone) ++deleted;
    }
    return deleted;
}

ReplyReceiver<std::uint64_t> purge_local_orphans(const Store& store) {
    return submit_durable<std::uint64_t>(
        store, [](WriteCtx& ctx, std::uint64_t) -> Expected<JobStep<std::uint64_t>> {
            auto n = purge_local_orphans(ctx);
            if (!n) return pass(n);
            return JobStep<std::uint64_t>::done(*n);
        });
}

ReplyReceiver<std::uint64_t> submit_mark_indexed(
    const Store& store, std::vector<std::pair<std::int64_t, std::int64_t>> pairs) {
    using Pairs = std::vector<std::pair<std::int64_t, std::int64_t>>;
    return submit_job<std::uint64_t>(
        store, Durability::normal(), false,
        internal::once_job<std::uint64_t>(std::move(pairs), [](WriteCtx& ctx, Pairs list)
                                                                -> Expected<std::uint64_t> {
            auto st = ctx.conn.cached(
                "UPDATE message SET index_state = 1 WHERE id = ?1 AND index_gen = ?2 AND "
                "index_state = 0 AND NOT EXISTS (SELECT 1 FROM index_delete WHERE message_id = ?1)");
            if (!st) return pass(st);
            std::uint64_t marked = 0;
            for (const auto& [id, generation] : list) {
                (*st)->reset();
                (*st)->bind(1, id).bind(2, generation);
                auto n = (*st)->run();
                if (!n) return pass(n);
                marked += static_cast<std::uint64_t>(*n);
            }
            return marked;
        }));
}

ReplyReceiver<std::monostate> submit_index_delete_done(const Store& store,
                                                       std::vector<std::int64_t> seqs) {
    return submit_job<std::monostate>(
        store, Durability::normal(), false,
        internal::once_job<std::monostate>(
            std::move(seqs), [](WriteCtx& ctx, std::vector<std::int64_t> list) -> Expected<std::monostate> {
                auto r = run_each(ctx.conn, "DELETE FROM index_delete WHERE seq = ?1", list);
                if (!r) return pass(r);
                return std::monostate{};
            }));
}

}  // namespace fm::store
