// Typed column reads and row mapping: how every store query turns a result
// row into a value. A mapper reads each column by position with exactly one
// typed read; a required column holding NULL or another storage class fails
// (naming the column's index, name and the class found), text must be valid
// UTF-8, and a column index past the row fails. Nothing converts silently,
// nothing defaults: where a record allows a fallback, a named narrowing below
// says which.
//
// collect_rows runs the loop that every list-returning query shares: step,
// map, append; the first failure returns its error and drops the rows mapped
// so far, so no caller ever sees a partial list.
//
// All reads are on the thread that owns the statement's connection; failures
// are the store's "sqlite: ..." error (code 1).
#pragma once

#include <algorithm>
#include <cstdint>
#include <initializer_list>
#include <limits>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

#include "base/error.h"
#include "store/sqlite.h"

namespace fm::store::row {

// ---- typed reads ----

// INTEGER only.
Expected<std::int64_t> integer(const Statement& stmt, int column);
// REAL, or INTEGER converted.
Expected<double> real(const Statement& stmt, int column);
// INTEGER only; true when not 0.
Expected<bool> boolean(const Statement& stmt, int column);
// TEXT holding valid UTF-8.
Expected<std::string> text(const Statement& stmt, int column);
// As text(), without copying; valid until the statement steps or resets.
Expected<std::string_view> text_view(const Statement& stmt, int column);
// BLOB only.
Expected<std::vector<std::uint8_t>> blob(const Statement& stmt, int column);

// NULL reads as none; any other value is read as the plain read would.
Expected<std::optional<std::int64_t>> optional_integer(const Statement& stmt, int column);
Expected<std::optional<double>> optional_real(const Statement& stmt, int column);
Expected<std::optional<bool>> optional_boolean(const Statement& stmt, int column);
Expected<std::optional<std::string>> optional_text(const Statement& stmt, int column);
Expected<std::optional<std::vector<std::uint8_t>>> optional_blob(const Statement& stmt, int column);

// ---- narrowings of an integer read ----

// The low bits, no range check (a UID read as 4294967297 becomes 1).
constexpr std::uint32_t low32(std::int64_t v) noexcept {
    return static_cast<std::uint32_t>(static_cast<std::uint64_t>(v));
}
constexpr std::uint8_t low8(std::int64_t v) noexcept {
    return static_cast<std::uint8_t>(static_cast<std::uint64_t>(v));
}
// Negative values become 0.
constexpr std::uint64_t clamped_at_zero(std::int64_t v) noexcept {
    return v < 0 ? 0 : static_cast<std::uint64_t>(v);
}
// Clamped at zero, then the low 32 bits.
constexpr std::uint32_t clamped_at_zero32(std::int64_t v) noexcept {
    return static_cast<std::uint32_t>(clamped_at_zero(v));
}
// Below 0 gives 0, above 4294967295 gives 4294967295.
constexpr std::uint32_t saturating32(std::int64_t v) noexcept {
    return static_cast<std::uint32_t>(
        std::clamp<std::int64_t>(v, 0, std::numeric_limits<std::uint32_t>::max()));
}
// The value when it is one of `codes`, else `fallback` (negative values
// included).
template <typename Code>
constexpr Code coded(std::int64_t v, std::initializer_list<Code> codes, Code fallback) noexcept {
    for (Code c : codes) {
        if (static_cast<std::int64_t>(c) == v) return c;
    }
    return fallback;
}
constexpr bool flag(std::int64_t v) noexcept {
    return v != 0;
}
constexpr bool flag_equals(std::int64_t v, std::int64_t code) noexcept {
    return v == code;
}

// ---- the collecting loop ----

// Steps `stmt` (parameters already bound) and maps every row with
// `mapper(const Statement&) -> Expected<R>`.
template <typename Mapper>
auto collect_rows(Statement& stmt, Mapper&& mapper)
    -> Expected<std::vector<typename std::invoke_result_t<Mapper&, const Statement&>::value_type>> {
    using R = typename std::invoke_result_t<Mapper&, const Statement&>::value_type;
    std::vector<R> out;
    while (true) {
        auto more = stmt.step();
        if (!more) return fail(std::move(more.error()));
        if (!*more) return out;
        auto value = mapper(static_cast<const Statement&>(stmt));
        if (!value) return fail(std::move(value.error()));
        out.push_back(std::move(*value));
    }
}

// ---- generic row shapes ----

Expected<std::int64_t> integer_row(const Statement& stmt);
Expected<std::pair<std::int64_t, std::int64_t>> integer_pair_row(const Statement& stmt);
Expected<std::pair<std::int64_t, std::string>> integer_text_row(const Statement& stmt);
Expected<std::string> text_row(const Statement& stmt);
Expected<std::pair<std::string, std::string>> text_pair_row(const Statement& stmt);

// ---- one-value queries ----

// Column 0 of the first row of a statement that takes no parameters. A
// statement expecting parameters fails before it runs; no row fails with
// "sqlite: query returned no rows".
Expected<std::int64_t> single_integer(Connection& conn, std::string_view sql);

// Two hexadecimal digits per byte, either case; none when any pair is not
// two hexadecimal digits or the length is odd.
std::optional<std::vector<std::uint8_t>> decode_hex_pairs(std::string_view hex);

}  // namespace fm::store::row
