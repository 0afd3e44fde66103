// Holding an account still: the one stop procedure shared by pausing,
// disabling, updating and deleting an account, and the callers built on it.
//
// A stop takes a hold on the account's gate under the gate map's mutex (a
// pause: held, one more hold; a delete: removed for good), then runs on a
// task of its own so that a caller that stops waiting cannot leave it half
// done. Stops of one account are serialised by the entry's lifecycle lock.
// What a stop does to a running account task: raise its stop flag, give it
// up to the stop grace period (pause only) to leave its operation lock,
// abort it, answer its queued body requests with "account paused", wait for
// its end, and put the operations it was executing back into the queue.
#pragma once

#include <asio/awaitable.hpp>

#include <cstdint>
#include <memory>
#include <vector>

#include "base/error.h"
#include "store/store.h"
#include "sync/gates.h"
#include "sync/registry.h"

namespace fm::sync {

enum class StopMode : std::uint8_t { Pause, Delete };

namespace lifecycle {

// Stops the account's task and answers the hold that keeps it stopped: a
// pause's hold restarts the task when it is released last; a delete's hold
// never restarts anything. A pause of a removed account fails with code 3
// "account removed" (also when a delete marked it while the pause ran).
asio::awaitable<Expected<GateGuard>> stop_account(std::shared_ptr<SyncRegistry> registry,
                                                  std::int64_t account_id, StopMode mode);

// Puts operations the stopped task was executing back into the queue, for
// the same account only. Any thread.
store::ReplyReceiver<std::monostate> requeue_running_ops(const store::Store& store,
                                                         std::int64_t account_id,
                                                         std::vector<std::int64_t> op_ids);

// The delays between failed requeue attempts: 50 ms doubling, at most 5 s.
std::chrono::milliseconds requeue_delay(std::uint32_t attempt);

}  // namespace lifecycle

namespace lib {

asio::awaitable<Expected<GateGuard>> pause_account(std::shared_ptr<SyncRegistry> registry,
                                                   std::int64_t account_id);

// Whether the engine keeps the account stopped as disabled.
bool is_account_disabled(SyncEngineHandle& engine, std::int64_t account_id);

// Called after the enabled flag was stored. Enabling drops the engine's hold
// and starts the account; disabling pauses it, removes its sync state and
// keeps the hold.
asio::awaitable<Expected<void>> set_account_enabled(std::shared_ptr<SyncEngineHandle> engine,
                                                    std::int64_t account_id, bool enabled);

// Stops the account for good, drops a disabled account's hold, then deletes
// the account from the store; answers the store job's result.
asio::awaitable<Expected<void>> remove_account(std::shared_ptr<SyncEngineHandle> engine,
                                               std::int64_t account_id);

// Signs in to the account's IMAP server with its stored settings and
// credentials and logs out, on a task of its own; on success the account's
// task is started when its gate is open and none runs.
asio::awaitable<Expected<void>> verify_account(std::shared_ptr<SyncRegistry> registry,
                                               std::int64_t account_id);

}  // namespace lib
}  // namespace fm::sync
