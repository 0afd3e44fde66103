#include "store/sidebar_reads.h"

#include <algorithm>
#include <limits>
#include <unordered_set>

#include "store/read_frame.h"
#include "store/row_read.h"
#include "store/views/account_reads.h"
#include "store/views/members.h"

namespace fm::store::read {
namespace {

std::uint32_t count32(std::size_t n) {
    return n > std::numeric_limits<std::uint32_t>::max() ? std::numeric_limits<std::uint32_t>::max()
                                                         : static_cast<std::uint32_t>(n);
}

// The number of rows the list view of `kind` shows, computed as the view
// computes them.
Expected<std::uint32_t> list_rows(Connection& conn, std::uint8_t kind,
                                  std::optional<std::int64_t> cutoff = std::nullopt) {
    views::ViewKey key;
    key.kind = kind;
    auto members = views::special_views(conn, key, false, std::nullopt, cutoff);
    if (!members) return std::unexpected(std::move(members.error()));
    return count32(members->rows.size());
}

}  // namespace

Expected<SidebarCounters> sidebar_counters(const Store& store, std::int64_t now) {
    const auto cutoff = views::review_cutoff(store.signals().day_count.load(), now);
    return with_reader(store, [&](Connection& c) -> Expected<SidebarCounters> {
        SidebarCounters out;
        auto snoozed = list_rows(c, views::kSnoozedView);
        if (!snoozed) return std::unexpected(std::move(snoozed.error()));
        out.snoozed = *snoozed;

        auto st = c.cached(
            "SELECT coalesce(sum(outbox_state IN (1, 2)), 0), coalesce(sum(outbox_state = 3), 0) "
            "FROM draft WHERE outbox_state != 0");
        if (!st) return std::unexpected(std::move(st.error()));
        auto row = (*st)->step();
        if (!row) return std::unexpected(std::move(row.error()));
        if (*row) {
            out.outbox_waiting = row::saturating32((*st)->int64(0));
            out.outbox_failed = row::saturating32((*st)->int64(1));
        }

        auto reminders = list_rows(c, views::kRemindersView);
        if (!reminders) return std::unexpected(std::move(reminders.error()));
        out.reminders = *reminders;

        auto review = list_rows(c, views::kSpamReviewView);
        if (!review) return std::unexpected(std::move(review.error()));
        out.review = *review;
        auto invoice_review = list_rows(c, views::kInvoiceReviewView, cutoff);
        if (!invoice_review) return std::unexpected(std::move(invoice_review.error()));
        out.invoice_review = *invoice_review;
        auto invoices = list_rows(c, views::kInvoicesView);
        if (!invoices) return std::unexpected(std::move(invoices.error()));
        out.invoices = *invoices;
        return out;
    });
}

Expected<std::optional<MessageRisk>> message_risk(const Store& store, std::int64_t message_id) {
    return with_reader(store, [&](Connection& c) -> Expected<std::optional<MessageRisk>> {
        auto st = c.cached("SELECT risk_level, risk_reasons FROM message WHERE id = ?1");
        if (!st) return std::unexpected(std::move(st.error()));
        (*st)->bind(1, message_id);
        auto row = (*st)->step();
        if (!row) return std::unexpected(std::move(row.error()));
        if (!*row) return std::optional<MessageRisk>();
        auto level = row::integer(**st, 0);
        if (!level) return std::unexpected(std::move(level.error()));
        auto reasons = row::integer(**st, 1);
        if (!reasons) return std::unexpected(std::move(reasons.error()));
        return std::optional<MessageRisk>(
            MessageRisk{row::low8(*level), static_cast<std::uint64_t>(*reasons)});
    });
}

Expected<bool> thread_exists(const Store& store, std::int64_t thread_id) {
    return with_reader(store, [&](Connection& c) -> Expected<bool> {
        auto st = c.cached("SELECT 1 FROM thread WHERE id = ?1");
        if (!st) return std::unexpected(std::move(st.error()));
        (*st)->bind(1, thread_id);
        return (*st)->step();
    });
}

Expected<std::vector<std::int64_t>> unseen_inbox_candidates(const Store& store, std::int64_t inbox_id,
                                                            std::span<const std::int64_t> ids) {
    return with_reader(store, [&](Connection& c) -> Expected<std::vector<std::int64_t>> {
        std::unordered_set<std::int64_t> kept;
        for (std::size_t at = 0; at < ids.size(); at += views::kReadChunk) {
            const auto chunk = ids.subspan(at, std::min(views::kReadChunk, ids.size() - at));
            auto st = c.prepare(
                "SELECT m.id FROM message m JOIN message_mailbox mm ON mm.message_id = m.id "
                "WHERE mm.mailbox_id = ?1 AND mm.hidden = 0 AND mm.state != 1 AND (m.flags & 1) = 0 "
                "AND m.spam_band != 2 AND m.id IN (" + views::id_list(chunk) + ")");
            if (!st) return std::unexpected(std::move(st.error()));
            st->bind(1, inbox_id);
            for (;;) {
                auto row = st->step();
                if (!row) return std::unexpected(std::move(row.error()));
                if (!*row) break;
                kept.insert(st->int64(0));
            }
        }
        std::vector<std::int64_t> out;
        for (std::int64_t id : ids)
            if (kept.contains(id)) out.push_back(id);
        return out;
    });
}

Expected<std::vector<SummaryRow>> message_summaries(const Store& store, std::span<const std::int64_t> ids) {
    return with_reader(store, [&](Connection& c) { return message_summary_in_tx(c, ids); });
}

}  // namespace fm::store::read
