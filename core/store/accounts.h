// Account rows and what hangs on them directly: adding (or re-adding) a mail
// account, the single local account, the first sender identity of an
// account, an account's server settings, its settings edit with the reset
// that a change of server implies, the switch that enables it, and the count
// of queued action groups such a reset would drop.
//
// The `ops`-style routines run on the writer thread inside a job (they take
// the job's WriteCtx or the writer connection); the submitting functions may
// be called from any thread and answer through the job's one-shot reply.
// count_dropped_groups runs on whatever connection it is given.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "base/error.h"
#include "store/change_set.h"
#include "store/ops/flags.h"
#include "store/store.h"

namespace fm::store {

inline constexpr std::uint8_t kAccountKindServer = 0;
inline constexpr std::uint8_t kAccountKindLocal = 1;

// What account setup hands over for a new (or re-added) account.
struct AccountRecord {
    std::string display_name;
    std::string address;      // stored only for kind 0; other kinds store ''
    std::string sender_name;  // name of the first (default) identity
    std::string provider;
    std::uint32_t color = 0;
    std::uint32_t offline_window_days = 0;
    std::uint32_t auth_kind = 0;
    std::uint8_t kind = kAccountKindServer;
    bool in_unified = false;
};

// An edit from the accounts settings page.
struct AccountSettingsUpdate {
    std::string display_name;
    std::string sender_name;
    std::uint32_t color = 0;
    bool in_unified = false;
    std::uint32_t offline_window_days = 0;
    std::optional<AccountServers> servers;  // none: the server settings stay
};

struct AccountUpdateOutcome {
    std::uint32_t dropped_groups = 0;
    bool servers_changed = false;
    bool sync_reset = false;
    friend bool operator==(const AccountUpdateOutcome&, const AccountUpdateOutcome&) = default;
};

// Code 2 with `message` and the parameter "reason" = `reason`; callers may
// append further parameters.
CoreError invalid_argument_with_reason(std::string message, std::string_view reason);

// The sender name an identity stores: empty when it equals the address
// ignoring the case of ASCII letters (the sender is then shown by address).
std::string identity_name_for(std::string_view name, std::string_view address);

// Queued action groups that resetting the account would drop: the account's
// queued operations and, transitively, every operation blocked by one of
// them (whatever its account), counted as distinct groups (an operation
// without a group counts alone), leaving out the account's ungrouped Append
// operations of locally sent messages, which a reset queues again.
Expected<std::uint64_t> count_dropped_groups(Connection& conn, std::int64_t account_id);

// Gives the account its first identity, as its default, unless it has one.
// An empty address creates nothing.
Expected<void> ensure_identity(Connection& conn, std::int64_t account_id, std::string_view name,
                               std::string_view address);

// The account's folder list changed: every cached folder of the account is
// marked changed, and an account without folders still announces a folder
// model reload.
void note_account_folders_changed(WriteCtx& ctx, std::int64_t account_id);

namespace ops {

// Inserts the account, or updates the one with the same (kind, address) and
// keeps its id, creation time and identity; answers the id. New ids lie above
// the highest id and above every id handed out before (account_id_floor).
Expected<std::int64_t> upsert_account(WriteCtx& ctx, const AccountRecord& record);

// The account update job's body: checks, the account and identity rows, the
// server settings and, when the IMAP server or user changed, the reset.
Expected<AccountUpdateOutcome> update_account_settings(WriteCtx& ctx, std::int64_t account_id,
                                                       const AccountSettingsUpdate& update,
                                                       std::uint32_t accepted_drops);

// Code 3 "account {id}" for an unknown account, code 2 "not an IMAP account"
// (reason "not_imap") for the local account.
Expected<void> set_account_enabled(WriteCtx& ctx, std::int64_t account_id, bool enabled);

}  // namespace ops

namespace local {
// The lowest-id account of kind 1, created (with empty names, colour 0, not
// in the unified inbox) when there is none.
Expected<std::int64_t> ensure_local_account(WriteCtx& ctx);
}  // namespace local

// ---- submissions (any thread) ----

// Full durability; the reply is the account id.
ReplyReceiver<std::int64_t> upsert_account(const Store& store, AccountRecord record);
inline ReplyReceiver<std::int64_t> submit_add_account(const Store& store, AccountRecord record) {
    return upsert_account(store, std::move(record));
}
ReplyReceiver<std::int64_t> ensure_local_account(const Store& store);
inline ReplyReceiver<std::int64_t> submit_ensure_local_account(const Store& store) {
    return ensure_local_account(store);
}

// `accepted_drops`: how many pending action groups the caller agreed to lose.
ReplyReceiver<AccountUpdateOutcome> update_account_settings(const Store& store,
                                                            std::int64_t account_id,
                                                            AccountSettingsUpdate update,
                                                            std::uint32_t accepted_drops);

// Stores the account's server settings (insert, or every column replaced).
ReplyReceiver<std::monostate> set_account_servers(const Store& store, std::int64_t account_id,
                                                  AccountServers servers);
inline ReplyReceiver<std::monostate> save_account_server(const Store& store,
                                                         std::int64_t account_id,
                                                         AccountServers servers) {
    return set_account_servers(store, account_id, std::move(servers));
}

ReplyReceiver<std::monostate> set_account_enabled(const Store& store, std::int64_t account_id,
                                                  bool enabled);

namespace read {
// count_dropped_groups on a pooled reader.
Expected<std::uint64_t> dropped_group_count(const Store& store, std::int64_t account_id);
}  // namespace read

}  // namespace fm::store
