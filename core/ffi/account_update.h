// The body of Core::update_account: decide what the change touches, check
// the new sign-in on a task of its own, hold the account's sync still while
// incoming settings are saved, save, then commit a new password.
#pragma once

#include <asio/awaitable.hpp>

#include <cstdint>
#include <memory>

#include "base/error.h"
#include "ffi/account_records.h"
#include "ffi/host.h"
#include "store/ops/flags.h"
#include "sync/registry.h"

namespace fm::ffi::accounts {

// What an update changes, from the stored and the merged settings.
struct UpdateReach {
    bool changed = false;   // any stored server field differs
    bool incoming = false;  // the IMAP server or the login
    bool outgoing = false;  // the SMTP server or the login
};
UpdateReach update_reach(const store::AccountServers& stored, const store::AccountServers& merged,
                         bool new_password);

// Refusals before anything is checked or stored, in this order: the stored
// settings' refusals; "empty account name" (reason "name"); "password for an
// OAuth account" (reason "not_password"); the merged settings' first bad
// field; "saving would drop pending actions" when the server identity
// changes and more action groups than `discard_limit` would be dropped.
// Then the sign-in check (incoming only; its error unchanged), the pause of
// the account's sync for an incoming change, the save, the commit of
// `new_password`, and the release of the pause whatever the save answered.
// Answers the save's error, else the commit's, else success.
asio::awaitable<Expected<void>> apply_account_update(std::shared_ptr<sync::SyncEngineHandle> engine,
                                                     std::int64_t account_id,
                                                     FfiAccountUpdate update,
                                                     std::shared_ptr<CandidatePassword> new_password,
                                                     std::uint32_t discard_limit);

}  // namespace fm::ffi::accounts
