#include "store/accounts.h"
#include "store/once_job_internal.h"

#include <memory>
#include <utility>

#include "base/text.h"
#include "store/account_removal.h"
#include "store/read_frame.h"
#include "store/server_settings.h"
#include "store/text_fold.h"
#include "store/views/account_reads.h"

namespace fm::store {

namespace {

template <typename T>
std::unexpected<CoreError> pass(Expected<T>& r) {
    return std::unexpected(std::move(r.error()));
}

// The id a new account gets: above the highest id and above every id handed
// out before (the floor that deleting an account raises).
constexpr const char* kNextAccountId =
    "(SELECT MAX(COALESCE((SELECT MAX(id) FROM account), 0),\n"
    "                COALESCE((SELECT last_id FROM account_id_floor WHERE id = 1), 0)) + 1)";

// The unified inbox is computed from the accounts' flags: a new member or a
// flag change makes its lists recompute. Once per job run.
void note_unified_inbox_changed(WriteCtx& ctx) {
    for (const MailEvent& e : ctx.mail_events) {
        if (e.kind == MailEvent::StructureChanged) return;
    }
    ctx.mail_events.push_back(MailEvent::bare(MailEvent::StructureChanged));
}

Expected<std::optional<std::pair<std::string, bool>>> account_address_and_unified(
    Connection& conn, std::int64_t account_id) {
    auto st = conn.cached("SELECT address, in_unified FROM account WHERE id = ?1");
    if (!st) return pass(st);
    (*st)->bind(1, account_id);
    auto row = (*st)->step();
    if (!row) return pass(row);
    if (!*row) return std::optional<std::pair<std::string, bool>>{};
    return std::optional<std::pair<std::string, bool>>(
        std::pair<std::string, bool>{(*st)->text(0), (*st)->int64(1) != 0});
}

bool same_servers(const AccountServers& a, const AccountServers& b) {
    return a.imap_host == b.imap_host && a.imap_port == b.imap_port &&
           a.imap_security == b.imap_security && a.smtp_host == b.smtp_host &&
           a.smtp_port == b.smtp_port && a.smtp_security == b.smtp_security &&
           a.username == b.username && a.auth == b.auth && a.files_sent == b.files_sent;
}

}  // namespace

CoreError invalid_argument_with_reason(std::string message, std::string_view reason) {
    return CoreError(ErrorCode::InvalidArgument, std::move(message))
        .with_param("reason", std::string(reason));
}

std::string identity_name_for(std::string_view name, std::string_view address) {
    return fm::text::iequals(name, address) ? std::string() : std::string(name);
}

Expected<std::uint64_t> count_dropped_groups(Connection& conn, std::int64_t account_id) {
    auto st = conn.cached(
        "WITH RECURSIVE dropped(id) AS (SELECT id FROM pending_op WHERE account_id = ?1 UNION "
        "SELECT p.id FROM pending_op p JOIN dropped d ON p.blocked_by = d.id) SELECT "
        "COUNT(DISTINCT COALESCE(o.group_id, -o.id)) FROM pending_op o JOIN dropped d ON o.id = "
        "d.id WHERE NOT (o.kind = ?2 AND o.group_id IS NULL AND o.account_id = ?1 AND EXISTS "
        "(SELECT 1 FROM pending_op_message pm JOIN sent_local s ON s.message_id = pm.message_id "
        "WHERE pm.op_id = o.id))");
    if (!st) return pass(st);
    (*st)->bind(1, account_id).bind(2, std::int64_t{5});
    auto row = (*st)->step();
    if (!row) return pass(row);
    if (!*row) return std::uint64_t{0};
    const std::int64_t n = (*st)->int64(0);
    return static_cast<std::uint64_t>(n < 0 ? 0 : n);
}

Expected<void> ensure_identity(Connection& conn, std::int64_t account_id, std::string_view name,
                               std::string_view address) {
    if (address.empty()) return {};
    auto st = conn.cached(
        "INSERT INTO identity (account_id, name, address, is_default)\n"
        "             SELECT ?1, ?2, ?3, 1 WHERE NOT EXISTS (SELECT 1 FROM identity WHERE "
        "account_id = ?1)");
    if (!st) return pass(st);
    (*st)->bind(1, account_id).bind(2, identity_name_for(name, address)).bind(3, address);
    if (auto r = (*st)->run(); !r) return pass(r);
    return {};
}

void note_account_folders_changed(WriteCtx& ctx, std::int64_t account_id) {
    bool any = false;
    for (const auto& [id, box] : ctx.caches.mailboxes) {
        if (box.account_id != account_id) continue;
        ctx.changed_mailboxes.insert(id);
        any = true;
    }
    if (!any) ctx.mail_events.push_back(MailEvent::bare(MailEvent::FolderModelReload));
}

namespace ops {

Expected<std::int64_t> upsert_account(WriteCtx& ctx, const AccountRecord& rec) {
    const std::string address = rec.kind == kAccountKindServer ? rec.address : std::string();
    std::optional<bool> old_unified;
    {
        auto st =
            ctx.conn.cached("SELECT in_unified FROM account WHERE kind = ?1 AND address = ?2");
        if (!st) return pass(st);
        (*st)->bind(1, std::int64_t{rec.kind}).bind(2, address);
        auto row = (*st)->step();
        if (!row) return pass(row);
        if (*row) old_unified = (*st)->int64(0) != 0;
    }
    std::int64_t id = 0;
    {
        auto st = ctx.conn.cached(
            std::string("INSERT INTO account (id, kind, display_name, color, address, provider,\n"
                        "                                      in_unified, offline_window_days, "
                        "auth_kind, created_at)\n                 VALUES (") +
            kNextAccountId +
            ", ?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9)\n             ON CONFLICT (kind, address) DO "
            "UPDATE SET\n                display_name = excluded.display_name, color = "
            "excluded.color,\n                provider = excluded.provider, in_unified = "
            "excluded.in_unified,\n                offline_window_days = "
            "excluded.offline_window_days, auth_kind = excluded.auth_kind\n             "
            "RETURNING id");
        if (!st) return pass(st);
        Statement& q = **st;
        q.bind(1, std::int64_t{rec.kind}).bind(2, rec.display_name);
        q.bind(3, static_cast<std::int64_t>(rec.color)).bind(4, address).bind(5, rec.provider);
        q.bind(6, rec.in_unified ? 1 : 0)
            .bind(7, static_cast<std::int64_t>(rec.offline_window_days));
        q.bind(8, static_cast<std::int64_t>(rec.auth_kind)).bind(9, ctx.clock);
        auto row = q.step();
        if (!row) return pass(row);
        if (!*row) return std::unexpected(sqlite_error("Query returned no rows"));
        id = q.int64(0);
        while (*row) {
            row = q.step();
            if (!row) return pass(row);
        }
    }
    ctx.caches.account_is_local[id] = rec.kind != kAccountKindServer;
    if (!address.empty()) ctx.caches.own_addresses.insert(unicode_lower(address));
    if (rec.kind == kAccountKindServer) {
        if (auto r = ensure_identity(ctx.conn, id, rec.sender_name, address); !r) return pass(r);
    }
    if (!old_unified || *old_unified != rec.in_unified) note_unified_inbox_changed(ctx);
    return id;
}

Expected<AccountUpdateOutcome> update_account_settings(WriteCtx& ctx, std::int64_t account_id,
                                                       const AccountSettingsUpdate& update,
                                                       std::uint32_t accepted_drops) {
    auto is_local = lookup_account_kind(ctx.caches.account_is_local, account_id);
    if (!is_local) return pass(is_local);
    if (*is_local) {
        return std::unexpected(
            invalid_argument_with_reason("settings of the local account", "not_imap"));
    }
    const std::string display_name(unicode_trim(update.display_name));
    if (display_name.empty())
        return std::unexpected(invalid_argument_with_reason("empty account name", "name"));
    if (update.servers) {
        if (auto v = validate_server_settings(*update.servers); !v) return pass(v);
    }
    auto current = account_address_and_unified(ctx.conn, account_id);
    if (!current) return pass(current);
    if (!*current) return fail(ErrorCode::NotFound, "account " + std::to_string(account_id));
    const auto& [address, old_unified] = **current;
    auto stored = account_servers(ctx.conn, account_id);
    if (!stored) return pass(stored);

    AccountUpdateOutcome out;
    out.servers_changed = update.servers && (!*stored || !same_servers(**stored, *update.servers));
    if (out.servers_changed && *stored && address_differs(**stored, *update.servers)) {
        auto count = count_dropped_groups(ctx.conn, account_id);
        if (!count) return pass(count);
        if (*count > accepted_drops) {
            return std::unexpected(
                invalid_argument_with_reason("pending actions would be dropped", "pending_actions")
                    .with_param("count", *count));
        }
        out.dropped_groups = static_cast<std::uint32_t>(*count);
        out.sync_reset = true;
    }

    {
        auto st = ctx.conn.cached(
            "UPDATE account SET display_name = ?2, color = ?3, in_unified = ?4,\n"
            "                    offline_window_days = ?5\n              WHERE id = ?1");
        if (!st) return pass(st);
        (*st)
            ->bind(1, account_id)
            .bind(2, display_name)
            .bind(3, static_cast<std::int64_t>(update.color));
        (*st)
            ->bind(4, update.in_unified ? 1 : 0)
            .bind(5, static_cast<std::int64_t>(update.offline_window_days));
        if (auto r = (*st)->run(); !r) return pass(r);
    }
    const std::string sender = identity_name_for(unicode_trim(update.sender_name), address);
    {
        auto st = ctx.conn.cached(
            "UPDATE identity SET name = ?2 WHERE id =\n"
            "              (SELECT id FROM identity WHERE account_id = ?1 ORDER BY is_default "
            "DESC, "
            "id LIMIT 1)");
        if (!st) return pass(st);
        (*st)->bind(1, account_id).bind(2, sender);
        auto changed = (*st)->run();
        if (!changed) return pass(changed);
        if (*changed == 0) {
            if (auto r = ensure_identity(ctx.conn, account_id, sender, address); !r) return pass(r);
        }
    }
    if (out.servers_changed) {
        if (auto r = upsert_account_server(ctx.conn, ctx.caches, account_id, *update.servers); !r)
            return pass(r);
    }
    if (out.sync_reset) {
        if (auto r = reset_account_server_state(ctx, account_id); !r) return pass(r);
    }
    if (old_unified != update.in_unified) note_unified_inbox_changed(ctx);
    note_account_folders_changed(ctx, account_id);
    return out;
}

Expected<void> set_account_enabled(WriteCtx& ctx, std::int64_t account_id, bool enabled) {
    auto is_local = lookup_account_kind(ctx.caches.account_is_local, account_id);
    if (!is_local) return pass(is_local);
    if (*is_local)
        return std::unexpected(invalid_argument_with_reason("not an IMAP account", "not_imap"));
    auto st = ctx.conn.cached("UPDATE account SET enabled = ?2 WHERE id = ?1 AND enabled != ?2");
    if (!st) return pass(st);
    (*st)->bind(1, account_id).bind(2, enabled ? 1 : 0);
    auto changed = (*st)->run();
    if (!changed) return pass(changed);
    if (*changed == 0) return {};
    note_account_folders_changed(ctx, account_id);
    ctx.mail_events.push_back(MailEvent::bare(MailEvent::StructureChanged));
    raise_membership_flag(ctx);
    return {};
}

}  // namespace ops

namespace local {

Expected<std::int64_t> ensure_local_account(WriteCtx& ctx) {
    {
        auto st = ctx.conn.cached("SELECT id FROM account WHERE kind = ?1 ORDER BY id LIMIT 1");
        if (!st) return pass(st);
        (*st)->bind(1, std::int64_t{kAccountKindLocal});
        auto row = (*st)->step();
        if (!row) return pass(row);
        if (*row) return (*st)->int64(0);
    }
    auto st = ctx.conn.cached(
        std::string("INSERT INTO account (id, kind, display_name, color, address, provider,\n"
                    "                                      in_unified, offline_window_days, "
                    "auth_kind, created_at)\n                 VALUES (") +
        kNextAccountId + ", ?1, '', 0, '', '', 0, 0, 0, ?2)");
    if (!st) return pass(st);
    (*st)->bind(1, std::int64_t{kAccountKindLocal}).bind(2, ctx.clock);
    if (auto r = (*st)->run(); !r) return pass(r);
    const std::int64_t id = ctx.conn.last_insert_rowid();
    ctx.caches.account_is_local[id] = true;
    note_account_folders_changed(ctx, id);
    return id;
}

}  // namespace local

ReplyReceiver<std::int64_t> upsert_account(const Store& store, AccountRecord record) {
    return submit_durable<std::int64_t>(
        store,
        internal::once_job<std::int64_t>(std::move(record), [](WriteCtx& ctx, AccountRecord r) {
            return ops::upsert_account(ctx, r);
        }));
}

ReplyReceiver<std::int64_t> ensure_local_account(const Store& store) {
    return submit_durable<std::int64_t>(
        store,
        internal::once_job<std::int64_t>(std::monostate{}, [](WriteCtx& ctx, std::monostate) {
            return local::ensure_local_account(ctx);
        }));
}

ReplyReceiver<AccountUpdateOutcome> update_account_settings(const Store& store,
                                                            std::int64_t account_id,
                                                            AccountSettingsUpdate update,
                                                            std::uint32_t accepted_drops) {
    return submit_durable<AccountUpdateOutcome>(
        store, internal::once_job<AccountUpdateOutcome>(
                   std::move(update),
                   [account_id, accepted_drops](WriteCtx& ctx, AccountSettingsUpdate u) {
                       return ops::update_account_settings(ctx, account_id, u, accepted_drops);
                   }));
}

ReplyReceiver<std::monostate> set_account_servers(const Store& store, std::int64_t account_id,
                                                  AccountServers servers) {
    return submit_durable<std::monostate>(
        store, internal::once_job<std::monostate>(
                   std::move(servers),
                   [account_id](WriteCtx& ctx, AccountServers s) -> Expected<std::monostate> {
                       auto r = ops::upsert_account_server(ctx.conn, ctx.caches, account_id, s);
                       if (!r) return pass(r);
                       return std::monostate{};
                   }));
}

ReplyReceiver<std::monostate> set_account_enabled(const Store& store, std::int64_t account_id,
                                                  bool enabled) {
    return submit_durable<std::monostate>(
        store, internal::once_job<std::monostate>(
                   enabled, [account_id](WriteCtx& ctx, bool on) -> Expected<std::monostate> {
                       auto r = ops::set_account_enabled(ctx, account_id, on);
                       if (!r) return pass(r);
                       return std::monostate{};
                   }));
}

namespace read {

Expected<std::uint64_t> dropped_group_count(const Store& store, std::int64_t account_id) {
    return with_reader(store,
                       [account_id](Connection& c) { return count_dropped_groups(c, account_id); });
}

}  // namespace read

}  // namespace fm::store
