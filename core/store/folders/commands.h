// The store side of the folder commands of server accounts: checking a new
// folder name and its parent, building paths from the hierarchy delimiter
// and the namespace prefix, finding a folder's subtree, recording the
// rename or move of a whole subtree with the server operation that repeats
// it, and settling those operations once the server carried them out.
//
// `server_state` of a folder: 0 on the server under `path`; 1 created here,
// its CreateMailbox queued; 2 renamed or moved here, RenameMailbox queued,
// `server_path` holding the server's path; 3 deletion queued.
//
// Reads take any connection; the operations taking WriteCtx run on the
// writer thread inside a job and write nothing before their checks passed.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "store/change_set.h"
#include "store/folder_roles.h"
#include "store/message_reads.h"
#include "store/sqlite.h"

namespace fm::store {

namespace folders {

// One folder row as the folder commands see it; `role` is the stored
// column (no override applied).
using MailboxRecord = FolderRecord;

// The name trimmed of white space, or code 900 with the reason "empty",
// "delimiter" (with the parameter "delimiter"), "invalid_char" (control
// characters, "%" and "*") or "too_long" (over 200 bytes), in that order.
Expected<std::string> validate_mailbox_name(std::string_view name,
                                            std::optional<char32_t> delimiter);

// parent path + delimiter + name; a parent without delimiter is code 902
// "flat". Without a parent: the account's namespace prefix + name.
Expected<std::string> child_path(Connection& conn, std::int64_t account_id,
                                 const std::optional<MailboxRecord>& parent,
                                 std::optional<char32_t> delimiter, std::string_view name);

// Whether `path` is `parent` or lies below it by the delimiter.
bool path_has_prefix(std::string_view path, std::string_view parent,
                     std::optional<char32_t> delimiter);

// The parent to build under; none for top level (no parent, or the inbox).
// Code 3 "mailbox {id}", code 2 "parent in another account" (reason
// "other_account"), code 904 "parent has a change queued" (state 2 or 3).
Expected<std::optional<MailboxRecord>> check_parent(Connection& conn, std::int64_t account_id,
                                                    std::optional<std::int64_t> parent_id);

// Whether another folder of the account has the path as its path or as the
// server path of a queued rename, ASCII case folded.
Expected<bool> name_taken(Connection& conn, std::int64_t account_id, std::string_view path,
                          std::optional<std::int64_t> excluded);

// Code 3 "mailbox {id}" when missing (load_mailbox answers none).
inline Expected<MailboxRecord> require_mailbox(Connection& conn, std::int64_t mailbox_id) {
    return load_mailbox_required(conn, mailbox_id);
}
// Ordered by path.
Expected<std::vector<MailboxRecord>> account_mailboxes(Connection& conn, std::int64_t account_id);
// The folder and every folder below it, ordered by path.
Expected<std::vector<MailboxRecord>> subtree(Connection& conn, const MailboxRecord& folder);
// The folder's messages that are not already leaving it.
Expected<std::vector<std::int64_t>> unsynced_members(Connection& conn, std::int64_t mailbox_id);

// Text after the last delimiter, or the whole path.
std::string leaf_name(std::string_view path, std::optional<char32_t> delimiter);
std::string join_path(std::string_view parent, std::optional<char32_t> delimiter,
                      std::string_view name);

// Gives the folder and its subtree the new path. Server accounts: the rows
// enter state 2 keeping their old paths as server paths and one
// RenameMailbox is queued for the top folder; a subtree only created here
// whose creations are all still waiting just takes the new paths. The local
// account only takes the new paths ("/" between levels). Code 901 "folder
// exists", code 904 "folder has a change queued".
Expected<void> rename_subtree(WriteCtx& ctx, const MailboxRecord& folder,
                              std::string_view new_path);

// Rule targets and role overrides at or below `old_path` follow to
// `new_path`.
Expected<void> rewrite_folder_paths(WriteCtx& ctx, std::int64_t account_id,
                                    std::string_view old_path, std::string_view new_path,
                                    std::optional<char32_t> delimiter);

// True when some folder's creation is not a queued one still waiting, or
// when the queue cannot be read: a folder job then refuses.
bool any_creation_not_withdrawable(Connection& conn, std::span<const MailboxRecord> folders);

// The server has the folder under `new_path`: the renamed rows of the
// subtree at that path go back to state 0. A missing folder is no error.
Expected<void> settle_rename(WriteCtx& ctx, std::int64_t mailbox_id, std::string_view new_path);
// The server deleted the folder: it goes locally too (when still known).
Expected<void> settle_delete(WriteCtx& ctx, std::int64_t mailbox_id);

}  // namespace folders

namespace rules {
// The path rule of rule targets: `path` equal to `old_path` becomes
// `new_path`; below it by the delimiter (NUL: exact matches only) it keeps
// its tail; otherwise none.
std::optional<std::string> remap_folder_path(std::string_view path, std::string_view old_path,
                                             std::string_view new_path, char32_t delimiter);
// Rule actions of `account_id` whose recorded target the path rule changes
// get the new path; rules whose actions do not decode are left alone.
Expected<void> rename_rule_targets(WriteCtx& ctx, std::int64_t account_id,
                                   std::string_view old_path, std::string_view new_path,
                                   char32_t delimiter);
}  // namespace rules

}  // namespace fm::store
