// Canonical encodings that feed store records into a BLAKE3 hasher, for the
// store's content keys (rule requests and changes, draft contents). Numbers
// are 8 bytes little-endian, strings an 8-byte length and their UTF-8 bytes,
// optional values behind a presence byte, lists behind their count, so two
// records give the same bytes exactly when the digested fields are equal.
//
// The routines only append to the hasher they are given; any thread.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "crypto/blake3.h"
#include "store/draft_json.h"
#include "store/rule_json.h"

namespace fm::store {

// What one rule action points at, as resolved against the store.
struct ResolvedFolder {
    std::string path;
    std::int64_t mailbox_id = 0;
    std::int64_t account_id = 0;
    bool on_local_account = false;
};
struct ResolvedSaveFolder {
    std::int64_t id = 0;
    std::string name;
};
struct ResolvedActionTarget {
    std::optional<ResolvedFolder> folder;
    std::optional<ResolvedSaveFolder> save_folder;
};

// A rule action that needs an account's archive or junk folder.
struct RoleTargetEntry {
    std::uint64_t action_index = 0;
    RuleActionKind kind = RuleActionKind::Archive;  // Archive or Junk
    std::int64_t account_id = 0;
    struct Folder {
        std::int64_t mailbox_id = 0;
        std::string path;
        bool is_trash = false;
    };
    std::optional<Folder> folder;
    // Without a folder: no hint, the label-model hint, or a folder name that
    // would serve.
    enum class Hint : std::uint8_t { None, LabelModel, FolderName };
    Hint hint = Hint::None;
    std::string hint_name;
};

// A rule action whose messages end up in a trash folder.
struct TrashBoundEntry {
    std::uint64_t action_index = 0;
    std::int64_t folder_id = 0;  // 0: the account's trash
    bool named_folder = false;   // where byte: 0 the account's trash, 1 a named folder
    std::int64_t account_id = 0;
};

namespace digest {
void number(crypto::Blake3& h, std::uint64_t v);
inline void number(crypto::Blake3& h, std::int64_t v) { number(h, static_cast<std::uint64_t>(v)); }
void string(crypto::Blake3& h, std::string_view s);
void byte(crypto::Blake3& h, std::uint8_t b);
}  // namespace digest

void digest_action_targets(crypto::Blake3& h, std::span<const ResolvedActionTarget> targets);
void digest_action_filings(crypto::Blake3& h, std::span<const RoleTargetEntry> roles,
                           std::span<const TrashBoundEntry> trash);
// Tag 4 for To, 5 for Cc, 6 for Bcc in a draft's content digest.
void digest_recipients(crypto::Blake3& h, std::uint8_t tag, std::span<const WireAddr> recipients);

}  // namespace fm::store
