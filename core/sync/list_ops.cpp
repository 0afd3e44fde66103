#include "sync/list_ops.h"

#include <algorithm>

#include "base/text.h"
#include "imap/mailbox.h"

namespace fm::sync {
namespace {

std::optional<std::pair<MailboxRecord, std::uint32_t>> first_location(
    std::span<const ServerLocation> locations, std::size_t& pos,
    std::span<const MailboxRecord> mailboxes, bool ready_only) {
    while (pos < locations.size()) {
        const ServerLocation& loc = locations[pos++];
        for (const auto& m : mailboxes) {
            if (m.id != loc.mailbox_id) continue;
            if (ready_only && m.server_pending) break;
            return std::pair{m, loc.uid};
        }
    }
    return std::nullopt;
}

}  // namespace

namespace lib {

std::optional<std::pair<MailboxRecord, std::uint32_t>> first_known_location(
    std::span<const ServerLocation> locations, std::size_t& pos,
    std::span<const MailboxRecord> mailboxes) {
    return first_location(locations, pos, mailboxes, false);
}

std::optional<MailboxRecord> take_mailbox_by_id(std::vector<MailboxRecord> entries,
                                                std::int64_t id) {
    for (auto& e : entries) {
        if (e.id == id) return std::move(e);
    }
    return std::nullopt;
}

bool find_listed_candidate(std::span<const std::string> candidates, std::size_t& pos,
                           std::string_view prefix, std::span<const std::string> excluded,
                           std::span<const imap::wire::ListEntry> listed) {
    while (pos < candidates.size()) {
        std::string full(prefix);
        full += candidates[pos++];
        if (std::find(excluded.begin(), excluded.end(), full) != excluded.end()) continue;
        for (const auto& entry : listed) {
            if (entry.name == full && imap::session::is_selectable(entry)) return true;
        }
    }
    return false;
}

}  // namespace lib

namespace ops {

std::optional<std::pair<MailboxRecord, std::uint32_t>> first_ready_location(
    std::span<const ServerLocation> locations, std::size_t& pos,
    std::span<const MailboxRecord> mailboxes) {
    return first_location(locations, pos, mailboxes, true);
}

}  // namespace ops

namespace fetch {

std::vector<imap::UidSet> uid_range_chunks(std::span<const std::uint32_t> uids, std::size_t n) {
    std::vector<imap::UidSet> out;
    if (n == 0) n = 1;
    out.reserve((uids.size() + n - 1) / n);
    for (std::size_t i = 0; i < uids.size(); i += n) {
        std::size_t last = std::min(i + n, uids.size()) - 1;
        out.push_back(imap::uidset::from_range(uids[i], uids[last]));
    }
    return out;
}

std::vector<std::uint32_t> uids_in_set(std::span<const std::uint32_t> uids,
                                       const imap::UidSet& set) {
    std::vector<std::uint32_t> out;
    for (std::uint32_t uid : uids) {
        if (imap::uidset::contains(set, uid)) out.push_back(uid);
    }
    return out;
}

}  // namespace fetch

namespace account {

std::optional<std::string> known_names(std::span<const std::int64_t> ids, std::size_t& pos,
                                       const std::unordered_map<std::int64_t, std::string>& names) {
    while (pos < ids.size()) {
        auto it = names.find(ids[pos++]);
        if (it != names.end()) return it->second;
    }
    return std::nullopt;
}

std::optional<std::int64_t> first_listed_message(std::span<const MessageIdItem> items,
                                                 std::size_t& pos,
                                                 std::span<const std::string> listed) {
    if (listed.empty()) {
        pos = items.size();
        return std::nullopt;
    }
    while (pos < items.size()) {
        const MessageIdItem& item = items[pos++];
        std::string_view id = text::trim(item.header_id);
        while (!id.empty() && (id.front() == '<' || id.front() == '>')) id.remove_prefix(1);
        while (!id.empty() && (id.back() == '<' || id.back() == '>')) id.remove_suffix(1);
        if (std::find(listed.begin(), listed.end(), id) != listed.end()) return item.message_id;
    }
    return std::nullopt;
}

std::optional<std::int64_t> next_unseen_key(
    std::span<const std::int64_t> keys, std::size_t& pos,
    std::unordered_map<std::int64_t, std::vector<std::int64_t>>& seen) {
    while (pos < keys.size()) {
        std::int64_t key = keys[pos++];
        if (seen.try_emplace(key).second) return key;
    }
    return std::nullopt;
}

}  // namespace account
}  // namespace fm::sync
