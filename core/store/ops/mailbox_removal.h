// Removing a mailbox's contents (clearing it, deleting it after its server
// folder went away, a UIDVALIDITY reset) and deleting orphaned messages, with
// everything that pointed at them: rule actions, role overrides, the writer
// cache, and the bookkeeping of messages sent from this device.
//
// Writer thread only, inside a job.
#pragma once

#include <cstdint>
#include <span>

#include "base/error.h"
#include "store/change_set.h"
#include "store/rule_json.h"

namespace fm::store {

namespace rules {
// Stores a rule's actions in their written form:
// "UPDATE rule SET actions_json = ?2 WHERE id = ?1".
Expected<void> set_rule_actions(WriteCtx& ctx, std::int64_t rule_id,
                                std::span<const RuleAction> actions);
}  // namespace rules

namespace actions {
// Re-plans the locally sent messages of an account. Nothing is stored as a
// sent copy yet, so this answers at once while the cache counts no
// `sent_local` row; the full re-plan comes with sending.
Expected<void> replan_sent_local(WriteCtx& ctx, std::int64_t account_id, bool all_messages);
}  // namespace actions

namespace ops {

// Drops every membership of the mailbox; answers how many.
Expected<std::uint64_t> clear_mailbox(WriteCtx& ctx, std::int64_t mailbox_id);
// Code 3 "mailbox {}" when the cache does not hold it.
Expected<void> delete_mailbox(WriteCtx& ctx, std::int64_t mailbox_id);
// True when the message was an orphan nothing else holds and is gone.
Expected<bool> delete_orphan_message(WriteCtx& ctx, std::int64_t account_id,
                                     std::int64_t message_id);
// Forgets the mailbox's server messages and records the new UIDVALIDITY.
Expected<void> reset_uidvalidity(WriteCtx& ctx, std::int64_t mailbox_id, std::uint32_t uidvalidity);

}  // namespace ops

}  // namespace fm::store
