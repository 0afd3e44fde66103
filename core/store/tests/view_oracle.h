// A naive member computation for the live view tests: one plain query per
// view kind over the visible memberships, the answer the incremental upkeep
// must always agree with. It stands in for the store's member computation in
// these tests only.
#pragma once

#include <string>

#include "store/live_reads.h"
#include "store/row_read.h"
#include "store/views/registry.h"

namespace fm::store::testing {

inline std::string join(std::span<const std::int64_t> ids) {
    std::string out;
    for (std::size_t i = 0; i < ids.size(); ++i) out += (i ? "," : "") + std::to_string(ids[i]);
    return out;
}

inline Expected<std::vector<std::pair<std::int64_t, std::int64_t>>> pairs(Connection& conn, const std::string& sql) {
    auto stmt = conn.prepare(sql);
    if (!stmt) return std::unexpected(stmt.error());
    return row::collect_rows(*stmt, row::integer_pair_row);
}

inline const char* role_text(std::uint8_t role) {
    static const char* const kRoles[] = {"inbox", "sent", "drafts", "trash", "junk", "archive", "all", "flagged"};
    return role < 8 ? kRoles[role] : "none";
}

inline Expected<std::vector<std::int64_t>> oracle_mailboxes(Connection& conn, const views::ViewKey& key) {
    switch (key.kind) {
        case views::kMailboxView:
            return std::vector<std::int64_t>{key.argument};
        case views::kUnifiedInbox:
        case views::kRoleView: {
            std::string sql =
                "SELECT m.id FROM mailbox m JOIN account a ON a.id = m.account_id WHERE a.enabled = 1 AND m.role = '" +
                std::string(key.kind == views::kUnifiedInbox ? "inbox" : role_text(key.role)) + "'" +
                (key.kind == views::kUnifiedInbox ? " AND a.in_unified = 1" : "") + " ORDER BY m.id";
            auto stmt = conn.prepare(sql);
            if (!stmt) return std::unexpected(stmt.error());
            return row::collect_rows(*stmt, row::integer_row);
        }
        case views::kFlaggedView:
            return everyday_mailboxes(conn);
        default:
            return std::vector<std::int64_t>{};
    }
}

inline Expected<views::ComputedView> oracle_members(Connection& conn, const views::ViewKey& key, bool grouped,
                                                   const std::unordered_map<std::int64_t, std::int64_t>* kept,
                                                   std::optional<std::int64_t>) {
    views::ComputedView out;
    auto boxes = oracle_mailboxes(conn, key);
    if (!boxes) return std::unexpected(boxes.error());
    out.mailboxes = *boxes;
    const std::string in = "(" + join(out.mailboxes) + ")";
    std::string kept_ids;
    if (kept) {
        std::vector<std::int64_t> ids;
        for (const auto& [id, k] : *kept) ids.push_back(id);
        kept_ids = "(" + join(ids) + ")";
    }
    std::string sql;
    if (key.kind == views::kSnoozedView) {
        sql = "SELECT -snoozed_until, id FROM message WHERE snoozed_until IS NOT NULL";
    } else if (grouped) {
        sql = "SELECT MAX(last_date), thread_id FROM thread_mailbox WHERE mailbox_id IN " + in +
              " GROUP BY thread_id";
        if (kept) sql += " HAVING SUM(unread_count) > 0 OR thread_id IN " + kept_ids;
    } else if (key.kind == views::kFlaggedView || kept) {
        sql = "SELECT MAX(mm.date), mm.message_id FROM message_mailbox mm JOIN message m ON m.id = mm.message_id "
              "WHERE mm.hidden = 0 AND mm.mailbox_id IN " + in;
        if (key.kind == views::kFlaggedView) sql += " AND m.flags & 4 != 0";
        if (kept) sql += " AND (m.flags & 1 = 0 OR m.id IN " + kept_ids + ")";
        sql += " GROUP BY mm.message_id";
    } else {
        sql = "SELECT DISTINCT date, message_id FROM message_mailbox WHERE hidden = 0 AND mailbox_id IN " + in;
    }
    auto rows = pairs(conn, sql);
    if (!rows) return std::unexpected(rows.error());
    out.rows = std::move(*rows);
    views::sort_view_rows(out.rows);
    return out;
}

inline Expected<std::unordered_map<std::int64_t, views::ChangedDate>> oracle_rows_by_id(
    Connection& conn, std::span<const std::int64_t> ids, std::span<const std::int64_t> mailboxes, bool flagged_only) {
    std::unordered_map<std::int64_t, views::ChangedDate> out;
    if (ids.empty() || mailboxes.empty()) return out;
    std::string sql = "SELECT mm.message_id, MAX(mm.date), m.flags & 1 = 0 FROM message_mailbox mm JOIN message m "
                      "ON m.id = mm.message_id WHERE mm.message_id IN (" + join(ids) + ") AND mm.mailbox_id IN (" +
                      join(mailboxes) + ") AND mm.hidden = 0";
    if (flagged_only) sql += " AND m.flags & 4 != 0";
    sql += " GROUP BY mm.message_id";
    auto stmt = conn.prepare(sql);
    if (!stmt) return std::unexpected(stmt.error());
    while (true) {
        auto more = stmt->step();
        if (!more) return std::unexpected(more.error());
        if (!*more) break;
        out[stmt->int64(0)] = {stmt->int64(1), stmt->int64(2) != 0};
    }
    return out;
}

inline views::ViewSources oracle_sources() {
    views::ViewSources s;
    s.special_views = oracle_members;
    s.drafts_mailboxes = [](Connection&, const views::ViewKey&) -> Expected<std::optional<std::vector<std::int64_t>>> {
        return std::nullopt;
    };
    s.rows_by_id = oracle_rows_by_id;
    return s;
}

}  // namespace fm::store::testing
