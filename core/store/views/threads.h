// Conversation totals of a grouped list: the visible memberships of a set of
// threads read with one statement, grouped by thread and message, summarised
// per thread, and laid over the row of each thread's newest message.
//
// Runs on the caller's connection and thread; holds no locks.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <unordered_map>
#include <variant>
#include <vector>

#include "base/error.h"
#include "store/sqlite.h"

namespace fm::store::threads {

// Which memberships count as inside the view.
struct InMailboxes {
    std::vector<std::int64_t> ids;  // ascending; empty admits nothing
};
struct AllMailboxes {};
struct AllButTrashAndJunk {};
using ThreadScope = std::variant<InMailboxes, AllMailboxes, AllButTrashAndJunk>;

struct ThreadMember {
    std::optional<std::int64_t> in_view_date;
    std::optional<std::int64_t> other_date;
    std::string from_name;
    std::string from_addr;
    std::int64_t id = 0;
    std::uint32_t flags = 0;
    bool has_attachments = false;
};

struct ThreadSummary {
    std::vector<std::string> participants;  // at most 4, newest first
    std::uint32_t message_count = 0;
    std::uint32_t unread = 0;
    bool has_attachments = false;
    bool flagged = false;
    std::int64_t thread_id = 0;
    std::int64_t latest_id = 0;
};

inline constexpr std::size_t kMaxParticipants = 4;

using MemberMap = std::unordered_map<std::int64_t, std::vector<ThreadMember>>;

// The members of `thread_ids` (never empty), in the order their messages
// first appear. The statement is built per call from the ids and prepared
// outside the statement cache.
Expected<MemberMap> collect_thread_members(Connection& conn, const ThreadScope& scope,
                                           std::span<const std::int64_t> thread_ids,
                                           bool include_related);

// Newest first: sort date (in-view date, else the other date, else 0)
// descending, then message id descending.
bool member_order(const ThreadMember& a, const ThreadMember& b);

// None when no member lies in the view.
std::optional<ThreadSummary> summarize_thread(std::int64_t thread_id,
                                              std::vector<ThreadMember> members,
                                              bool include_related);

// The summaries of `thread_ids` in the given order (a thread given twice,
// or without members in the view, yields at most one / none).
Expected<std::vector<ThreadSummary>> thread_summaries(Connection& conn, const ThreadScope& scope,
                                                      std::span<const std::int64_t> thread_ids,
                                                      bool include_related);

// Copies a conversation's totals into a list row (participants replaced).
template <typename Row>
void apply_thread_summary(const ThreadSummary& summary, Row& row) {
    row.participants = summary.participants;
    row.thread_count = summary.message_count;
    row.thread_unread = summary.unread;
    row.thread_has_attachments = summary.has_attachments;
    row.thread_flagged = summary.flagged;
}

// The conversation rows: each summary laid over the list row of its latest
// message. `load` reads the rows of a list of message ids in one snapshot
// (the store's message summary read); a Row has the fields id, participants,
// thread_count, thread_unread, thread_has_attachments and thread_flagged.
// A latest message whose row is missing drops its thread.
template <typename Row, typename Load>
Expected<std::vector<Row>> thread_rows(Connection& conn, const ThreadScope& scope,
                                       std::span<const std::int64_t> thread_ids,
                                       bool include_related, Load&& load) {
    if (thread_ids.empty()) return std::vector<Row>{};
    auto summaries = thread_summaries(conn, scope, thread_ids, include_related);
    if (!summaries) return std::unexpected(std::move(summaries.error()));
    std::vector<std::int64_t> latest;
    latest.reserve(summaries->size());
    for (const ThreadSummary& s : *summaries) latest.push_back(s.latest_id);
    Expected<std::vector<Row>> loaded = load(conn, std::span<const std::int64_t>(latest));
    if (!loaded) return std::unexpected(std::move(loaded.error()));
    std::unordered_map<std::int64_t, std::size_t> by_id;
    for (std::size_t i = 0; i < loaded->size(); ++i) by_id.emplace((*loaded)[i].id, i);
    std::vector<Row> out;
    out.reserve(summaries->size());
    for (ThreadSummary& s : *summaries) {
        auto it = by_id.find(s.latest_id);
        if (it == by_id.end()) continue;
        Row row = std::move((*loaded)[it->second]);
        by_id.erase(it);
        apply_thread_summary(s, row);
        out.push_back(std::move(row));
    }
    return out;
}

}  // namespace fm::store::threads
