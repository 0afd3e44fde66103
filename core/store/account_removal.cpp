#include "store/account_removal.h"

#include <algorithm>
#include <limits>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "store/actions/queue.h"
#include "store/op_payload.h"
#include "store/ops/domains.h"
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


}  // namespace

Expected<void> reset_account_server_state(WriteCtx& ctx, std::int64_t account_id) {
    if (auto r = actions::drop_account_ops(ctx, account_id); !r) return r;
    std::int64_t drafts_touched = 0;
    {
        auto st = ctx.conn.cached(
            "DELETE FROM draft_server_delete WHERE account_id = ?1 OR mailbox_id IN (SELECT id "
            "FROM "
            "mailbox WHERE account_id = ?1)");
        if (!st) return pass(st);
        (*st)->bind(1, account_id);
        auto n = (*st)->run();
        if (!n) return pass(n);
        drafts_touched += *n;
    }
    {
        auto st = ctx.conn.cached(
            "UPDATE draft SET server_mailbox = NULL, server_uid = NULL, server_uidvalidity = NULL, "
            "server_due = CASE WHEN server_dirty = 1 AND server_due IS NOT NULL THEN "
            "MIN(server_due, ?2) ELSE ?2 END, server_dirty = 1 WHERE server_mailbox IN (SELECT id "
            "FROM mailbox WHERE account_id = ?1)");
        if (!st) return pass(st);
        (*st)->bind(1, account_id).bind(2, ctx.clock);
        auto n = (*st)->run();
        if (!n) return pass(n);
        drafts_touched += *n;
    }
    if (drafts_touched > 0) note_change(ctx, StoreChange::drafts_need_server_sync());
    std::vector<std::int64_t> boxes;
    for (const auto& [id, box] : ctx.caches.mailboxes) {
        if (box.account_id == account_id) boxes.push_back(id);
    }
    std::sort(boxes.begin(), boxes.end());
    for (std::int64_t id : boxes) {
        if (auto r = ops::clear_mailbox(ctx, id); !r) return pass(r);
    }
    if (auto r = run_with_id(
            ctx.conn,
            "UPDATE mailbox SET uidvalidity = NULL, uidnext = NULL, highestmodseq = NULL "
            "WHERE account_id = ?1",
            account_id);
        !r) {
        return r;
    }
    if (auto r = run_with_id(
            ctx.conn,
            "UPDATE sent_local SET append_sent = x.append FROM (SELECT files_sent = 0 AS "
            "append FROM account_server WHERE account_id = ?1 AND files_sent IS NOT NULL) AS "
            "x WHERE sent_local.account_id = ?1",
            account_id);
        !r) {
        return r;
    }
    return actions::replan_sent_local(ctx, account_id, true);
}

Expected<void> schedule_scrub_after_account_delete(WriteCtx& ctx) {
    constexpr std::int64_t kScrubSpan = 86'401;
    const std::int64_t until = ctx.clock > std::numeric_limits<std::int64_t>::max() - kScrubSpan
                                   ? std::numeric_limits<std::int64_t>::max()
                                   : ctx.clock + kScrubSpan;
    auto st = ctx.conn.cached(
        "UPDATE storage_state SET scrub_due_at = MIN(COALESCE(scrub_due_at, ?1), ?1),\n"
        "                    scrub_until = MAX(COALESCE(scrub_until, 0), ?2),\n"
        "                    account_deletions = account_deletions + 1\n"
        "             WHERE id = 1");
    if (!st) return pass(st);
    (*st)->bind(1, ctx.clock).bind(2, until);
    if (auto r = (*st)->run(); !r) return pass(r);
    return {};
}

