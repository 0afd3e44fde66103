#include "store/change_set.h"

#include <algorithm>

#include "store/query_ops.h"
#include "store/text_fold.h"

namespace fm::store {

std::uint8_t role_code(std::string_view role) {
    static constexpr std::string_view kRoles[] = {"inbox", "sent",    "drafts", "trash",
                                                  "junk",  "archive", "all",    "flagged"};
    for (std::size_t i = 0; i < std::size(kRoles); ++i) {
        if (kRoles[i] == role) return static_cast<std::uint8_t>(i);
    }
    return kNoRole;
}

namespace {

Expected<void> read_pending_flag_masks(Connection& conn,
                                       std::unordered_map<std::int64_t, std::uint32_t>& masks) {
    auto q = conn.cached("SELECT message_id, mask FROM pending_flag");
    if (!q) return fail(std::move(q.error()));
    while (true) {
        auto r = (*q)->step();
        if (!r) return fail(std::move(r.error()));
        if (!*r) break;
        masks[(*q)->int64(0)] |= static_cast<std::uint32_t>((*q)->int64(1));
    }
    return {};
}

Expected<void> read_own_addresses(Connection& conn, std::unordered_set<std::string>& own) {
    auto q = conn.cached(
        "SELECT address FROM account WHERE address != '' "
        "UNION SELECT address FROM identity WHERE address != ''");
    if (!q) return fail(std::move(q.error()));
    while (true) {
        auto r = (*q)->step();
        if (!r) return fail(std::move(r.error()));
        if (!*r) break;
        own.insert(unicode_lower((*q)->text_view(0)));
    }
    return {};
}

}  // namespace

Expected<WriterCaches> load_writer_caches(Connection& conn) {
    WriterCaches caches;
    {
        auto q = conn.cached("SELECT id, kind FROM account");
        if (!q) return fail(std::move(q.error()));
        while (true) {
            auto r = (*q)->step();
            if (!r) return fail(std::move(r.error()));
            if (!*r) break;
            caches.account_is_local[(*q)->int64(0)] = (*q)->int64(1) == 1;
        }
    }
    {
        auto q = conn.cached("SELECT id, account_id, role, path FROM mailbox");
        if (!q) return fail(std::move(q.error()));
        while (true) {
            auto r = (*q)->step();
            if (!r) return fail(std::move(r.error()));
            if (!*r) break;
            WriterCaches::Mailbox m;
            m.account_id = (*q)->int64(1);
            m.role = (*q)->is_null(2) ? kNoRole : role_code((*q)->text_view(2));
            auto acc = caches.account_is_local.find(m.account_id);
            m.account_is_local = acc != caches.account_is_local.end() && acc->second;
            m.path_is_inbox = (*q)->text_view(3) == "inbox";
            m.role_is_inbox = !(*q)->is_null(2) && (*q)->text_view(2) == "inbox";
            caches.mailboxes.emplace((*q)->int64(0), m);
        }
    }
    if (auto r = read_pending_flag_masks(conn, caches.pending_flags); !r) return fail(std::move(r.error()));
    if (auto r = read_own_addresses(conn, caches.own_addresses); !r) return fail(std::move(r.error()));
    auto reminders = count_reminders(conn);
    if (!reminders) return fail(std::move(reminders.error()));
    auto sent_local = count_sent_local(conn);
    if (!sent_local) return fail(std::move(sent_local.error()));
    auto uid_guesses = count_uid_guesses(conn);
    if (!uid_guesses) return fail(std::move(uid_guesses.error()));
    caches.reminder_rows = *reminders;
    caches.sent_local_rows = *sent_local;
    caches.uid_guess_rows = *uid_guesses;
    return caches;
}

Expected<std::unordered_map<std::int64_t, std::uint32_t>> pending_flag_masks(Connection& conn) {
    std::unordered_map<std::int64_t, std::uint32_t> masks;
    if (auto r = read_pending_flag_masks(conn, masks); !r) return fail(std::move(r.error()));
    return masks;
}

Expected<std::unordered_set<std::string>> own_address_set(Connection& conn) {
    std::unordered_set<std::string> own;
    if (auto r = read_own_addresses(conn, own); !r) return fail(std::move(r.error()));
    return own;
}

Expected<WriterCaches::Mailbox> lookup_mailbox(
    const std::unordered_map<std::int64_t, WriterCaches::Mailbox>& mailboxes, std::int64_t id) {
    const auto it = mailboxes.find(id);
    if (it == mailboxes.end()) return fail(ErrorCode::NotFound, "mailbox " + std::to_string(id));
    return it->second;
}

Expected<bool> lookup_account_kind(const std::unordered_map<std::int64_t, bool>& accounts,
                                   std::int64_t id) {
    const auto it = accounts.find(id);
    if (it == accounts.end()) return fail(ErrorCode::NotFound, "account " + std::to_string(id));
    return it->second;
}

void note_change(WriteCtx& ctx, const StoreChange& change) {
    if (change.kind == StoreChange::DraftsChanged) {
        ctx.mail_events.push_back(MailEvent::bare(MailEvent::Everything));
    }
    auto same = [&](const StoreChange& c) {
        if (c.kind != change.kind) return false;
        switch (change.kind) {
            case StoreChange::DraftSent:
                return c.first_id == change.first_id && c.second_id == change.second_id;
            case StoreChange::SendFailed:
                return c.first_id == change.first_id && c.code == change.code;
            default:
                return true;
        }
    };
    if (std::none_of(ctx.store_changes.begin(), ctx.store_changes.end(), same)) {
        ctx.store_changes.push_back(change);
    }
}

void add_count_delta(WriteCtx& ctx, std::int64_t mailbox_id, std::int64_t total_delta,
                     std::int64_t unread_delta) {
    auto& entry = ctx.count_deltas[mailbox_id];
    entry.first += total_delta;
    entry.second += unread_delta;
}

Expected<void> apply_count_deltas(WriteCtx& ctx) {
    if (ctx.count_deltas.empty()) return {};
    auto deltas = std::move(ctx.count_deltas);
    ctx.count_deltas.clear();
    auto stmt = ctx.conn.cached(
        "UPDATE mailbox SET total_count = total_count + ?2, "
        "unread_count = unread_count + ?3 WHERE id = ?1");
    if (!stmt) return fail(std::move(stmt.error()));
    for (const auto& [mailbox, delta] : deltas) {
        if (delta.first == 0 && delta.second == 0) continue;
        (*stmt)->reset();
        (*stmt)->bind(1, mailbox).bind(2, delta.first).bind(3, delta.second);
        auto r = (*stmt)->run();
        if (!r) return fail(std::move(r.error()));
        ctx.counted_mailboxes.insert(mailbox);
    }
    return {};
}

ChangeSnapshot snapshot_changes(const WriteCtx& ctx) {
    return ChangeSnapshot{ctx.mail_events.size(),
                          ctx.error_events.size(),
                          ctx.flag_updates.size(),
                          ctx.store_changes.size(),
                          ctx.counted_mailboxes,
                          ctx.changed_mailboxes,
                          ctx.wake};
}

void rollback_changes(WriteCtx& ctx, const ChangeSnapshot& s) {
    ctx.mail_events.resize(std::min(ctx.mail_events.size(), s.mail_events));
    ctx.error_events.resize(std::min(ctx.error_events.size(), s.error_events));
    ctx.flag_updates.resize(std::min(ctx.flag_updates.size(), s.flag_updates));
    ctx.store_changes.resize(std::min(ctx.store_changes.size(), s.store_changes));
    ctx.counted_mailboxes = s.counted_mailboxes;
    ctx.changed_mailboxes = s.changed_mailboxes;
    ctx.wake = s.wake;
    ctx.count_deltas.clear();
}

}  // namespace fm::store
