#include "store/actions/revert.h"

#include <algorithm>

#include "base/utf8.h"
#include "store/accounts.h"
#include "store/actions/message_actions.h"
#include "store/actions/queue.h"
#include "store/folders/commands.h"
#include "store/ops/flags.h"
#include "store/ops/mailbox_removal.h"

namespace fm::store {

namespace {

template <typename T>
std::unexpected<CoreError> pass(Expected<T>& r) {
    return std::unexpected(std::move(r.error()));
}

Expected<void> run_with_id(Connection& conn, const char* sql, std::int64_t id) {
    auto st = conn.cached(sql);
    if (!st) return pass(st);
    (*st)->bind(1, id);
    if (auto r = (*st)->run(); !r) return pass(r);
    return {};
}

// Label mode is decided by the account's all-mail folder, as every message
// action decides it.
Expected<bool> in_label_mode(WriteCtx& ctx, std::int64_t account_id) {
    auto all = cached_folder_model(ctx, account_id);
    if (!all) return pass(all);
    return all->has_value();
}

// The leaving memberships among `members` (one message's, in mailbox
// order) that the operation covers.
Expected<std::vector<std::int64_t>> leaving_of(WriteCtx& ctx, const std::vector<Membership>& members,
                                               const WireOp& op) {
    std::vector<std::int64_t> out;
    if (members.empty()) return out;
    const auto leaving = [](const Membership& m) { return m.state == membership_state::kLeaving; };
    if (const auto* labels = std::get_if<wire_op::Labels>(&op)) {
        for (const Membership& m : members) {
            if (leaving(m) && std::find(labels->remove.begin(), labels->remove.end(),
                                        m.mailbox_id) != labels->remove.end())
                out.push_back(m.mailbox_id);
        }
        return out;
    }
    std::int64_t key = 0;
    std::optional<std::int64_t> except;
    if (const auto* move = std::get_if<wire_op::Move>(&op)) {
        key = move->from;
        except = move->to;
    } else if (const auto* expunge = std::get_if<wire_op::Expunge>(&op)) {
        key = expunge->mailbox;
    } else {
        return out;
    }
    bool wide = false;
    if (auto box = ctx.caches.mailboxes.find(key); box != ctx.caches.mailboxes.end()) {
        const std::uint8_t role = box->second.role;
        if (role == mailbox_role::kAll) {
            wide = true;
        } else if (role != mailbox_role::kTrash && role != mailbox_role::kJunk) {
            auto label = in_label_mode(ctx, box->second.account_id);
            if (!label) return pass(label);
            wide = *label;
        }
    }
    for (const Membership& m : members) {
        if (!leaving(m)) continue;
        if (wide ? m.mailbox_id != except : m.mailbox_id == key) out.push_back(m.mailbox_id);
    }
    return out;
}

// A membership known to exist back to present, or arriving when the server
// does not have it (no UID) and the account is neither local nor in label mode.
Expected<bool> restore_known(WriteCtx& ctx, const MessageMeta& message, std::int64_t mailbox_id,
                             bool has_uid) {
    std::int64_t state = membership_state::kSettled;
    if (!has_uid && !is_local_account_cached(ctx.caches.account_is_local, message.account_id)) {
        auto label = in_label_mode(ctx, message.account_id);
        if (!label) return pass(label);
        if (!*label) state = membership_state::kArriving;
    }
    return ops::set_membership_state(ctx, message, mailbox_id, state, false);
}

std::string delimiter_text(const std::optional<char32_t>& d) {
    std::string out;
    if (d) text::append_utf8(out, *d);
    return out;
}

// Every leaving membership the operation covers goes back.
Expected<void> restore_leaving(WriteCtx& ctx, const MessageMeta& message, const WireOp& op) {
    auto boxes = leaving_mailboxes_of_op(ctx, message.id, op);
    if (!boxes) return pass(boxes);
    for (std::int64_t box : *boxes) {
        if (auto r = restore_membership(ctx, message, box); !r) return pass(r);
    }
    return {};
}

Expected<void> revert_flags(WriteCtx& ctx, const wire_op::Flags& op) {
    for (std::int64_t id : op.messages) {
        auto meta = load_message_meta(ctx.conn, id);
        if (!meta) return pass(meta);
        if (!*meta) continue;
        const std::uint32_t flags = ((*meta)->flags & ~op.add) | op.remove;
        if (auto r = ops::set_message_flags(ctx, **meta, flags); !r) return r;
    }
    return {};
}

Expected<void> revert_move(WriteCtx& ctx, const WireOp& whole, const wire_op::Move& op) {
    for (std::int64_t id : op.messages) {
        auto meta = load_message_meta(ctx.conn, id);
        if (!meta) return pass(meta);
        if (!*meta) continue;
        auto members = ops::message_memberships(ctx.conn, id);
        if (!members) return pass(members);
        auto boxes = leaving_of(ctx, *members, whole);
        if (!boxes) return pass(boxes);
        std::optional<Membership> target;
        for (const Membership& m : *members) {
            if (m.mailbox_id == op.to) target = m;
            if (std::find(boxes->begin(), boxes->end(), m.mailbox_id) == boxes->end()) continue;
            if (auto r = restore_known(ctx, **meta, m.mailbox_id, m.uid.has_value()); !r)
                return pass(r);
        }
        // Restoring never touches the target (it is not leaving), and nothing
        // else runs in between: the listed target membership is current.
        if (!target || target->uid || target->state != membership_state::kArriving) continue;
        if (auto r = ops::unlink_message_mailbox(ctx, **meta, op.to); !r) return pass(r);
    }
    return {};
}

Expected<void> revert_labels(WriteCtx& ctx, const WireOp& whole, const wire_op::Labels& op) {
    for (std::int64_t id : op.messages) {
        auto meta = load_message_meta(ctx.conn, id);
        if (!meta) return pass(meta);
        if (!*meta) continue;
        auto boxes = leaving_mailboxes_of_op(ctx, id, whole);
        if (!boxes) return pass(boxes);
        for (std::int64_t box : *boxes) {
            auto r = ops::set_membership_state(ctx, **meta, box, membership_state::kSettled, false);
            if (!r) return pass(r);
        }
        for (std::int64_t box : op.add) {
            auto added = ops::mailbox_membership(ctx.conn, box, id);
            if (!added) return pass(added);
            if (!*added || (*added)->state != membership_state::kArriving) continue;
            if (auto r = ops::unlink_message_mailbox(ctx, **meta, box); !r) return pass(r);
        }
    }
    return {};
}

Expected<void> revert_expunge(WriteCtx& ctx, const WireOp& whole, const wire_op::Expunge& op) {
    for (std::int64_t id : op.messages) {
        auto meta = load_message_meta(ctx.conn, id);
        if (!meta) return pass(meta);
        if (!*meta) continue;
        if (auto r = restore_leaving(ctx, **meta, whole); !r) return r;
    }
    for (std::int64_t copy : op.copies) {
        if (auto r = purge_message(ctx, copy); !r) return r;
    }
    return {};
}

Expected<void> revert_append(WriteCtx& ctx, const wire_op::Append& op) {
    if (!op.source) {
        {
            auto st = ctx.conn.cached("SELECT EXISTS(SELECT 1 FROM sent_local WHERE message_id = ?1)");
            if (!st) return pass(st);
            (*st)->bind(1, op.message);
            auto row = (*st)->step();
            if (!row) return pass(row);
            if (*row && (*st)->int64(0) != 0) return {};
        }
        auto placed = ops::mailbox_membership(ctx.conn, op.to, op.message);
        if (!placed) return pass(placed);
        if (*placed && (*placed)->uid) return {};
        return purge_message(ctx, op.message);
    }
    if (auto r = purge_message(ctx, op.message); !r) return r;
    const auto [source_box, source_message] = *op.source;
    auto meta = load_message_meta(ctx.conn, source_message);
    if (!meta) return pass(meta);
    if (!*meta) return {};
    auto member = ops::mailbox_membership(ctx.conn, source_box, source_message);
    if (!member) return pass(member);
    if (*member && (*member)->state == membership_state::kLeaving) {
        auto r = ops::set_membership_state(ctx, **meta, source_box, membership_state::kSettled, false);
        if (!r) return pass(r);
    }
    return {};
}

Expected<void> revert_fetch(WriteCtx& ctx, const wire_op::FetchBody& op) {
    for (std::int64_t id : op.also) {
        auto blob = message_blob_ref(ctx.conn, id);
        if (!blob) return pass(blob);
        if (*blob) continue;
        if (auto r = purge_message(ctx, id); !r) return r;
    }
    return {};
}

Expected<void> revert_create(WriteCtx& ctx, const wire_op::CreateMailbox& op) {
    auto st = ctx.conn.cached("SELECT server_state FROM mailbox WHERE id = ?1");
    if (!st) return pass(st);
    (*st)->bind(1, op.mailbox);
    auto row = (*st)->step();
    if (!row) return pass(row);
    if (!*row) return {};
    const std::int64_t state = (*st)->int64(0);
    (*st)->reset();
    if (state != 1) return {};
    return ops::delete_mailbox(ctx, op.mailbox);
}

Expected<void> revert_rename(WriteCtx& ctx, const wire_op::RenameMailbox& op) {
    auto box = folders::load_mailbox(ctx.conn, op.mailbox);
    if (!box) return pass(box);
    if (!*box) return {};
    const std::string delimiter = delimiter_text((*box)->delimiter);
    const std::string prefix = delimiter.empty() ? std::string() : op.to + delimiter;
    {
        auto st = ctx.conn.cached(
            "UPDATE mailbox SET server_state = 0, server_path = NULL,\n"
            "                    path = ?4 || substr(path, length(?2) + 1)\n"
            "             WHERE account_id = ?1 AND server_state = 2\n"
            "               AND (path = ?2 OR (?3 != '' AND substr(path, 1, length(?3)) = ?3))");
        if (!st) return pass(st);
        (*st)->bind(1, (*box)->account_id).bind(2, op.to).bind(3, prefix).bind(4, op.from);
        if (auto r = (*st)->run(); !r) return pass(r);
    }
    if (auto r = folders::rewrite_folder_paths(ctx, (*box)->account_id, op.to, op.from,
                                               (*box)->delimiter);
        !r) {
        return r;
    }
    note_account_folders_changed(ctx, (*box)->account_id);
    return {};
}

Expected<void> revert_delete(WriteCtx& ctx, const wire_op::DeleteMailbox& op) {
    auto box = folders::load_mailbox(ctx.conn, op.mailbox);
    if (!box) return pass(box);
    if (!*box) return {};
    if (auto r = run_with_id(ctx.conn,
                             "UPDATE mailbox SET server_state = 0 WHERE id = ?1 AND server_state = 3",
                             op.mailbox);
        !r) {
        return r;
    }
    note_account_folders_changed(ctx, (*box)->account_id);
    return {};
}

// A membership as undo puts it back: no UID, present, counted.
Expected<void> put_back(WriteCtx& ctx, MessageMeta& message, std::int64_t mailbox,
                        std::optional<std::uint32_t> uid, std::int64_t state) {
    auto r = ops::upsert_membership(ctx, message, mailbox, uid, std::nullopt, state, true);
    if (!r) return pass(r);
    return {};
}

}  // namespace

bool is_local_account_cached(const std::unordered_map<std::int64_t, bool>& accounts,
                             std::int64_t account_id) {
    auto it = accounts.find(account_id);
    return it != accounts.end() && it->second;
}

Expected<void> purge_message(WriteCtx& ctx, std::int64_t message_id) {
    auto meta = load_message_meta(ctx.conn, message_id);
    if (!meta) return pass(meta);
    if (!*meta) return {};
    MessageMeta& message = **meta;
    auto members = ops::message_memberships(ctx.conn, message_id);
    if (!members) return pass(members);
    for (const Membership& m : *members) {
        if (auto r = ops::unlink_message_mailbox(ctx, message, m.mailbox_id); !r) return pass(r);
    }
    if (message.snoozed_until)
        ctx.mail_events.push_back(
            MailEvent::unsnoozed(snoozed_sort_key(*message.snoozed_until), message_id));
    {
        auto st = ctx.conn.cached("SELECT spam_band FROM message WHERE id = ?1");
        if (!st) return pass(st);
        (*st)->bind(1, message_id);
        auto row = (*st)->step();
        if (!row) return pass(row);
        if (!*row) return std::unexpected(sqlite_error("Query returned no rows"));
        const bool in_review = (*st)->int64(0) == 1;
        (*st)->reset();
        if (in_review)
            ctx.mail_events.push_back(MailEvent::review_changed(std::nullopt, message_id, false));
    }
    raise_index_flag(ctx);
    raise_membership_flag(ctx);
    note_message_change(ctx, 1, 0, message_id);
    for (const char* sql : {"DELETE FROM address WHERE message_id = ?1",
                            "DELETE FROM attachment WHERE message_id = ?1",
                            "DELETE FROM message WHERE id = ?1"}) {
        if (auto r = run_with_id(ctx.conn, sql, message_id); !r) return r;
    }
    return {};
}

Expected<std::vector<std::int64_t>> leaving_mailboxes_of_op(WriteCtx& ctx,
                                                            std::int64_t message_id,
                                                            const WireOp& op) {
    auto members = ops::message_memberships(ctx.conn, message_id);
    if (!members) return pass(members);
    return leaving_of(ctx, *members, op);
}

Expected<bool> restore_membership(WriteCtx& ctx, const MessageMeta& message,
                                  std::int64_t mailbox_id) {
    auto member = ops::mailbox_membership(ctx.conn, mailbox_id, message.id);
    if (!member) return pass(member);
    if (!*member) return false;
    return restore_known(ctx, message, mailbox_id, (*member)->uid.has_value());
}

Expected<void> revert_dropped_op(WriteCtx& ctx, const WireOp& op) {
    return std::visit(
        [&](const auto& v) -> Expected<void> {
            using T = std::decay_t<decltype(v)>;
            if constexpr (std::is_same_v<T, wire_op::Flags>) return revert_flags(ctx, v);
            else if constexpr (std::is_same_v<T, wire_op::Move>) return revert_move(ctx, op, v);
            else if constexpr (std::is_same_v<T, wire_op::Labels>) return revert_labels(ctx, op, v);
            else if constexpr (std::is_same_v<T, wire_op::Expunge>) return revert_expunge(ctx, op, v);
            else if constexpr (std::is_same_v<T, wire_op::Append>) return revert_append(ctx, v);
            else if constexpr (std::is_same_v<T, wire_op::FetchBody>) return revert_fetch(ctx, v);
            else if constexpr (std::is_same_v<T, wire_op::CreateMailbox>) return revert_create(ctx, v);
            else if constexpr (std::is_same_v<T, wire_op::RenameMailbox>) return revert_rename(ctx, v);
            else return revert_delete(ctx, v);
        },
        op);
}

Expected<void> undo_local_effect(WriteCtx& ctx, const LocalEffect& effect) {
    const auto exists = [&](std::int64_t mailbox) { return ctx.caches.mailboxes.contains(mailbox); };
    if (const auto* copied = std::get_if<effect::Copied>(&effect))
        return purge_message(ctx, copied->message);
    if (std::holds_alternative<effect::Invoice>(effect))
        return std::unexpected(CoreError::internal("invoice decisions cannot be undone here"));
    const std::int64_t id = std::visit(
        [](const auto& e) -> std::int64_t {
            if constexpr (requires { e.message; }) return e.message;
            else return 0;
        },
        effect);
    auto meta = load_message_meta(ctx.conn, id);
    if (!meta) return pass(meta);
    if (!*meta) return {};
    MessageMeta& message = **meta;
    if (const auto* f = std::get_if<effect::Flags>(&effect)) {
        const std::uint32_t flags = (f->old & f->mask) | (message.flags & ~f->mask);
        return ops::set_message_flags(ctx, message, flags);
    }
    if (const auto* moved = std::get_if<effect::Moved>(&effect)) {
        auto removed = ops::unlink_message_mailbox(ctx, message, moved->to);
        if (!removed) return pass(removed);
        if (!*removed || !exists(moved->from)) return {};
        return put_back(ctx, message, moved->from, std::nullopt, membership_state::kSettled);
    }
    if (const auto* removed = std::get_if<effect::Removed>(&effect)) {
        if (!exists(removed->mailbox)) return {};
        return put_back(ctx, message, removed->mailbox, std::nullopt, membership_state::kSettled);
    }
    if (const auto* snooze = std::get_if<effect::Snooze>(&effect)) {
        auto r = ops::set_snooze(ctx, message, snooze->prev);
        if (!r) return pass(r);
        return {};
    }
    const auto& reclaimed = std::get<effect::Reclaimed>(effect);
    if (!exists(reclaimed.mailbox)) return {};
    if (auto r = ops::unlink_message_mailbox(ctx, message, reclaimed.mailbox); !r) return pass(r);
    return put_back(ctx, message, reclaimed.mailbox, reclaimed.uid, membership_state::kLeaving);
}

namespace actions {

Expected<void> drop_account_ops(WriteCtx& ctx, std::int64_t account_id) {
    std::vector<std::int64_t> seeds;
    {
        auto st = ctx.conn.cached("SELECT id FROM pending_op WHERE account_id = ?1");
        if (!st) return pass(st);
        (*st)->bind(1, account_id);
        while (true) {
            auto row = (*st)->step();
            if (!row) return pass(row);
            if (!*row) break;
            seeds.push_back((*st)->int64(0));
        }
    }
    if (seeds.empty()) return {};
    auto ids = dependent_ops(ctx.conn, seeds);
    if (!ids) return pass(ids);
    std::sort(ids->begin(), ids->end());
    for (std::int64_t id : *ids) {
        auto row = load_pending_op(ctx.conn, id);
        if (!row) return pass(row);
        if (!*row) continue;
        auto op = decode_op_payload((*row)->payload_json);
        if (!op) return pass(op);
        if (auto* expunge = std::get_if<wire_op::Expunge>(&*op);
            expunge && (*row)->account_id == account_id) {
            expunge->copies.clear();
        }
        if (auto r = revert_dropped_op(ctx, *op); !r) return r;
        if (auto r = delete_pending_op(ctx.conn, ctx.caches.pending_flags, id); !r) return r;
    }
    return {};
}

}  // namespace actions

}  // namespace fm::store
