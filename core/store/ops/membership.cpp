#include "store/ops/membership.h"

#include <algorithm>

#include "store/ops/domains.h"

namespace fm::store {

namespace {

using message_flag::kDeleted;
using message_flag::kFlagged;
using message_flag::kSeen;

template <typename T>
std::unexpected<CoreError> pass(Expected<T>& r) {
    return std::unexpected(std::move(r.error()));
}

bool hidden_for(std::int64_t state, std::uint32_t flags, bool snoozed) {
    return state == membership_state::kLeaving || (flags & kDeleted) != 0 || snoozed;
}

}  // namespace

Expected<std::optional<MessageMeta>> load_message_meta(Connection& conn, std::int64_t message_id) {
    auto st = conn.cached(
        "SELECT m.id, m.thread_id, m.date, m.flags, m.mailbox_count, m.account_id, "
        "m.snoozed_until, m.received FROM message m WHERE m.id = ?1");
    if (!st) return pass(st);
    (*st)->bind(1, message_id);
    auto row = (*st)->step();
    if (!row) return pass(row);
    if (!*row) return std::optional<MessageMeta>();
    Statement& s = **st;
    MessageMeta m;
    m.id = s.int64(0);
    m.thread_id = s.int64(1);
    m.date = s.int64(2);
    m.flags = static_cast<std::uint32_t>(s.int64(3));
    m.mailbox_count = s.int64(4);
    m.account_id = s.int64(5);
    if (!s.is_null(6)) m.snoozed_until = s.int64(6);
    m.received = s.int64(7);
    return std::optional<MessageMeta>(m);
}

std::uint8_t cached_role(const WriteCtx& ctx, std::int64_t mailbox_id) {
    const auto it = ctx.caches.mailboxes.find(mailbox_id);
    return it == ctx.caches.mailboxes.end() ? kNoRole : it->second.role;
}

namespace ops {

Expected<void> update_thread_mailbox(WriteCtx& ctx, std::int64_t delta, std::int64_t mailbox_id,
                                     std::int64_t message_id, std::int64_t thread_id,
                                     std::uint32_t flags, std::int64_t date) {
    const std::int64_t unread = (flags & kSeen) == 0 ? 1 : 0;
    add_count_delta(ctx, mailbox_id, delta, delta * unread);
    if (delta > 0) {
        auto st = ctx.conn.cached(
            "INSERT INTO thread_mailbox (thread_id, mailbox_id, last_date, message_count, "
            "unread_count) VALUES (?1, ?2, ?3, 1, ?4) ON CONFLICT (thread_id, mailbox_id) DO "
            "UPDATE SET message_count = message_count + 1, unread_count = unread_count + "
            "excluded.unread_count, last_date = MAX(last_date, excluded.last_date)");
        if (!st) return pass(st);
        (*st)->bind(1, thread_id).bind(2, mailbox_id).bind(3, date).bind(4, unread);
        if (auto r = (*st)->run(); !r) return pass(r);
        ctx.mail_events.push_back(MailEvent::thread_touched(mailbox_id, thread_id));
        ctx.mail_events.push_back(
            MailEvent::message_shown(mailbox_id, date, message_id, (flags & kFlagged) != 0));
        return {};
    }
    std::optional<std::pair<std::int64_t, std::int64_t>> left;  // message_count, last_date
    {
        // An UPDATE with RETURNING costs SQLite some 40 microseconds more
        // than the UPDATE and a point SELECT, on every removal.
        auto st = ctx.conn.cached(
            "UPDATE thread_mailbox SET message_count = message_count - 1, unread_count = "
            "unread_count - ?3 WHERE thread_id = ?1 AND mailbox_id = ?2");
        if (!st) return pass(st);
        (*st)->bind(1, thread_id).bind(2, mailbox_id).bind(3, unread);
        auto changed = (*st)->run();
        if (!changed) return pass(changed);
        if (*changed > 0) {
            auto read = ctx.conn.cached(
                "SELECT message_count, last_date FROM thread_mailbox WHERE thread_id = ?1 AND "
                "mailbox_id = ?2");
            if (!read) return pass(read);
            (*read)->bind(1, thread_id).bind(2, mailbox_id);
            auto row = (*read)->step();
            if (!row) return pass(row);
            if (*row) left = {{(*read)->int64(0), (*read)->int64(1)}};
            (*read)->reset();
        }
    }
    if (left) {
        if (left->first <= 0) {
            auto st = ctx.conn.cached(
                "DELETE FROM thread_mailbox WHERE thread_id = ?1 AND mailbox_id = ?2");
            if (!st) return pass(st);
            (*st)->bind(1, thread_id).bind(2, mailbox_id);
            if (auto r = (*st)->run(); !r) return pass(r);
        } else if (date >= left->second) {
            if (auto r = refresh_thread_mailbox_last_date(ctx.conn, thread_id, mailbox_id); !r)
                return r;
        }
    }
    ctx.mail_events.push_back(MailEvent::thread_touched(mailbox_id, thread_id));
    ctx.mail_events.push_back(MailEvent::message_hidden(date, message_id, mailbox_id));
    return {};
}

Expected<void> update_thread_count(Connection& conn, std::int64_t thread_id, std::int64_t delta,
                                   std::int64_t date) {
    if (delta > 0) {
        auto st = conn.cached(
            "UPDATE thread SET message_count = message_count + ?2, last_date = MAX(last_date, ?3) "
            "WHERE id = ?1");
        if (!st) return pass(st);
        (*st)->bind(1, thread_id).bind(2, delta).bind(3, date);
        if (auto r = (*st)->run(); !r) return pass(r);
        return {};
    }
    std::int64_t count = 0, last = 0;
    {
        // UPDATE and a point SELECT: RETURNING is far slower here.
        auto st = conn.cached("UPDATE thread SET message_count = message_count + ?2 WHERE id = ?1");
        if (!st) return pass(st);
        (*st)->bind(1, thread_id).bind(2, delta);
        auto changed = (*st)->run();
        if (!changed) return pass(changed);
        if (*changed == 0) return fail(sqlite_error("Query returned no rows"));
        auto read = conn.cached("SELECT message_count, last_date FROM thread WHERE id = ?1");
        if (!read) return pass(read);
        (*read)->bind(1, thread_id);
        auto row = (*read)->step();
        if (!row) return pass(row);
        if (!*row) return fail(sqlite_error("Query returned no rows"));
        count = (*read)->int64(0);
        last = (*read)->int64(1);
        (*read)->reset();
    }
    if (count == 0) {
        // No message of the thread counts any more: its date is 0 without
        // looking at the messages.
        auto st = conn.cached("UPDATE thread SET last_date = 0 WHERE id = ?1");
        if (!st) return pass(st);
        (*st)->bind(1, thread_id);
        if (auto r = (*st)->run(); !r) return pass(r);
        return {};
    }
    if (date >= last || count < 0) return refresh_thread_date(conn, thread_id);
    return {};
}

Expected<std::optional<Membership>> mailbox_membership(Connection& conn, std::int64_t mailbox_id,
                                                       std::int64_t message_id) {
    auto st = conn.cached(
        "SELECT uid, date, state, hidden FROM message_mailbox WHERE mailbox_id = ?1 AND "
        "message_id = ?2");
    if (!st) return pass(st);
    (*st)->bind(1, mailbox_id).bind(2, message_id);
    auto row = (*st)->step();
    if (!row) return pass(row);
    if (!*row) return std::optional<Membership>();
    Membership m;
    if (!(*st)->is_null(0)) m.uid = static_cast<std::uint32_t>((*st)->int64(0));
    m.mailbox_id = mailbox_id;
    m.date = (*st)->int64(1);
    m.state = (*st)->int64(2);
    m.hidden = (*st)->int64(3) != 0;
    return std::optional<Membership>(m);
}

Expected<std::vector<Membership>> message_memberships(Connection& conn, std::int64_t message_id) {
    auto st = conn.cached(
        "SELECT mailbox_id, uid, date, state, hidden FROM message_mailbox WHERE message_id = ?1 "
        "ORDER BY mailbox_id");
    if (!st) return pass(st);
    (*st)->bind(1, message_id);
    std::vector<Membership> out;
    while (true) {
        auto row = (*st)->step();
        if (!row) return pass(row);
        if (!*row) break;
        Membership m;
        m.mailbox_id = (*st)->int64(0);
        if (!(*st)->is_null(1)) m.uid = static_cast<std::uint32_t>((*st)->int64(1));
        m.date = (*st)->int64(2);
        m.state = (*st)->int64(3);
        m.hidden = (*st)->int64(4) != 0;
        out.push_back(m);
    }
    return out;
}

Expected<void> set_snooze(WriteCtx& ctx, MessageMeta& message,
                          std::optional<std::int64_t> snoozed_until) {
    const auto old = message.snoozed_until;
    if (old == snoozed_until) return {};
    {
        auto st = ctx.conn.cached("UPDATE message SET snoozed_until = ?2 WHERE id = ?1");
        if (!st) return pass(st);
        (*st)->bind(1, message.id).bind(2, snoozed_until);
        if (auto r = (*st)->run(); !r) return pass(r);
    }
    if (old) ctx.mail_events.push_back(MailEvent::unsnoozed(snoozed_sort_key(*old), message.id));
    if (snoozed_until) ctx.mail_events.push_back(MailEvent::snoozed(snoozed_sort_key(*snoozed_until), message.id));
    message.snoozed_until = snoozed_until;
    if (old.has_value() == snoozed_until.has_value() || message.mailbox_count == 0) return {};
    auto memberships = message_memberships(ctx.conn, message.id);
    if (!memberships) return pass(memberships);
    for (const Membership& m : *memberships) {
        const bool hidden = hidden_for(m.state, message.flags, snoozed_until.has_value());
        if (hidden == m.hidden) continue;
        auto st = ctx.conn.cached(
            "UPDATE message_mailbox SET hidden = ?3 WHERE mailbox_id = ?1 AND message_id = ?2");
        if (!st) return pass(st);
        (*st)->bind(1, m.mailbox_id).bind(2, message.id).bind(3, hidden ? 1 : 0);
        if (auto r = (*st)->run(); !r) return pass(r);
        if (auto r = update_thread_mailbox(ctx, hidden ? -1 : 1, m.mailbox_id, message.id,
                                           message.thread_id, message.flags, m.date);
            !r) {
            return r;
        }
    }
    return {};
}

Expected<std::int64_t> insert_thread(Connection& conn, std::int64_t account_id,
                                     std::optional<std::int64_t> gm_thrid,
                                     std::string_view subject_key) {
    auto st = conn.cached(
        "INSERT INTO thread (account_id, last_date, message_count, gm_thrid, subject_key) VALUES "
        "(?1, 0, 0, ?2, ?3)");
    if (!st) return pass(st);
    (*st)->bind(1, account_id).bind(2, gm_thrid).bind(3, subject_key);
    if (auto r = (*st)->run(); !r) return pass(r);
    return conn.last_insert_rowid();
}

Expected<void> refresh_thread_date(Connection& conn, std::int64_t thread_id) {
    auto st = conn.cached(
        "UPDATE thread SET last_date = (SELECT COALESCE(MAX(date), 0) FROM message WHERE "
        "thread_id = ?1 AND mailbox_count > 0 AND (flags & 8) = 0) WHERE id = ?1");
    if (!st) return pass(st);
    (*st)->bind(1, thread_id);
    if (auto r = (*st)->run(); !r) return pass(r);
    return {};
}

Expected<void> refresh_thread_mailbox_last_date(Connection& conn, std::int64_t thread_id,
                                                std::int64_t mailbox_id) {
    // CROSS JOIN keeps the thread's messages as the outer loop: walking the
    // mailbox's memberships instead costs the whole mailbox per call.
    auto st = conn.cached(
        "UPDATE thread_mailbox SET last_date = (SELECT COALESCE(MAX(mm.date), 0) FROM "
        "message m CROSS JOIN message_mailbox mm ON mm.mailbox_id = ?2 AND mm.message_id = m.id "
        "WHERE m.thread_id = ?1 AND mm.hidden = 0) WHERE thread_id = ?1 AND mailbox_id = ?2");
    if (!st) return pass(st);
    (*st)->bind(1, thread_id).bind(2, mailbox_id);
    if (auto r = (*st)->run(); !r) return pass(r);
    return {};
}

Expected<void> set_mailbox_count(Connection& conn, std::int64_t message_id, std::int64_t count) {
    auto st = conn.cached("UPDATE message SET mailbox_count = ?2 WHERE id = ?1");
    if (!st) return pass(st);
    (*st)->bind(1, message_id).bind(2, count);
    if (auto r = (*st)->run(); !r) return pass(r);
    return {};
}

Expected<void> note_message_changed(WriteCtx& ctx, const MessageMeta& message) {
    std::vector<std::pair<std::int64_t, std::int64_t>> rows;  // date, mailbox
    {
        auto st = ctx.conn.cached(
            "SELECT date, mailbox_id FROM message_mailbox WHERE message_id = ?1 AND hidden = 0");
        if (!st) return pass(st);
        (*st)->bind(1, message.id);
        while (true) {
            auto row = (*st)->step();
            if (!row) return pass(row);
            if (!*row) break;
            rows.emplace_back((*st)->int64(0), (*st)->int64(1));
        }
    }
    if (!rows.empty()) {
        std::vector<std::int64_t> dates;
        dates.reserve(rows.size() + 1);
        for (const auto& r : rows) dates.push_back(r.first);
        dates.push_back(message.date);
        std::sort(dates.begin(), dates.end());
        dates.erase(std::unique(dates.begin(), dates.end()), dates.end());
        for (const std::int64_t d : dates) ctx.mail_events.push_back(MailEvent::row_touched(d, message.id));
        for (const auto& r : rows)
            ctx.mail_events.push_back(MailEvent::thread_touched(r.second, message.thread_id));
    }
    if (message.snoozed_until)
        ctx.mail_events.push_back(MailEvent::row_touched(snoozed_sort_key(*message.snoozed_until), message.id));
    return {};
}

std::int64_t membership_date(std::uint8_t role, const MessageMeta& message) {
    if (role == mailbox_role::kSent || role == mailbox_role::kDrafts) return message.date;
    return message.received > 0 ? message.received : message.date;
}

Expected<void> upsert_membership(WriteCtx& ctx, MessageMeta& message, std::int64_t mailbox_id,
                                 std::optional<std::uint32_t> uid,
                                 std::optional<std::int64_t> modseq, std::int64_t state,
                                 bool count_recipients) {
    const std::optional<std::int64_t> uid_value =
        uid ? std::optional<std::int64_t>(*uid) : std::nullopt;
    // A message without membership rows (mailbox_count counts them all) has
    // nothing to update; a just-stored message skips the statement.
    if (message.mailbox_count > 0) {
        auto st = ctx.conn.cached(
            "UPDATE message_mailbox SET uid = COALESCE(?3, uid), modseq = COALESCE(?4, modseq), "
            "state = CASE WHEN state = 2 AND ?3 IS NOT NULL THEN 0 ELSE state END WHERE "
            "mailbox_id = ?1 AND message_id = ?2");
        if (!st) return pass(st);
        (*st)->bind(1, mailbox_id).bind(2, message.id).bind(3, uid_value).bind(4, modseq);
        auto changed = (*st)->run();
        if (!changed) return pass(changed);
        if (*changed > 0) return {};
    }
    const std::uint8_t role = cached_role(ctx, mailbox_id);
    const std::int64_t date = membership_date(role, message);
    const bool hidden = hidden_for(state, message.flags, message.snoozed_until.has_value());
    {
        auto st = ctx.conn.cached(
            "INSERT INTO message_mailbox (mailbox_id, message_id, uid, modseq, date, hidden, "
            "state) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7)");
        if (!st) return pass(st);
        (*st)->bind(1, mailbox_id).bind(2, message.id).bind(3, uid_value).bind(4, modseq);
        (*st)->bind(5, date).bind(6, hidden ? 1 : 0).bind(7, state);
        if (auto r = (*st)->run(); !r) return pass(r);
    }
    message.mailbox_count += 1;
    raise_membership_flag(ctx);
    if (auto r = set_mailbox_count(ctx.conn, message.id, message.mailbox_count); !r) return r;
    if (role == mailbox_role::kSent) {
        if (auto r = record_correspondent_domains(ctx, message.id, std::nullopt); !r) return r;
        if (count_recipients) {
            if (auto r = add_sent_contacts(ctx, message.id, std::nullopt, message.date); !r)
                return r;
        }
    }
    if (!hidden) {
        if (auto r = update_thread_mailbox(ctx, 1, mailbox_id, message.id, message.thread_id,
                                           message.flags, date);
            !r) {
            return r;
        }
    }
    if ((message.flags & kDeleted) == 0 && message.mailbox_count == 1) {
        if (auto r = update_thread_count(ctx.conn, message.thread_id, 1, message.date); !r) return r;
    }
    return {};
}

Expected<bool> set_membership_state(WriteCtx& ctx, const MessageMeta& message,
                                    std::int64_t mailbox_id, std::int64_t state, bool clear_uid) {
    auto current = mailbox_membership(ctx.conn, mailbox_id, message.id);
    if (!current) return pass(current);
    if (!*current) return false;
    const bool hidden = hidden_for(state, message.flags, message.snoozed_until.has_value());
    {
        auto st = ctx.conn.cached(
            "UPDATE message_mailbox SET state = ?3, hidden = ?4, uid = CASE WHEN ?5 THEN NULL "
            "ELSE uid END WHERE mailbox_id = ?1 AND message_id = ?2");
        if (!st) return pass(st);
        (*st)->bind(1, mailbox_id).bind(2, message.id).bind(3, state).bind(4, hidden ? 1 : 0);
        (*st)->bind(5, clear_uid ? 1 : 0);
        if (auto r = (*st)->run(); !r) return pass(r);
    }
    if ((*current)->state != state) raise_membership_flag(ctx);
    if ((*current)->hidden != hidden) {
        if (auto r = update_thread_mailbox(ctx, hidden ? -1 : 1, mailbox_id, message.id,
                                           message.thread_id, message.flags, (*current)->date);
            !r) {
            return pass(r);
        }
    }
    return true;
}

Expected<bool> assign_uid(Connection& conn, std::int64_t mailbox_id, std::int64_t message_id,
                          std::uint32_t uid) {
    auto st = conn.cached(
        "UPDATE message_mailbox SET uid = ?3, state = CASE WHEN state = 2 THEN 0 ELSE state END "
        "WHERE mailbox_id = ?1 AND message_id = ?2 AND uid IS NULL AND NOT EXISTS (SELECT 1 FROM "
        "message_mailbox WHERE mailbox_id = ?1 AND uid = ?3)");
    if (!st) return pass(st);
    (*st)->bind(1, mailbox_id).bind(2, message_id).bind(3, static_cast<std::int64_t>(uid));
    auto changed = (*st)->run();
    if (!changed) return pass(changed);
    return *changed > 0;
}

Expected<void> redate_mailbox(WriteCtx& ctx, std::int64_t mailbox_id, std::uint8_t role) {
    constexpr const char* kBase =
        "(SELECT CASE WHEN m.received > 0 THEN m.received ELSE m.date END FROM message m WHERE "
        "m.id = message_mailbox.message_id)";
    std::string sql;
    if (role == mailbox_role::kInbox) {
        sql = std::string("UPDATE message_mailbox SET date = CASE WHEN date = (SELECT m.date FROM "
                          "message m WHERE m.id = message_mailbox.message_id) THEN ") +
              kBase + " ELSE MAX(date, " + kBase + ") END WHERE mailbox_id = ?1";
    } else if (role == mailbox_role::kSent || role == mailbox_role::kDrafts) {
        sql = "UPDATE message_mailbox SET date = (SELECT m.date FROM message m WHERE m.id = "
              "message_mailbox.message_id) WHERE mailbox_id = ?1";
    } else {
        sql = std::string("UPDATE message_mailbox SET date = ") + kBase + " WHERE mailbox_id = ?1";
    }
    auto st = ctx.conn.cached(sql);
    if (!st) return pass(st);
    (*st)->bind(1, mailbox_id);
    auto changed = (*st)->run();
    if (!changed) return pass(changed);
    if (*changed == 0) return {};
    auto refresh = ctx.conn.cached(
        "UPDATE thread_mailbox SET last_date = (SELECT COALESCE(MAX(mm.date), 0) FROM "
        "message m CROSS JOIN message_mailbox mm ON mm.mailbox_id = ?1 AND mm.message_id = m.id "
        "WHERE m.thread_id = thread_mailbox.thread_id AND mm.hidden = 0) WHERE mailbox_id = ?1");
    if (!refresh) return pass(refresh);
    (*refresh)->bind(1, mailbox_id);
    if (auto r = (*refresh)->run(); !r) return pass(r);
    ctx.mail_events.push_back(MailEvent::mailbox_reset(mailbox_id));
    return {};
}

Expected<void> redate_message(WriteCtx& ctx, const MessageMeta& message) {
    struct Row {
        std::int64_t mailbox;
        std::int64_t date;
        bool hidden;
    };
    std::vector<Row> rows;
    {
        auto st = ctx.conn.cached(
            "SELECT mailbox_id, date, hidden != 0 FROM message_mailbox WHERE message_id = ?1");
        if (!st) return pass(st);
        (*st)->bind(1, message.id);
        while (true) {
            auto row = (*st)->step();
            if (!row) return pass(row);
            if (!*row) break;
            rows.push_back({(*st)->int64(0), (*st)->int64(1), (*st)->int64(2) != 0});
        }
    }
    for (const Row& r : rows) {
        const std::uint8_t role = cached_role(ctx, r.mailbox);
        const std::int64_t base = (role == mailbox_role::kSent || role == mailbox_role::kDrafts ||
                                   message.received <= 0)
                                      ? message.date
                                      : message.received;
        std::int64_t next = base;
        if (role == mailbox_role::kInbox && r.date > message.date) next = std::max(r.date, base);
        if (next == r.date) continue;
        auto st = ctx.conn.cached(
            "UPDATE message_mailbox SET date = ?3 WHERE mailbox_id = ?1 AND message_id = ?2");
        if (!st) return pass(st);
        (*st)->bind(1, r.mailbox).bind(2, message.id).bind(3, next);
        if (auto u = (*st)->run(); !u) return pass(u);
        if (r.hidden) continue;
        if (auto u = refresh_thread_mailbox_last_date(ctx.conn, message.thread_id, r.mailbox); !u)
            return u;
        ctx.mail_events.push_back(MailEvent::message_hidden(r.date, message.id, r.mailbox));
        ctx.mail_events.push_back(MailEvent::message_shown(r.mailbox, next, message.id,
                                                           (message.flags & kFlagged) != 0));
        ctx.mail_events.push_back(MailEvent::thread_touched(r.mailbox, message.thread_id));
    }
    return {};
}

Expected<bool> unlink_message_mailbox(WriteCtx& ctx, MessageMeta& message,
                                      std::int64_t mailbox_id) {
    bool hidden = false;
    std::int64_t date = 0;
    {
        auto st = ctx.conn.cached(
            "DELETE FROM message_mailbox WHERE mailbox_id = ?1 AND message_id = ?2 RETURNING "
            "hidden, date");
        if (!st) return pass(st);
        (*st)->bind(1, mailbox_id).bind(2, message.id);
        auto row = (*st)->step();
        if (!row) return pass(row);
        if (!*row) return false;
        hidden = (*st)->int64(0) != 0;
        date = (*st)->int64(1);
        while (*row) {
            row = (*st)->step();
            if (!row) return pass(row);
        }
    }
    message.mailbox_count -= 1;
    raise_membership_flag(ctx);
    if (auto r = set_mailbox_count(ctx.conn, message.id, message.mailbox_count); !r) return pass(r);
    if (!hidden) {
        if (auto r = update_thread_mailbox(ctx, -1, mailbox_id, message.id, message.thread_id,
                                           message.flags, date);
            !r) {
            return pass(r);
        }
    }
    if (message.mailbox_count == 0 && (message.flags & kDeleted) == 0) {
        if (auto r = update_thread_count(ctx.conn, message.thread_id, -1, message.date); !r)
            return pass(r);
    }
    return true;
}

Expected<void> apply_gmail_labels(WriteCtx& ctx, MessageMeta& message, std::int64_t account_id,
                                  std::int64_t current, std::span<const std::int64_t> labels) {
    std::vector<std::int64_t> wanted;
    for (const std::int64_t label : labels) {
        const auto it = ctx.caches.mailboxes.find(label);
        if (it == ctx.caches.mailboxes.end() || it->second.account_id != account_id) {
            return fail(ErrorCode::NotFound, "label mailbox " + std::to_string(label) +
                                                 " not in account " + std::to_string(account_id));
        }
        if (label == current) continue;
        if (std::find(wanted.begin(), wanted.end(), label) == wanted.end()) wanted.push_back(label);
    }
    auto memberships = message_memberships(ctx.conn, message.id);
    if (!memberships) return pass(memberships);
    for (const Membership& m : *memberships) {
        if (m.mailbox_id == current) continue;
        if (std::find(wanted.begin(), wanted.end(), m.mailbox_id) != wanted.end()) continue;
        if (m.state == membership_state::kArriving) continue;
        auto r = unlink_message_mailbox(ctx, message, m.mailbox_id);
        if (!r) return pass(r);
    }
    for (const std::int64_t label : wanted) {
        const auto it = std::find_if(memberships->begin(), memberships->end(),
                                     [&](const Membership& m) { return m.mailbox_id == label; });
        if (it == memberships->end()) {
            if (auto r = upsert_membership(ctx, message, label, std::nullopt, std::nullopt,
                                           membership_state::kSettled, true);
                !r) {
                return r;
            }
        } else if (it->state == membership_state::kArriving) {
            auto r = set_membership_state(ctx, message, label, membership_state::kSettled, false);
            if (!r) return pass(r);
        }
    }
    return {};
}

}  // namespace ops

}  // namespace fm::store
