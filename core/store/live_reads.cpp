#include "store/live_reads.h"

#include <algorithm>
#include <unordered_map>
#include <unordered_set>

#include "store/row_read.h"
#include "store/text_fold.h"

namespace fm::store::read {

Expected<FlagSnapshot> flag_snapshot(const Store& store) {
    auto reader = acquire_reader(store);
    if (!reader) return fail(std::move(reader.error()));
    return store.flag_collector().get([&] { return all_message_flags(reader->conn()); });
}

}  // namespace fm::store::read

namespace fm::store {
namespace {

std::uint32_t low32(std::int64_t v) {
    return static_cast<std::uint32_t>(static_cast<std::uint64_t>(v));
}

bool in_sorted(std::span<const std::int64_t> ids, std::int64_t id) {
    if (ids.empty()) return false;
    if (ids.size() == 1) return ids.front() == id;
    return std::binary_search(ids.begin(), ids.end(), id);
}

Expected<MembershipFacts> membership_row(const Statement& stmt) {
    auto mailbox = row::integer(stmt, 0);
    if (!mailbox) return fail(std::move(mailbox.error()));
    auto message = row::integer(stmt, 1);
    if (!message) return fail(std::move(message.error()));
    auto date = row::integer(stmt, 2);
    if (!date) return fail(std::move(date.error()));
    auto flags = row::integer(stmt, 3);
    if (!flags) return fail(std::move(flags.error()));
    return MembershipFacts{*mailbox, *message, *date, (*flags & 1) == 0};
}

}  // namespace

Expected<std::vector<std::int64_t>> everyday_mailboxes(Connection& conn) {
    auto stmt = conn.cached(
        "SELECT m.id FROM mailbox m JOIN account a ON a.id = m.account_id\n"
        "WHERE a.enabled = 1\n"
        "AND CASE WHEN a.folder_model = 1 AND EXISTS (\n"
        "SELECT 1 FROM mailbox x WHERE x.account_id = a.id AND x.role = 'all')\n"
        "THEN m.role = 'all'\n"
        "ELSE COALESCE(m.role, '') NOT IN ('trash', 'junk', 'all', 'flagged') END\n"
        "ORDER BY m.id");
    if (!stmt) return fail(std::move(stmt.error()));
    return row::collect_rows(**stmt, row::integer_row);
}

Expected<std::vector<MembershipFacts>> flagged_rows(Connection& conn) {
    auto stmt = conn.cached(
        "SELECT mm.mailbox_id, mm.message_id, mm.date, m.flags\n"
        "FROM message m INDEXED BY message_flagged\n"
        "CROSS JOIN message_mailbox mm ON mm.message_id = m.id\n"
        "WHERE m.flags & 4 != 0 AND mm.hidden = 0");
    if (!stmt) return fail(std::move(stmt.error()));
    return row::collect_rows(**stmt, membership_row);
}

Counts count_distinct_in(std::span<const MembershipFacts> rows, std::span<const std::int64_t> mailboxes) {
    Counts counts;
    std::unordered_set<std::int64_t> seen;
    seen.reserve(rows.size());
    for (const MembershipFacts& r : rows) {
        if (!in_sorted(mailboxes, r.mailbox_id)) continue;
        if (!seen.insert(r.message_id).second) continue;
        ++counts.total;
        if (r.unread) ++counts.unread;
    }
    return counts;
}

namespace {

constexpr std::string_view kSenderRows =
    "SELECT mm.mailbox_id, mm.message_id, mm.date, m.flags\n"
    "FROM message m INDEXED BY message_from_lc\n"
    "CROSS JOIN message_mailbox mm ON mm.message_id = m.id\n"
    "WHERE m.from_lc = ?1 AND m.from_lc != '' AND mm.hidden = 0";

// The sender's visible memberships in the counted mailboxes, in read order.
Expected<std::vector<MembershipFacts>> sender_rows(Connection& conn, std::string_view address,
                                                   std::span<const std::int64_t> mailboxes) {
    std::vector<MembershipFacts> kept;
    if (address.empty()) return kept;
    auto stmt = conn.cached(kSenderRows);
    if (!stmt) return fail(std::move(stmt.error()));
    (*stmt)->bind(1, address);
    auto rows = row::collect_rows(**stmt, membership_row);
    if (!rows) return fail(std::move(rows.error()));
    for (const MembershipFacts& r : *rows) {
        if (in_sorted(mailboxes, r.mailbox_id)) kept.push_back(r);
    }
    return kept;
}

constexpr std::size_t kNameTries = 16;

std::string vip_key(std::string_view address) {
    return unicode_lower(unicode_trim(address));
}

}  // namespace

Expected<std::vector<VipMembers>> vip_members(Connection& conn, std::span<const std::string> addresses,
                                              std::span<const std::int64_t> mailboxes) {
    std::vector<VipMembers> out;
    out.reserve(addresses.size());
    for (const std::string& address : addresses) {
        auto rows = sender_rows(conn, vip_key(address), mailboxes);
        if (!rows) return fail(std::move(rows.error()));
        VipMembers entry;
        const Counts counts = count_distinct_in(*rows, mailboxes);
        entry.total = counts.total;
        entry.unread = counts.unread;
        std::unordered_map<std::int64_t, std::int64_t> latest;
        for (const MembershipFacts& r : *rows) {
            auto [it, fresh] = latest.emplace(r.message_id, r.date);
            if (!fresh) it->second = std::max(it->second, r.date);
        }
        entry.messages.reserve(latest.size());
        for (const auto& [id, date] : latest) entry.messages.emplace_back(date, id);
        out.push_back(std::move(entry));
    }
    return out;
}

namespace read {

Expected<Counts> unified_inbox_counts(const Store& store) {
    auto reader = acquire_reader(store);
    if (!reader) return fail(std::move(reader.error()));
    auto stmt = (*reader)->cached(
        "SELECT COALESCE(SUM(m.total_count), 0), COALESCE(SUM(m.unread_count), 0)\n"
        "FROM mailbox m JOIN account a ON a.id = m.account_id\n"
        "WHERE m.role = 'inbox' AND a.in_unified = 1 AND a.enabled = 1");
    if (!stmt) return fail(std::move(stmt.error()));
    auto more = (*stmt)->step();
    if (!more) return fail(std::move(more.error()));
    if (!*more) return Counts{};
    auto total = row::integer(**stmt, 0);
    if (!total) return fail(std::move(total.error()));
    auto unread = row::integer(**stmt, 1);
    if (!unread) return fail(std::move(unread.error()));
    return Counts{low32(*total), low32(*unread)};
}

Expected<Counts> flagged_counts(const Store& store) {
    auto reader = acquire_reader(store);
    if (!reader) return fail(std::move(reader.error()));
    auto boxes = everyday_mailboxes(reader->conn());
    if (!boxes) return fail(std::move(boxes.error()));
    auto rows = flagged_rows(reader->conn());
    if (!rows) return fail(std::move(rows.error()));
    return count_distinct_in(*rows, *boxes);
}

Expected<std::vector<SenderCounts>> vip_counts(const Store& store, std::span<const std::string> addresses) {
    auto reader = acquire_reader(store);
    if (!reader) return fail(std::move(reader.error()));
    auto boxes = everyday_mailboxes(reader->conn());
    if (!boxes) return fail(std::move(boxes.error()));
    std::vector<SenderCounts> out;
    out.reserve(addresses.size());
    for (const std::string& address : addresses) {
        const std::string key = vip_key(address);
        auto rows = sender_rows(reader->conn(), key, *boxes);
        if (!rows) return fail(std::move(rows.error()));
        const Counts counts = count_distinct_in(*rows, *boxes);
        SenderCounts entry{{}, counts.unread, counts.total};
        // The name on the newest counted message that carries one.
        std::vector<std::pair<std::int64_t, std::int64_t>> newest;
        newest.reserve(rows->size());
        for (const MembershipFacts& r : *rows) newest.emplace_back(r.date, r.message_id);
        std::sort(newest.rbegin(), newest.rend());
        // A sender whose newest messages carry no name at all stays unnamed
        // rather than costing one read per message.
        if (newest.size() > kNameTries) newest.resize(kNameTries);
        for (const auto& [date, id] : newest) {
            auto name = (*reader)->cached("SELECT from_name FROM message WHERE id = ?1");
            if (!name) return fail(std::move(name.error()));
            (*name)->bind(1, id);
            auto more = (*name)->step();
            if (!more) return fail(std::move(more.error()));
            if (!*more) continue;
            auto text = row::text(**name, 0);
            if (!text) return fail(std::move(text.error()));
            if (unicode_trim(*text).empty()) continue;
            entry.display_name = std::string(unicode_trim(*text));
            break;
        }
        out.push_back(std::move(entry));
    }
    return out;
}

}  // namespace read

}  // namespace fm::store
