// Small store reads the views, counts and actions combine: the account list
// and one account's server settings, the mailbox sets of the unified inbox,
// the flagged view and the empty command, the highest message id, and the
// message summary read inside one read transaction. Each runs on the
// connection it is given (a pooled reader or the writer's connection inside a
// job) through that connection's statement cache; none takes a lock.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <variant>
#include <vector>

#include "base/error.h"
#include "store/correspondent_reads.h"
#include "store/live_reads.h"
#include "store/ops/flags.h"
#include "store/ops/summary.h"
#include "store/row_records.h"
#include "store/sqlite.h"

namespace fm::store {

// Stored security codes: 1 is STARTTLS; every other stored value reads as TLS.
inline constexpr std::uint8_t kSecurityTls = 0;
inline constexpr std::uint8_t kSecurityStartTls = 1;

// The server settings of one account; none when it has no row.
Expected<std::optional<AccountServers>> account_servers(Connection& conn, std::int64_t account_id);
// Every account, in id order.
Expected<std::vector<AccountRow>> list_accounts(Connection& conn);

// Mailboxes of enabled accounts with role code `role` (0-7), ascending.
Expected<std::vector<std::int64_t>> enabled_mailboxes_with_role(Connection& conn, std::uint8_t role);
// The inboxes of enabled accounts that take part in the unified inbox.
Expected<std::vector<std::int64_t>> unified_inbox_mailboxes(Connection& conn);

// The mailbox set of the flagged view and one visible membership of a flagged
// message. One copy of each lives with the sidebar counts; these are the same
// reads under the names the views use.
using FlaggedMembership = MembershipFacts;
inline Expected<std::vector<std::int64_t>> flagged_source_mailboxes(Connection& conn) {
    return everyday_mailboxes(conn);
}
inline Expected<std::vector<FlaggedMembership>> flagged_memberships(Connection& conn) {
    return flagged_rows(conn);
}
// (unread, total) over the memberships whose mailbox is in `mailboxes`
// (ascending), each message counted once.
inline Counts count_flagged(std::span<const FlaggedMembership> memberships,
                            std::span<const std::int64_t> mailboxes) {
    return count_distinct_in(memberships, mailboxes);
}

// What the empty command names: a mailbox id, or a mailbox role code.
struct EmptyMailbox {
    std::int64_t id = 0;
};
struct EmptyRole {
    std::uint8_t role = 0;
};
using EmptyTarget = std::variant<EmptyMailbox, EmptyRole>;
// The mailboxes the empty command clears: only Trash and Junk can be emptied.
Expected<std::vector<std::int64_t>> mailboxes_to_empty(Connection& conn, const EmptyTarget& target);

// The highest message id, 0 for an empty store.
Expected<std::int64_t> max_message_id(Connection& conn);

// The summary read inside "BEGIN" ... "COMMIT", so its statements read one
// snapshot. "COMMIT" runs also after a failed read and its failure wins.
Expected<std::vector<SummaryRow>> message_summary_in_tx(Connection& conn,
                                                        std::span<const std::int64_t> ids);

}  // namespace fm::store

namespace fm::store::read {

// One account's record, its server settings (none without an account_server
// row) and its default sender identity (none when it has no identity).
struct AccountProfile {
    AccountRow account;
    std::optional<AccountServers> servers;
    std::optional<IdentityRecord> identity;
};

// Pooled reads over the connection reads above, each on one reader without a
// transaction except the summary, which reads one snapshot.
// The list row of one message (or draft, as its negated id); none when absent.
Expected<std::optional<SummaryRow>> message_summary(const Store& store, std::int64_t id);
// Every account, in id order.
Expected<std::vector<AccountRow>> accounts(const Store& store);
// The account's server settings; none when it has no account_server row.
Expected<std::optional<AccountServers>> account_servers(const Store& store, std::int64_t account_id);
// None when no account has that id.
Expected<std::optional<AccountProfile>> account_profile(const Store& store, std::int64_t account_id);

}  // namespace fm::store::read
