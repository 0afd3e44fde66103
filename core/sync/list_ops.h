// Small list operations and lazy candidate searches of the sync tasks. A
// search is one step of an iteration: it consumes candidates from `pos`,
// stops at the first that satisfies its rule and leaves `pos` just behind
// it, so calling it again goes on from there.
//
// Pure functions over the callers' values; any thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "imap/response.h"
#include "imap/uid_set.h"
#include "store/store.h"

namespace fm::sync {

using MailboxRecord = store::read::MailboxRow;

struct ServerLocation {
    std::int64_t mailbox_id = 0;
    std::uint32_t uid = 0;
};

namespace lib {

// The first location whose mailbox is one of `mailboxes`.
std::optional<std::pair<MailboxRecord, std::uint32_t>> first_known_location(
    std::span<const ServerLocation> locations, std::size_t& pos,
    std::span<const MailboxRecord> mailboxes);
// The entry with `id`; the entries before it are dropped with the list.
std::optional<MailboxRecord> take_mailbox_by_id(std::vector<MailboxRecord> entries,
                                                std::int64_t id);
// Whether some candidate, with `prefix` before it and not among `excluded`,
// is listed as a selectable folder; `pos` stands behind it when found.
bool find_listed_candidate(std::span<const std::string> candidates, std::size_t& pos,
                           std::string_view prefix, std::span<const std::string> excluded,
                           std::span<const imap::wire::ListEntry> listed);

}  // namespace lib

namespace ops {

// As first_known_location, but a folder whose creation or rename is still
// queued does not count.
std::optional<std::pair<MailboxRecord, std::uint32_t>> first_ready_location(
    std::span<const ServerLocation> locations, std::size_t& pos,
    std::span<const MailboxRecord> mailboxes);

}  // namespace ops

namespace fetch {

// Consecutive chunks of `n` (at least 1) sorted UIDs, each as the one range
// from its first to its last UID.
std::vector<imap::UidSet> uid_range_chunks(std::span<const std::uint32_t> uids, std::size_t n);
// The UIDs the set holds, in input order.
std::vector<std::uint32_t> uids_in_set(std::span<const std::uint32_t> uids,
                                       const imap::UidSet& set);

}  // namespace fetch

namespace account {

struct MessageIdItem {
    std::int64_t message_id = 0;
    std::string header_id;  // the Message-ID text
};

// The next id with a text in `names`; a copy of that text.
std::optional<std::string> known_names(std::span<const std::int64_t> ids, std::size_t& pos,
                                       const std::unordered_map<std::int64_t, std::string>& names);
// The first item whose Message-ID (white space, then "<" and ">" trimmed)
// equals one of `listed` byte for byte.
std::optional<std::int64_t> first_listed_message(std::span<const MessageIdItem> items,
                                                 std::size_t& pos,
                                                 std::span<const std::string> listed);
// The next key `seen` does not hold yet; it is added with an empty list, so
// no key is answered twice.
std::optional<std::int64_t> next_unseen_key(
    std::span<const std::int64_t> keys, std::size_t& pos,
    std::unordered_map<std::int64_t, std::vector<std::int64_t>>& seen);

}  // namespace account
}  // namespace fm::sync
