#include "store/actions/undo.h"

#include <iterator>
#include <utility>

#include "store/actions/message_actions.h"
#include "store/actions/queue.h"
#include "store/actions/revert.h"
#include "store/json/writer.h"
#include "store/once_job_internal.h"
#include "store/spam_state.h"
#include "store/undo_record.h"

namespace fm::store {

namespace {

template <typename T>
std::unexpected<CoreError> pass(Expected<T>& r) {
    return std::unexpected(std::move(r.error()));
}

constexpr std::uint8_t kNotSpam = 0;
constexpr std::uint8_t kSuspected = 1;

// "DELETE ... RETURNING payload": none when the group has no record.
Expected<std::optional<std::string>> take_record(Connection& conn, std::int64_t group) {
    auto st = conn.cached("DELETE FROM undo_log WHERE group_id = ?1 RETURNING payload");
    if (!st) return pass(st);
    (*st)->bind(1, group);
    auto row = (*st)->step();
    if (!row) return pass(row);
    if (!*row) return std::optional<std::string>();
    std::string payload = (*st)->text(0);
    if (auto rest = (*st)->run(); !rest) return pass(rest);
    return std::optional<std::string>(std::move(payload));
}

std::string sender_key(std::string_view address) { return "sender:" + std::string(address); }

Expected<void> revert_trust(WriteCtx& ctx, const SpamUndo& trust) {
    for (const std::string& address : trust.trusted) {
        auto st = ctx.conn.cached("DELETE FROM trusted_sender WHERE addr = ?1");
        if (!st) return pass(st);
        (*st)->bind(1, std::string_view(address));
        if (auto r = (*st)->run(); !r) return pass(r);
        if (auto r = state_sync::queue_change(ctx, state_sync::kTrustedSender, sender_key(address), true,
                                              std::nullopt);
            !r)
            return r;
    }
    for (const auto& [address, since] : trust.revoked) {
        auto st = ctx.conn.cached(
            "INSERT INTO trusted_sender (addr, created_at) VALUES (?1, ?2)\n"
            "ON CONFLICT (addr) DO NOTHING");
        if (!st) return pass(st);
        (*st)->bind(1, std::string_view(address));
        (*st)->bind(2, since);
        if (auto r = (*st)->run(); !r) return pass(r);
        if (auto r = state_sync::queue_change(ctx, state_sync::kTrustedSender, sender_key(address), false,
                                              "{\"since\":" + std::to_string(since) + "}");
            !r)
            return r;
    }
    for (const auto& [message, band] : trust.bands) {
        auto now = spam_band(ctx.conn, message);
        if (!now) return pass(now);
        if (*now && **now == kNotSpam) {
            if (auto r = set_spam_band(ctx, message, kNotSpam, band); !r) return r;
        }
    }
    for (const std::int64_t message : trust.cleared) {
        auto st = ctx.conn.cached("DELETE FROM spam_cleared WHERE message_id = ?1");
        if (!st) return pass(st);
        (*st)->bind(1, message);
        if (auto r = (*st)->run(); !r) return pass(r);
        auto now = spam_band(ctx.conn, message);
        if (!now) return pass(now);
        if (!*now || **now != kNotSpam) continue;
        auto decided = has_other_spam_training(ctx.conn, message);
        if (!decided) return pass(decided);
        if (*decided) continue;
        auto junk = in_junk(ctx.conn, message);
        if (!junk) return pass(junk);
        if (*junk) continue;
        if (auto r = set_spam_band(ctx, message, kNotSpam, kSuspected); !r) return r;
    }
    for (const std::int64_t message : trust.ham_synced) {
        if (auto r = state_sync::withdraw_ham_decision(ctx, message); !r) return pass(r);
    }
    for (const std::int64_t message : trust.ham_revoked) {
        if (auto r = state_sync::queue_ham_decision(ctx, message); !r) return pass(r);
    }
    return {};
}

LocalAction inverse_action(const WireAction& inverse) {
    LocalAction a;
    a.source = inverse.source;
    a.messages = inverse.messages;
    if (const auto* flags = std::get_if<wire_kind::SetFlags>(&inverse.kind)) {
        a.kind = LocalActionKind::SetFlags;
        a.add = flags->add;
        a.param = flags->remove;
    } else if (const auto* move = std::get_if<wire_kind::Move>(&inverse.kind)) {
        a.kind = LocalActionKind::Move;
        a.param = move->to;
    } else {
        a.kind = LocalActionKind::DeleteForever;
    }
    return a;
}

}  // namespace

namespace actions {

Expected<std::vector<UndoGroupOpRow>> undo_group_ops(Connection& conn, std::int64_t group) {
    auto st = conn.cached("SELECT id, state, payload_json FROM pending_op WHERE group_id = ?1 ORDER BY id DESC");
    if (!st) return pass(st);
    (*st)->bind(1, group);
    std::vector<UndoGroupOpRow> out;
    while (true) {
        auto row = (*st)->step();
        if (!row) return pass(row);
        if (!*row) return out;
        out.push_back({(*st)->int64(0), (*st)->int64(1), (*st)->text(2)});
    }
}

Expected<std::uint8_t> undo_group(WriteCtx& ctx, std::int64_t group) {
    auto payload = take_record(ctx.conn, group);
    if (!payload) return pass(payload);
    if (!*payload) return kNothingUndone;
    auto record = decode_undo_record(**payload);
    if (!record) return pass(record);
    if (auto r = revert_trust(ctx, record->spam_trust); !r) return pass(r);

    auto ops = undo_group_ops(ctx.conn, group);
    if (!ops) return pass(ops);
    bool exact = ops->size() == record->ops;
    for (const UndoGroupOpRow& op : *ops) exact = exact && op.state == 0;
    if (exact) {
        std::vector<std::pair<std::int64_t, std::string>> listed;
        listed.reserve(ops->size());
        for (const UndoGroupOpRow& op : *ops) listed.emplace_back(op.id, op.payload);
        auto blocks = group_blocks_foreign_ops(ctx.conn, listed, group);
        if (!blocks) return pass(blocks);
        exact = !*blocks;
    }
    if (exact) {
        for (const UndoGroupOpRow& row : *ops) {
            auto op = decode_op_payload(row.payload);
            if (!op) return pass(op);
            if (std::holds_alternative<wire_op::CreateMailbox>(*op)) {
                auto waited_on = has_foreign_dependent(ctx.conn, row.id, group);
                if (!waited_on) return pass(waited_on);
                if (*waited_on) continue;
            }
            if (auto r = finish_folder_op(ctx, *op); !r) return pass(r);
            if (auto r = delete_pending_op(ctx.conn, ctx.caches.pending_flags, row.id); !r) return pass(r);
        }
        for (auto it = record->local.rbegin(); it != record->local.rend(); ++it) {
            if (auto r = revert_local_effect(ctx, *it); !r) return pass(r);
        }
        return kUndoneExactly;
    }
    if (record->inverse.empty()) return kNothingUndone;
    auto fresh = new_undo_group(ctx.conn, ctx.clock);
    if (!fresh) return pass(fresh);
    UndoRecord next;
    for (const WireAction& inverse : record->inverse) {
        auto done = apply_local_action(ctx, *fresh, inverse_action(inverse), next, std::nullopt);
        if (!done) return pass(done);
    }
    if (auto r = write_undo_record(ctx.conn, *fresh, next); !r) return pass(r);
    return kCompensated;
}

ReplyReceiver<std::uint8_t> undo_group(const Store& store, std::int64_t group) {
    return submit_durable<std::uint8_t>(
        store, internal::once_job<std::uint8_t>(group, [](WriteCtx& ctx, std::int64_t g) { return undo_group(ctx, g); }));
}

}  // namespace actions

}  // namespace fm::store
