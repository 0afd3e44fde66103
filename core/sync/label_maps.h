// On a server with Gmail's extensions a message lives in All Mail and carries
// labels, one per folder. LabelMaps turn a message's labels into the ids of
// the folders it belongs to, and a folder id into the label that names it:
// system folders by Gmail's system labels ("\Inbox", "\Sent", ...), others by
// their path. Its presence in an account's context is what label mode means.
//
// Values; built and read by the account's own task.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <unordered_map>
#include <vector>

#include "imap/response.h"
#include "sync/folder_order.h"

namespace fm::sync::account {

struct LabelMaps {
    // Paths, lower-cased system labels, names as the server sent them where
    // they differ from the path, and "\important".
    std::unordered_map<std::string, std::int64_t> by_label;
    std::unordered_map<std::int64_t, std::string> label_of;
};

// The system label of a role ("\Inbox", ...); empty for archive, All Mail and
// no role.
std::string_view system_label(std::uint8_t role);

LabelMaps build_label_maps(std::span<const imap::wire::ListEntry> entries,
                           std::span<const MailboxRecord> mailboxes);

// The ids named by `labels`, each once, in label order. A label starting with
// "\" is looked up in lower case only; any other as given, then decoded from
// modified UTF-7.
std::vector<std::int64_t> labels_to_mailboxes(
    const std::unordered_map<std::string, std::int64_t>& by_label,
    std::span<const std::string> labels);

// The labels of the ids found in the map, in input order.
std::vector<std::string> label_names(const LabelMaps& maps, std::span<const std::int64_t> ids);

}  // namespace fm::sync::account
