// The state of one connection of an account's runner: built after each
// connect, handed to the first sync pass and the main loop, dropped when the
// connection ends. Owned by the runner's task; the deferred-state slot is
// shared with the pass's publisher task under its own mutex.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "imap/connection.h"
#include "imap/mailbox.h"
#include "sync/account_handle.h"
#include "sync/label_maps.h"
#include "sync/registry.h"
#include "sync/selection.h"
#include "sync/settings.h"
#include "sync/sync_state.h"
#include "sync/task_handle.h"

namespace fm::sync {

using MonoClock = std::chrono::steady_clock;

// A sync state parked during the first 0.8 s of a pass, published by the
// pass's publisher only while the pass goes on.
struct DeferredStateSlot {
    std::mutex mutex;
    std::optional<SyncState> parked;  // guarded by mutex
    bool published = false;           // guarded by mutex
    bool done = false;                // guarded by mutex
};

// How long a pass holds its progress states back.
inline constexpr std::chrono::milliseconds kDeferWindow{800};

struct AccountContext {
    AccountContext(imap::session::Connection connection, std::shared_ptr<SyncRegistry> registry,
                   std::shared_ptr<AccountHandle> handle, CommandReceiver& commands,
                   std::int64_t account_id, SyncSettings settings)
        : session(std::move(connection)),
          registry(std::move(registry)),
          handle(std::move(handle)),
          commands(commands),
          account_id(account_id),
          settings(std::move(settings)) {}

    imap::session::Connection session;
    std::shared_ptr<SyncRegistry> registry;
    std::shared_ptr<AccountHandle> handle;
    CommandReceiver& commands;  // owned by the runner
    std::int64_t account_id = 0;
    SyncSettings settings;
    imap::session::Features features;
    const imap::ProviderProfile* profile = nullptr;

    // The remembered selection of the session.
    std::optional<account::Selection> selection;
    // The account's folders as the last listing left them (ordered by path).
    std::vector<MailboxRecord> mailboxes;
    // Present in label mode (Gmail labels as folders).
    std::optional<account::LabelMaps> labels;
    // The server offers Gmail's extensions: label mode is possible.
    bool label_capable = false;
    // NAMESPACE is asked at most once per context.
    bool namespace_queried = false;
    // Raised when a round starts, lowered by a folder pass that skipped its
    // folder: only a clean round purges orphans.
    bool round_clean = false;

    MonoClock::time_point last_pass;
    std::optional<MonoClock::time_point> last_round;
    std::optional<MonoClock::time_point> operations_deadline;
    std::optional<MonoClock::time_point> drafts_deadline;
    std::optional<MonoClock::time_point> rules_deadline;
    bool body_download_done = false;
    std::unordered_map<std::int64_t, MonoClock::time_point> folder_checks;
    std::optional<std::chrono::seconds> folder_check_interval;
    // New messages are fetched and stored in batches of this many headers.
    std::uint32_t header_batch = 500;

    // The deferred-progress window of the running pass.
    std::optional<MonoClock::time_point> run_start;
    std::shared_ptr<DeferredStateSlot> deferred = std::make_shared<DeferredStateSlot>();
};

}  // namespace fm::sync
