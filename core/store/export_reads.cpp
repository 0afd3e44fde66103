#include "store/export_reads.h"

#include <limits>

#include "store/read_frame.h"
#include "store/row_read.h"

namespace fm::store::read {

namespace {

constexpr std::int64_t kDeletedFlag = 8;
constexpr const char* kColumns =
    "m.id, m.account_id, m.date, m.flags, m.from_addr, m.subject, m.blob_id IS NOT NULL";

template <typename T>
std::unexpected<CoreError> pass(Expected<T>& r) {
    return std::unexpected(std::move(r.error()));
}

}  // namespace

Expected<MessageHead> message_head_from_row(const Statement& s) {
    ExportRow r;
    auto id = row::integer(s, 0);
    if (!id) return pass(id);
    auto account = row::integer(s, 1);
    if (!account) return pass(account);
    auto date = row::integer(s, 2);
    if (!date) return pass(date);
    auto flags = row::integer(s, 3);
    if (!flags) return pass(flags);
    auto from = row::text(s, 4);
    if (!from) return pass(from);
    auto subject = row::text(s, 5);
    if (!subject) return pass(subject);
    auto body = row::boolean(s, 6);
    if (!body) return pass(body);
    r.id = *id;
    r.account_id = *account;
    r.date = *date;
    r.flags = row::low32(*flags);
    r.from_addr = std::move(*from);
    r.subject = std::move(*subject);
    r.has_body = *body;
    return r;
}

Expected<std::optional<std::uint64_t>> export_count(const Store& store, std::int64_t mailbox_id) {
    return with_reader(store, [&](Connection& c) -> Expected<std::optional<std::uint64_t>> {
        {
            auto st = c.cached("SELECT 1 FROM mailbox WHERE id = ?1");
            if (!st) return pass(st);
            (*st)->bind(1, mailbox_id);
            auto row = (*st)->step();
            if (!row) return pass(row);
            if (!*row) return std::optional<std::uint64_t>();
        }
        auto st = c.cached(
            "SELECT COUNT(*) FROM message_mailbox mm JOIN message m ON m.id = mm.message_id\n"
            "WHERE mm.mailbox_id = ?1 AND mm.state != 1 AND m.flags & ?2 = 0");
        if (!st) return pass(st);
        (*st)->bind(1, mailbox_id).bind(2, kDeletedFlag);
        auto row = (*st)->step();
        if (!row) return pass(row);
        auto n = row::integer(**st, 0);
        if (!n) return pass(n);
        return std::optional<std::uint64_t>(*n < 0 ? 0 : static_cast<std::uint64_t>(*n));
    });
}

Expected<std::vector<ExportRow>> export_page(const Store& store, std::int64_t mailbox_id,
                                             std::optional<std::int64_t> cursor,
                                             std::uint64_t page_size) {
    return with_reader(store, [&](Connection& c) -> Expected<std::vector<ExportRow>> {
        auto st = c.cached(std::string("SELECT ") + kColumns +
                           " FROM message_mailbox mm JOIN message m ON m.id = mm.message_id\n"
                           "WHERE mm.mailbox_id = ?1 AND mm.message_id > ?2 AND mm.state != 1\n"
                           "AND m.flags & ?3 = 0\n"
                           "ORDER BY mm.message_id LIMIT ?4");
        if (!st) return pass(st);
        constexpr auto kMax = static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max());
        (*st)->bind(1, mailbox_id).bind(2, cursor.value_or(std::numeric_limits<std::int64_t>::min()));
        (*st)->bind(3, kDeletedFlag).bind(4, static_cast<std::int64_t>(std::min(page_size, kMax)));
        std::vector<ExportRow> out;
        while (true) {
            auto row = (*st)->step();
            if (!row) return pass(row);
            if (!*row) break;
            auto r = message_head_from_row(**st);
            if (!r) return pass(r);
            out.push_back(std::move(*r));
        }
        return out;
    });
}

Expected<std::vector<ExportRow>> export_rows(const Store& store, std::span<const std::int64_t> ids) {
    return with_reader(store, [&](Connection& c) -> Expected<std::vector<ExportRow>> {
        auto st = c.cached(std::string("SELECT ") + kColumns + " FROM message m WHERE m.id = ?1");
        if (!st) return pass(st);
        std::vector<ExportRow> out;
        for (const std::int64_t id : ids) {
            (*st)->reset();
            (*st)->bind(1, id);
            auto row = (*st)->step();
            if (!row) return pass(row);
            if (!*row) continue;
            auto r = message_head_from_row(**st);
            if (!r) return pass(r);
            out.push_back(std::move(*r));
        }
        return out;
    });
}

}  // namespace fm::store::read