namespace ops {

Expected<void> delete_account(WriteCtx& ctx, std::int64_t account_id) {
    if (auto known = lookup_account_kind(ctx.caches.account_is_local, account_id); !known)
        return pass(known);
    if (auto r = actions::drop_account_ops(ctx, account_id); !r) return r;
    for (const char* sql :
         {"DELETE FROM draft_attachment WHERE draft_id IN (SELECT id FROM draft WHERE account_id = "
          "?1)",
          "DELETE FROM draft_signature_image WHERE draft_id IN (SELECT id FROM draft WHERE "
          "account_id = ?1)",
          "DELETE FROM draft WHERE account_id = ?1",
          "DELETE FROM draft_server_delete WHERE account_id = ?1"}) {
        if (auto r = run_with_id(ctx.conn, sql, account_id); !r) return r;
    }
    note_change(ctx, StoreChange::drafts_changed());
    note_change(ctx, StoreChange::outbox_changed());
    note_change(ctx, StoreChange::reminders_changed());
    if (auto r = apply_count_deltas(ctx); !r) return r;
    if (auto r = prune_contact_stats(ctx, account_id); !r) return r;

    std::vector<std::int64_t> boxes;
    for (const auto& [id, box] : ctx.caches.mailboxes) {
        if (box.account_id == account_id) boxes.push_back(id);
    }
    std::sort(boxes.begin(), boxes.end());
    for (const char* sql : {
             "DELETE FROM message_mailbox WHERE mailbox_id IN (SELECT id FROM mailbox WHERE "
             "account_id = ?1)",
             "DELETE FROM thread_mailbox WHERE mailbox_id IN (SELECT id FROM mailbox WHERE "
             "account_id = ?1)",
             "DELETE FROM address WHERE message_id IN (SELECT id FROM message WHERE account_id = "
             "?1)",
             "DELETE FROM attachment WHERE message_id IN (SELECT id FROM message WHERE account_id "
             "= ?1)",
             "DELETE FROM message WHERE account_id = ?1",
             "DELETE FROM thread_ref WHERE account_id = ?1",
             "DELETE FROM thread WHERE account_id = ?1",
             "DELETE FROM mailbox WHERE account_id = ?1",
             "DELETE FROM identity WHERE account_id = ?1",
             "DELETE FROM pending_flag WHERE op_id IN (SELECT id FROM pending_op WHERE account_id "
             "= ?1)",
             "DELETE FROM pending_op_message WHERE op_id IN (SELECT id FROM pending_op WHERE "
             "account_id = ?1)",
             "DELETE FROM pending_op WHERE account_id = ?1",
             "DELETE FROM account_server WHERE account_id = ?1",
             "DELETE FROM account WHERE id = ?1",
         }) {
        if (auto r = run_with_id(ctx.conn, sql, account_id); !r) return r;
    }
    for (std::int64_t id : boxes) {
        ctx.caches.mailboxes.erase(id);
        ctx.counted_mailboxes.erase(id);
        ctx.count_deltas.erase(id);
        ctx.changed_mailboxes.insert(id);
        ctx.mail_events.push_back(MailEvent::mailbox_reset(id));
    }
    ctx.caches.account_is_local.erase(account_id);

    auto masks = pending_flag_masks(ctx.conn);
    if (!masks) return pass(masks);
    ctx.caches.pending_flags = std::move(*masks);
    auto own = own_address_set(ctx.conn);
    if (!own) return pass(own);
    ctx.caches.own_addresses = std::move(*own);
    note_message_change(ctx, 2, 0, account_id);
    raise_membership_flag(ctx);
    raise_index_flag(ctx);

    {
        auto st = ctx.conn.cached("DELETE FROM correspondent_domain");
        if (!st) return pass(st);
        if (auto r = (*st)->run(); !r) return pass(r);
    }
    if (auto r = record_correspondent_domains(ctx, std::nullopt, std::nullopt); !r) return r;
    if (auto r = schedule_scrub_after_account_delete(ctx); !r) return r;
    ctx.mail_events.push_back(MailEvent::bare(MailEvent::StructureChanged));
    if (boxes.empty()) ctx.mail_events.push_back(MailEvent::bare(MailEvent::FolderModelReload));
    return {};
}

}  // namespace ops

ReplyReceiver<std::monostate> delete_account(const Store& store, std::int64_t account_id) {
    auto taken = std::make_shared<bool>(false);
    return submit_durable<std::monostate>(
        store,
        [taken, account_id](WriteCtx& ctx, std::uint64_t) -> Expected<JobStep<std::monostate>> {
            if (*taken) return std::unexpected(writer_stopped_error());
            *taken = true;
            if (auto r = ops::delete_account(ctx, account_id); !r) return pass(r);
            return JobStep<std::monostate>::done({});
        });
}

}  // namespace fm::store
