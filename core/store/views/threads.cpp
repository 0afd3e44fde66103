#include "store/views/threads.h"

#include <algorithm>
#include <unordered_set>

#include "store/query_ops.h"
#include "store/row_read.h"
#include "store/text_fold.h"

namespace fm::store::threads {
namespace {

std::string id_text(std::span<const std::int64_t> ids) { return join_ids(ids); }

std::int64_t sort_date(const ThreadMember& m) {
    if (m.in_view_date) return *m.in_view_date;
    if (m.other_date) return *m.other_date;
    return 0;
}

std::string participant_label(const ThreadMember& m) {
    std::string name(unicode_trim(m.from_name));
    if (!name.empty()) return name;
    const auto at = m.from_addr.find('@');
    return at == std::string::npos ? m.from_addr : m.from_addr.substr(0, at);
}

}  // namespace

bool member_order(const ThreadMember& a, const ThreadMember& b) {
    const std::int64_t da = sort_date(a), db = sort_date(b);
    if (da != db) return da > db;
    return a.id > b.id;
}

Expected<MemberMap> collect_thread_members(Connection& conn, const ThreadScope& scope,
                                           std::span<const std::int64_t> thread_ids,
                                           bool include_related) {
    // Integers only are written into the text; nothing from outside.
    std::string sql =
        "SELECT m.thread_id, m.id, mm.mailbox_id, mm.date, m.flags, m.has_attachments,\n"
        "                m.from_name, m.from_addr, b.role\n"
        "         FROM message m\n"
        "         JOIN message_mailbox mm ON mm.message_id = m.id\n"
        "         JOIN mailbox b ON b.id = mm.mailbox_id\n"
        "         WHERE m.thread_id IN (" +
        id_text(thread_ids) + ") AND mm.hidden = 0";
    auto stmt = conn.prepare(sql);
    if (!stmt) return fail(std::move(stmt.error()));
    MemberMap map;
    while (true) {
        auto more = stmt->step();
        if (!more) return fail(std::move(more.error()));
        if (!*more) break;
        auto thread = row::integer(*stmt, 0);
        auto id = thread ? row::integer(*stmt, 1) : thread;
        auto mailbox = id ? row::integer(*stmt, 2) : id;
        auto date = mailbox ? row::integer(*stmt, 3) : mailbox;
        if (!date) return fail(std::move(date.error()));
        auto role = row::optional_text(*stmt, 8);
        if (!role) return fail(std::move(role.error()));
        const bool outside_trash_junk = !(*role && (**role == "trash" || **role == "junk"));
        bool in_view = false;
        if (const auto* boxes = std::get_if<InMailboxes>(&scope)) {
            in_view = std::binary_search(boxes->ids.begin(), boxes->ids.end(), *mailbox);
        } else if (std::holds_alternative<AllMailboxes>(scope)) {
            in_view = true;
        } else {
            in_view = outside_trash_junk;
        }
        if (!in_view && !(include_related && outside_trash_junk)) continue;

        std::vector<ThreadMember>& members = map[*thread];
        auto member = std::find_if(members.begin(), members.end(),
                                   [&](const ThreadMember& m) { return m.id == *id; });
        if (member == members.end()) {
            ThreadMember fresh;
            fresh.id = *id;
            auto flags = row::integer(*stmt, 4);
            if (!flags) return fail(std::move(flags.error()));
            fresh.flags = row::low32(*flags);
            auto attachments = row::integer(*stmt, 5);
            if (!attachments) return fail(std::move(attachments.error()));
            fresh.has_attachments = *attachments != 0;
            auto name = row::text(*stmt, 6);
            if (!name) return fail(std::move(name.error()));
            auto addr = row::text(*stmt, 7);
            if (!addr) return fail(std::move(addr.error()));
            fresh.from_name = std::move(*name);
            fresh.from_addr = std::move(*addr);
            members.push_back(std::move(fresh));
            member = members.end() - 1;
        }
        std::optional<std::int64_t>& slot = in_view ? member->in_view_date : member->other_date;
        slot = slot ? std::max(*slot, *date) : *date;
    }
    return map;
}

std::optional<ThreadSummary> summarize_thread(std::int64_t thread_id,
                                              std::vector<ThreadMember> members,
                                              bool include_related) {
    std::vector<ThreadMember> in_view;
    std::uint32_t outside = 0;
    for (ThreadMember& m : members) {
        if (m.in_view_date) {
            in_view.push_back(std::move(m));
        } else {
            ++outside;
        }
    }
    if (in_view.empty()) return std::nullopt;
    std::sort(in_view.begin(), in_view.end(), member_order);
    ThreadSummary s;
    s.thread_id = thread_id;
    s.latest_id = in_view.front().id;
    s.message_count = static_cast<std::uint32_t>(in_view.size()) + (include_related ? outside : 0);
    std::unordered_set<std::string> seen;
    for (const ThreadMember& m : in_view) {
        if ((m.flags & 1u) == 0) ++s.unread;
        if (m.has_attachments) s.has_attachments = true;
        if ((m.flags & 4u) != 0) s.flagged = true;
        if (s.participants.size() < kMaxParticipants) {
            std::string key = unicode_lower(m.from_addr.empty() ? m.from_name : m.from_addr);
            if (seen.insert(std::move(key)).second) s.participants.push_back(participant_label(m));
        }
    }
    return s;
}

Expected<std::vector<ThreadSummary>> thread_summaries(Connection& conn, const ThreadScope& scope,
                                                      std::span<const std::int64_t> thread_ids,
                                                      bool include_related) {
    std::vector<ThreadSummary> out;
    if (thread_ids.empty()) return out;
    auto map = collect_thread_members(conn, scope, thread_ids, include_related);
    if (!map) return fail(std::move(map.error()));
    for (std::int64_t thread : thread_ids) {
        auto it = map->find(thread);
        if (it == map->end()) continue;
        auto members = std::move(it->second);
        map->erase(it);
        if (auto s = summarize_thread(thread, std::move(members), include_related))
            out.push_back(std::move(*s));
    }
    return out;
}

}  // namespace fm::store::threads
