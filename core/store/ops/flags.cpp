#include "store/ops/flags.h"

#include <algorithm>

namespace fm::store {

namespace {

template <typename T>
std::unexpected<CoreError> pass(Expected<T>& r) {
    return std::unexpected(std::move(r.error()));
}

using message_flag::kDeleted;
using message_flag::kFlagged;
using message_flag::kJunk;
using message_flag::kSeen;

}  // namespace

Expected<bool> has_user_spam_decision(Connection& conn, std::int64_t message_id) {
    auto st = conn.cached(
        "SELECT EXISTS (SELECT 1 FROM spam_train WHERE message_id = ?1 AND source != ?2)\n"
        "OR EXISTS (SELECT 1 FROM spam_label WHERE message_id = ?1 AND source != ?2)\n"
        "OR EXISTS (SELECT 1 FROM spam_cleared WHERE message_id = ?1)");
    if (!st) return pass(st);
    (*st)->bind(1, message_id).bind(2, 4);
    auto row = (*st)->step();
    if (!row) return pass(row);
    return *row && (*st)->int64(0) != 0;
}

Expected<std::vector<std::int64_t>> unread_message_ids(Connection& conn,
                                                       std::span<const std::int64_t> ids) {
    std::vector<std::int64_t> out;
    if (ids.empty()) return out;
    auto st = conn.cached("SELECT flags & 1 = 0 FROM message WHERE id = ?1");
    if (!st) return pass(st);
    for (const std::int64_t id : ids) {
        (*st)->reset();
        (*st)->bind(1, id);
        auto row = (*st)->step();
        if (!row) return pass(row);
        if (*row && (*st)->int64(0) != 0) out.push_back(id);
    }
    return out;
}

namespace ops {

Expected<void> set_message_flags(WriteCtx& ctx, MessageMeta& message, std::uint32_t flags) {
    const std::uint32_t old = message.flags;
    if (flags == old) return {};
    {
        auto st = ctx.conn.cached("UPDATE message SET flags = ?2 WHERE id = ?1");
        if (!st) return pass(st);
        (*st)->bind(1, message.id).bind(2, static_cast<std::int64_t>(flags));
        if (auto r = (*st)->run(); !r) return pass(r);
    }
    message.flags = flags;
    note_message_change(ctx, 0, flags, message.id);
    const bool deleted_changed = ((old ^ flags) & kDeleted) != 0;
    const bool snoozed = message.snoozed_until.has_value();
    std::vector<Membership> memberships;
    if (message.mailbox_count > 0) {
        auto m = message_memberships(ctx.conn, message.id);
        if (!m) return pass(m);
        memberships = std::move(*m);
        if (deleted_changed && !memberships.empty()) {
            auto st = ctx.conn.cached(
                "UPDATE message_mailbox SET hidden = (state = 1 OR ?2) WHERE message_id = ?1");
            if (!st) return pass(st);
            (*st)->bind(1, message.id).bind(2, ((flags & kDeleted) != 0 || snoozed) ? 1 : 0);
            if (auto r = (*st)->run(); !r) return pass(r);
        }
    }
    std::vector<std::int64_t> dates;
    if ((flags & kDeleted) != 0) {
        for (const Membership& m : memberships) {
            if (m.hidden) continue;
            if (auto r = update_thread_mailbox(ctx, -1, m.mailbox_id, message.id, message.thread_id,
                                               old, m.date);
                !r) {
                return r;
            }
        }
    } else {
        for (const Membership& m : memberships) {
            if (snoozed) {
                if (m.hidden) continue;
                if (auto r = update_thread_mailbox(ctx, -1, m.mailbox_id, message.id,
                                                   message.thread_id, old, m.date);
                    !r) {
                    return r;
                }
            } else if (m.hidden) {
                if (m.state == membership_state::kLeaving) continue;
                if (auto r = update_thread_mailbox(ctx, 1, m.mailbox_id, message.id,
                                                   message.thread_id, flags, m.date);
                    !r) {
                    return r;
                }
            } else if (m.state == membership_state::kLeaving) {
                if (auto r = update_thread_mailbox(ctx, -1, m.mailbox_id, message.id,
                                                   message.thread_id, old, m.date);
                    !r) {
                    return r;
                }
            } else {
                ctx.mail_events.push_back(MailEvent::thread_touched(m.mailbox_id, message.thread_id));
                if (((old ^ flags) & kFlagged) != 0) {
                    ctx.mail_events.push_back(MailEvent::flags_changed(
                        m.mailbox_id, m.date, message.id, (flags & kFlagged) != 0));
                }
                if (((old ^ flags) & kSeen) != 0) {
                    const std::int64_t delta = (flags & kSeen) != 0 ? -1 : 1;
                    add_count_delta(ctx, m.mailbox_id, 0, delta);
                    auto st = ctx.conn.cached(
                        "UPDATE thread_mailbox SET unread_count = unread_count + ?3 WHERE "
                        "thread_id = ?1 AND mailbox_id = ?2");
                    if (!st) return pass(st);
                    (*st)->bind(1, message.thread_id).bind(2, m.mailbox_id).bind(3, delta);
                    if (auto r = (*st)->run(); !r) return pass(r);
                }
                if (std::find(dates.begin(), dates.end(), m.date) == dates.end())
                    dates.push_back(m.date);
            }
        }
    }
    if (!dates.empty()) {
        if (std::find(dates.begin(), dates.end(), message.date) == dates.end())
            dates.push_back(message.date);
        for (const std::int64_t d : dates) ctx.mail_events.push_back(MailEvent::row_touched(d, message.id));
    }
    if (snoozed) ctx.mail_events.push_back(MailEvent::row_touched(snoozed_sort_key(*message.snoozed_until), message.id));
    if (message.mailbox_count > 0 && deleted_changed) {
        if (auto r = update_thread_count(ctx.conn, message.thread_id,
                                         (flags & kDeleted) != 0 ? -1 : 1, message.date);
            !r) {
            return r;
        }
    }
    return {};
}

Expected<void> apply_server_flags(WriteCtx& ctx, MessageMeta& message, std::uint32_t server_flags) {
    std::uint32_t effective = server_flags;
    if (const auto it = ctx.caches.pending_flags.find(message.id);
        it != ctx.caches.pending_flags.end()) {
        const std::uint32_t pending = it->second;
        effective = (server_flags & ~pending) | (message.flags & pending);
    }
    if ((message.flags & kJunk) != 0 && (effective & kJunk) == 0) {
        auto st = ctx.conn.cached("SELECT spam_shape, spam_band FROM message WHERE id = ?1");
        if (!st) return pass(st);
        (*st)->bind(1, message.id);
        auto row = (*st)->step();
        if (!row) return pass(row);
        if (*row) {
            const std::int64_t shape = (*st)->int64(0);
            const std::int64_t band = (*st)->int64(1);
            if ((shape & kShapeServerJunk) != 0 && band != 0) {
                auto decided = has_user_spam_decision(ctx.conn, message.id);
                if (!decided) return pass(decided);
                if (!*decided) {
                    auto ins = ctx.conn.cached(
                        "INSERT OR IGNORE INTO spam_recheck_pending (message_id, account_id) "
                        "VALUES (?1, ?2)");
                    if (!ins) return pass(ins);
                    (*ins)->bind(1, message.id).bind(2, message.account_id);
                    if (auto r = (*ins)->run(); !r) return pass(r);
                }
            }
        }
    }
    return set_message_flags(ctx, message, effective);
}

Expected<void> prune_contact_stats(WriteCtx& ctx, std::int64_t account_id) {
    std::int64_t others = 0;
    {
        auto st = ctx.conn.cached("SELECT COUNT(*) FROM account WHERE id != ?1");
        if (!st) return pass(st);
        (*st)->bind(1, account_id);
        auto row = (*st)->step();
        if (!row) return pass(row);
        others = *row ? (*st)->int64(0) : 0;
    }
    Expected<std::int64_t> deleted = 0;
    if (others == 0) {
        auto st = ctx.conn.prepare("DELETE FROM contact_stat");
        if (!st) return pass(st);
        deleted = st->run();
    } else {
        // Contact keys are lower-cased with ICU; SQL lower() folds ASCII only
        // and would drop the statistics of "Ä@x" shared with another account.
        auto st = ctx.conn.cached(
            "DELETE FROM contact_stat WHERE addr NOT IN (SELECT fm_lower(trim(a.addr)) FROM address a "
            "JOIN message m ON m.id = a.message_id WHERE m.account_id != ?1)");
        if (!st) return pass(st);
        (*st)->bind(1, account_id);
        deleted = (*st)->run();
    }
    if (!deleted) return pass(deleted);
    if (*deleted > 0) raise_contacts_flag(ctx);
    return {};
}

Expected<void> set_mailbox_sync_state(Connection& conn, std::int64_t mailbox_id,
                                      const MailboxSyncState& state) {
    auto st = conn.cached(
        "UPDATE mailbox SET uidvalidity = COALESCE(?2, uidvalidity), uidnext = COALESCE(?3, "
        "uidnext), highestmodseq = COALESCE(?4, highestmodseq) WHERE id = ?1");
    if (!st) return pass(st);
    const auto opt = [](auto v) {
        return v ? std::optional<std::int64_t>(static_cast<std::int64_t>(*v)) : std::nullopt;
    };
    (*st)->bind(1, mailbox_id).bind(2, opt(state.uidvalidity)).bind(3, opt(state.uidnext));
    (*st)->bind(4, opt(state.highestmodseq));
    if (auto r = (*st)->run(); !r) return pass(r);
    return {};
}

Expected<void> upsert_account_server(Connection& conn, const WriterCaches& caches,
                                     std::int64_t account_id, const AccountServers& s) {
    if (auto known = lookup_account_kind(caches.account_is_local, account_id); !known)
        return pass(known);
    auto st = conn.cached(
        "INSERT INTO account_server (account_id, imap_host, imap_port, imap_security, smtp_host, "
        "smtp_port, smtp_security, username, auth, files_sent) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, "
        "?8, ?9, ?10) ON CONFLICT (account_id) DO UPDATE SET imap_host = excluded.imap_host, "
        "imap_port = excluded.imap_port, imap_security = excluded.imap_security, smtp_host = "
        "excluded.smtp_host, smtp_port = excluded.smtp_port, smtp_security = "
        "excluded.smtp_security, username = excluded.username, auth = excluded.auth, files_sent = "
        "excluded.files_sent");
    if (!st) return pass(st);
    Statement& q = **st;
    q.bind(1, account_id).bind(2, s.imap_host).bind(3, static_cast<std::int64_t>(s.imap_port));
    q.bind(4, static_cast<std::int64_t>(s.imap_security)).bind(5, s.smtp_host);
    q.bind(6, static_cast<std::int64_t>(s.smtp_port));
    q.bind(7, static_cast<std::int64_t>(s.smtp_security)).bind(8, s.username);
    q.bind(9, static_cast<std::int64_t>(s.auth));
    q.bind(10, s.files_sent ? std::optional<std::int64_t>(*s.files_sent ? 1 : 0) : std::nullopt);
    if (auto r = q.run(); !r) return pass(r);
    return {};
}

}  // namespace ops

}  // namespace fm::store
