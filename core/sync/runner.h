// The account runner: the one long-lived task of every syncing account. It
// connects and logs in, runs the first sync pass, hands the connection to the
// main loop, and when anything on that road fails it answers every waiting
// requester, decides whether the failure ends the task or is retried,
// reports the failure as a sync state with its retry time and waits out a
// growing, jittered delay before it connects again.
//
// The main loop: what an account does while it is connected. It runs the
// deferred work that is due, marks the account Idle, and sleeps until a
// command, the account's wake signal, a due timer, the automatic fetch or a
// change of the fetch-interval setting; it returns when the command channel
// closes and fails with the first failing step, after which the runner
// reconnects.
//
// Both run on the account's own strand; they share nothing with other
// accounts but the registry's maps.
#pragma once

#include <asio/awaitable.hpp>

#include <cstdint>
#include <memory>

#include "store/ops/flags.h"
#include "sync/account_context.h"
#include "sync/backoff.h"
#include "sync/gates.h"
#include "sync/run_error.h"

namespace fm::sync::account {

// The runner's body, wrapped so that its gate use ends with it.
// `use` is the runner's use of the account's gate, ended with the task.
asio::awaitable<void> run_account(std::shared_ptr<SyncRegistry> registry,
                                  std::shared_ptr<AccountHandle> handle, CommandReceiver commands,
                                  std::int64_t account_id, GateUse use);

// The main loop on a connected context.
asio::awaitable<RunResult<void>> account_task(AccountContext& ctx);

// Opens the account's session: credentials from the registry's source, the
// connection settings, every login name in turn.
asio::awaitable<RunResult<imap::session::Connection>> connect_account(
    std::shared_ptr<SyncRegistry> registry, store::AccountServers servers, std::int64_t account_id);

// The wait before the next connect after a failure with `code`: the
// schedule's delay, at least the credentials pause after code 100.
Backoff::Duration wait_after_failure(Backoff& schedule, std::uint32_t code,
                                     const SyncSettings& settings);
// Offline for connection failures and code 200; Error with the code and its
// retry time otherwise.
SyncState failure_state(const RunError& error, Backoff::Duration wait,
                        std::chrono::system_clock::time_point now);

}  // namespace fm::sync::account
