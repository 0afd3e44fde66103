// New-mail notices: which newly stored messages of an account the user is
// told about (selection and notification mode), and the task that turns the
// sync engine's new-mail announcements into CoreObserver::on_new_mail.
#pragma once

#include <asio/awaitable.hpp>

#include <chrono>
#include <cstdint>
#include <memory>
#include <span>
#include <vector>

#include "base/broadcast.h"
#include "base/error.h"
#include "ffi/host.h"
#include "ffi/runtimes.h"
#include "ffi/view_records.h"
#include "store/store.h"
#include "sync/registry.h"

namespace fm::ffi::views {

// Of `ids`, in order: unread, visible members of the account's inbox (the
// first mailbox with the Inbox role) outside the spam band. Empty for an
// account without an inbox.
Expected<std::vector<std::int64_t>> new_mail_candidates(const store::Store& store, std::int64_t account_id,
                                                        std::span<const std::int64_t> ids);
// One notice per id that has a stored summary, in the store's order.
Expected<std::vector<FfiNewMail>> new_mail_notices(const store::Store& store, std::span<const std::int64_t> ids);
// Applies the mode: None keeps nothing (and reads nothing); mail from the
// user's own addresses never qualifies; Contacts keeps known correspondents.
Expected<std::vector<std::int64_t>> filter_by_notify_mode(const store::Store& store, FfiNotifyMode mode,
                                                          std::span<const std::int64_t> ids);
// The stored notification mode.
Expected<FfiNotifyMode> stored_notify_mode(const store::Store& store);
// True when every listed message has a stored source; a read error is false.
bool bodies_ready(const store::Store& store, std::span<const std::int64_t> ids);

struct NewMailTiming {
    std::chrono::milliseconds body_wait{2000};
    std::chrono::milliseconds body_poll{100};
    std::chrono::milliseconds settle{300};
};

// One announcement at a time: mode filter, up to `body_wait` of polls for
// the bodies, `settle`, then the notices. Failures drop the announcement;
// lost announcements are not notified; ends when the channel closes.
asio::awaitable<void> new_mail_loop(store::Store store, std::shared_ptr<Runtimes> runtimes,
                                    BroadcastReceiver<sync::NewMail> announcements,
                                    std::shared_ptr<CoreObserver> observer, NewMailTiming timing = {});

}  // namespace fm::ffi::views
