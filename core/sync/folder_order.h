// The two orders in which an account's folders are worked through: the sync
// order (by role rank, then by path byte by byte) and the search order (by a
// fixed rank of the role). Both sorts are stable.
//
// Pure functions; any thread.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "store/store.h"

namespace fm::sync {

// Role codes as the store keeps them.
inline constexpr std::uint8_t kRoleInbox = 0;
inline constexpr std::uint8_t kRoleSent = 1;
inline constexpr std::uint8_t kRoleDrafts = 2;
inline constexpr std::uint8_t kRoleTrash = 3;
inline constexpr std::uint8_t kRoleJunk = 4;
inline constexpr std::uint8_t kRoleArchive = 5;
inline constexpr std::uint8_t kRoleAll = 6;
inline constexpr std::uint8_t kRoleFlagged = 7;
inline constexpr std::uint8_t kRoleNone = 255;

using MailboxRecord = store::read::MailboxRow;

namespace order {

struct RankedFolder {
    std::uint8_t rank = 0;
    const MailboxRecord* folder = nullptr;
};

// By rank, then by path compared as bytes (a prefix first); equal pairs keep
// their input order.
void sort_ranked_folders(std::vector<RankedFolder>& folders);

// The search rank of a role: inbox 0, archive 1, sent 2, no role, All Mail and
// flagged 3, junk 5, drafts 4, trash 6.
std::uint8_t search_rank(std::uint8_t role);
// By search rank only; equal ranks keep their input order.
void sort_by_search_rank(std::vector<MailboxRecord>& folders);

}  // namespace order
}  // namespace fm::sync
