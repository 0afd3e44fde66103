// Folder lookups every message action needs: whether an account uses the
// label model and its all-mail folder, the role of a folder in the job's
// folder map, and the queued creation of a locally created folder.
//
// Readers take any connection (a pooled reader, or the writer's inside a
// job); the operations taking WriteCtx run on the writer thread inside a job.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>
#include <unordered_map>

#include "base/error.h"
#include "store/change_set.h"
#include "store/sqlite.h"

namespace fm::store {

// Whether the account's `folder_model` is 1 (the label model); false for an
// account without a row.
Expected<bool> account_folder_model(Connection& conn, std::int64_t account_id);

// For an account in the label model, the lowest-id folder with role "all"
// in the job's folder map; none for every other account (also a label-model
// account without such a folder). The model is read once per account and
// job and kept in ctx.folder_models; nothing is kept when the read fails.
Expected<std::optional<std::int64_t>> cached_folder_model(WriteCtx& ctx, std::int64_t account_id);

// The role code of a stored role column; NULL (none) gives 255.
std::uint8_t role_column(std::optional<std::string_view> role);

namespace folders {

// The id of the oldest queued CreateMailbox action of the account for the
// folder; payloads that do not decode are skipped.
Expected<std::optional<std::int64_t>> queued_create_op(Connection& conn, std::int64_t account_id,
                                                       std::int64_t mailbox_id);
// Whether the folder's queued creation has been handed to the server (state
// not 0), judged by the oldest one; true when none is queued.
Expected<bool> create_started(Connection& conn, std::int64_t account_id, std::int64_t mailbox_id);

}  // namespace folders

namespace actions {

using MailboxMap = std::unordered_map<std::int64_t, WriterCaches::Mailbox>;

// The lowest mailbox id of the account with the role in the job's map.
std::optional<std::int64_t> role_mailbox(const MailboxMap& mailboxes, std::int64_t account_id,
                                         std::uint8_t role);
// The mailbox's role code in the job's map; 255 when it is not there.
std::uint8_t mailbox_role(const MailboxMap& mailboxes, std::int64_t mailbox_id);

}  // namespace actions

}  // namespace fm::store
