#include "store/row_read.h"

#include <sqlite3.h>

#include "base/text.h"
#include "encoding/encoding.h"

namespace fm::store::row {
namespace {

std::string_view class_name(int type) {
    switch (type) {
        case SQLITE_INTEGER:
            return "Integer";
        case SQLITE_FLOAT:
            return "Real";
        case SQLITE_TEXT:
            return "Text";
        case SQLITE_BLOB:
            return "Blob";
        default:
            return "Null";
    }
}

std::string column_name(const Statement& stmt, int column) {
    const char* name = sqlite3_column_name(stmt.raw(), column);
    return name != nullptr ? std::string(name) : std::string();
}

CoreError wrong_class(const Statement& stmt, int column, int type) {
    return sqlite_error("invalid column type " + std::string(class_name(type)) + " at index " +
                        std::to_string(column) + ", name " + column_name(stmt, column));
}

// The column's storage class, after the index check.
Expected<int> column_type(const Statement& stmt, int column) {
    if (stmt.raw() == nullptr || column < 0 || column >= sqlite3_column_count(stmt.raw())) {
        return fail(sqlite_error("invalid column index " + std::to_string(column)));
    }
    return sqlite3_column_type(stmt.raw(), column);
}

Expected<void> expect_class(const Statement& stmt, int column, int wanted) {
    auto type = column_type(stmt, column);
    if (!type) return fail(std::move(type.error()));
    if (*type != wanted) return fail(wrong_class(stmt, column, *type));
    return {};
}

// Whether the column is NULL, after the index check.
Expected<bool> is_null_column(const Statement& stmt, int column) {
    auto type = column_type(stmt, column);
    if (!type) return fail(std::move(type.error()));
    return *type == SQLITE_NULL;
}

template <typename T, typename Read>
Expected<std::optional<T>> optional_of(const Statement& stmt, int column, Read read) {
    auto null = is_null_column(stmt, column);
    if (!null) return fail(std::move(null.error()));
    if (*null) return std::optional<T>();
    auto v = read(stmt, column);
    if (!v) return fail(std::move(v.error()));
    return std::optional<T>(std::move(*v));
}

}  // namespace

Expected<std::int64_t> integer(const Statement& stmt, int column) {
    // The common case first: the type read alone. An index out of range
    // reads as NULL there, so the index check belongs to the slow path.
    if (stmt.raw() != nullptr) {
        sqlite3_value* v = sqlite3_column_value(stmt.raw(), column);
        if (sqlite3_value_type(v) == SQLITE_INTEGER) return sqlite3_value_int64(v);
    }
    if (auto ok = expect_class(stmt, column, SQLITE_INTEGER); !ok)
        return fail(std::move(ok.error()));
    return stmt.int64(column);
}

Expected<double> real(const Statement& stmt, int column) {
    auto type = column_type(stmt, column);
    if (!type) return fail(std::move(type.error()));
    if (*type == SQLITE_FLOAT) return stmt.real(column);
    if (*type == SQLITE_INTEGER) return static_cast<double>(stmt.int64(column));
    return fail(wrong_class(stmt, column, *type));
}

Expected<bool> boolean(const Statement& stmt, int column) {
    auto v = integer(stmt, column);
    if (!v) return fail(std::move(v.error()));
    return *v != 0;
}

Expected<std::string_view> text_view(const Statement& stmt, int column) {
    if (auto ok = expect_class(stmt, column, SQLITE_TEXT); !ok) return fail(std::move(ok.error()));
    const std::string_view view = stmt.text_view(column);
    if (!fm::encoding::is_valid_utf8(view)) {
        return fail(sqlite_error("invalid UTF-8 in column " + std::to_string(column) + ", name " +
                                 column_name(stmt, column)));
    }
    return view;
}

Expected<std::string> text(const Statement& stmt, int column) {
    auto view = text_view(stmt, column);
    if (!view) return fail(std::move(view.error()));
    return std::string(*view);
}

Expected<std::vector<std::uint8_t>> blob(const Statement& stmt, int column) {
    if (auto ok = expect_class(stmt, column, SQLITE_BLOB); !ok) return fail(std::move(ok.error()));
    const auto bytes = stmt.blob(column);
    return std::vector<std::uint8_t>(bytes.begin(), bytes.end());
}

Expected<std::optional<std::int64_t>> optional_integer(const Statement& stmt, int column) {
    return optional_of<std::int64_t>(stmt, column, integer);
}
Expected<std::optional<double>> optional_real(const Statement& stmt, int column) {
    return optional_of<double>(stmt, column, real);
}
Expected<std::optional<bool>> optional_boolean(const Statement& stmt, int column) {
    return optional_of<bool>(stmt, column, boolean);
}
Expected<std::optional<std::string>> optional_text(const Statement& stmt, int column) {
    return optional_of<std::string>(stmt, column, text);
}
Expected<std::optional<std::vector<std::uint8_t>>> optional_blob(const Statement& stmt,
                                                                 int column) {
    return optional_of<std::vector<std::uint8_t>>(stmt, column, blob);
}

Expected<std::int64_t> integer_row(const Statement& stmt) {
    return integer(stmt, 0);
}

Expected<std::pair<std::int64_t, std::int64_t>> integer_pair_row(const Statement& stmt) {
    auto a = integer(stmt, 0);
    if (!a) return fail(std::move(a.error()));
    auto b = integer(stmt, 1);
    if (!b) return fail(std::move(b.error()));
    return std::pair{*a, *b};
}

Expected<std::pair<std::int64_t, std::string>> integer_text_row(const Statement& stmt) {
    auto a = integer(stmt, 0);
    if (!a) return fail(std::move(a.error()));
    auto b = text(stmt, 1);
    if (!b) return fail(std::move(b.error()));
    return std::pair{*a, std::move(*b)};
}

Expected<std::string> text_row(const Statement& stmt) {
    return text(stmt, 0);
}

Expected<std::pair<std::string, std::string>> text_pair_row(const Statement& stmt) {
    auto a = text(stmt, 0);
    if (!a) return fail(std::move(a.error()));
    auto b = text(stmt, 1);
    if (!b) return fail(std::move(b.error()));
    return std::pair{std::move(*a), std::move(*b)};
}

Expected<std::int64_t> single_integer(Connection& conn, std::string_view sql) {
    auto stmt = conn.cached(sql);
    if (!stmt) return fail(std::move(stmt.error()));
    if (const int n = sqlite3_bind_parameter_count((*stmt)->raw()); n != 0) {
        return fail(sqlite_error("wrong number of parameters passed to query. Got 0, needed " +
                                 std::to_string(n)));
    }
    auto row = (*stmt)->step();
    if (!row) return fail(std::move(row.error()));
    if (!*row) return fail(sqlite_error("query returned no rows"));
    return integer(**stmt, 0);
}

std::optional<std::vector<std::uint8_t>> decode_hex_pairs(std::string_view hex) {
    if (hex.size() % 2 != 0) return std::nullopt;
    std::vector<std::uint8_t> out;
    out.reserve(hex.size() / 2);
    for (std::size_t i = 0; i < hex.size(); i += 2) {
        const int hi = fm::text::hex_value(static_cast<unsigned char>(hex[i]));
        const int lo = fm::text::hex_value(static_cast<unsigned char>(hex[i + 1]));
        if (hi < 0 || lo < 0) return std::nullopt;
        out.push_back(static_cast<std::uint8_t>((hi << 4) | lo));
    }
    return out;
}

}  // namespace fm::store::row
