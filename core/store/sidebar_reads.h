// Store reads the sidebar and the reader ask for besides the account and
// mailbox lists: the counters of the virtual lists and one message's stored
// risk. Each takes a pooled reader for the call (blocking threads).
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "base/error.h"
#include "store/ops/summary.h"
#include "store/store.h"

namespace fm::store::read {

// The counters of the virtual lists, counted as their list views list them.
struct SidebarCounters {
    std::uint32_t snoozed = 0;
    std::uint32_t outbox_waiting = 0;  // queued or sending
    std::uint32_t outbox_failed = 0;
    std::uint32_t reminders = 0;
    std::uint32_t review = 0;  // visible inbox messages in the spam review band
    std::uint32_t invoice_review = 0;
    std::uint32_t invoices = 0;
    friend bool operator==(const SidebarCounters&, const SidebarCounters&) = default;
};
// `now` (Unix seconds) bounds the invoice review window.
Expected<SidebarCounters> sidebar_counters(const Store& store, std::int64_t now);

// A message's stored risk: the level is the low 8 bits of the stored value,
// the reason bits are kept as stored.
struct MessageRisk {
    std::uint8_t level = 0;
    std::uint64_t reasons = 0;
    friend bool operator==(const MessageRisk&, const MessageRisk&) = default;
};
// None when no message has the id.
Expected<std::optional<MessageRisk>> message_risk(const Store& store, std::int64_t message_id);

// Whether a conversation has the id.
Expected<bool> thread_exists(const Store& store, std::int64_t thread_id);

// Of the given message ids, in input order, those that are unread, visible
// (not hidden, membership state not 1) members of `inbox_id` and not in the
// spam filter's spam band (2). Ids written as integers, 500 a statement.
Expected<std::vector<std::int64_t>> unseen_inbox_candidates(const Store& store, std::int64_t inbox_id,
                                                            std::span<const std::int64_t> ids);

// The summaries of the ids, in input order; ids without a message are left
// out. One read transaction.
Expected<std::vector<SummaryRow>> message_summaries(const Store& store, std::span<const std::int64_t> ids);

}  // namespace fm::store::read
