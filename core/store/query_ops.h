// Small query operations that store reads of every area share: collecting
// one integer column, the text of an SQL IN list, the table counts the
// writer caches, the next rule position, and the per-row steps of a few
// queries (attachment page texts, invoice view rows, the first reference to
// an unknown identifier).
//
// Each runs on whatever connection its caller holds (the writer's inside a
// job, a pooled reader elsewhere); statements come from that connection's
// cache. Failures are the store's "sqlite: ..." error (code 1).
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_set>
#include <utility>
#include <variant>
#include <vector>

#include "base/error.h"
#include "base/text.h"
#include "store/sqlite.h"

namespace fm::store {

// One bound parameter value.
using SqlParam =
    std::variant<std::nullptr_t, std::int64_t, double, std::string, std::vector<std::uint8_t>>;

// Binds `params` to ?1, ?2, ... in order.
void bind_params(Statement& stmt, std::span<const SqlParam> params);

// Appends column 0 (an integer) of every row of `sql` to `out`. A statement
// that expects parameters fails before any row is read. On a later failure
// the ids appended before it stay in `out`.
Expected<void> collect_ids(Connection& conn, std::string_view sql, std::vector<std::int64_t>& out);
// Column 0 (an integer) of every row of `sql` with `params` bound; no
// partial list on failure.
Expected<std::vector<std::int64_t>> collect_ids_with_params(Connection& conn, std::string_view sql,
                                                            std::span<const SqlParam> params);

// The ids in decimal joined by "," ("3,-1,12"; empty for none). Only
// integers ever reach the text, so it is safe to splice into "IN (...)".
std::string join_ids(std::span<const std::int64_t> ids);

// Row counts of the writer's bookkeeping tables, and the position for a new
// rule: one more than the highest in use, 0 without rules (gaps stay).
Expected<std::int64_t> count_reminders(Connection& conn);
Expected<std::int64_t> count_sent_local(Connection& conn);
Expected<std::int64_t> count_uid_guesses(Connection& conn);
Expected<std::int64_t> next_rule_position(Connection& conn);

// The first item whose identifier (trimmed, leading "<" and trailing ">"
// removed) is not in `known` and which carries a record; items without an
// identifier refer to nothing and are passed over.
template <typename Record, typename Value>
struct ReferenceItem {
    std::optional<Record> record;
    Value value;
    std::optional<std::string> identifier;
};

// The identifier as the known set holds it.
std::string_view bare_reference(std::string_view identifier);

template <typename Record, typename Value, typename Set>
std::optional<std::pair<Record, Value>> first_reference_outside(
    std::span<const ReferenceItem<Record, Value>> items, const Set& known) {
    for (const auto& item : items) {
        if (!item.identifier) continue;
        if (known.contains(std::string(bare_reference(*item.identifier)))) continue;
        if (item.record) return std::pair<Record, Value>(*item.record, item.value);
    }
    return std::nullopt;
}

namespace read {

struct PageText {
    std::string text;
    std::int64_t number = 0;
    bool ocr = false;
};

// The pages of an attachment as slices of its extracted `text`. Rows whose
// columns cannot be read, whose range leaves the text or cuts a UTF-8
// sequence are skipped; a failing step ends the list without an error.
// Only a statement that cannot be prepared fails.
Expected<std::vector<PageText>> page_texts(Connection& conn, std::int64_t attachment_id,
                                           std::string_view text);

}  // namespace read

namespace views {

// One row of the invoice queries of the special views.
struct InvoiceRow {
    std::int64_t message_id = 0;
    std::int64_t date = 0;
    bool flag = false;
};
// Columns 0 (message id), 1 (date), 2 (flag); the first failing read is the
// error.
Expected<InvoiceRow> invoice_rows(const Statement& stmt);

}  // namespace views

}  // namespace fm::store
