#include "store/actions/queue.h"

#include <unordered_set>

namespace fm::store {

namespace {

template <typename T>
std::unexpected<CoreError> pass(Expected<T>& r) {
    return std::unexpected(std::move(r.error()));
}

Expected<void> link_messages(Connection& conn, std::int64_t op_id, const WireOp& op) {
    const std::vector<std::int64_t> ids = op_message_ids(op);
    if (ids.empty()) return {};
    auto st = conn.cached("INSERT OR IGNORE INTO pending_op_message (op_id, message_id) VALUES (?1, ?2)");
    if (!st) return pass(st);
    for (const std::int64_t id : ids) {
        (*st)->reset();
        (*st)->bind(1, op_id).bind(2, id);
        if (auto r = (*st)->run(); !r) return pass(r);
    }
    return {};
}

}  // namespace

Expected<void> rewrite_op_payload(Connection& conn, std::int64_t op_id, const WireOp& op) {
    const std::string text = actions::encode_op_payload(op);
    {
        auto st = conn.cached("UPDATE pending_op SET payload_json = ?2 WHERE id = ?1");
        if (!st) return pass(st);
        (*st)->bind(1, op_id).bind(2, std::string_view(text));
        auto changed = (*st)->run();
        if (!changed) return pass(changed);
        // No such action: linking its messages would leave links to nothing.
        if (*changed == 0) return {};
    }
    {
        auto st = conn.cached("DELETE FROM pending_op_message WHERE op_id = ?1");
        if (!st) return pass(st);
        (*st)->bind(1, op_id);
        if (auto r = (*st)->run(); !r) return pass(r);
    }
    return link_messages(conn, op_id, op);
}

Expected<void> refresh_pending_flag_mask(Connection& conn, PendingFlagMap& masks,
                                         std::int64_t message_id) {
    std::uint32_t combined = 0;
    {
        auto st = conn.cached("SELECT mask FROM pending_flag WHERE message_id = ?1");
        if (!st) return pass(st);
        (*st)->bind(1, message_id);
        while (true) {
            auto row = (*st)->step();
            if (!row) return pass(row);
            if (!*row) break;
            combined |= static_cast<std::uint32_t>((*st)->int64(0));
        }
    }
    if (combined != 0) {
        masks[message_id] = combined;
    } else {
        masks.erase(message_id);
    }
    return {};
}

namespace actions {

Expected<std::int64_t> create_pending_op(WriteCtx& ctx, std::optional<std::int64_t> group,
                                         std::int64_t account_id, const WireOp& record,
                                         std::int64_t not_before,
                                         std::optional<std::int64_t> blocked_by) {
    const std::string text = encode_op_payload(record);
    std::int64_t id = 0;
    {
        auto st = ctx.conn.cached(
            "INSERT INTO pending_op (account_id, kind, payload_json, created_at, not_before,\n"
            "                                     group_id, blocked_by, state)\n"
            "             VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, 0)");
        if (!st) return pass(st);
        (*st)->bind(1, account_id)
            .bind(2, op_kind(record))
            .bind(3, std::string_view(text))
            .bind(4, ctx.clock)
            .bind(5, not_before)
            .bind(6, group)
            .bind(7, blocked_by);
        if (auto r = (*st)->run(); !r) return pass(r);
        id = ctx.conn.last_insert_rowid();
    }
    if (auto r = link_messages(ctx.conn, id, record); !r) return pass(r);
    return id;
}

Expected<std::optional<PendingOpRow>> load_pending_op(Connection& conn, std::int64_t op_id) {
    auto st = conn.cached("SELECT id, account_id, attempts, payload_json FROM pending_op WHERE id = ?1");
    if (!st) return pass(st);
    (*st)->bind(1, op_id);
    auto row = (*st)->step();
    if (!row) return pass(row);
    if (!*row) return std::optional<PendingOpRow>();
    PendingOpRow out;
    out.id = (*st)->int64(0);
    out.account_id = (*st)->int64(1);
    out.attempts = static_cast<std::int32_t>((*st)->int64(2));
    out.payload_json = (*st)->text(3);
    return std::optional<PendingOpRow>(std::move(out));
}

Expected<void> delete_pending_op(Connection& conn, PendingFlagMap& masks, std::int64_t op_id) {
    std::vector<std::int64_t> flagged;
    {
        auto st = conn.cached("DELETE FROM pending_flag WHERE op_id = ?1 RETURNING message_id");
        if (!st) return pass(st);
        (*st)->bind(1, op_id);
        while (true) {
            auto row = (*st)->step();
            if (!row) return pass(row);
            if (!*row) break;
            flagged.push_back((*st)->int64(0));
        }
    }
    for (const char* sql : {"DELETE FROM pending_op_message WHERE op_id = ?1",
                            "DELETE FROM pending_op WHERE id = ?1"}) {
        auto st = conn.cached(sql);
        if (!st) return pass(st);
        (*st)->bind(1, op_id);
        if (auto r = (*st)->run(); !r) return pass(r);
    }
    for (const std::int64_t message : flagged) {
        if (auto r = refresh_pending_flag_mask(conn, masks, message); !r) return r;
    }
    return {};
}

Expected<std::vector<std::int64_t>> dependent_ops(Connection& conn,
                                                  std::span<const std::int64_t> seeds) {
    std::vector<std::int64_t> out;
    out.reserve(seeds.size());
    std::unordered_set<std::int64_t> seen;
    seen.reserve(seeds.size() * 2);
    for (const std::int64_t id : seeds) {
        if (seen.insert(id).second) out.push_back(id);
    }
    auto st = conn.cached("SELECT id FROM pending_op WHERE blocked_by = ?1");
    if (!st) return pass(st);
    for (std::size_t i = 0; i < out.size(); ++i) {
        (*st)->reset();
        (*st)->bind(1, out[i]);
        while (true) {
            auto row = (*st)->step();
            if (!row) return pass(row);
            if (!*row) break;
            const std::int64_t id = (*st)->int64(0);
            if (seen.insert(id).second) out.push_back(id);
        }
    }
    return out;
}

Expected<bool> has_foreign_dependent(Connection& conn, std::int64_t op_id, std::int64_t group) {
    auto st = conn.cached(
        "SELECT EXISTS(SELECT 1 FROM pending_op WHERE blocked_by = ?1\n"
        "                             AND (group_id IS NULL OR group_id != ?2))");
    if (!st) return pass(st);
    (*st)->bind(1, op_id).bind(2, group);
    auto row = (*st)->step();
    if (!row) return pass(row);
    return *row && (*st)->int64(0) != 0;
}

Expected<bool> group_blocks_foreign_ops(
    Connection& conn, std::span<const std::pair<std::int64_t, std::string>> ops,
    std::int64_t group) {
    for (const auto& [id, payload] : ops) {
        auto op = decode_op_payload(payload);
        if (!op) return pass(op);
        if (std::holds_alternative<wire_op::CreateMailbox>(*op)) continue;
        auto st = conn.cached(
            "SELECT kind FROM pending_op WHERE blocked_by = ?1\n"
            "               AND (group_id IS NULL OR group_id != ?2)");
        if (!st) return pass(st);
        (*st)->bind(1, id).bind(2, group);
        while (true) {
            auto row = (*st)->step();
            if (!row) return pass(row);
            if (!*row) break;
            if ((*st)->int64(0) != 1) return true;
        }
    }
    return false;
}

}  // namespace actions

}  // namespace fm::store
