#include "store/views/saved_views.h"

#include <sqlite3.h>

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

Expected<std::unordered_set<std::string>> query_string_set(Connection& conn, std::string_view sql) {
    auto stmt = conn.cached(sql);
    if (!stmt) return fail(std::move(stmt.error()));
    if (const int n = sqlite3_bind_parameter_count((*stmt)->raw()); n != 0)
        return fail(sqlite_error("wrong number of parameters passed to query. Got 0, needed " + std::to_string(n)));
    std::unordered_set<std::string> out;
    while (true) {
        auto more = (*stmt)->step();
        if (!more) return fail(std::move(more.error()));
        if (!*more) return out;
        auto text = row::text(**stmt, 0);
        if (!text) return fail(std::move(text.error()));
        out.insert(std::move(*text));
    }
}

}  // namespace fm::store
