// Local message actions: every action of the user, a rule or an agent on
// messages (flags, move, copy, archive, trash, junk, not junk, delete
// forever, snooze, unsnooze) changes the local rows at once inside an undo
// group, collects in an ActionPlan what the server must be told and how to
// reverse it, and queues that as a few server actions.
//
// Writer thread only, inside one job, on the writer connection: every read
// sees the job's own earlier writes. The first error ends the action and the
// job rolls back whatever it wrote.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/error.h"
#include "store/actions/records.h"
#include "store/change_set.h"
#include "store/ops/membership.h"
#include "store/undo_record.h"

namespace fm::store {

// One folder row as the trash test and the agent guard read it.
struct StoredMailbox {
    std::int64_t id = 0;
    std::int64_t account_id = 0;
    std::string path;
    std::optional<std::string> delimiter;
    std::optional<std::string> role;
    std::int64_t server_state = 0;
};

Expected<std::optional<StoredMailbox>> load_mailbox(Connection& conn, std::int64_t mailbox_id);
// The path split at the delimiter and at every "/", each part trimmed and
// lower-cased (Unicode), empty parts dropped.
std::vector<std::string> mailbox_path_components(std::string_view path,
                                                 std::optional<std::string_view> delimiter);
// Role "trash", once seen as trash, a trash-like part of its path, or at or
// below a known trash folder of its account.
Expected<bool> is_trash_mailbox(Connection& conn, const StoredMailbox& mailbox);

// Opens an undo group at the job's time and keeps the newest 256.
Expected<std::int64_t> new_undo_group(Connection& conn, std::int64_t now);

// Code 3 "no {role} mailbox" with the parameter "role".
CoreError missing_role_error(std::uint8_t role);

// One action in a new group, no guard: (group, changed count).
Expected<std::pair<std::int64_t, std::uint32_t>> with_undo_group(WriteCtx& ctx,
                                                                 const LocalAction& action);

// The body of a message the way a copy of it gets it.
struct BodyFetch {
    std::optional<std::int64_t> blocker;  // the queued fetch to wait for
    std::int64_t account = 0;
    std::int64_t message = 0;
};

// "store writes for the message path" under their planner names.
Expected<bool> move_message(WriteCtx& ctx, ActionPlan& plan, MessageMeta& message,
                            std::int64_t source, std::int64_t target);
Expected<MessageMeta> copy_message_row(WriteCtx& ctx, const MessageMeta& message,
                                       std::int64_t target_account);
Expected<std::optional<std::int64_t>> message_blob_ref(Connection& conn, std::int64_t message_id);
// The label-model move of one message within its account; `all` is the
// account's all-mail mailbox.
Expected<bool> label_move_step(WriteCtx& ctx, ActionPlan& plan, MessageMeta& message,
                               std::int64_t from, std::int64_t to, std::int64_t all);

namespace actions {

struct ActionResult {
    std::uint32_t changed = 0;
    std::optional<AgentGuard> guard;
};

Expected<ActionResult> apply_local_action(WriteCtx& ctx, std::int64_t group,
                                          const LocalAction& action, UndoRecord& record,
                                          std::optional<AgentGuard> guard);
// Turns the plan into queued server actions and completes the record; the
// record changes only when everything was queued. The plan's groups and
// lists are used up; its guard stays.
Expected<void> queue_planned_ops(WriteCtx& ctx, ActionPlan& plan, UndoRecord& record);

struct GuardedResult {
    std::int64_t group = 0;
    std::uint32_t changed = 0;
    AgentGuard guard;
};
Expected<GuardedResult> apply_actions_undoable(WriteCtx& ctx, std::span<const LocalAction> actions,
                                               AgentGuard guard);
// One Move per (source mailbox, messages) entry into `target`, in one group.
Expected<void> move_messages_to_trash(
    WriteCtx& ctx, std::span<const std::pair<std::int64_t, std::vector<std::int64_t>>> entries,
    std::int64_t target);
// The action (its source ignored) on each message, taken from the lowest-id
// mailbox with `role` of the message's account; messages of accounts
// without one are left out.
Expected<std::pair<std::int64_t, std::uint32_t>> apply_by_role(WriteCtx& ctx,
                                                               const LocalAction& request,
                                                               std::uint8_t role);

// Replaces the group's spam-trust section whole; a pruned group is no error.
Expected<void> replace_undo_spam_trust(Connection& conn, std::int64_t group, SpamUndo section);

// The steps of the kinds.
Expected<std::optional<BodyFetch>> queued_body_fetch(WriteCtx& ctx, const MessageMeta& message);
Expected<bool> archive_message(WriteCtx& ctx, ActionPlan& plan, MessageMeta& message,
                               std::int64_t source);
Expected<bool> delete_forever(WriteCtx& ctx, ActionPlan& plan, MessageMeta& message,
                              std::int64_t source);
Expected<bool> trash_or_junk(WriteCtx& ctx, ActionPlan& plan, MessageMeta& message,
                             std::int64_t source, std::uint8_t role);
Expected<std::int64_t> local_role_folder(WriteCtx& ctx, std::int64_t account, std::uint8_t role,
                                         std::string_view name);
// The archive folder of a server account in the folder model: its archive
// folder, else (unless the archive role is overridden, which is the missing
// role error) the folder "Archive", found or created.
Expected<std::int64_t> archive_target(WriteCtx& ctx, ActionPlan& plan, std::int64_t account);
Expected<std::int64_t> archive_folder_by_path(WriteCtx& ctx, ActionPlan& plan,
                                              std::int64_t account);
Expected<bool> plan_message_move(WriteCtx& ctx, ActionPlan& plan, MessageMeta& message,
                                 std::int64_t source, std::int64_t target);
Expected<void> ensure_arriving_membership(WriteCtx& ctx, ActionPlan& plan, MessageMeta& message,
                                          std::int64_t mailbox);
Expected<void> reclaim_membership(WriteCtx& ctx, ActionPlan& plan, const MessageMeta& message,
                                  std::int64_t mailbox, std::optional<std::uint32_t> uid);

// Agent guard helpers; each answers the message as unchanged.
bool guard_note_outcome(ActionPlan& plan, std::int64_t message, std::uint8_t code);
bool guard_note_unchanged(ActionPlan& plan, std::int64_t message);
// Code 1 when a changed message has no membership left that is not leaving.
Expected<bool> guard_check_remaining(Connection& conn, std::int64_t message, bool changed);
Expected<bool> archive_noop_check(WriteCtx& ctx, std::int64_t message, std::int64_t account,
                                  std::int64_t target);

}  // namespace actions

}  // namespace fm::store
