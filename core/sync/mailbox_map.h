// From a server's LIST answer to the folders an account stores, and from the
// stored folders to the order in which a round synchronises them.
//
// Pure functions; any thread.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "imap/capabilities.h"
#include "imap/response.h"
#include "sync/folder_order.h"

namespace fm::sync::map {

// One folder the listing stores: its decoded path, the name as the server
// listed it (every later command about the folder sends these bytes), its
// delimiter and role code.
struct MailboxCandidate {
    std::string path;
    std::string server_name;
    std::optional<char> delimiter;
    bool is_subscribed = true;
    std::uint8_t role = kRoleNone;
    friend bool operator==(const MailboxCandidate&, const MailboxCandidate&) = default;
};

// Selectable entries in answer order; "inbox" in any ASCII case becomes
// "INBOX"; excluded paths and paths already taken are skipped; each role goes
// to the first entry that claims it.
std::vector<MailboxCandidate> mailboxes_from_list(const imap::ProviderProfile& profile,
                                                  std::span<const imap::wire::ListEntry> entries,
                                                  std::span<const std::string> excluded);

// INBOX (any case) is the inbox; otherwise the special-use attribute, the
// provider's folder names or the usual names; 255 for none.
std::uint8_t list_entry_role(const imap::ProviderProfile& profile,
                             const imap::wire::ListEntry& entry);

// Copies of the records a round synchronises, in order. With `label_flag`
// and an All Mail folder (label mode) only All Mail, Trash and Junk; with the
// flag but no All Mail folder every folder (Flagged among the role-less
// ones); without the flag everything but All Mail and Flagged.
std::vector<MailboxRecord> order_mailboxes_for_sync(std::span<const MailboxRecord> records,
                                                    bool label_flag);

}  // namespace fm::sync::map
