// Store reads around the live message lists: the message flag snapshot, the
// sidebar counters and the VIP sender members. Each takes a pooled reader
// for the call; any thread may call them (blocking threads, as every read).
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "base/error.h"
#include "store/flag_snapshot.h"
#include "store/store.h"

namespace fm::store {

// ---- mailbox sets and flagged memberships ----

// The mailboxes the flagged and VIP counts look at, ascending: of every
// enabled account its All Mail mailbox when the account keeps all mail there
// (folder model 1) and has one, else every mailbox whose role is not trash,
// junk, all or flagged.
Expected<std::vector<std::int64_t>> everyday_mailboxes(Connection& conn);

// One visible membership, with whether its message is unread.
struct MembershipFacts {
    std::int64_t mailbox_id = 0;
    std::int64_t message_id = 0;
    std::int64_t date = 0;
    bool unread = false;
};
// Every visible membership of a flagged message.
Expected<std::vector<MembershipFacts>> flagged_rows(Connection& conn);

struct Counts {
    std::uint32_t total = 0;
    std::uint32_t unread = 0;
    friend bool operator==(const Counts&, const Counts&) = default;
};
// Counts the rows whose mailbox is in `mailboxes` (ascending), each message
// once at its first such row.
Counts count_distinct_in(std::span<const MembershipFacts> rows, std::span<const std::int64_t> mailboxes);

// ---- VIP senders ----

// The messages of one VIP sender visible in the counted mailboxes: one
// (latest date, message id) per message, in no particular order.
struct VipMembers {
    std::vector<std::pair<std::int64_t, std::int64_t>> messages;
    std::uint32_t unread = 0;
    std::uint32_t total = 0;
};
// One entry per address, in the given order. Addresses are trimmed and
// lower-cased (Unicode) before they are matched; an empty one matches
// nothing.
Expected<std::vector<VipMembers>> vip_members(Connection& conn, std::span<const std::string> addresses,
                                              std::span<const std::int64_t> mailboxes);

namespace read {

struct SenderCounts {
    std::string display_name;
    std::uint32_t unread = 0;
    std::uint32_t total = 0;
};

// Total and unread messages of the unified inbox, from the mailbox counters.
Expected<Counts> unified_inbox_counts(const Store& store);
// Flagged messages over the everyday mailboxes, each counted once.
Expected<Counts> flagged_counts(const Store& store);
// One entry per VIP address, in the given order.
Expected<std::vector<SenderCounts>> vip_counts(const Store& store, std::span<const std::string> addresses);

}  // namespace read

// The third change signal of the store (raised after commits that changed
// what lists show): its value, and a receiver at the version current now.
inline std::uint64_t third_signal_value(const Store& store) {
    return store.signals().version(StoreSignals::ListsChanged);
}
inline WatchReceiver<std::uint64_t> subscribe_third_signal(const Store& store) {
    return store.signals().subscribe(StoreSignals::ListsChanged);
}
// A receiver of the store's event broadcast that sees only later values.
inline MailEventReceiver subscribe_events(const Store& store) {
    return store.subscribe_mail_events();
}

namespace read {

// The cached flag snapshot, built on first use (see FlagSnapshotCell).
Expected<FlagSnapshot> flag_snapshot(const Store& store);
// The same for callers that hold the store inside their own state.
template <typename Holder>
Expected<FlagSnapshot> with_flag_snapshot(const Holder& holder) {
    return flag_snapshot(holder.store());
}

}  // namespace read

}  // namespace fm::store
