#include "store/digest.h"

#include <array>

namespace fm::store {

namespace digest {

void number(crypto::Blake3& h, std::uint64_t v) {
    std::array<std::uint8_t, 8> b;
    for (int i = 0; i < 8; ++i) b[i] = static_cast<std::uint8_t>((v >> (8 * i)) & 0xFF);
    h.update(b);
}

void string(crypto::Blake3& h, std::string_view s) {
    number(h, static_cast<std::uint64_t>(s.size()));
    h.update(s);
}

void byte(crypto::Blake3& h, std::uint8_t b) { h.update(std::span<const std::uint8_t>(&b, 1)); }

}  // namespace digest

void digest_action_targets(crypto::Blake3& h, std::span<const ResolvedActionTarget> targets) {
    digest::number(h, static_cast<std::uint64_t>(targets.size()));
    for (const ResolvedActionTarget& t : targets) {
        if (t.folder) {
            digest::byte(h, 1);
            digest::number(h, t.folder->mailbox_id);
            digest::number(h, t.folder->account_id);
            digest::byte(h, t.folder->on_local_account ? 1 : 0);
            digest::string(h, t.folder->path);
        } else {
            digest::byte(h, 0);
        }
        if (t.save_folder) {
            digest::byte(h, 1);
            digest::number(h, t.save_folder->id);
            digest::string(h, t.save_folder->name);
        } else {
            digest::byte(h, 0);
        }
    }
}

void digest_action_filings(crypto::Blake3& h, std::span<const RoleTargetEntry> roles,
                           std::span<const TrashBoundEntry> trash) {
    digest::number(h, static_cast<std::uint64_t>(roles.size()));
    for (const RoleTargetEntry& r : roles) {
        digest::number(h, r.action_index);
        digest::string(h, rule_action_kind_name(r.kind));
        digest::number(h, r.account_id);
        if (r.folder) {
            digest::byte(h, 1);
            digest::number(h, r.folder->mailbox_id);
            digest::string(h, r.folder->path);
            digest::byte(h, r.folder->is_trash ? 1 : 0);
            continue;
        }
        digest::byte(h, 0);
        switch (r.hint) {
            case RoleTargetEntry::Hint::None: digest::byte(h, 0); break;
            case RoleTargetEntry::Hint::LabelModel: digest::byte(h, 1); break;
            case RoleTargetEntry::Hint::FolderName:
                digest::byte(h, 2);
                digest::string(h, r.hint_name);
                digest::byte(h, 0);
                break;
        }
    }
    digest::number(h, static_cast<std::uint64_t>(trash.size()));
    for (const TrashBoundEntry& t : trash) {
        digest::number(h, t.action_index);
        digest::number(h, t.folder_id);
        digest::byte(h, t.named_folder ? 1 : 0);
        digest::number(h, t.account_id);
    }
}

void digest_recipients(crypto::Blake3& h, std::uint8_t tag, std::span<const WireAddr> recipients) {
    digest::byte(h, tag);
    digest::number(h, static_cast<std::uint64_t>(recipients.size()));
    for (const WireAddr& r : recipients) {
        digest::byte(h, 0);
        digest::string(h, r.name);
        digest::byte(h, 1);
        digest::string(h, r.address);
    }
}

}  // namespace fm::store
