#include "sync/label_maps.h"

#include <algorithm>

#include "base/text.h"
#include "imap/mailbox.h"
#include "imap/utf7.h"

namespace fm::sync::account {

std::string_view system_label(std::uint8_t role) {
    switch (role) {
        case kRoleInbox:
            return "\\Inbox";
        case kRoleSent:
            return "\\Sent";
        case kRoleDrafts:
            return "\\Draft";
        case kRoleTrash:
            return "\\Trash";
        case kRoleJunk:
            return "\\Spam";
        case kRoleFlagged:
            return "\\Starred";
        default:
            return {};
    }
}

LabelMaps build_label_maps(std::span<const imap::wire::ListEntry> entries,
                           std::span<const MailboxRecord> mailboxes) {
    LabelMaps maps;
    if (mailboxes.empty()) return maps;
    std::unordered_map<std::string_view, std::int64_t> by_path;
    for (const auto& m : mailboxes) by_path[m.path] = m.id;
    for (const auto& m : mailboxes) {
        maps.by_label[m.path] = m.id;
        const std::string_view label = system_label(m.role);
        if (!label.empty()) {
            maps.by_label[fm::text::ascii_lower(label)] = m.id;
            maps.label_of[m.id] = std::string(label);
        } else {
            maps.label_of[m.id] = m.path;
        }
    }
    for (const auto& entry : entries) {
        auto hit = by_path.find(entry.name);
        if (hit == by_path.end()) continue;
        const std::int64_t id = hit->second;
        const std::string& sent = entry.raw_name.empty() ? entry.name : entry.raw_name;
        if (sent != entry.name) maps.by_label[sent] = id;
        if (imap::mailbox::special_use(entry) == imap::mailbox::SpecialUse::Important) {
            maps.by_label["\\important"] = id;
            maps.label_of[id] = "\\Important";
        }
    }
    return maps;
}

std::vector<std::int64_t> labels_to_mailboxes(
    const std::unordered_map<std::string, std::int64_t>& by_label,
    std::span<const std::string> labels) {
    std::vector<std::int64_t> out;
    auto add = [&](std::int64_t id) {
        if (std::find(out.begin(), out.end(), id) == out.end()) out.push_back(id);
    };
    for (const auto& label : labels) {
        if (label.starts_with('\\')) {
            auto hit = by_label.find(fm::text::ascii_lower(label));
            if (hit != by_label.end()) add(hit->second);
            continue;
        }
        auto hit = by_label.find(label);
        if (hit == by_label.end()) hit = by_label.find(imap::utf7::decode_or_raw(label));
        if (hit != by_label.end()) add(hit->second);
    }
    return out;
}

std::vector<std::string> label_names(const LabelMaps& maps, std::span<const std::int64_t> ids) {
    std::vector<std::string> out;
    for (auto id : ids) {
        auto hit = maps.label_of.find(id);
        if (hit != maps.label_of.end()) out.push_back(hit->second);
    }
    return out;
}

}  // namespace fm::sync::account
