// One folder pass: brings the store's copy of one mailbox in step with the
// server (memberships, flags and labels, new messages, the folder's UIDVALIDITY,
// UIDNEXT and HIGHESTMODSEQ). The pass picks the best way the server offers:
// a full comparison (first pass, or UIDVALIDITY changed), QRESYNC, CHANGEDSINCE,
// or the window of the newest known UIDs.
//
// Runs inside the account's runner task, which owns the session.
#pragma once

#include <asio/awaitable.hpp>

#include <cstdint>
#include <optional>
#include <vector>

#include "imap/uid_set.h"
#include "store/ops/flags.h"
#include "store/uid_changes.h"
#include "sync/account_context.h"
#include "sync/fetch_map.h"
#include "sync/run_error.h"

namespace fm::sync::account {

using FolderState = store::MailboxSyncState;

// Flag refreshes of a full comparison go in pieces of this many UIDs.
inline constexpr std::size_t kFullFlagPiece = 5000;
inline constexpr std::uint32_t kFlagWindow = 2000;
inline constexpr std::uint32_t kFlagChunk = 5000;
inline constexpr std::uint32_t kDefaultHeaderBatch = 500;

struct HeaderBatch {
    std::vector<IncomingMessage> rows;
    std::vector<std::uint32_t> ignored;
};

struct FlagUpdates {
    std::vector<store::UidFlagChange> flags;
    std::vector<store::UidLabelChange> labels;
};

// The All Mail folder of an account in label mode.
bool is_label_all_mail(const AccountContext& ctx, const MailboxRecord& mailbox);

// UIDNEXT after a pass: the server's when reported, else the highest UID
// plus 1 (4294967295 stays), else `fallback`.
std::uint32_t next_uid(std::optional<std::uint32_t> reported,
                       std::optional<std::uint32_t> highest, std::uint32_t fallback);

// Flag updates of the records with UID and FLAGS; label updates only for the
// label-mode All Mail folder.
FlagUpdates flag_updates_from_fetch(const AccountContext& ctx, const MailboxRecord& mailbox,
                                    std::span<const std::unique_ptr<imap::wire::FetchRecord>> records);

// Headers of one batch, mapped to rows; settings-sync records become ignored
// UIDs. Records the reader cannot parse are asked for again without
// BODYSTRUCTURE, then with the plain items only.
asio::awaitable<RunResult<HeaderBatch>> fetch_header_batch(AccountContext& ctx,
                                                           const MailboxRecord& mailbox,
                                                           imap::UidSet uids, bool incremental);
// UID FLAGS MODSEQ (and X-GM-LABELS in label-mode All Mail) of a set, with
// CHANGEDSINCE when `changed_since` is given.
asio::awaitable<RunResult<FlagUpdates>> fetch_flag_changes(
    AccountContext& ctx, const MailboxRecord& mailbox, imap::UidSet uids,
    std::optional<std::uint64_t> changed_since);
asio::awaitable<RunResult<void>> apply_flag_updates(AccountContext& ctx,
                                                    const MailboxRecord& mailbox,
                                                    FlagUpdates updates);

// Stores one fetched batch with the folder state in one writer job.
asio::awaitable<RunResult<void>> apply_fetched(AccountContext& ctx, const MailboxRecord& mailbox,
                                               HeaderBatch batch,
                                               std::optional<FolderState> state);
// Fetches and stores `uids` in chunks, reporting progress before each chunk
// and at the end; `state` is recorded with the last chunk only. False when
// the folder's UIDVALIDITY changed between two chunks (the pass must stop).
// `arrival` marks new mail found by an incremental pass.
asio::awaitable<RunResult<bool>> fetch_new_in_chunks(AccountContext& ctx,
                                                     const MailboxRecord& mailbox,
                                                     std::vector<std::uint32_t> uids,
                                                     std::uint32_t expected_uidvalidity,
                                                     FolderState state, bool skip_checks,
                                                     bool arrival);
// Removes UIDs the server no longer holds from the folder.
asio::awaitable<RunResult<void>> apply_vanished(AccountContext& ctx, const MailboxRecord& mailbox,
                                                std::vector<std::uint32_t> uids);

// One pass over `mailbox`. A folder the server refuses to open is passed
// over (success, selection forgotten).
asio::awaitable<RunResult<void>> sync_mailbox(AccountContext& ctx, const MailboxRecord& mailbox,
                                              bool primary);

}  // namespace fm::sync::account
