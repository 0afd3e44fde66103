// The per-message spam state the message actions and their undo touch: the
// spam band (0 not spam, 1 suspected, 2 spam), whether a message sits in a
// junk folder, whether the user ever decided on it, and the switch of
// settings sync that decides whether such decisions are published.
//
// Reads take any connection; the writes run on the writer thread inside a
// job.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "base/error.h"
#include "store/change_set.h"
#include "store/sqlite.h"

namespace fm::store {

// The message's band; none when the message does not exist.
Expected<std::optional<std::uint8_t>> spam_band(Connection& conn, std::int64_t message_id);
// Sets the band, redraws the message's rows and tells the spam review list
// when the message enters or leaves band 1.
Expected<void> set_spam_band(WriteCtx& ctx, std::int64_t message_id, std::uint8_t old_band,
                             std::uint8_t new_band);
// Whether a membership of the message that is not leaving lies in a folder
// of role junk.
Expected<bool> in_junk(Connection& conn, std::int64_t message_id);
// A training example or label of the message from a source other than the
// automatic classification (4).
Expected<bool> has_other_spam_training(Connection& conn, std::int64_t message_id);

namespace state_sync {

// Settings-sync entity kinds used by the message actions.
inline constexpr std::uint8_t kTrustedSender = 2;
inline constexpr std::uint8_t kHamDecision = 8;

// Whether "sync_enabled" in state_sync_meta is the single byte "1".
Expected<bool> sync_enabled(Connection& conn);

// Queues an entry that belongs to no account; nothing while settings sync
// is off. `value` is compact JSON.
Expected<void> queue_change(WriteCtx& ctx, std::uint8_t entity, std::string_view key, bool deleted,
                            std::optional<std::string> value);
// Queues the message's not-spam decision; whether an entry was queued.
Expected<bool> queue_ham_decision(WriteCtx& ctx, std::int64_t message_id);
// Withdraws a published not-spam decision of the message; whether a delete
// was queued.
Expected<bool> withdraw_ham_decision(WriteCtx& ctx, std::int64_t message_id);

}  // namespace state_sync

}  // namespace fm::store
