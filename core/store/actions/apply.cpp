// The applier of one local message action, the planner that turns its plan
// into queued server actions and completes the undo record, and the undo
// group runners around them.
#include <algorithm>
#include <unordered_set>

#include "store/actions/message_actions.h"
#include "store/actions/queue.h"
#include "store/folders/model.h"
#include "store/ops/flags.h"
#include "store/ops/mailboxes.h"

namespace fm::store {

namespace {

template <typename T>
std::unexpected<CoreError> pass(Expected<T>& r) {
    return std::unexpected(std::move(r.error()));
}

using membership_state::kArriving;
using membership_state::kLeaving;
using membership_state::kSettled;

constexpr std::int64_t kUndoGroupsKept = 256;
constexpr std::int64_t kHold = 5;  // seconds moves, labels and expunges wait

bool account_is_local(const WriteCtx& ctx, std::int64_t account) {
    const auto it = ctx.caches.account_is_local.find(account);
    return it != ctx.caches.account_is_local.end() && it->second;
}

// The newest queued action touching the message, what an arriving
// membership waits for.
Expected<std::optional<std::int64_t>> newest_action_of(Connection& conn, std::int64_t message) {
    auto st = conn.cached("SELECT MAX(op_id) FROM pending_op_message WHERE message_id = ?1");
    if (!st) return pass(st);
    (*st)->bind(1, message);
    auto row = (*st)->step();
    if (!row) return pass(row);
    if (!*row || (*st)->is_null(0)) return std::optional<std::int64_t>();
    return std::optional<std::int64_t>((*st)->int64(0));
}

struct Source {
    std::int64_t mailbox = 0;
    std::int64_t state = 0;
};

// The membership a move-like action takes the message from; none skips it.
Expected<std::optional<Source>> choose_source(WriteCtx& ctx, const LocalAction& action,
                                              const MessageMeta& message) {
    if (action.source) {
        auto m = ops::mailbox_membership(ctx.conn, *action.source, message.id);
        if (!m) return pass(m);
        if (!*m || (*m)->state == kLeaving) return std::optional<Source>();
        return std::optional<Source>(Source{*action.source, (*m)->state});
    }
    if (auto inbox = actions::role_mailbox(ctx.caches.mailboxes, message.account_id, mailbox_role::kInbox)) {
        auto m = ops::mailbox_membership(ctx.conn, *inbox, message.id);
        if (!m) return pass(m);
        if (*m) {
            if ((*m)->state == kLeaving) return std::optional<Source>();
            return std::optional<Source>(Source{*inbox, (*m)->state});
        }
    }
    auto all = ops::message_memberships(ctx.conn, message.id);
    if (!all) return pass(all);
    for (const Membership& m : *all) {
        if (m.state != kLeaving && !m.hidden) return std::optional<Source>(Source{m.mailbox_id, m.state});
    }
    for (const Membership& m : *all) {
        if (m.state != kLeaving) return std::optional<Source>(Source{m.mailbox_id, m.state});
    }
    return std::optional<Source>();
}

Expected<bool> set_flags_step(WriteCtx& ctx, ActionPlan& plan, const LocalAction& action,
                              MessageMeta& message) {
    const std::uint32_t remove = static_cast<std::uint32_t>(action.param);
    const std::uint32_t old = message.flags;
    const std::uint32_t added = action.add & ~old;
    const std::uint32_t removed = remove & old;
    if (added == 0 && removed == 0) return false;
    if (auto r = ops::set_message_flags(ctx, message, (old | action.add) ^ removed); !r) return pass(r);
    plan.inverse_flags[{removed, added}].push_back(message.id);
    if (!account_is_local(ctx, message.account_id)) {
        auto memberships = ops::message_memberships(ctx.conn, message.id);
        if (!memberships) return pass(memberships);
        std::optional<std::int64_t> mailbox;
        std::optional<std::int64_t> blocker;
        for (const Membership& m : *memberships) {
            if (m.uid && m.state == kSettled) {
                mailbox = m.mailbox_id;
                break;
            }
        }
        if (!mailbox) {
            for (const Membership& m : *memberships) {
                if (m.state == kArriving) {
                    mailbox = m.mailbox_id;
                    auto newest = newest_action_of(ctx.conn, message.id);
                    if (!newest) return pass(newest);
                    blocker = *newest;
                    break;
                }
            }
        }
        if (!mailbox) {
            for (const Membership& m : *memberships) {
                if (m.uid) {
                    mailbox = m.mailbox_id;
                    break;
                }
            }
        }
        if (mailbox) {
            plan.flag_ops[ActionPlan::FlagKey{message.account_id, *mailbox, added, removed, blocker}]
                .push_back(message.id);
        }
    }
    plan.local.push_back(effect::Flags{message.id, old, added | removed});
    return true;
}

Expected<bool> copy_step(WriteCtx& ctx, ActionPlan& plan, const LocalAction& action,
                         MessageMeta& message, std::int64_t target_account) {
    const std::int64_t target = action.param;
    {
        auto st = ctx.conn.cached("SELECT message_id_hdr FROM message WHERE id = ?1");
        if (!st) return pass(st);
        (*st)->bind(1, message.id);
        auto row = (*st)->step();
        if (!row) return pass(row);
        if (*row && !(*st)->is_null(0)) {
            const std::string message_id = (*st)->text(0);
            auto dup = ctx.conn.cached(
                "SELECT EXISTS(SELECT 1 FROM message m\n"
                "                               JOIN message_mailbox mm ON mm.message_id = m.id\n"
                "                               WHERE m.account_id = ?1 AND m.message_id_hdr = ?2\n"
                "                                 AND mm.mailbox_id = ?3)");
            if (!dup) return pass(dup);
            (*dup)->bind(1, target_account).bind(2, message_id).bind(3, target);
            auto found = (*dup)->step();
            if (!found) return pass(found);
            if (*found && (*dup)->int64(0) != 0) return false;
        }
    }
    auto blob = message_blob_ref(ctx.conn, message.id);
    if (!blob) return pass(blob);
    std::optional<BodyFetch> fetch;
    if (!*blob) {
        auto queued = actions::queued_body_fetch(ctx, message);
        if (!queued) return pass(queued);
        if (!*queued) return false;
        fetch = *queued;
    }
    auto copy = copy_message_row(ctx, message, target_account);
    if (!copy) return pass(copy);
    if (auto r = ops::upsert_membership(ctx, *copy, target, std::nullopt, std::nullopt, kSettled, false); !r)
        return pass(r);
    plan.local.push_back(effect::Copied{copy->id});
    plan.inverse_deletes[target].push_back(copy->id);
    if (fetch) plan.fetches.push_back({fetch->blocker, fetch->account, fetch->message, copy->id});
    return true;
}

// The move-like kinds under an agent guard: the target resolved here,
// checked, then the move step.
Expected<bool> guarded_move(WriteCtx& ctx, ActionPlan& plan, const LocalAction& action,
                            MessageMeta& message, std::int64_t source) {
    const std::int64_t account = message.account_id;
    std::optional<std::int64_t> target;
    bool label_archive = false;
    switch (action.kind) {
        case LocalActionKind::Move:
            target = action.param;
            break;
        case LocalActionKind::Junk:
            target = actions::role_mailbox(ctx.caches.mailboxes, account, mailbox_role::kJunk);
            if (!target) return actions::guard_note_outcome(plan, message.id, guard_outcome::kNoTarget);
            break;
        case LocalActionKind::NotJunk:
            if (actions::mailbox_role(ctx.caches.mailboxes, source) != mailbox_role::kJunk) return false;
            target = actions::role_mailbox(ctx.caches.mailboxes, account, mailbox_role::kInbox);
            if (!target) return actions::guard_note_outcome(plan, message.id, guard_outcome::kNoTarget);
            break;
        case LocalActionKind::Archive: {
            if (account_is_local(ctx, account)) {
                auto folder = actions::local_role_folder(ctx, account, mailbox_role::kArchive, "Archive");
                if (!folder) return pass(folder);
                target = *folder;
                break;
            }
            auto all = cached_folder_model(ctx, account);
            if (!all) return pass(all);
            if (*all) {
                label_archive = true;
                auto there = ops::mailbox_membership(ctx.conn, **all, message.id);
                if (!there) return pass(there);
                if (!*there || (*there)->state == kLeaving)
                    return actions::guard_note_outcome(plan, message.id, guard_outcome::kLabelNoop);
                break;
            }
            auto folder = actions::archive_target(ctx, plan, account);
            if (!folder) return pass(folder);
            target = *folder;
            break;
        }
        default:
            return fail(CoreError::internal("the agent guard let an action through"));
    }
    if (label_archive) {
        auto changed = actions::archive_message(ctx, plan, message, source);
        if (!changed) return pass(changed);
        return actions::guard_check_remaining(ctx.conn, message.id, *changed);
    }
    auto row = load_mailbox(ctx.conn, *target);
    if (!row) return pass(row);
    const auto cached = ctx.caches.mailboxes.find(*target);
    if (!*row || cached == ctx.caches.mailboxes.end() || cached->second.account_id != (*row)->account_id)
        return actions::guard_note_outcome(plan, message.id, guard_outcome::kNoTarget);
    const AgentGuard& guard = *plan.guard;
    if (!guard.allows_account((*row)->account_id))
        return actions::guard_note_outcome(plan, message.id, guard_outcome::kAccount);
    if ((*row)->account_id != account) {
        return actions::guard_note_outcome(
            plan, message.id, guard.cross_account_code ? guard_outcome::kCrossAccount : guard_outcome::kNoTarget);
    }
    if (*target == source) return actions::guard_note_unchanged(plan, message.id);
    if ((*row)->server_state == 3) return actions::guard_note_outcome(plan, message.id, guard_outcome::kNoTarget);
    if (guard.refuse_trash_target) {
        auto trash = is_trash_mailbox(ctx.conn, **row);
        if (!trash) return pass(trash);
        if (*trash) return actions::guard_note_outcome(plan, message.id, guard_outcome::kTrash);
    }
    auto all = cached_folder_model(ctx, account);
    if (!all) return pass(all);
    if (!*all) {
        auto there = ops::mailbox_membership(ctx.conn, *target, message.id);
        if (!there) return pass(there);
        if (*there && (*there)->state != kLeaving) return actions::guard_note_unchanged(plan, message.id);
    }
    auto noop = actions::archive_noop_check(ctx, message.id, account, *target);
    if (!noop) return pass(noop);
    if (*noop) return actions::guard_note_outcome(plan, message.id, guard_outcome::kLabelNoop);
    auto changed = move_message(ctx, plan, message, source, *target);
    if (!changed) return pass(changed);
    return actions::guard_check_remaining(ctx.conn, message.id, *changed);
}

Expected<bool> move_like_step(WriteCtx& ctx, ActionPlan& plan, const LocalAction& action,
                              MessageMeta& message) {
    auto source = choose_source(ctx, action, message);
    if (!source) return pass(source);
    if (!*source) return false;
    plan.blocker.reset();
    if ((*source)->state == kArriving) {
        auto newest = newest_action_of(ctx.conn, message.id);
        if (!newest) return pass(newest);
        plan.blocker = *newest;
    }
    const std::int64_t from = (*source)->mailbox;
    if (plan.guard) return guarded_move(ctx, plan, action, message, from);
    switch (action.kind) {
        case LocalActionKind::Move:
            return move_message(ctx, plan, message, from, action.param);
        case LocalActionKind::Archive:
            return actions::archive_message(ctx, plan, message, from);
        case LocalActionKind::Trash:
            return actions::trash_or_junk(ctx, plan, message, from, mailbox_role::kTrash);
        case LocalActionKind::Junk:
            return actions::trash_or_junk(ctx, plan, message, from, mailbox_role::kJunk);
        case LocalActionKind::NotJunk: {
            if (actions::mailbox_role(ctx.caches.mailboxes, from) != mailbox_role::kJunk) return false;
            const auto inbox = actions::role_mailbox(ctx.caches.mailboxes, message.account_id, mailbox_role::kInbox);
            if (!inbox) return fail(missing_role_error(mailbox_role::kInbox));
            return move_message(ctx, plan, message, from, *inbox);
        }
        default:
            return actions::delete_forever(ctx, plan, message, from);
    }
}

}  // namespace

Expected<std::int64_t> new_undo_group(Connection& conn, std::int64_t now) {
    {
        // Above every group still named anywhere: an undone group's row is
        // gone while its running operations (and the caller's token) remain,
        // and a reused id would make a later group take them over.
        auto st = conn.cached(
            "INSERT INTO undo_log (group_id, created_at, payload) VALUES (1 + MAX(\n"
            "    COALESCE((SELECT MAX(group_id) FROM undo_log), 0),\n"
            "    COALESCE((SELECT MAX(group_id) FROM pending_op WHERE group_id IS NOT NULL), 0),\n"
            "    COALESCE((SELECT MAX(group_id) FROM spam_train WHERE group_id IS NOT NULL), 0)), ?1, '{}')");
        if (!st) return pass(st);
        (*st)->bind(1, now);
        if (auto r = (*st)->run(); !r) return pass(r);
    }
    const std::int64_t group = conn.last_insert_rowid();
    auto st = conn.cached("DELETE FROM undo_log WHERE group_id <= ?1");
    if (!st) return pass(st);
    (*st)->bind(1, group - kUndoGroupsKept);
    if (auto r = (*st)->run(); !r) return pass(r);
    return group;
}

Expected<std::pair<std::int64_t, std::uint32_t>> with_undo_group(WriteCtx& ctx,
                                                                 const LocalAction& action) {
    auto group = new_undo_group(ctx.conn, ctx.clock);
    if (!group) return pass(group);
    UndoRecord record;
    auto done = actions::apply_local_action(ctx, *group, action, record, std::nullopt);
    if (!done) return pass(done);
    if (auto r = write_undo_record(ctx.conn, *group, record); !r) return pass(r);
    return std::pair{*group, done->changed};
}

namespace actions {

Expected<ActionResult> apply_local_action(WriteCtx& ctx, std::int64_t group,
                                          const LocalAction& action, UndoRecord& record,
                                          std::optional<AgentGuard> guard) {
    const auto kind = action.kind;
    if (static_cast<std::uint32_t>(kind) > static_cast<std::uint32_t>(LocalActionKind::Copy)) {
        return fail(CoreError::invalid_argument("unknown message action"));
    }
    if (guard) {
        const bool refused = kind == LocalActionKind::Snooze || kind == LocalActionKind::Unsnooze ||
                             kind == LocalActionKind::Copy ||
                             (guard->forbid_delete &&
                              (kind == LocalActionKind::Trash || kind == LocalActionKind::DeleteForever));
        if (refused) {
            return fail(CoreError(ErrorCode::InvalidArgument, "the agent guard does not allow this action"));
        }
    }
    if (action.source) {
        if (auto r = lookup_mailbox(ctx.caches.mailboxes, *action.source); !r) return pass(r);
    }
    std::int64_t copy_account = 0;
    if (kind == LocalActionKind::Move || kind == LocalActionKind::Copy) {
        auto target = lookup_mailbox(ctx.caches.mailboxes, action.param);
        if (!target) return pass(target);
        if (kind == LocalActionKind::Copy) {
            if (!target->account_is_local) {
                return fail(CoreError(ErrorCode::InvalidArgument, "copy target is not a local folder")
                                .with_param("reason", std::string("not_local")));
            }
            copy_account = target->account_id;
        }
    }

    ActionPlan plan;
    plan.group = group;
    plan.guard = std::move(guard);
    std::unordered_set<std::int64_t> seen;
    seen.reserve(action.messages.size());
    std::uint32_t changed = 0;
    for (const std::int64_t id : action.messages) {
        if (!seen.insert(id).second) continue;
        auto loaded = load_message_meta(ctx.conn, id);
        if (!loaded) return pass(loaded);
        if (!*loaded) {
            guard_note_outcome(plan, id, guard_outcome::kMissing);
            continue;
        }
        MessageMeta& message = **loaded;
        if (plan.guard && !plan.guard->allows_account(message.account_id)) {
            guard_note_outcome(plan, id, guard_outcome::kAccount);
            continue;
        }
        Expected<bool> step = false;
        switch (kind) {
            case LocalActionKind::SetFlags:
                step = set_flags_step(ctx, plan, action, message);
                break;
            case LocalActionKind::Snooze:
                if (message.snoozed_until == std::optional<std::int64_t>(action.param)) break;
                {
                    const auto prev = message.snoozed_until;
                    if (auto r = ops::set_snooze(ctx, message, action.param); !r) return pass(r);
                    plan.local.push_back(effect::Snooze{id, prev});
                    step = true;
                }
                break;
            case LocalActionKind::Unsnooze:
                if (!message.snoozed_until) break;
                {
                    const auto prev = message.snoozed_until;
                    if (auto r = ops::set_snooze(ctx, message, std::nullopt); !r) return pass(r);
                    plan.local.push_back(effect::Snooze{id, prev});
                    step = true;
                }
                break;
            case LocalActionKind::Copy:
                step = copy_step(ctx, plan, action, message, copy_account);
                break;
            default:
                step = move_like_step(ctx, plan, action, message);
                break;
        }
        if (!step) return pass(step);
        if (*step) ++changed;
    }
    if (auto r = queue_planned_ops(ctx, plan, record); !r) return pass(r);
    return ActionResult{changed, std::move(plan.guard)};
}

Expected<void> queue_planned_ops(WriteCtx& ctx, ActionPlan& plan, UndoRecord& record) {
    const std::int64_t now = ctx.clock;
    const std::int64_t later = now + kHold;
    const std::optional<std::int64_t> group = plan.group;
    std::uint32_t queued = 0;
    auto queue = [&](std::int64_t account, const WireOp& op, std::int64_t not_before,
                     std::optional<std::int64_t> blocked) -> Expected<std::int64_t> {
        auto id = create_pending_op(ctx, group, account, op, not_before, blocked);
        if (id) ++queued;
        return id;
    };

    // 1. Flag changes, with their masks.
    for (const auto& [key, ids] : plan.flag_ops) {
        auto id = queue(key.account, wire_op::Flags{key.mailbox, ids, key.add, key.remove}, now, key.blocked_by);
        if (!id) return pass(id);
        auto st = ctx.conn.cached("INSERT OR REPLACE INTO pending_flag (op_id, message_id, mask) VALUES (?1, ?2, ?3)");
        if (!st) return pass(st);
        const std::uint32_t mask = key.add | key.remove;
        for (const std::int64_t message : ids) {
            (*st)->reset();
            (*st)->bind(1, *id).bind(2, message).bind(3, static_cast<std::int64_t>(mask));
            if (auto r = (*st)->run(); !r) return pass(r);
            if (mask != 0) ctx.caches.pending_flags[message] |= mask;
        }
    }
    // 2. Moves, behind the creation of a folder still to be made.
    std::map<std::pair<std::int64_t, std::int64_t>, std::int64_t> moves;
    for (const auto& [key, ids] : plan.move_ops) {
        std::optional<std::int64_t> blocker = key.blocked_by;
        if (const auto made = plan.created_folders.find(key.to); made != plan.created_folders.end()) {
            blocker = made->second;
        } else {
            auto st = ctx.conn.cached("SELECT server_state, account_id FROM mailbox WHERE id = ?1");
            if (!st) return pass(st);
            (*st)->bind(1, key.to);
            auto row = (*st)->step();
            if (!row) return pass(row);
            if (*row && (*st)->int64(0) == 1) {
                const std::int64_t owner = (*st)->int64(1);
                (*st)->reset();
                auto create = folders::queued_create_op(ctx.conn, owner, key.to);
                if (!create) return pass(create);
                if (*create) blocker = *create;
            }
        }
        auto id = queue(key.account, wire_op::Move{key.from, key.to, ids}, later, blocker);
        if (!id) return pass(id);
        moves.try_emplace({key.from, key.to}, *id);
    }
    // 3. Label changes.
    for (const auto& [key, ids] : plan.label_ops) {
        std::optional<std::int64_t> blocker = key.dependency.blocked_by;
        if (key.dependency.after_move) {
            const auto m = moves.find(*key.dependency.after_move);
            blocker = m == moves.end() ? std::nullopt : std::optional<std::int64_t>(m->second);
        }
        auto id = queue(key.account, wire_op::Labels{key.mailbox, ids, key.add, key.remove}, later, blocker);
        if (!id) return pass(id);
    }
    // 4. An agent never deletes on a server.
    if (plan.guard && (!plan.expunge_ops.empty() || !plan.copy_ops.empty())) {
        return fail(CoreError::internal("the agent guard: an expunge was queued"));
    }
    // 5. Expunges.
    for (const auto& [key, ids] : plan.expunge_ops) {
        auto id = queue(key.account, wire_op::Expunge{key.mailbox, ids, {}}, later, key.blocked_by);
        if (!id) return pass(id);
    }
    // 6. Transfers between accounts: fetch what is missing, upload, then
    // remove the sources.
    for (const auto& [key, entries] : plan.copy_ops) {
        auto target = lookup_mailbox(ctx.caches.mailboxes, key.target);
        if (!target) return pass(target);
        std::optional<std::int64_t> chain = key.blocked_by;
        for (const auto& e : entries) {
            if (e.body) continue;
            auto id = queue(key.account, wire_op::FetchBody{e.message, {e.copy}}, later, chain);
            if (!id) return pass(id);
            chain = *id;
        }
        if (!entries.empty() && !target->account_is_local) {
            for (const auto& e : entries) {
                auto id = queue(target->account_id, wire_op::Append{key.target, e.copy, std::nullopt}, later, chain);
                if (!id) return pass(id);
                chain = *id;
            }
        }
        wire_op::Expunge expunge{key.source, {}, {}};
        expunge.messages.reserve(entries.size());
        expunge.copies.reserve(entries.size());
        for (const auto& e : entries) {
            expunge.messages.push_back(e.message);
            expunge.copies.push_back(e.copy);
        }
        auto id = queue(key.account, expunge, later, chain);
        if (!id) return pass(id);
    }
    // 7. Uploads of copies with a known source.
    for (const auto& a : plan.appends) {
        std::optional<std::int64_t> blocker;
        if (a.fetch_kind != 2) {
            const std::optional<std::int64_t> after =
                a.fetch_kind == 1 ? a.fetch_blocker : std::nullopt;
            const std::int64_t account = a.fetch_kind == 1 ? a.fetch_account : a.account;
            const std::int64_t message = a.fetch_kind == 1 ? a.fetch_message : a.source_message;
            auto id = queue(account, wire_op::FetchBody{message, {a.copy}}, now, after);
            if (!id) return pass(id);
            blocker = *id;
        }
        auto id = queue(a.account,
                        wire_op::Append{a.target, a.copy, std::pair{a.source_mailbox, a.source_message}},
                        later, blocker);
        if (!id) return pass(id);
    }
    // 8. Body fetches for copies.
    for (const auto& f : plan.fetches) {
        auto id = queue(f.account, wire_op::FetchBody{f.message, {f.copy}}, now, f.blocked_by);
        if (!id) return pass(id);
    }
    // 9. The undo record.
    record.ops += queued + plan.extra_ops;
    record.local.insert(record.local.end(), std::make_move_iterator(plan.local.begin()),
                        std::make_move_iterator(plan.local.end()));
    for (auto& [mailbox, ids] : plan.inverse_deletes) {
        record.inverse.push_back(WireAction{std::move(ids), mailbox, wire_kind::DeleteForever{}});
    }
    for (auto& [key, ids] : plan.inverse_flags) {
        record.inverse.push_back(WireAction{std::move(ids), std::nullopt, wire_kind::SetFlags{key.first, key.second}});
    }
    for (auto& [key, ids] : plan.inverse_moves) {
        record.inverse.push_back(WireAction{std::move(ids), key.first, wire_kind::Move{key.second}});
    }
    return {};
}

Expected<GuardedResult> apply_actions_undoable(WriteCtx& ctx, std::span<const LocalAction> actions,
                                               AgentGuard guard) {
    auto group = new_undo_group(ctx.conn, ctx.clock);
    if (!group) return pass(group);
    UndoRecord record;
    std::optional<AgentGuard> held = std::move(guard);
    std::uint32_t total = 0;
    for (const LocalAction& action : actions) {
        auto done = apply_local_action(ctx, *group, action, record, std::move(held));
        if (!done) return pass(done);
        if (!done->guard) return fail(CoreError::internal("the agent guard was lost"));
        held = std::move(done->guard);
        total += done->changed;
    }
    if (auto r = write_undo_record(ctx.conn, *group, record); !r) return pass(r);
    return GuardedResult{*group, total, std::move(*held)};
}

Expected<void> move_messages_to_trash(
    WriteCtx& ctx, std::span<const std::pair<std::int64_t, std::vector<std::int64_t>>> entries,
    std::int64_t target) {
    auto group = new_undo_group(ctx.conn, ctx.clock);
    if (!group) return pass(group);
    UndoRecord record;
    for (const auto& [source, ids] : entries) {
        LocalAction move{source, ids, LocalActionKind::Move, 0, target};
        auto done = apply_local_action(ctx, *group, move, record, std::nullopt);
        if (!done) return pass(done);
    }
    return write_undo_record(ctx.conn, *group, record);
}

Expected<std::pair<std::int64_t, std::uint32_t>> apply_by_role(WriteCtx& ctx,
                                                               const LocalAction& request,
                                                               std::uint8_t role) {
    std::map<std::int64_t, std::vector<std::int64_t>> by_source;
    for (const std::int64_t id : request.messages) {
        auto message = load_message_meta(ctx.conn, id);
        if (!message) return pass(message);
        if (!*message) continue;
        const auto source = role_mailbox(ctx.caches.mailboxes, (*message)->account_id, role);
        if (!source) continue;
        by_source[*source].push_back(id);
    }
    auto group = new_undo_group(ctx.conn, ctx.clock);
    if (!group) return pass(group);
    UndoRecord record;
    std::uint32_t total = 0;
    for (auto& [source, ids] : by_source) {
        LocalAction action = request;
        action.source = source;
        action.messages = std::move(ids);
        auto done = apply_local_action(ctx, *group, action, record, std::nullopt);
        if (!done) return pass(done);
        total += done->changed;
    }
    if (auto r = write_undo_record(ctx.conn, *group, record); !r) return pass(r);
    return std::pair{*group, total};
}

Expected<void> replace_undo_spam_trust(Connection& conn, std::int64_t group, SpamUndo section) {
    auto record = load_undo_record(conn, group);
    if (!record) return pass(record);
    if (!*record) return {};
    (*record)->spam_trust = std::move(section);
    return write_undo_record(conn, group, **record);
}

}  // namespace actions

}  // namespace fm::store
