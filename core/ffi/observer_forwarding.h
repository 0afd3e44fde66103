// The tasks that forward the core's internal channels to the registered
// CoreObserver: background failures, the store's mail events (row changes,
// counts, mailbox changes; a lagging receiver becomes one
// on_everything_changed) and the accounts' sync states. Each calls the
// observer synchronously on the runtime thread it runs on, in channel order,
// and ends when its channel closes.
#pragma once

#include <asio/awaitable.hpp>

#include <memory>
#include <vector>

#include "base/broadcast.h"
#include "base/watch.h"
#include "ffi/host.h"
#include "store/announce.h"
#include "store/change_set.h"
#include "sync/sync_state.h"

namespace fm::ffi {

// The host's code of a background failure: folder operations (kinds 6, 7
// and 8) report their own codes, every other kind the event's code.
ErrorCode background_error_code(const store::ErrorEvent& event);
std::vector<FfiRowDiff> row_diffs(const std::vector<store::RowDiff>& diffs);
std::vector<FfiAccountStatus> account_statuses(const sync::SyncStateMap& states);

asio::awaitable<void> forward_background_errors(BroadcastReceiver<store::ErrorEvent> errors,
                                                std::shared_ptr<CoreObserver> observer);
asio::awaitable<void> forward_mail_events(store::MailEventReceiver events, std::shared_ptr<CoreObserver> observer);
asio::awaitable<void> forward_sync_status(WatchReceiver<sync::SyncStateMap> states,
                                          std::shared_ptr<CoreObserver> observer);

}  // namespace fm::ffi
