// One synchronisation round of an account on its connected session: the
// folder listing and reconciliation with the store, the STATUS check that
// finds unchanged folders, the completion test with the orphan purge, and
// the final Idle. The round fixes the order of all work that touches the
// server; the steps that belong to other parts of the engine (the operation
// push, the per-folder passes, outgoing rules, drafts, settings sync) join
// it as they are built.
//
// Runs inside the account's runner task, which owns the session.
#pragma once

#include <asio/awaitable.hpp>

#include <cstdint>
#include <string>
#include <unordered_set>
#include <vector>

#include "sync/account_context.h"
#include "sync/run_error.h"

namespace fm::sync::account {

// Lists the server's folders and brings the store in step: namespace prefix
// (once per context), candidates with roles, the apply (only when an inbox is
// listed), vanished folders dropped unless a local change is queued, the
// context's folder list reloaded, label mode and the folder model.
asio::awaitable<RunResult<void>> refresh_folders(AccountContext& ctx);

// The round's folders in priority order, those with a queued local change
// left out.
std::vector<MailboxRecord> round_mailboxes(const AccountContext& ctx);

// The ids of the round's folders whose STATUS shows nothing new since the
// store's last look. A failure of the whole STATUS call fails; a refusal for
// one folder only means that folder is not unchanged.
asio::awaitable<RunResult<std::unordered_set<std::int64_t>>> check_statuses(
    AccountContext& ctx, const std::vector<MailboxRecord>& folders);

// Whether the round was clean and every folder of the round now has a
// stored UIDNEXT.
Expected<bool> all_folders_synced(AccountContext& ctx, const std::vector<MailboxRecord>& folders);

// The whole round; `orphans` are the account's messages in no folder when
// it started.
asio::awaitable<RunResult<void>> sync_all_folders(AccountContext& ctx,
                                                  std::vector<std::int64_t> orphans);

}  // namespace fm::sync::account
