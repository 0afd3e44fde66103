#include "sync/mailbox_map.h"

#include <algorithm>
#include <array>
#include <unordered_set>

#include "base/text.h"
#include "imap/mailbox.h"

namespace fm::sync::map {
namespace {

bool is_inbox_name(std::string_view name) {
    return name.size() == 5 && fm::text::ascii_lower(name) == "inbox";
}

std::uint8_t store_role(imap::mailbox::SpecialUse use) {
    using U = imap::mailbox::SpecialUse;
    switch (use) {
        case U::All:
            return kRoleAll;
        case U::Archive:
            return kRoleArchive;
        case U::Drafts:
            return kRoleDrafts;
        case U::Flagged:
            return kRoleFlagged;
        case U::Junk:
            return kRoleJunk;
        case U::Sent:
            return kRoleSent;
        case U::Trash:
            return kRoleTrash;
        case U::Important:
            break;
    }
    return kRoleNone;
}

constexpr std::uint8_t kLeftOut = 0xFF;

std::uint8_t sync_rank(std::uint8_t role, bool label_mode, bool label_flag) {
    if (label_mode) {
        switch (role) {
            case kRoleAll:
                return 0;
            case kRoleTrash:
                return 1;
            case kRoleJunk:
                return 2;
            default:
                return kLeftOut;
        }
    }
    switch (role) {
        case kRoleInbox:
            return 0;
        case kRoleSent:
            return 1;
        case kRoleDrafts:
            return 2;
        case kRoleArchive:
            return 3;
        case kRoleTrash:
            return 5;
        case kRoleJunk:
            return 6;
        case kRoleAll:
        case kRoleFlagged:
            return label_flag ? 4 : kLeftOut;
        default:
            return 4;
    }
}

}  // namespace

std::uint8_t list_entry_role(const imap::ProviderProfile& profile,
                             const imap::wire::ListEntry& entry) {
    if (is_inbox_name(entry.name)) return kRoleInbox;
    auto use = imap::mailbox::role_of_entry(profile, entry);
    return use ? store_role(*use) : kRoleNone;
}

std::vector<MailboxCandidate> mailboxes_from_list(const imap::ProviderProfile& profile,
                                                  std::span<const imap::wire::ListEntry> entries,
                                                  std::span<const std::string> excluded) {
    std::vector<MailboxCandidate> out;
    std::array<bool, 8> role_taken{};
    std::unordered_set<std::string> taken;
    for (const auto& entry : entries) {
        if (!imap::session::is_selectable(entry)) continue;
        std::string path = is_inbox_name(entry.name) ? std::string("INBOX") : entry.name;
        if (std::find(excluded.begin(), excluded.end(), path) != excluded.end()) continue;
        if (!taken.insert(path).second) continue;
        std::uint8_t role = list_entry_role(profile, entry);
        if (role < role_taken.size()) {
            if (role_taken[role])
                role = kRoleNone;
            else
                role_taken[role] = true;
        }
        MailboxCandidate c;
        c.path = std::move(path);
        c.server_name = entry.raw_name.empty() ? entry.name : entry.raw_name;
        c.delimiter = entry.delimiter;
        c.is_subscribed = true;
        c.role = role;
        out.push_back(std::move(c));
    }
    return out;
}

std::vector<MailboxRecord> order_mailboxes_for_sync(std::span<const MailboxRecord> records,
                                                    bool label_flag) {
    const bool label_mode =
        label_flag && std::any_of(records.begin(), records.end(),
                                  [](const MailboxRecord& r) { return r.role == kRoleAll; });
    std::vector<order::RankedFolder> ranked;
    ranked.reserve(records.size());
    for (const auto& r : records) {
        const std::uint8_t rank = sync_rank(r.role, label_mode, label_flag);
        if (rank != kLeftOut) ranked.push_back({rank, &r});
    }
    order::sort_ranked_folders(ranked);
    std::vector<MailboxRecord> out;
    out.reserve(ranked.size());
    for (const auto& r : ranked) out.push_back(*r.folder);
    return out;
}

}  // namespace fm::sync::map
