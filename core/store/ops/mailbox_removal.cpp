#include "store/ops/mailbox_removal.h"

#include <map>
#include <set>
#include <vector>

#include "store/ops/membership.h"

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

}  // namespace

namespace rules {

Expected<void> set_rule_actions(WriteCtx& ctx, std::int64_t rule_id,
                                std::span<const RuleAction> actions) {
    auto st = ctx.conn.cached("UPDATE rule SET actions_json = ?2 WHERE id = ?1");
    if (!st) return pass(st);
    (*st)->bind(1, rule_id).bind(2, encode_actions(actions));
    if (auto r = (*st)->run(); !r) return pass(r);
    return {};
}

}  // namespace rules

namespace actions {

Expected<void> replan_sent_local(WriteCtx& ctx, std::int64_t account_id, bool all_messages) {
    (void)ctx;
    (void)account_id;
    (void)all_messages;
    // Without locally sent messages there is nothing to re-plan; sending,
    // which stores sent copies and their rows, brings the rest of the step.
    return {};
}

}  // namespace actions

namespace ops {

Expected<std::uint64_t> clear_mailbox(WriteCtx& ctx, std::int64_t mailbox_id) {
    if (auto r = apply_count_deltas(ctx); !r) return pass(r);
    struct Row {
        std::int64_t message;
        bool deleted;
        std::int64_t thread;
        std::int64_t count;
    };
    std::vector<Row> rows;
    {
        auto st = ctx.conn.cached(
            "SELECT m.id, (m.flags & 8) != 0, m.thread_id, m.mailbox_count FROM message_mailbox mm "
            "JOIN message m ON m.id = mm.message_id WHERE mm.mailbox_id = ?1");
        if (!st) return pass(st);
        (*st)->bind(1, mailbox_id);
        while (true) {
            auto row = (*st)->step();
            if (!row) return pass(row);
            if (!*row) break;
            rows.push_back({(*st)->int64(0), (*st)->int64(1) != 0, (*st)->int64(2), (*st)->int64(3)});
        }
    }
    raise_membership_flag(ctx);
    for (const char* sql : {"DELETE FROM message_mailbox WHERE mailbox_id = ?1",
                            "DELETE FROM thread_mailbox WHERE mailbox_id = ?1",
                            "UPDATE mailbox SET total_count = 0, unread_count = 0 WHERE id = ?1"}) {
        if (auto r = run_with_id(ctx.conn, sql, mailbox_id); !r) return pass(r);
    }
    std::map<std::int64_t, std::int64_t> leaving;  // thread -> messages that stop counting
    {
        auto st = ctx.conn.cached("UPDATE message SET mailbox_count = mailbox_count - 1 WHERE id = ?1");
        if (!st) return pass(st);
        for (const Row& r : rows) {
            (*st)->reset();
            (*st)->bind(1, r.message);
            if (auto u = (*st)->run(); !u) return pass(u);
            if (r.count == 1 && !r.deleted) leaving[r.thread] += 1;
        }
    }
    for (const auto& [thread, n] : leaving) {
        auto st = ctx.conn.cached("UPDATE thread SET message_count = message_count - ?2 WHERE id = ?1");
        if (!st) return pass(st);
        (*st)->bind(1, thread).bind(2, n);
        if (auto r = (*st)->run(); !r) return pass(r);
        if (auto r = refresh_thread_date(ctx.conn, thread); !r) return pass(r);
    }
    ctx.counted_mailboxes.insert(mailbox_id);
    std::set<std::int64_t> noted;
    for (const Row& r : rows) {
        if (noted.insert(r.thread).second)
            ctx.mail_events.push_back(MailEvent::thread_touched(mailbox_id, r.thread));
    }
    ctx.mail_events.push_back(MailEvent::mailbox_reset(mailbox_id));
    return static_cast<std::uint64_t>(rows.size());
}

Expected<void> delete_mailbox(WriteCtx& ctx, std::int64_t mailbox_id) {
    auto entry = lookup_mailbox(ctx.caches.mailboxes, mailbox_id);
    if (!entry) return pass(entry);
    const WriterCaches::Mailbox box = *entry;
    bool first_sent = false;
    if (box.role == mailbox_role::kSent && !box.account_is_local) {
        std::int64_t lowest = mailbox_id;
        for (const auto& [id, m] : ctx.caches.mailboxes) {
            if (m.account_id == box.account_id && m.role == mailbox_role::kSent) lowest = std::min(lowest, id);
        }
        first_sent = lowest == mailbox_id;
    }
    if (auto r = clear_mailbox(ctx, mailbox_id); !r) return pass(r);
    struct Kept {
        std::int64_t id;
        std::vector<RuleAction> actions;
    };
    std::vector<Kept> kept;
    {
        auto st = ctx.conn.cached("SELECT id, actions_json FROM rule");
        if (!st) return pass(st);
        while (true) {
            auto row = (*st)->step();
            if (!row) return pass(row);
            if (!*row) break;
            auto parsed = rules::decode_actions((*st)->text_view(1));
            if (!parsed) continue;  // unreadable actions stay as they are
            bool names = false;
            for (const RuleAction& a : *parsed) names = names || a.mailbox == mailbox_id;
            if (names) kept.push_back({(*st)->int64(0), std::move(*parsed)});
        }
    }
    for (Kept& k : kept) {
        for (RuleAction& a : k.actions) {
            if (a.mailbox == mailbox_id) a.mailbox.reset();
        }
        if (auto r = rules::set_rule_actions(ctx, k.id, k.actions); !r) return r;
    }
    if (auto r = run_with_id(ctx.conn, "DELETE FROM role_override WHERE mailbox_id = ?1", mailbox_id); !r)
        return r;
    if (auto r = run_with_id(ctx.conn, "DELETE FROM mailbox WHERE id = ?1", mailbox_id); !r) return r;
    ctx.counted_mailboxes.erase(mailbox_id);
    ctx.count_deltas.erase(mailbox_id);
    ctx.caches.mailboxes.erase(mailbox_id);
    // The job's changed-mailbox set holds mailbox ids: the deleted one names
    // the change of its account's list.
    ctx.changed_mailboxes.insert(mailbox_id);
    if (box.role_is_inbox) ctx.mail_events.push_back(MailEvent::bare(MailEvent::StructureChanged));
    if (first_sent) return actions::replan_sent_local(ctx, box.account_id, true);
    return {};
}

Expected<bool> delete_orphan_message(WriteCtx& ctx, std::int64_t account_id,
                                     std::int64_t message_id) {
    std::optional<std::int64_t> snoozed;
    std::int64_t band = 0;
    {
        auto st = ctx.conn.cached(
            "DELETE FROM message WHERE id = ?1 AND account_id = ?2 AND mailbox_count = 0 AND NOT "
            "EXISTS (SELECT 1 FROM pending_op_message p WHERE p.message_id = ?1) AND NOT EXISTS "
            "(SELECT 1 FROM sent_local s WHERE s.message_id = ?1) RETURNING snoozed_until, "
            "spam_band");
        if (!st) return pass(st);
        (*st)->bind(1, message_id).bind(2, account_id);
        auto row = (*st)->step();
        if (!row) return pass(row);
        if (!*row) return false;
        if (!(*st)->is_null(0)) snoozed = (*st)->int64(0);
        band = (*st)->int64(1);
        while (*row) {
            row = (*st)->step();
            if (!row) return pass(row);
        }
    }
    if (band == 1) ctx.mail_events.push_back(MailEvent::review_changed(std::nullopt, message_id, false));
    raise_index_flag(ctx);
    raise_membership_flag(ctx);
    note_message_change(ctx, 1, 0, message_id);
    if (snoozed) ctx.mail_events.push_back(MailEvent::unsnoozed(snoozed_sort_key(*snoozed), message_id));
    for (const char* sql : {"DELETE FROM address WHERE message_id = ?1",
                            "DELETE FROM attachment WHERE message_id = ?1"}) {
        if (auto r = run_with_id(ctx.conn, sql, message_id); !r) return pass(r);
    }
    return true;
}

Expected<void> reset_uidvalidity(WriteCtx& ctx, std::int64_t mailbox_id, std::uint32_t uidvalidity) {
    if (auto known = lookup_mailbox(ctx.caches.mailboxes, mailbox_id); !known) return pass(known);
    if (auto r = clear_mailbox(ctx, mailbox_id); !r) return pass(r);
    if (auto r = run_with_id(ctx.conn, "DELETE FROM mailbox_ignored_uid WHERE mailbox_id = ?1", mailbox_id); !r)
        return r;
    auto st = ctx.conn.cached(
        "UPDATE mailbox SET uidvalidity = ?2, uidnext = NULL, highestmodseq = NULL WHERE id = ?1");
    if (!st) return pass(st);
    (*st)->bind(1, mailbox_id).bind(2, static_cast<std::int64_t>(uidvalidity));
    if (auto r = (*st)->run(); !r) return pass(r);
    return {};
}

}  // namespace ops

}  // namespace fm::store
