// The steps of the message actions: the move step and its folder-model and
// label-model forms, copying a message row into another account, the
// archive, delete and trash-or-junk steps with their target folders, the
// trash test of folders, and the agent guard's per-message helpers.
#include <algorithm>
#include <array>

#include "store/actions/message_actions.h"
#include "store/actions/queue.h"
#include "store/folder_roles.h"
#include "store/folders/model.h"
#include "store/ops/mailboxes.h"
#include "store/ops/threading.h"
#include "store/store.h"
#include "store/text_fold.h"

namespace fm::store {

namespace {

template <typename T>
std::unexpected<CoreError> pass(Expected<T>& r) {
    return std::unexpected(std::move(r.error()));
}

using membership_state::kArriving;
using membership_state::kLeaving;
using membership_state::kSettled;

bool trash_or_junk_role(std::uint8_t role) {
    return role == mailbox_role::kTrash || role == mailbox_role::kJunk;
}

template <typename Map, typename Key>
void add_to(Map& map, const Key& key, std::int64_t id) {
    map[key].push_back(id);
}

bool account_is_local(const WriteCtx& ctx, std::int64_t account) {
    const auto it = ctx.caches.account_is_local.find(account);
    return it != ctx.caches.account_is_local.end() && it->second;
}

constexpr std::array<std::string_view, 17> kTrashNames = {
    "bin",        "trash",       "deleted",       "cestino",          "lixeira",
    "papelera",   "gelöscht",    "corbeille",     "papierkorb",       "gelöschte",
    "prullenbak", "papperskorg", "deleted items", "deleted messages", "gelöschte objekte",
    "gelöschte elemente", "éléments supprimés"};

bool is_trash_name(std::string_view component) {
    for (const std::string_view name : kTrashNames) {
        if (name.size() == component.size() && name == component) return true;
    }
    return false;
}

}  // namespace

Expected<std::optional<StoredMailbox>> load_mailbox(Connection& conn, std::int64_t mailbox_id) {
    auto st = conn.cached(
        "SELECT id, account_id, path, delimiter, role, server_state FROM mailbox WHERE id = ?1");
    if (!st) return pass(st);
    (*st)->bind(1, mailbox_id);
    auto row = (*st)->step();
    if (!row) return pass(row);
    if (!*row) return std::optional<StoredMailbox>();
    StoredMailbox m;
    m.id = (*st)->int64(0);
    m.account_id = (*st)->int64(1);
    m.path = (*st)->text(2);
    if (!(*st)->is_null(3)) m.delimiter = (*st)->text(3);
    if (!(*st)->is_null(4)) m.role = (*st)->text(4);
    m.server_state = (*st)->int64(5);
    return std::optional<StoredMailbox>(std::move(m));
}

std::vector<std::string> mailbox_path_components(std::string_view path,
                                                 std::optional<std::string_view> delimiter) {
    std::vector<std::string_view> parts{path};
    auto split = [&](std::string_view sep) {
        if (sep.empty()) return;
        std::vector<std::string_view> out;
        for (std::string_view p : parts) {
            while (true) {
                const auto at = p.find(sep);
                if (at == std::string_view::npos) {
                    out.push_back(p);
                    break;
                }
                out.push_back(p.substr(0, at));
                p.remove_prefix(at + sep.size());
            }
        }
        parts = std::move(out);
    };
    if (delimiter) split(*delimiter);
    split("/");
    std::vector<std::string> components;
    components.reserve(parts.size());
    for (std::string_view p : parts) {
        const std::string_view trimmed = unicode_trim(p);
        if (trimmed.empty()) continue;
        components.push_back(unicode_lower(trimmed));
    }
    return components;
}

Expected<bool> is_trash_mailbox(Connection& conn, const StoredMailbox& mailbox) {
    if (mailbox.role == std::optional<std::string>("trash")) return true;
    {
        auto st = conn.cached("SELECT 1 FROM mailbox_trash_seen WHERE mailbox_id = ?1");
        if (!st) return pass(st);
        (*st)->bind(1, mailbox.id);
        auto row = (*st)->step();
        if (!row) return pass(row);
        if (*row) return true;
    }
    const auto own = mailbox_path_components(mailbox.path, mailbox.delimiter);
    if (std::any_of(own.begin(), own.end(), [](const std::string& c) { return is_trash_name(c); }))
        return true;
    auto st = conn.cached(
        "SELECT path, delimiter FROM mailbox WHERE account_id = ?1 AND (role = 'trash' OR id IN "
        "(SELECT mailbox_id FROM mailbox_trash_seen))");
    if (!st) return pass(st);
    (*st)->bind(1, mailbox.account_id);
    while (true) {
        auto row = (*st)->step();
        if (!row) return pass(row);
        if (!*row) break;
        const auto base = mailbox_path_components(
            (*st)->text_view(0),
            (*st)->is_null(1) ? std::nullopt : std::optional<std::string_view>((*st)->text_view(1)));
        if (base.empty() || base.size() > own.size()) continue;
        if (std::equal(base.begin(), base.end(), own.begin())) return true;
    }
    return false;
}

CoreError missing_role_error(std::uint8_t role) {
    const std::string name(role_text(role));
    return CoreError(ErrorCode::NotFound, "no " + name + " mailbox").with_param("role", name);
}

Expected<std::optional<std::int64_t>> message_blob_ref(Connection& conn, std::int64_t message_id) {
    auto st = conn.cached("SELECT blob_id FROM message WHERE id = ?1");
    if (!st) return pass(st);
    (*st)->bind(1, message_id);
    auto row = (*st)->step();
    if (!row) return pass(row);
    if (!*row || (*st)->is_null(0)) return std::optional<std::int64_t>();
    return std::optional<std::int64_t>((*st)->int64(0));
}

Expected<MessageMeta> copy_message_row(WriteCtx& ctx, const MessageMeta& message,
                                       std::int64_t target_account) {
    std::optional<std::string> message_id;
    std::string subject;
    {
        auto st = ctx.conn.cached("SELECT message_id_hdr, subject FROM message WHERE id = ?1");
        if (!st) return pass(st);
        (*st)->bind(1, message.id);
        auto row = (*st)->step();
        if (!row) return pass(row);
        if (!*row) return fail(sqlite_error("Query returned no rows"));
        if (!(*st)->is_null(0)) message_id = (*st)->text(0);
        subject = (*st)->text(1);
    }
    ThreadInputs in;
    if (message_id) in.message_id = *message_id;
    in.subject = subject;
    in.date = message.date;
    auto thread = ops::resolve_thread(ctx, target_account, in);
    if (!thread) return pass(thread);
    std::int64_t copy = 0;
    {
        auto st = ctx.conn.cached(
            "INSERT INTO message (id, account_id, message_id_hdr, thread_id, date, from_addr,\n"
            "                from_name, subject, snippet, flags, has_attachments, size, body_state, blob_id,\n"
            "                index_state, spam_score, risk_level, risk_reasons, mailbox_count, risk_checked,\n"
            "                from_lc, sender_vouched, sender_domain, sender_from_domain, received)\n"
            "             SELECT (SELECT MAX(COALESCE((SELECT MAX(id) FROM message), 0),\n"
            "                                COALESCE((SELECT last_id FROM message_id_floor WHERE id = 1), 0))\n"
            "                            + 1),\n"
            "                ?2, message_id_hdr, ?3, date, from_addr, from_name, subject, snippet,\n"
            "                flags & ~8, has_attachments, size, body_state, blob_id, 0, spam_score,\n"
            "                risk_level, risk_reasons, 0, risk_checked, from_lc, sender_vouched, sender_domain,\n"
            "                sender_from_domain, received\n"
            "             FROM message WHERE id = ?1");
        if (!st) return pass(st);
        (*st)->bind(1, message.id).bind(2, target_account).bind(3, *thread);
        if (auto r = (*st)->run(); !r) return pass(r);
        copy = ctx.conn.last_insert_rowid();
    }
    const std::uint32_t flags = message.flags & ~message_flag::kDeleted;
    note_message_change(ctx, 0, flags, copy);
    raise_index_flag(ctx);
    for (const char* sql :
         {"INSERT INTO address (message_id, role, name, addr)\n"
          "             SELECT ?2, role, name, addr FROM address WHERE message_id = ?1",
          "INSERT OR IGNORE INTO rule_run (message_id, rule_id, ran_at)\n"
          "             SELECT ?2, rule_id, ran_at FROM rule_run WHERE message_id = ?1"}) {
        auto st = ctx.conn.cached(sql);
        if (!st) return pass(st);
        (*st)->bind(1, message.id).bind(2, copy);
        if (auto r = (*st)->run(); !r) return pass(r);
    }
    MessageMeta out;
    out.id = copy;
    out.thread_id = *thread;
    out.date = message.date;
    out.flags = flags;
    out.mailbox_count = 0;
    out.account_id = target_account;
    out.received = message.received;
    return out;
}

Expected<bool> move_message(WriteCtx& ctx, ActionPlan& plan, MessageMeta& message,
                            std::int64_t source, std::int64_t target) {
    if (source == target) return false;
    auto target_box = lookup_mailbox(ctx.caches.mailboxes, target);
    if (!target_box) return pass(target_box);
    const std::int64_t account = message.account_id;
    if (target_box->account_id == account) {
        if (account_is_local(ctx, account)) {
            if (auto r = ops::unlink_message_mailbox(ctx, message, source); !r) return pass(r);
            auto there = ops::mailbox_membership(ctx.conn, target, message.id);
            if (!there) return pass(there);
            if (!*there) {
                if (auto r = ops::upsert_membership(ctx, message, target, std::nullopt, std::nullopt,
                                                    kSettled, false);
                    !r)
                    return pass(r);
                plan.local.push_back(effect::Moved{message.id, source, target});
                add_to(plan.inverse_moves, std::pair{target, source}, message.id);
            } else {
                plan.local.push_back(effect::Removed{message.id, source});
            }
            return true;
        }
        auto all = cached_folder_model(ctx, account);
        if (!all) return pass(all);
        if (*all) return label_move_step(ctx, plan, message, source, target, **all);
        return actions::plan_message_move(ctx, plan, message, source, target);
    }
    if (plan.guard) return fail(CoreError::internal("the agent guard: a move across accounts"));
    const bool target_local = target_box->account_is_local;
    const bool own_local = account_is_local(ctx, account);
    auto blob = message_blob_ref(ctx.conn, message.id);
    if (!blob) return pass(blob);
    const bool body = blob->has_value();
    auto copy = copy_message_row(ctx, message, target_box->account_id);
    if (!copy) return pass(copy);
    if (auto r = ops::upsert_membership(ctx, *copy, target, std::nullopt, std::nullopt,
                                        target_local ? kSettled : kArriving, false);
        !r)
        return pass(r);
    add_to(plan.inverse_moves, std::pair{target, source}, copy->id);
    if (own_local) {
        ActionPlan::Append entry;
        entry.account = target_box->account_id;
        entry.target = target;
        entry.copy = copy->id;
        entry.source_mailbox = source;
        entry.source_message = message.id;
        entry.fetch_kind = 2;
        if (!body) {
            auto fetch = actions::queued_body_fetch(ctx, message);
            if (!fetch) return pass(fetch);
            if (*fetch) {
                entry.fetch_kind = 1;
                entry.fetch_blocker = (*fetch)->blocker;
                entry.fetch_account = (*fetch)->account;
                entry.fetch_message = (*fetch)->message;
            }
        }
        if (auto r = ops::set_membership_state(ctx, message, source, kLeaving, false); !r) return pass(r);
        plan.appends.push_back(entry);
        return true;
    }
    std::int64_t plan_source = source;
    auto all = cached_folder_model(ctx, account);
    if (!all) return pass(all);
    if (*all) {
        auto memberships = ops::message_memberships(ctx.conn, message.id);
        if (!memberships) return pass(memberships);
        for (const Membership& m : *memberships) {
            if (m.state == kLeaving) continue;
            if (auto r = ops::set_membership_state(ctx, message, m.mailbox_id, kLeaving, false); !r)
                return pass(r);
        }
        const bool in_all = std::any_of(memberships->begin(), memberships->end(),
                                        [&](const Membership& m) { return m.mailbox_id == **all; });
        if (in_all) plan_source = **all;
    } else {
        if (auto r = ops::set_membership_state(ctx, message, source, kLeaving, false); !r) return pass(r);
    }
    plan.copy_ops[ActionPlan::CopyKey{account, plan_source, target, plan.blocker}].push_back(
        {message.id, copy->id, body});
    return true;
}

Expected<bool> label_move_step(WriteCtx& ctx, ActionPlan& plan, MessageMeta& message,
                               std::int64_t from, std::int64_t to, std::int64_t all) {
    const std::uint8_t from_role = actions::mailbox_role(ctx.caches.mailboxes, from);
    const std::uint8_t to_role = actions::mailbox_role(ctx.caches.mailboxes, to);
    const std::int64_t account = message.account_id;
    const bool from_bin = trash_or_junk_role(from_role);
    const bool to_bin = trash_or_junk_role(to_role);
    if (from_bin && to_bin) return actions::plan_message_move(ctx, plan, message, from, to);
    if (from_bin) {
        // Out of the trash or junk: back into all mail, and into the label.
        if (auto r = ops::set_membership_state(ctx, message, from, kLeaving, false); !r) return pass(r);
        if (auto r = actions::ensure_arriving_membership(ctx, plan, message, all); !r) return pass(r);
        add_to(plan.move_ops, ActionPlan::MoveKey{account, from, all, plan.blocker}, message.id);
        if (to != all) {
            if (auto r = actions::ensure_arriving_membership(ctx, plan, message, to); !r) return pass(r);
            ActionPlan::LabelKey key{account, all, {to}, {}, {std::nullopt, std::pair{from, all}}};
            add_to(plan.label_ops, key, message.id);
        }
        add_to(plan.inverse_moves, std::pair{to, from}, message.id);
        return true;
    }
    if (to_bin) {
        // Into the trash or junk: every other label goes.
        auto in_all = ops::mailbox_membership(ctx.conn, all, message.id);
        if (!in_all) return pass(in_all);
        const std::int64_t source = *in_all ? all : from;
        auto memberships = ops::message_memberships(ctx.conn, message.id);
        if (!memberships) return pass(memberships);
        for (const Membership& m : *memberships) {
            if (m.mailbox_id == to || m.state == kLeaving) continue;
            if (auto r = ops::set_membership_state(ctx, message, m.mailbox_id, kLeaving, false); !r)
                return pass(r);
        }
        if (auto r = actions::ensure_arriving_membership(ctx, plan, message, to); !r) return pass(r);
        add_to(plan.move_ops, ActionPlan::MoveKey{account, source, to, plan.blocker}, message.id);
        add_to(plan.inverse_moves, std::pair{to, source}, message.id);
        return true;
    }
    // A label change.
    bool add_label = false;
    if (to != all) {
        auto there = ops::mailbox_membership(ctx.conn, to, message.id);
        if (!there) return pass(there);
        add_label = !*there || (*there)->state == kLeaving;
    }
    if (from == all && !add_label) return false;
    if (from != all) {
        if (auto r = ops::set_membership_state(ctx, message, from, kLeaving, false); !r) return pass(r);
    }
    if (add_label) {
        if (auto r = actions::ensure_arriving_membership(ctx, plan, message, to); !r) return pass(r);
    }
    ActionPlan::LabelKey key{account, from, {}, {}, {plan.blocker, std::nullopt}};
    if (add_label) key.add.push_back(to);
    if (from != all) key.remove.push_back(from);
    add_to(plan.label_ops, key, message.id);
    add_to(plan.inverse_moves, std::pair{to, from}, message.id);
    return true;
}

namespace actions {

Expected<std::optional<BodyFetch>> queued_body_fetch(WriteCtx& ctx, const MessageMeta& message) {
    auto local = lookup_account_kind(ctx.caches.account_is_local, message.account_id);
    if (!local) return pass(local);
    if (!*local) return std::optional<BodyFetch>(BodyFetch{std::nullopt, message.account_id, message.id});
    auto st = ctx.conn.cached(
        "SELECT p.id, p.account_id, p.payload_json FROM pending_op_message pm\n"
        "JOIN pending_op p ON p.id = pm.op_id\n"
        "WHERE pm.message_id = ?1 AND p.kind = ?2\n"
        "ORDER BY p.id DESC LIMIT 1");
    if (!st) return pass(st);
    (*st)->bind(1, message.id).bind(2, std::int64_t{6});
    auto row = (*st)->step();
    if (!row) return pass(row);
    if (!*row) return std::optional<BodyFetch>();
    auto op = decode_op_payload((*st)->text_view(2));
    if (!op) return pass(op);
    const auto* fetch = std::get_if<wire_op::FetchBody>(&*op);
    if (fetch == nullptr) return std::optional<BodyFetch>();
    return std::optional<BodyFetch>(BodyFetch{(*st)->int64(0), (*st)->int64(1), fetch->message});
}

Expected<std::int64_t> local_role_folder(WriteCtx& ctx, std::int64_t account, std::uint8_t role,
                                         std::string_view name) {
    if (auto found = role_mailbox(ctx.caches.mailboxes, account, role)) return *found;
    {
        auto st = ctx.conn.cached("SELECT id FROM mailbox WHERE account_id = ?1 AND path = ?2");
        if (!st) return pass(st);
        (*st)->bind(1, account).bind(2, name);
        auto row = (*st)->step();
        if (!row) return pass(row);
        if (*row) return (*st)->int64(0);
    }
    MailboxSpec spec;
    spec.path = std::string(name);
    spec.delimiter = U'/';
    spec.is_subscribed = true;
    spec.role = role;
    return ops::upsert_mailbox(ctx, account, spec, false);
}

Expected<std::int64_t> archive_folder_by_path(WriteCtx& ctx, ActionPlan& plan,
                                              std::int64_t account) {
    {
        auto st = ctx.conn.cached("SELECT id FROM mailbox WHERE account_id = ?1 AND path = 'Archive'");
        if (!st) return pass(st);
        (*st)->bind(1, account);
        auto row = (*st)->step();
        if (!row) return pass(row);
        if (*row) return (*st)->int64(0);
    }
    MailboxSpec spec;
    spec.path = "Archive";
    spec.is_subscribed = true;
    spec.role = mailbox_role::kArchive;
    {
        auto st = ctx.conn.cached(
            "SELECT delimiter FROM mailbox WHERE account_id = ?1 AND delimiter IS NOT NULL\n"
            "             ORDER BY id LIMIT 1");
        if (!st) return pass(st);
        (*st)->bind(1, account);
        auto row = (*st)->step();
        if (!row) return pass(row);
        if (*row) spec.delimiter = read::first_character((*st)->text_view(0));
    }
    auto id = ops::upsert_mailbox(ctx, account, spec, false);
    if (!id) return pass(id);
    {
        auto st = ctx.conn.cached("UPDATE mailbox SET server_state = 1 WHERE id = ?1");
        if (!st) return pass(st);
        (*st)->bind(1, *id);
        if (auto r = (*st)->run(); !r) return pass(r);
    }
    auto op = create_pending_op(ctx, plan.group, account, wire_op::CreateMailbox{*id}, ctx.clock + 5,
                                std::nullopt);
    if (!op) return pass(op);
    plan.extra_ops += 1;
    plan.created_folders[*id] = *op;
    return *id;
}

Expected<std::int64_t> archive_target(WriteCtx& ctx, ActionPlan& plan, std::int64_t account) {
    if (auto found = role_mailbox(ctx.caches.mailboxes, account, mailbox_role::kArchive)) return *found;
    auto overridden = has_role_override(ctx.conn, account, mailbox_role::kArchive);
    if (!overridden) return pass(overridden);
    if (*overridden) return fail(missing_role_error(mailbox_role::kArchive));
    return archive_folder_by_path(ctx, plan, account);
}

Expected<bool> archive_message(WriteCtx& ctx, ActionPlan& plan, MessageMeta& message,
                               std::int64_t source) {
    const std::int64_t account = message.account_id;
    std::int64_t target = 0;
    if (account_is_local(ctx, account)) {
        auto folder = local_role_folder(ctx, account, mailbox_role::kArchive, "Archive");
        if (!folder) return pass(folder);
        target = *folder;
    } else {
        auto all = cached_folder_model(ctx, account);
        if (!all) return pass(all);
        if (*all) {
            const auto inbox = role_mailbox(ctx.caches.mailboxes, account, mailbox_role::kInbox);
            if (!inbox) return false;
            auto there = ops::mailbox_membership(ctx.conn, *inbox, message.id);
            if (!there) return pass(there);
            if (!*there || (*there)->state == kLeaving) return false;
            if (auto r = ops::set_membership_state(ctx, message, *inbox, kLeaving, false); !r)
                return pass(r);
            ActionPlan::LabelKey key{account, *inbox, {}, {*inbox}, {plan.blocker, std::nullopt}};
            add_to(plan.label_ops, key, message.id);
            add_to(plan.inverse_moves, std::pair{**all, *inbox}, message.id);
            return true;
        }
        auto folder = archive_target(ctx, plan, account);
        if (!folder) return pass(folder);
        target = *folder;
    }
    return move_message(ctx, plan, message, source, target);
}

Expected<bool> delete_forever(WriteCtx& ctx, ActionPlan& plan, MessageMeta& message,
                              std::int64_t source) {
    if (plan.guard) return fail(CoreError::internal("the agent guard: a delete"));
    const std::int64_t account = message.account_id;
    if (account_is_local(ctx, account)) {
        auto removed = ops::unlink_message_mailbox(ctx, message, source);
        if (!removed) return pass(removed);
        plan.local.push_back(effect::Removed{message.id, source});
        return true;
    }
    auto all = cached_folder_model(ctx, account);
    if (!all) return pass(all);
    if (*all && !trash_or_junk_role(mailbox_role(ctx.caches.mailboxes, source))) {
        if (auto trash = role_mailbox(ctx.caches.mailboxes, account, mailbox_role::kTrash)) {
            return move_message(ctx, plan, message, source, *trash);
        }
    }
    auto marked = ops::set_membership_state(ctx, message, source, kLeaving, false);
    if (!marked) return pass(marked);
    if (!*marked) return false;
    add_to(plan.expunge_ops, ActionPlan::ExpungeKey{account, source, plan.blocker}, message.id);
    return true;
}

Expected<bool> trash_or_junk(WriteCtx& ctx, ActionPlan& plan, MessageMeta& message,
                             std::int64_t source, std::uint8_t role) {
    if (plan.guard) return fail(CoreError::internal("the agent guard: a move to Trash or Junk by role"));
    const std::int64_t account = message.account_id;
    std::int64_t target = 0;
    if (account_is_local(ctx, account)) {
        auto folder = local_role_folder(ctx, account, role, role == mailbox_role::kTrash ? "Trash" : "Junk");
        if (!folder) return pass(folder);
        target = *folder;
    } else {
        const auto found = role_mailbox(ctx.caches.mailboxes, account, role);
        if (!found) return fail(missing_role_error(role));
        target = *found;
    }
    if (target == source) {
        if (role == mailbox_role::kJunk) return false;
        return delete_forever(ctx, plan, message, source);
    }
    return move_message(ctx, plan, message, source, target);
}

Expected<bool> plan_message_move(WriteCtx& ctx, ActionPlan& plan, MessageMeta& message,
                                 std::int64_t source, std::int64_t target) {
    auto there = ops::mailbox_membership(ctx.conn, target, message.id);
    if (!there) return pass(there);
    const std::int64_t account = message.account_id;
    if (*there && (*there)->state != kLeaving) {
        if (plan.guard) return fail(CoreError::internal("the agent guard: a move that would expunge"));
        if (auto r = ops::set_membership_state(ctx, message, source, kLeaving, false); !r) return pass(r);
        add_to(plan.expunge_ops, ActionPlan::ExpungeKey{account, source, plan.blocker}, message.id);
        add_to(plan.inverse_moves, std::pair{target, source}, message.id);
        return true;
    }
    if (!*there) {
        if (auto r = ops::upsert_membership(ctx, message, target, std::nullopt, std::nullopt, kArriving,
                                            false);
            !r)
            return pass(r);
    } else {
        if (auto r = reclaim_membership(ctx, plan, message, target, (*there)->uid); !r) return pass(r);
    }
    if (auto r = ops::set_membership_state(ctx, message, source, kLeaving, false); !r) return pass(r);
    add_to(plan.move_ops, ActionPlan::MoveKey{account, source, target, plan.blocker}, message.id);
    add_to(plan.inverse_moves, std::pair{target, source}, message.id);
    return true;
}

Expected<void> ensure_arriving_membership(WriteCtx& ctx, ActionPlan& plan, MessageMeta& message,
                                          std::int64_t mailbox) {
    auto there = ops::mailbox_membership(ctx.conn, mailbox, message.id);
    if (!there) return pass(there);
    if (!*there) {
        return ops::upsert_membership(ctx, message, mailbox, std::nullopt, std::nullopt, kArriving,
                                      false);
    }
    if ((*there)->state == kLeaving) return reclaim_membership(ctx, plan, message, mailbox, (*there)->uid);
    return {};
}

Expected<void> reclaim_membership(WriteCtx& ctx, ActionPlan& plan, const MessageMeta& message,
                                  std::int64_t mailbox, std::optional<std::uint32_t> uid) {
    plan.local.push_back(effect::Reclaimed{mailbox, message.id, uid});
    bool running = false;
    {
        auto st = ctx.conn.cached(
            "SELECT EXISTS(SELECT 1 FROM pending_op_message pm JOIN pending_op p ON p.id = pm.op_id\n"
            "                           WHERE pm.message_id = ?1 AND p.state = 1)");
        if (!st) return pass(st);
        (*st)->bind(1, message.id);
        auto row = (*st)->step();
        if (!row) return pass(row);
        running = *row && (*st)->int64(0) != 0;
    }
    auto r = ops::set_membership_state(ctx, message, mailbox, kArriving, !running);
    if (!r) return pass(r);
    return {};
}

bool guard_note_outcome(ActionPlan& plan, std::int64_t message, std::uint8_t code) {
    if (plan.guard) plan.guard->outcomes.emplace_back(message, code);
    return false;
}

bool guard_note_unchanged(ActionPlan& plan, std::int64_t message) {
    if (plan.guard) plan.guard->unchanged.push_back(message);
    return false;
}

Expected<bool> guard_check_remaining(Connection& conn, std::int64_t message, bool changed) {
    if (!changed) return false;
    auto memberships = ops::message_memberships(conn, message);
    if (!memberships) return pass(memberships);
    const bool kept = std::any_of(memberships->begin(), memberships->end(),
                                  [](const Membership& m) { return m.state != kLeaving; });
    if (!kept) {
        return fail(CoreError::internal(
            "the agent guard: the action would leave a message without a mailbox"));
    }
    return true;
}

Expected<bool> archive_noop_check(WriteCtx& ctx, std::int64_t message, std::int64_t account,
                                  std::int64_t target) {
    if (account_is_local(ctx, account)) return false;
    auto all = cached_folder_model(ctx, account);
    if (!all) return pass(all);
    if (!*all || **all != target) return false;
    auto there = ops::mailbox_membership(ctx.conn, target, message);
    if (!there) return pass(there);
    return !*there || (*there)->state == kLeaving;
}

}  // namespace actions

bool AgentGuard::allows_account(std::int64_t account) const {
    return !allowed_accounts ||
           std::find(allowed_accounts->begin(), allowed_accounts->end(), account) !=
               allowed_accounts->end();
}

}  // namespace fm::store
