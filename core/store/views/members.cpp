#include "store/views/members.h"

#include <algorithm>
#include <limits>
#include <unordered_set>

#include "store/ops/mailboxes.h"
#include "store/ops/membership.h"
#include "store/query_ops.h"
#include "store/row_read.h"
#include "store/views/account_reads.h"

namespace fm::store::views {

namespace {

constexpr std::int64_t kMaxI64 = std::numeric_limits<std::int64_t>::max();
constexpr std::int64_t kMinI64 = std::numeric_limits<std::int64_t>::min();
constexpr std::uint8_t kDraftsRole = 2;

void sort_pairs(std::vector<ViewRow>& rows) {
    if (rows.size() < 2) return;
    if (rows.size() <= 20) {
        for (std::size_t i = 1; i < rows.size(); ++i) {
            ViewRow v = rows[i];
            std::size_t j = i;
            for (; j > 0 && v < rows[j - 1]; --j) rows[j] = rows[j - 1];
            rows[j] = v;
        }
        return;
    }
    std::sort(rows.begin(), rows.end());
}

void dedup_sorted(std::vector<ViewRow>& rows) { rows.erase(std::unique(rows.begin(), rows.end()), rows.end()); }

// Steps `stmt` and appends each row's two integer columns as a pair.
Expected<std::size_t> append_pairs(Statement& stmt, std::vector<ViewRow>& out) {
    std::size_t n = 0;
    while (true) {
        auto more = stmt.step();
        if (!more) return fail(std::move(more.error()));
        if (!*more) return n;
        auto a = row::integer(stmt, 0);
        if (!a) return fail(std::move(a.error()));
        auto b = row::integer(stmt, 1);
        if (!b) return fail(std::move(b.error()));
        out.emplace_back(*a, *b);
        ++n;
    }
}

Expected<std::vector<std::int64_t>> collect_ids(Connection& conn, std::string_view sql) {
    auto stmt = conn.cached(sql);
    if (!stmt) return fail(std::move(stmt.error()));
    return row::collect_rows(**stmt, row::integer_row);
}

// The keyset scan shared by the mailbox and conversation scans: pages of
// kKeyPage rows continuing after the last pair read.
Expected<void> keyset_scan(Connection& conn, std::string_view sql, std::int64_t mailbox_id,
                           std::int64_t first_id, std::vector<ViewRow>& out) {
    auto stmt = conn.cached(sql);
    if (!stmt) return fail(std::move(stmt.error()));
    std::int64_t key = kMaxI64, id = first_id;
    while (true) {
        (*stmt)->reset();
        (*stmt)->bind(1, mailbox_id).bind(2, key).bind(3, id).bind(4, kKeyPage);
        auto n = append_pairs(**stmt, out);
        if (!n) return fail(std::move(n.error()));
        if (*n < static_cast<std::size_t>(kKeyPage)) return {};
        key = out.back().first;
        id = out.back().second;
    }
}

template <typename Fn>
Expected<void> in_chunks(std::span<const std::int64_t> ids, Fn&& fn) {
    for (std::size_t at = 0; at < ids.size(); at += kReadChunk) {
        auto r = fn(ids.subspan(at, std::min(kReadChunk, ids.size() - at)));
        if (!r) return fail(std::move(r.error()));
    }
    return {};
}

Expected<std::vector<ViewRow>> message_form(Connection& conn, std::span<const std::int64_t> mailboxes) {
    std::vector<ViewRow> rows;
    for (const std::int64_t box : mailboxes)
        if (auto r = mailbox_dates(conn, box, rows); !r) return fail(std::move(r.error()));
    if (mailboxes.size() > 1) {
        sort_pairs(rows);
        dedup_sorted(rows);
    }
    return rows;
}

Expected<ViewMembers> thread_form(Connection& conn, std::vector<std::int64_t> mailboxes) {
    ViewMembers out;
    std::vector<ViewRow> pairs;
    for (const std::int64_t box : mailboxes)
        if (auto r = thread_keys(conn, box, false, pairs); !r) return fail(std::move(r.error()));
    std::reverse(pairs.begin(), pairs.end());
    sort_pairs(pairs);
    if (mailboxes.size() == 1) {
        out.keys.reserve(pairs.size());
        for (const auto& [key, thread] : pairs) out.keys[thread] = key;
        out.rows = std::move(pairs);
    } else {
        // Newest first: the first pair of a thread is its latest date.
        std::vector<ViewRow> kept;
        kept.reserve(pairs.size());
        for (auto it = pairs.rbegin(); it != pairs.rend(); ++it)
            if (out.keys.emplace(it->second, it->first).second) kept.push_back(*it);
        std::reverse(kept.begin(), kept.end());
        out.rows = std::move(kept);
    }
    out.mailboxes = std::move(mailboxes);
    return out;
}

Expected<ViewMembers> unread_thread_form(Connection& conn, std::vector<std::int64_t> mailboxes, KeptIds kept) {
    ViewMembers out;
    std::unordered_set<std::int64_t> shared;
    if (mailboxes.size() >= 2) {
        const std::string list = id_list(mailboxes);
        auto stmt = conn.prepare("SELECT id FROM mailbox WHERE id IN (" + list +
                                 ") AND account_id IN (SELECT account_id FROM mailbox WHERE id IN (" + list +
                                 ") GROUP BY account_id HAVING COUNT(*) > 1)");
        if (!stmt) return fail(std::move(stmt.error()));
        auto ids = row::collect_rows(*stmt, row::integer_row);
        if (!ids) return fail(std::move(ids.error()));
        shared.insert(ids->begin(), ids->end());
    }
    std::vector<std::int64_t> recheck;
    std::vector<ViewRow> pairs;
    for (const std::int64_t box : mailboxes) {
        pairs.clear();
        if (auto r = thread_keys(conn, box, true, pairs); !r) return fail(std::move(r.error()));
        const bool is_shared = shared.contains(box);
        for (const auto& [key, thread] : pairs) {
            auto [it, fresh] = out.keys.emplace(thread, key);
            if (!fresh && key > it->second) it->second = key;
            if (is_shared) recheck.push_back(thread);
        }
    }
    auto latest = [&](std::span<const std::int64_t> threads) -> Expected<void> {
        return in_chunks(threads, [&](std::span<const std::int64_t> chunk) -> Expected<void> {
            auto dates = thread_last_dates(conn, mailboxes, chunk);
            if (!dates) return fail(std::move(dates.error()));
            for (const auto& [thread, date] : *dates) out.keys[thread] = date;
            return {};
        });
    };
    std::sort(recheck.begin(), recheck.end());
    recheck.erase(std::unique(recheck.begin(), recheck.end()), recheck.end());
    if (auto r = latest(recheck); !r) return fail(std::move(r.error()));
    if (auto r = latest(kept); !r) return fail(std::move(r.error()));
    out.rows = sorted_keys(out.keys);
    out.mailboxes = std::move(mailboxes);
    return out;
}

Expected<ViewMembers> snoozed_members(Connection& conn) {
    auto stmt = conn.cached(
        "SELECT snoozed_until, id FROM message WHERE snoozed_until IS NOT NULL "
        "ORDER BY snoozed_until DESC, id");
    if (!stmt) return fail(std::move(stmt.error()));
    ViewMembers out;
    if (auto n = append_pairs(**stmt, out.rows); !n) return fail(std::move(n.error()));
    for (ViewRow& r : out.rows) r.first = snoozed_sort_key(r.first);
    sort_pairs(out.rows);
    return out;
}

Expected<ViewMembers> reminder_members(Connection& conn) {
    auto stmt = conn.cached("SELECT due, message_id FROM reminder WHERE state = 1");
    if (!stmt) return fail(std::move(stmt.error()));
    ViewMembers out;
    if (auto n = append_pairs(**stmt, out.rows); !n) return fail(std::move(n.error()));
    sort_pairs(out.rows);
    return out;
}

Expected<ViewMembers> spam_review_members(Connection& conn) {
    ViewMembers out;
    auto boxes = collect_ids(conn, "SELECT id FROM mailbox WHERE role = 'inbox'");
    if (!boxes) return fail(std::move(boxes.error()));
    std::sort(boxes->begin(), boxes->end());
    out.mailboxes = std::move(*boxes);
    auto candidates = collect_ids(conn, "SELECT id FROM message INDEXED BY message_spam_review WHERE spam_band = 1");
    if (!candidates) return fail(std::move(candidates.error()));
    out.candidates = id_set_from_ids(*candidates);
    auto stmt = conn.cached(
        "SELECT mm.date, mm.message_id FROM message m INDEXED BY message_spam_review "
        "JOIN message_mailbox mm ON mm.message_id = m.id JOIN mailbox b ON b.id = mm.mailbox_id "
        "WHERE m.spam_band = 1 AND b.role = 'inbox' AND mm.hidden = 0");
    if (!stmt) return fail(std::move(stmt.error()));
    if (auto n = append_pairs(**stmt, out.rows); !n) return fail(std::move(n.error()));
    out.rows = sort_dedup_keys(std::move(out.rows));
    return out;
}

Expected<ViewMembers> invoice_members(Connection& conn, std::uint8_t kind, std::optional<std::int64_t> cutoff) {
    constexpr std::string_view kHead =
        "SELECT i.message_id, m.date, EXISTS (SELECT 1 FROM message_mailbox mm "
        "JOIN mailbox b ON b.id = mm.mailbox_id WHERE mm.message_id = m.id AND mm.hidden = 0 "
        "AND (b.role IS NULL OR b.role NOT IN ('trash', 'junk'))) "
        "FROM invoice i JOIN message m ON m.id = i.message_id ";
    static const std::string kReviewSince = std::string(kHead) + "WHERE i.state = 0 AND i.kind = 1 AND m.date >= ?1";
    static const std::string kReview = std::string(kHead) + "WHERE i.state = 0 AND i.kind = 1";
    static const std::string kListed = std::string(kHead) + "WHERE i.state = 1 OR (i.state = 0 AND i.kind >= 2)";
    const std::string& sql = kind == kInvoicesView ? kListed : cutoff ? kReviewSince : kReview;
    auto stmt = conn.cached(sql);
    if (!stmt) return fail(std::move(stmt.error()));
    if (kind != kInvoicesView && cutoff) (*stmt)->bind(1, *cutoff);
    ViewMembers out;
    std::vector<std::int64_t> candidates;
    while (true) {
        auto more = (*stmt)->step();
        if (!more) return fail(std::move(more.error()));
        if (!*more) break;
        auto id = row::integer(**stmt, 0);
        if (!id) return fail(std::move(id.error()));
        auto date = row::integer(**stmt, 1);
        if (!date) return fail(std::move(date.error()));
        auto visible = row::integer(**stmt, 2);
        if (!visible) return fail(std::move(visible.error()));
        candidates.push_back(*id);
        if (*visible != 0) out.rows.emplace_back(*date, *id);
    }
    out.candidates = id_set_from_ids(candidates);
    sort_pairs(out.rows);
    return out;
}

}  // namespace

std::string id_list(std::span<const std::int64_t> ids) { return join_ids(ids); }

std::vector<ViewRow> sorted_keys(const std::unordered_map<std::int64_t, std::int64_t>& keys) {
    std::vector<ViewRow> rows;
    rows.reserve(keys.size());
    for (const auto& [id, key] : keys) rows.emplace_back(key, id);
    sort_pairs(rows);
    return rows;
}

std::vector<ViewRow> sort_dedup_keys(std::vector<ViewRow> keys) {
    if (keys.size() < 2) return keys;
    sort_pairs(keys);
    dedup_sorted(keys);
    return keys;
}

Expected<void> mailbox_dates(Connection& conn, std::int64_t mailbox_id, std::vector<ViewRow>& out) {
    const std::size_t from = out.size();
    auto r = keyset_scan(conn,
                         "SELECT date, message_id FROM message_mailbox\n"
                         "             WHERE mailbox_id = ?1 AND hidden = 0\n"
                         "               AND date <= ?2 AND (date < ?2 OR message_id < ?3)\n"
                         "             ORDER BY date DESC, message_id DESC LIMIT ?4",
                         mailbox_id, kMaxI64, out);
    if (!r) {
        out.resize(from);
        return r;
    }
    std::reverse(out.begin() + static_cast<std::ptrdiff_t>(from), out.end());
    return {};
}

Expected<void> thread_keys(Connection& conn, std::int64_t mailbox_id, bool unread_only, std::vector<ViewRow>& out) {
    return keyset_scan(conn,
                       unread_only
                           ? "SELECT last_date, thread_id FROM thread_mailbox INDEXED BY thread_mailbox_unread "
                             "WHERE mailbox_id = ?1 AND unread_count > 0 AND last_date <= ?2 "
                             "AND (last_date < ?2 OR thread_id > ?3) ORDER BY last_date DESC, thread_id ASC "
                             "LIMIT ?4"
                           : "SELECT last_date, thread_id FROM thread_mailbox INDEXED BY thread_mailbox_date "
                             "WHERE mailbox_id = ?1 AND last_date <= ?2 "
                             "AND (last_date < ?2 OR thread_id > ?3) ORDER BY last_date DESC, thread_id ASC "
                             "LIMIT ?4",
                       mailbox_id, kMinI64, out);
}

Expected<std::unordered_map<std::int64_t, std::int64_t>> thread_last_dates(
    Connection& conn, std::span<const std::int64_t> mailboxes, std::span<const std::int64_t> threads) {
    auto dates = ViewSources::read_thread_dates(conn, threads, mailboxes, false);
    if (!dates) return fail(std::move(dates.error()));
    std::unordered_map<std::int64_t, std::int64_t> out;
    out.reserve(dates->size());
    for (const auto& [thread, facts] : *dates) out.emplace(thread, facts.date);
    return out;
}

Expected<std::unordered_map<std::int64_t, ChangedDate>> rows_by_id(Connection& conn,
                                                                   std::span<const std::int64_t> mailboxes,
                                                                   std::span<const std::int64_t> ids,
                                                                   bool flagged_only) {
    std::unordered_map<std::int64_t, ChangedDate> out;
    if (ids.empty() || mailboxes.empty()) return out;
    std::string sql =
        "SELECT mm.message_id, MAX(mm.date), m.flags & 1 = 0 FROM message_mailbox mm JOIN message m ON m.id = "
        "mm.message_id WHERE mm.message_id IN (" +
        id_list(ids) + ") AND mm.mailbox_id IN (" + id_list(mailboxes) + ") AND mm.hidden = 0";
    if (flagged_only) sql += " AND m.flags & 4 != 0";
    sql += " GROUP BY mm.message_id";
    auto stmt = conn.prepare(sql);
    if (!stmt) return fail(std::move(stmt.error()));
    out.reserve(ids.size());
    while (true) {
        auto more = stmt->step();
        if (!more) return fail(std::move(more.error()));
        if (!*more) return out;
        auto id = row::integer(*stmt, 0);
        if (!id) return fail(std::move(id.error()));
        auto date = row::integer(*stmt, 1);
        if (!date) return fail(std::move(date.error()));
        auto unread = row::integer(*stmt, 2);
        if (!unread) return fail(std::move(unread.error()));
        out[*id] = ChangedDate{*date, *unread != 0};
    }
}

Expected<std::optional<std::vector<std::int64_t>>> view_mailboxes(Connection& conn, const ListViewKey& key) {
    using Out = std::optional<std::vector<std::int64_t>>;
    Expected<std::vector<std::int64_t>> boxes = std::vector<std::int64_t>{};
    switch (key.kind) {
        case kMailboxView:
            return Out(std::vector<std::int64_t>{key.argument});
        case kUnifiedInbox:
            boxes = unified_inbox_mailboxes(conn);
            break;
        case kRoleView:
            boxes = enabled_mailboxes_with_role(conn, key.role);
            break;
        default:
            return Out();
    }
    if (!boxes) return fail(std::move(boxes.error()));
    return Out(std::move(*boxes));
}

Expected<std::optional<std::vector<std::int64_t>>> drafts_mailboxes(Connection& conn, const ListViewKey& key) {
    using Out = std::optional<std::vector<std::int64_t>>;
    if (key.kind == kMailboxView) {
        auto stmt = conn.cached("SELECT COALESCE(role, '') = 'drafts' FROM mailbox WHERE id = ?1");
        if (!stmt) return fail(std::move(stmt.error()));
        (*stmt)->bind(1, key.argument);
        auto is_drafts = row::collect_rows(**stmt, row::integer_row);
        if (!is_drafts) return fail(std::move(is_drafts.error()));
        if (is_drafts->empty() || is_drafts->front() == 0) return Out();
        return Out(std::vector<std::int64_t>{key.argument});
    }
    if (key.kind == kRoleView && key.role == kDraftsRole) {
        auto boxes = enabled_mailboxes_with_role(conn, kDraftsRole);
        if (!boxes) return fail(std::move(boxes.error()));
        return Out(std::move(*boxes));
    }
    return Out();
}

Expected<DraftsData> drafts_view(Connection& conn, std::span<const std::int64_t> mailboxes) {
    DraftsData out;
    std::unordered_map<std::int64_t, std::vector<std::string>> headers;  // account -> draft Message-IDs
    std::vector<std::int64_t> left_out;
    for (const std::int64_t box : mailboxes) {
        auto owner = conn.cached("SELECT account_id FROM mailbox WHERE id = ?1");
        if (!owner) return fail(std::move(owner.error()));
        (*owner)->bind(1, box);
        auto accounts = row::collect_rows(**owner, row::integer_row);
        if (!accounts) return fail(std::move(accounts.error()));
        if (accounts->empty()) continue;
        const std::int64_t account = accounts->front();
        auto [entry, first_time] = headers.try_emplace(account);
        if (first_time) {
            auto drafts = conn.cached("SELECT id, updated_at FROM draft WHERE account_id = ?1 AND outbox_state = 0");
            if (!drafts) return fail(std::move(drafts.error()));
            (*drafts)->bind(1, account);
            std::vector<ViewRow> pairs;
            if (auto n = append_pairs(**drafts, pairs); !n) return fail(std::move(n.error()));
            for (const auto& [id, updated] : pairs) out.local.emplace_back(updated, -id);
            auto ids = conn.cached(
                "SELECT message_id_hdr FROM draft WHERE account_id = ?1\n"
                "             UNION SELECT message_id_hdr FROM draft_server_delete WHERE account_id = ?1");
            if (!ids) return fail(std::move(ids.error()));
            (*ids)->bind(1, account);
            auto texts = row::collect_rows(**ids, row::text_row);
            if (!texts) return fail(std::move(texts.error()));
            entry->second = std::move(*texts);
        }
        for (const std::string& header : entry->second) {
            auto copies = conn.cached(
                "SELECT mm.message_id FROM message m\n"
                "             JOIN message_mailbox mm ON mm.message_id = m.id\n"
                "             WHERE m.account_id = ?1 AND m.message_id_hdr = ?2\n"
                "               AND mm.mailbox_id = ?3 AND mm.hidden = 0");
            if (!copies) return fail(std::move(copies.error()));
            (*copies)->bind(1, account).bind(2, std::string_view(header)).bind(3, box);
            auto found = row::collect_rows(**copies, row::integer_row);
            if (!found) return fail(std::move(found.error()));
            left_out.insert(left_out.end(), found->begin(), found->end());
        }
    }
    out.local = sort_dedup_keys(std::move(out.local));
    out.shadowed = id_set_from_ids(left_out);
    return out;
}

Expected<std::pair<std::vector<ViewRow>, DraftsData>> drafts_members(Connection& conn,
                                                                     std::span<const std::int64_t> mailboxes) {
    auto rows = message_form(conn, mailboxes);
    if (!rows) return fail(std::move(rows.error()));
    auto drafts = drafts_view(conn, mailboxes);
    if (!drafts) return fail(std::move(drafts.error()));
    if (!drafts->shadowed.isEmpty())
        std::erase_if(*rows, [&](const ViewRow& r) { return id_set_contains(drafts->shadowed, r.second); });
    rows->insert(rows->end(), drafts->local.begin(), drafts->local.end());
    sort_pairs(*rows);
    return std::pair{std::move(*rows), std::move(*drafts)};
}

Expected<ViewMembers> unread_members(Connection& conn, std::span<const std::int64_t> mailboxes, KeptIds kept) {
    ViewMembers out;
    out.mailboxes.assign(mailboxes.begin(), mailboxes.end());
    if (mailboxes.empty()) return out;
    auto stmt = conn.prepare(
        "SELECT mm.message_id, mm.date FROM message m INDEXED BY message_unread\n"
        "CROSS JOIN message_mailbox mm ON mm.message_id = m.id\n"
        "WHERE m.account_id IN (SELECT id FROM account) AND m.flags & 1 = 0 AND mm.mailbox_id IN (" +
        id_list(mailboxes) + ") AND mm.hidden = 0");
    if (!stmt) return fail(std::move(stmt.error()));
    std::vector<ViewRow> pairs;
    if (auto n = append_pairs(*stmt, pairs); !n) return fail(std::move(n.error()));
    out.keys.reserve(pairs.size() + kept.size());
    for (const auto& [id, date] : pairs) {
        auto [it, fresh] = out.keys.emplace(id, date);
        if (!fresh && date > it->second) it->second = date;
    }
    auto r = in_chunks(kept, [&](std::span<const std::int64_t> chunk) -> Expected<void> {
        auto dates = rows_by_id(conn, mailboxes, chunk, false);
        if (!dates) return fail(std::move(dates.error()));
        for (const auto& [id, facts] : *dates) out.keys[id] = facts.date;
        return {};
    });
    if (!r) return fail(std::move(r.error()));
    out.rows = sorted_keys(out.keys);
    return out;
}

Expected<ViewMembers> flagged_view(Connection& conn, std::optional<KeptIds> kept) {
    ViewMembers out;
    auto boxes = flagged_source_mailboxes(conn);
    if (!boxes) return fail(std::move(boxes.error()));
    auto links = flagged_memberships(conn);
    if (!links) return fail(std::move(links.error()));
    std::unordered_set<std::int64_t> unread;
    for (const FlaggedMembership& link : *links) {
        if (!std::binary_search(boxes->begin(), boxes->end(), link.mailbox_id)) continue;
        auto [it, fresh] = out.keys.emplace(link.message_id, link.date);
        if (!fresh && link.date > it->second) it->second = link.date;
        if (kept && link.unread) unread.insert(link.message_id);
    }
    if (kept) {
        const std::unordered_set<std::int64_t> keep(kept->begin(), kept->end());
        std::erase_if(out.keys, [&](const auto& entry) {
            return !unread.contains(entry.first) && !keep.contains(entry.first);
        });
    }
    out.rows = sorted_keys(out.keys);
    out.mailboxes = std::move(*boxes);
    return out;
}

Expected<ViewMembers> special_views(Connection& conn, const ListViewKey& key, bool grouped,
                                    std::optional<KeptIds> kept, std::optional<std::int64_t> cutoff) {
    const bool by_mailboxes = key.kind == kMailboxView || key.kind == kUnifiedInbox || key.kind == kRoleView;
    if (by_mailboxes) {
        auto drafts = drafts_mailboxes(conn, key);
        if (!drafts) return fail(std::move(drafts.error()));
        if (*drafts) {
            auto members = drafts_members(conn, **drafts);
            if (!members) return fail(std::move(members.error()));
            ViewMembers out;
            out.mailboxes = std::move(**drafts);
            out.rows = std::move(members->first);
            out.draft_rows = std::move(members->second.local);
            out.hidden_copies = std::move(members->second.shadowed);
            return out;
        }
    }
    switch (key.kind) {
        case kSpamReviewView:
            return spam_review_members(conn);
        case kInvoiceReviewView:
        case kInvoicesView:
            return invoice_members(conn, key.kind, cutoff);
        case kFlaggedView:
            return flagged_view(conn, kept);
        case kSnoozedView:
            return snoozed_members(conn);
        case kRemindersView:
            return reminder_members(conn);
        default:
            break;
    }
    if (!by_mailboxes) return ViewMembers{};  // saved views and VIP lists come from their callers
    auto boxes = view_mailboxes(conn, key);
    if (!boxes) return fail(std::move(boxes.error()));
    std::vector<std::int64_t> mailboxes = std::move(boxes->value());
    if (mailboxes.empty()) return ViewMembers{};
    if (grouped) return kept ? unread_thread_form(conn, std::move(mailboxes), *kept)
                             : thread_form(conn, std::move(mailboxes));
    if (kept) return unread_members(conn, mailboxes, *kept);
    auto rows = message_form(conn, mailboxes);
    if (!rows) return fail(std::move(rows.error()));
    ViewMembers out;
    out.mailboxes = std::move(mailboxes);
    out.rows = std::move(*rows);
    return out;
}

ViewSources member_sources() {
    ViewSources s;
    s.special_views = [](Connection& conn, const ViewKey& key, bool grouped,
                         const std::unordered_map<std::int64_t, std::int64_t>* kept,
                         std::optional<std::int64_t> cutoff) -> Expected<ComputedView> {
        std::vector<std::int64_t> kept_ids;
        if (kept) {
            kept_ids.reserve(kept->size());
            for (const auto& entry : *kept) kept_ids.push_back(entry.first);
        }
        auto members = special_views(conn, key, grouped,
                                     kept ? std::optional<KeptIds>(kept_ids) : std::nullopt, cutoff);
        if (!members) return fail(std::move(members.error()));
        ComputedView out;
        out.rows = std::move(members->rows);
        out.mailboxes = std::move(members->mailboxes);
        out.row_keys = std::move(members->keys);
        out.members = std::move(members->candidates);
        out.draft_rows = std::move(members->draft_rows);
        out.hidden_copies = std::move(members->hidden_copies);
        return out;
    };
    s.drafts_mailboxes = drafts_mailboxes;
    s.rows_by_id = [](Connection& conn, std::span<const std::int64_t> ids, std::span<const std::int64_t> mailboxes,
                      bool flagged_only) { return rows_by_id(conn, mailboxes, ids, flagged_only); };
    s.drafts_view = drafts_view;
    s.drafts_members = drafts_members;
    return s;
}

}  // namespace fm::store::views
