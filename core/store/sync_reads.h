// Pooled reads the sync engine, the operation push and the list views make
// about a folder's memberships on the server: how many UIDs the store
// accounts for, which UIDs it skips, the UIDs of leaving copies, whether a
// message shows unread in a folder, which bodies to download next, and the
// newest visible date of a folder.
//
// Each runs on one pooled read-only connection (store/read_frame.h) on the
// calling thread; absent rows answer 0, none or an empty list. UIDs are read
// as 64-bit values and reduced to their low 32 bits.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "base/error.h"
#include "store/store.h"

namespace fm::store {

struct BodyFetchItem {
    std::int64_t message_id = 0;
    std::int64_t mailbox_id = 0;
    std::uint32_t uid = 0;
    std::uint32_t size = 0;  // a negative stored size reads as 0
    friend bool operator==(const BodyFetchItem&, const BodyFetchItem&) = default;
};

struct LeavingUid {
    std::int64_t message_id = 0;
    std::uint32_t uid = 0;
    friend bool operator==(const LeavingUid&, const LeavingUid&) = default;
};

namespace read {

// Memberships with a UID plus ignored UIDs of the folder.
Expected<std::uint64_t> mailbox_known_uid_count(const Store& store, std::int64_t mailbox_id);
Expected<std::vector<std::uint32_t>> ignored_uids(const Store& store, std::int64_t mailbox_id);
// Per given message, in the given order, the UID of its leaving membership
// in the folder; messages without one (or whose UID is not known) are left
// out.
Expected<std::vector<LeavingUid>> leaving_uids(const Store& store, std::int64_t mailbox_id,
                                               std::span<const std::int64_t> message_ids);
// Whether the message shows in the folder (not hidden, not leaving) unread.
Expected<bool> is_unread_visible_member(const Store& store, std::int64_t mailbox_id,
                                        std::int64_t message_id);
// Up to `limit` messages of the account without a stored body, dated at
// or after `since`, newest first, each with its server copy in the folder of
// the lowest id; messages with no UID anywhere yet are skipped and do not
// count. One read transaction.
Expected<std::vector<BodyFetchItem>> bodies_to_fetch(const Store& store, std::int64_t account_id,
                                                     std::int64_t since, std::uint64_t limit);
// The date of the folder's newest visible membership.
Expected<std::optional<std::int64_t>> newest_visible_date(const Store& store, std::int64_t mailbox_id);
// For each domain (normalised as the domain_seen rows are), whether it has a
// domain_seen row. One reader connection.
Expected<std::vector<bool>> domains_seen(const Store& store, std::span<const std::string> domains);

}  // namespace read

}  // namespace fm::store
