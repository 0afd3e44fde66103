#include "store/query_ops.h"

#include <sqlite3.h>

#include "store/row_read.h"

namespace fm::store {
namespace {

Expected<void> expect_no_params(const Statement& stmt) {
    if (const int n = sqlite3_bind_parameter_count(stmt.raw()); n != 0) {
        return fail(sqlite_error("wrong number of parameters passed to query. Got 0, needed " +
                                 std::to_string(n)));
    }
    return {};
}

bool continuation_byte(unsigned char c) {
    return (c & 0xC0) == 0x80;
}

// Whether `pos` (at most text.size()) starts a character or ends the text.
bool on_boundary(std::string_view text, std::size_t pos) {
    return pos == text.size() || !continuation_byte(static_cast<unsigned char>(text[pos]));
}

}  // namespace

void bind_params(Statement& stmt, std::span<const SqlParam> params) {
    int index = 1;
    for (const SqlParam& p : params) {
        std::visit(
            [&](const auto& v) {
                using V = std::decay_t<decltype(v)>;
                if constexpr (std::is_same_v<V, std::nullptr_t>) {
                    stmt.bind_null(index);
                } else if constexpr (std::is_same_v<V, std::vector<std::uint8_t>>) {
                    stmt.bind_blob(index, v);
                } else if constexpr (std::is_same_v<V, std::string>) {
                    stmt.bind(index, std::string_view(v));
                } else {
                    stmt.bind(index, v);
                }
            },
            p);
        ++index;
    }
}

Expected<void> collect_ids(Connection& conn, std::string_view sql, std::vector<std::int64_t>& out) {
    auto stmt = conn.cached(sql);
    if (!stmt) return fail(std::move(stmt.error()));
    if (auto ok = expect_no_params(**stmt); !ok) return ok;
    while (true) {
        auto more = (*stmt)->step();
        if (!more) return fail(std::move(more.error()));
        if (!*more) return {};
        auto id = row::integer(**stmt, 0);
        if (!id) return fail(std::move(id.error()));
        out.push_back(*id);
    }
}

Expected<std::vector<std::int64_t>> collect_ids_with_params(Connection& conn, std::string_view sql,
                                                            std::span<const SqlParam> params) {
    auto stmt = conn.cached(sql);
    if (!stmt) return fail(std::move(stmt.error()));
    bind_params(**stmt, params);
    return row::collect_rows(**stmt, row::integer_row);
}

std::string join_ids(std::span<const std::int64_t> ids) {
    std::string out;
    out.reserve(ids.size() * 8);
    for (std::size_t i = 0; i < ids.size(); ++i) {
        if (i != 0) out.push_back(',');
        out += std::to_string(ids[i]);
    }
    return out;
}

Expected<std::int64_t> count_reminders(Connection& conn) {
    return row::single_integer(conn, "SELECT count(*) FROM reminder");
}
Expected<std::int64_t> count_sent_local(Connection& conn) {
    return row::single_integer(conn, "SELECT count(*) FROM sent_local");
}
Expected<std::int64_t> count_uid_guesses(Connection& conn) {
    return row::single_integer(conn, "SELECT count(*) FROM uid_guess");
}
Expected<std::int64_t> next_rule_position(Connection& conn) {
    return row::single_integer(conn, "SELECT COALESCE(MAX(position) + 1, 0) FROM rule");
}

std::string_view bare_reference(std::string_view identifier) {
    std::string_view s = fm::text::trim(identifier);
    while (!s.empty() && s.front() == '<') s.remove_prefix(1);
    while (!s.empty() && s.back() == '>') s.remove_suffix(1);
    return s;
}

namespace read {

Expected<std::vector<PageText>> page_texts(Connection& conn, std::int64_t attachment_id,
                                           std::string_view text) {
    auto stmt = conn.cached(
        "SELECT number, ocr, start, len FROM attachment_page WHERE attachment_id = ?1\n"
        "ORDER BY number");
    if (!stmt) return fail(std::move(stmt.error()));
    (*stmt)->bind(1, attachment_id);
    std::vector<PageText> pages;
    while (true) {
        auto more = (*stmt)->step();
        if (!more || !*more) return pages;
        const Statement& s = **stmt;
        auto number = row::integer(s, 0);
        auto ocr = row::boolean(s, 1);
        auto start = row::integer(s, 2);
        auto len = row::integer(s, 3);
        if (!number || !ocr || !start || !len) continue;
        const std::uint64_t from = row::clamped_at_zero(*start);
        const std::uint64_t count = row::clamped_at_zero(*len);
        if (from > text.size() || count > text.size() - from) continue;
        const auto a = static_cast<std::size_t>(from);
        const auto b = static_cast<std::size_t>(from + count);
        if (!on_boundary(text, a) || !on_boundary(text, b)) continue;
        pages.push_back({std::string(text.substr(a, b - a)), *number, *ocr});
    }
}

}  // namespace read

namespace views {

Expected<InvoiceRow> invoice_rows(const Statement& stmt) {
    auto id = row::integer(stmt, 0);
    if (!id) return fail(std::move(id.error()));
    auto date = row::integer(stmt, 1);
    if (!date) return fail(std::move(date.error()));
    auto flag = row::boolean(stmt, 2);
    if (!flag) return fail(std::move(flag.error()));
    return InvoiceRow{*id, *date, *flag};
}

}  // namespace views

}  // namespace fm::store
