#include "store/views/saved_views.h"

#include "store/row_read.h"

namespace fm::store {

Expected<std::vector<std::int64_t>> saved_view_ids(Connection& conn) {
    auto stmt = conn.cached("SELECT id FROM saved_view ORDER BY position, id");
    if (!stmt) return fail(std::move(stmt.error()));
    return row::collect_rows(**stmt, row::integer_row);
}

Expected<void> renumber_saved_views(Connection& conn, std::span<const std::int64_t> ids) {
    for (std::size_t i = 0; i < ids.size(); ++i) {
        auto stmt = conn.cached("UPDATE saved_view SET position = ?2 WHERE id = ?1 AND position != ?2");
        if (!stmt) return fail(std::move(stmt.error()));
        (*stmt)->bind(1, ids[i]).bind(2, static_cast<std::int64_t>(i));
        if (auto r = (*stmt)->run(); !r) return fail(std::move(r.error()));
    }
    return {};
}

Expected<void> replace_contact_addresses(WriteCtx& ctx, std::span<const std::string> addresses) {
    raise_contacts_flag(ctx);
    if (auto r = ctx.conn.exec("DELETE FROM contact_address"); !r) return fail(std::move(r.error()));
    for (const std::string& addr : addresses) {
        auto stmt = ctx.conn.cached("INSERT OR IGNORE INTO contact_address (addr) VALUES (?1)");
        if (!stmt) return fail(std::move(stmt.error()));
        (*stmt)->bind(1, std::string_view(addr));
        if (auto r = (*stmt)->run(); !r) return fail(std::move(r.error()));
    }
    return {};
}

}  // namespace fm::store
