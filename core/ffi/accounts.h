// The account operations of the core API and the reads and builders they
// share with the sync engine's update job: an account's settings as the
// settings page shows them, its stored server settings, the merge of an
// update into them, the impact of an update, and creating an account.
//
// Each function runs on the thread that calls it (a blocking-pool thread of
// the "user" runtime): reads take one pooled reader, the create job waits for
// the store writer's replies.
#pragma once

#include <cstdint>

#include "base/error.h"
#include "ffi/account_records.h"
#include "ffi/ffi_error.h"
#include "store/ops/flags.h"
#include "store/store.h"

namespace fm::ffi::accounts {

using ServerSettings = store::AccountServers;

// Code 2 "settings of the local account", reason "not_imap".
CoreError local_account_error();
// Code 2 "saving would drop pending actions", reason "pending_actions" and
// "count".
CoreError pending_actions_error(std::uint32_t count);

// Refusals, in this order: code 3 "account {id}"; the local account; code 3
// "no server settings for account {id}". Store failures pass unchanged.
Expected<FfiAccountSettings> load_account_settings(const store::Store& store,
                                                   std::int64_t account_id);
Expected<ServerSettings> load_server_settings(const store::Store& store, std::int64_t account_id);

// The update's servers over the stored settings: hosts and user name
// trimmed, ports and securities taken over, the sign-in method kept; the
// sent-copy flag kept for the same IMAP host (ASCII case ignored), else taken
// from the provider the new host belongs to.
ServerSettings merge_server_settings(const ServerSettings& stored, const FfiAccountUpdate& update);

// Every stored field equal (hosts and user name byte for byte).
bool same_server_settings(const ServerSettings& a, const ServerSettings& b);

// Whether the update changes which server or login the account uses, and
// then how many queued action groups saving it would drop.
Expected<FfiAccountUpdateImpact> update_impact(const store::Store& store, std::int64_t account_id,
                                               const FfiAccountUpdate& update);

// The lifting check of a draft: every enumeration value one of its cases.
// Fails naming "draft".
Result<void> check_draft(const FfiAccountDraft& draft);

// Stores a new IMAP account with its default identity, then its server
// settings; answers the new id. No undo: when the server write fails, the
// account row stays.
Expected<std::int64_t> create_account_job(const store::Store& store, const FfiAccountDraft& draft);

// Stored codes of the records' enumerations.
std::uint8_t security_code(FfiSecurity security);
FfiSecurity security_from_code(std::uint8_t code);
std::uint8_t auth_code(FfiAuthMethod method);
FfiAuthMethod auth_from_code(std::uint8_t code);

}  // namespace fm::ffi::accounts
