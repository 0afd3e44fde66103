// The user's role assignments (`role_override` rows: one per account and
// role, naming a folder by path, or no folder at all) and how they reach the
// stored `role` column of the account's folders, which every role lookup of
// the writer reads through its mailbox cache.
//
// The readers run on whichever connection the caller holds (a pooled reader
// or the writer's own inside a job); the writers run on the writer thread
// inside a job.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "base/error.h"
#include "store/change_set.h"
#include "store/sqlite.h"

namespace fm::store {

// Role code -> the assigned folder's path; none: the role is assigned to no
// folder. Rows whose role text has no code are left out.
using RoleOverrides = std::map<std::uint8_t, std::optional<std::string>>;

Expected<RoleOverrides> role_overrides(Connection& conn, std::int64_t account_id);
// Whether the account has an assignment for the role, with or without a path.
Expected<bool> has_role_override(Connection& conn, std::int64_t account_id, std::uint8_t role);

namespace folders {

// A folder as the folder commands and role jobs read it.
struct FolderRecord {
    std::int64_t id = 0;
    std::int64_t account_id = 0;
    std::string path;
    std::optional<char32_t> delimiter;  // none for a NULL or empty text
    std::uint8_t role = kNoRole;
    std::int64_t server_state = 0;
};

Expected<std::optional<FolderRecord>> load_mailbox(Connection& conn, std::int64_t mailbox_id);
// Code 3 "mailbox {id}" for a missing folder.
Expected<FolderRecord> load_mailbox_required(Connection& conn, std::int64_t mailbox_id);
// The part of the path before the last delimiter; none without a delimiter
// or an occurrence of it, or when that part is "INBOX" in any ASCII case.
std::optional<std::string_view> parent_path(std::string_view path, std::optional<char32_t> delimiter);

// Writes the folder's role (NULL for codes above 7) and keeps the writer's
// mailbox cache, the list dates of sent and draft folders and the sent
// statistics in step.
Expected<void> set_mailbox_role(WriteCtx& ctx, std::int64_t mailbox_id, std::uint8_t role);
// Makes the stored roles of the account's folders follow its assignments:
// the named folder takes the role, every other folder holding it loses it;
// then re-plans the account's locally sent copies.
Expected<void> apply_role_overrides(WriteCtx& ctx, std::int64_t account_id);
// The lowest-id trash folder of the account whose deletion is not queued.
Expected<std::optional<std::int64_t>> trash_mailbox(Connection& conn, std::int64_t account_id);

}  // namespace folders

}  // namespace fm::store
