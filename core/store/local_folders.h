// Folders that exist only on this computer: they belong to the local account
// (kind 1), use "/" between levels, never queue a server operation and are
// created, renamed and deleted with their sub-folders at once.
//
// The `local::` routines run on the writer thread inside a job; the
// submissions may be called from any thread (full durability).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/error.h"
#include "store/change_set.h"
#include "store/store.h"

namespace fm::store {

// Longest folder name, in UTF-8 bytes.
inline constexpr std::size_t kMaxLocalFolderNameBytes = 200;
inline constexpr char kLocalDelimiter = '/';

namespace local {

// The name trimmed of Unicode white space, or: code 2 "empty mailbox name"
// (reason "empty"), code 2 "mailbox name contains the delimiter" (reason
// "delimiter"), code 900 "invalid_char" (a control character, or bytes that
// are not UTF-8), code 900 "too_long" (over 200 bytes), tested in that order.
Expected<std::string> check_mailbox_name(std::string_view name);

// (account id, path) of a folder of the local account; code 3 "mailbox {id}"
// when unknown, code 2 "not a local mailbox" (reason "not_local") otherwise.
Expected<std::pair<std::int64_t, std::string>> local_mailbox_path(Connection& conn,
                                                                  const WriterCaches& caches,
                                                                  std::int64_t mailbox_id);
// The folder at `path` and every folder below it, longest paths first.
Expected<std::vector<std::int64_t>> mailbox_subtree(Connection& conn, std::int64_t account_id,
                                                    std::string_view path);

// Answers the new (or already existing) folder's id; creates the local
// account on first use.
Expected<std::int64_t> create_local_mailbox(WriteCtx& ctx, std::optional<std::int64_t> parent,
                                            std::string_view name);
// Code 2 "mailbox exists" (reason "exists") when a folder is at or below
// the new path (exact bytes: a path differing only in letter case is free).
// Local folders are renamed here, never through folders::rename_subtree.
Expected<void> rename_local_mailbox(WriteCtx& ctx, std::int64_t mailbox_id, std::string_view name);
// The folder and its sub-folders, deepest first; messages left in no folder
// go with them unless a queued operation or a sent-copy record still needs
// them.
Expected<void> delete_local_mailbox(WriteCtx& ctx, std::int64_t mailbox_id);

}  // namespace local

ReplyReceiver<std::int64_t> create_local_folder(const Store& store,
                                                std::optional<std::int64_t> parent,
                                                std::string name);
ReplyReceiver<std::monostate> rename_local_folder(const Store& store, std::int64_t mailbox_id,
                                                  std::string name);
ReplyReceiver<std::monostate> delete_local_folder(const Store& store, std::int64_t mailbox_id);

}  // namespace fm::store
