#include "store/views/view_reads.h"

#include <algorithm>
#include <span>
#include <unordered_set>

#include "store/read_frame.h"
#include "store/row_read.h"
#include "store/views/account_reads.h"
#include "store/views/members.h"
#include "store/views/threads.h"

namespace fm::store {

namespace {

Expected<std::vector<SummaryRow>> load_rows(Connection& conn, std::span<const std::int64_t> ids) {
    return message_summary_in_tx(conn, ids);
}

std::int64_t member_date(const threads::ThreadMember& m) {
    return m.in_view_date ? *m.in_view_date : m.other_date.value_or(0);
}

}  // namespace

Expected<views::WindowRows<SummaryRow>> view_window(const Store& store, std::uint64_t view_id,
                                                     std::uint64_t start, std::uint64_t count, bool related) {
    auto registry = views::registry_of(store);
    if (!registry) return fail(ErrorCode::NotFound, "view " + std::to_string(view_id));
    return views::build_window<SummaryRow>(*registry, *store.reader_pool(), view_id, start, count, related,
                                           load_rows);
}

namespace read {

Expected<std::vector<SummaryRow>> thread_member_rows(const Store& store, std::int64_t thread_id,
                                                     const views::ViewKey& key, bool related) {
    return with_reader(store, [&](Connection& conn) -> Expected<std::vector<SummaryRow>> {
        auto boxes = views::view_mailboxes(conn, key);
        if (!boxes) return fail(std::move(boxes.error()));
        threads::ThreadScope scope = threads::AllMailboxes{};
        if (*boxes) scope = threads::InMailboxes{std::move(**boxes)};
        const std::int64_t ids[] = {thread_id};
        auto members = threads::collect_thread_members(conn, scope, ids, related);
        if (!members) return fail(std::move(members.error()));
        auto it = members->find(thread_id);
        if (it == members->end()) return std::vector<SummaryRow>{};
        std::vector<threads::ThreadMember> rows = std::move(it->second);
        if (!related) std::erase_if(rows, [](const auto& m) { return !m.in_view_date.has_value(); });
        std::sort(rows.begin(), rows.end(), [](const auto& a, const auto& b) {
            const std::int64_t da = member_date(a), db = member_date(b);
            return da != db ? da < db : a.id < b.id;
        });
        if (rows.empty()) return std::vector<SummaryRow>{};
        std::vector<std::int64_t> message_ids;
        message_ids.reserve(rows.size());
        for (const auto& m : rows) message_ids.push_back(m.id);
        return message_summary_in_tx(conn, message_ids);
    });
}

Expected<std::vector<std::pair<std::int64_t, std::int64_t>>> drafts_count_corrections(const Store& store) {
    using Out = std::vector<std::pair<std::int64_t, std::int64_t>>;
    return with_reader(store, [](Connection& conn) -> Expected<Out> {
        auto boxes = enabled_mailboxes_with_role(conn, 2);
        if (!boxes) return fail(std::move(boxes.error()));
        Out out;
        std::unordered_set<std::int64_t> counted;
        for (const std::int64_t box : *boxes) {
            const std::int64_t one[] = {box};
            auto view = views::drafts_view(conn, one);
            if (!view) return fail(std::move(view.error()));
            const auto local = static_cast<std::int64_t>(view->local.size());
            const auto hidden = static_cast<std::int64_t>(view->shadowed.cardinality());
            auto stmt = conn.cached("SELECT account_id FROM mailbox WHERE id = ?1");
            if (!stmt) return fail(std::move(stmt.error()));
            (*stmt)->bind(1, box);
            auto account = row::collect_rows(**stmt, row::integer_row);
            if (!account) return fail(std::move(account.error()));
            std::int64_t correction = -hidden;
            if (account->empty() || counted.insert(account->front()).second) correction = local - hidden;
            if (correction != 0) out.emplace_back(box, correction);
        }
        return out;
    });
}

}  // namespace read

}  // namespace fm::store
