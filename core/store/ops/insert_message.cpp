#include "store/ops/insert_message.h"

#include "safety/domain.h"
#include "store/ops/domains.h"
#include "store/ops/sender.h"
#include "store/ops/threading.h"
#include "store/text_cut.h"
#include "store/text_fold.h"

namespace fm::store {

namespace {

template <typename T>
std::unexpected<CoreError> pass(Expected<T>& r) {
    return std::unexpected(std::move(r.error()));
}

}  // namespace

std::string clip_snippet(std::string_view text) { return cut_chars(text, kSnippetChars); }

std::string sender_from_domain(bool sender_vouched, std::string_view address) {
    return from_domain(sender_vouched, address);
}

std::string sender_domain(bool sender_vouched, std::string_view address) {
    return sender_domain_of(sender_vouched, address);
}

Expected<bool> synced_ham_verdict(Connection& conn, std::int64_t message_id) {
    // Another device's decision is an entry of settings sync keyed by a
    // message key that settings sync derives; until that engine is present
    // settings sync cannot be on and there is no decision to find.
    (void)conn;
    (void)message_id;
    return false;
}

Expected<void> record_spam_verdict(WriteCtx& ctx, std::int64_t message_id, std::uint8_t band,
                                   const std::vector<SpamReason>& reasons) {
    if (!reasons.empty()) {
        auto del = ctx.conn.cached("DELETE FROM spam_reason WHERE message_id = ?1");
        if (!del) return pass(del);
        (*del)->bind(1, message_id);
        if (auto r = (*del)->run(); !r) return pass(r);
        auto ins = ctx.conn.cached(
            "INSERT INTO spam_reason (message_id, rank, kind, detail, weight) VALUES (?1, ?2, ?3, "
            "?4, ?5)");
        if (!ins) return pass(ins);
        for (std::size_t i = 0; i < reasons.size(); ++i) {
            (*ins)->reset();
            (*ins)->bind(1, message_id).bind(2, static_cast<std::int64_t>(i));
            (*ins)->bind(3, static_cast<std::int64_t>(reasons[i].kind)).bind(4, reasons[i].detail);
            (*ins)->bind(5, static_cast<double>(reasons[i].weight));
            if (auto r = (*ins)->run(); !r) return pass(r);
        }
    }
    if (band == 1) ctx.mail_events.push_back(MailEvent::review_changed(std::nullopt, message_id, true));
    return {};
}

Expected<void> clear_thread_reminders(WriteCtx& ctx, std::int64_t message_id,
                                      std::int64_t thread_id, std::string_view sender,
                                      std::int64_t date) {
    const std::string from = unicode_lower(unicode_trim(sender));
    if (from.empty() || ctx.caches.own_addresses.contains(from)) return {};
    std::vector<std::pair<std::int64_t, std::int64_t>> gone;  // message, due
    {
        auto st = ctx.conn.cached(
            "DELETE FROM reminder WHERE message_id IN (SELECT id FROM message WHERE thread_id = "
            "?1 AND id != ?2 AND date < ?3) RETURNING message_id, due, state");
        if (!st) return pass(st);
        (*st)->bind(1, thread_id).bind(2, message_id).bind(3, date);
        while (true) {
            auto row = (*st)->step();
            if (!row) return pass(row);
            if (!*row) break;
            if ((*st)->int64(2) == 1) gone.emplace_back((*st)->int64(0), (*st)->int64(1));
            ctx.caches.reminder_rows = std::max<std::int64_t>(0, ctx.caches.reminder_rows - 1);
        }
    }
    for (const auto& [id, due] : gone) {
        ctx.mail_events.push_back(MailEvent{MailEvent::ReminderRemoved, {due, id, 0}, false});
    }
    if (!gone.empty()) note_change(ctx, StoreChange::reminders_changed());
    return {};
}

Expected<void> revisit_sender_domain_day(WriteCtx& ctx, std::int64_t message_id) {
    return refresh_domain_day_rows(ctx, message_id);
}

namespace ops {

Expected<MessageMeta> insert_message(WriteCtx& ctx, std::int64_t account_id,
                                     const FetchedHeader& h) {
    ThreadInputs in;
    in.gm_thrid = h.gm_thrid;
    if (h.message_id) in.message_id = *h.message_id;
    if (h.in_reply_to) in.in_reply_to = *h.in_reply_to;
    in.references = h.references;
    in.subject = h.subject;
    in.date = h.date;
    auto thread = resolve_thread(ctx, account_id, in);
    if (!thread) return pass(thread);

    const std::string from_addr = h.from ? h.from->addr : std::string();
    const std::optional<std::string> message_id_hdr =
        h.message_id ? std::optional<std::string>(normalize_message_id(*h.message_id))
                     : std::nullopt;
    {
        auto st = ctx.conn.cached(
            "INSERT INTO message (id, account_id, gm_msgid, message_id_hdr, thread_id, date, "
            "from_addr, from_name, subject, snippet, flags, has_attachments, size, spam_score, "
            "risk_level, risk_reasons, mailbox_count, spam_band, spam_shape, risk_checked, from_lc, "
            "sender_vouched, sender_domain, sender_from_domain, received) VALUES ("
            "MAX(COALESCE((SELECT MAX(id) FROM message), 0), COALESCE((SELECT last_id FROM "
            "message_id_floor WHERE id = 1), 0)) + 1, ?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10, "
            "?11, ?12, ?13, ?14, ?15, 0, ?16, ?17, ?18, ?19, ?20, ?21, ?22, CASE WHEN ?23 > 0 THEN "
            "?23 ELSE ?5 END)");
        if (!st) return pass(st);
        Statement& s = **st;
        s.bind(1, account_id);
        s.bind(2, h.gm_msgid ? std::optional<std::int64_t>(static_cast<std::int64_t>(*h.gm_msgid))
                             : std::nullopt);
        if (message_id_hdr) {
            s.bind(3, std::string_view(*message_id_hdr));
        } else {
            s.bind_null(3);
        }
        s.bind(4, *thread).bind(5, h.date).bind(6, from_addr);
        s.bind(7, h.from ? std::string_view(h.from->name) : std::string_view());
        s.bind(8, h.subject).bind(9, clip_snippet(h.snippet));
        s.bind(10, static_cast<std::int64_t>(h.flags)).bind(11, h.has_attachments ? 1 : 0);
        s.bind(12, static_cast<std::int64_t>(h.size));
        if (h.spam_score) {
            s.bind(13, static_cast<double>(*h.spam_score));
        } else {
            s.bind_null(13);
        }
        s.bind(14, static_cast<std::int64_t>(h.risk_level)).bind(15, h.risk_reasons);
        s.bind(16, static_cast<std::int64_t>(h.spam_band));
        s.bind(17, static_cast<std::int64_t>(h.spam_shape)).bind(18, h.risk_checked ? 1 : 0);
        s.bind(19, h.from ? unicode_lower(unicode_trim(from_addr)) : std::string());
        s.bind(20, h.sender_vouched ? 1 : 0);
        s.bind(21, sender_domain(h.sender_vouched, from_addr));
        s.bind(22, sender_from_domain(h.sender_vouched, from_addr));
        s.bind(23, h.received);
        if (auto r = s.run(); !r) return pass(r);
    }
    const std::int64_t id = ctx.conn.last_insert_rowid();

    if (h.sender_vouched) {
        if (auto r = revisit_sender_domain_day(ctx, id); !r) return pass(r);
    }
    bool cleared = false;
    if (h.risk_level < 3 && h.spam_band != 0) {
        auto ham = synced_ham_verdict(ctx.conn, id);
        if (!ham) return pass(ham);
        if (*ham) {
            for (const char* sql : {"UPDATE message SET spam_band = 0 WHERE id = ?1",
                                    "INSERT OR IGNORE INTO spam_cleared (message_id) VALUES (?1)"}) {
                auto st = ctx.conn.cached(sql);
                if (!st) return pass(st);
                (*st)->bind(1, id);
                if (auto r = (*st)->run(); !r) return pass(r);
            }
            cleared = true;
        }
    }
    if (!cleared && (h.spam_band != 0 || !h.spam_reasons.empty())) {
        if (auto r = record_spam_verdict(ctx, id, h.spam_band, h.spam_reasons); !r) return pass(r);
    }
    raise_index_flag(ctx);
    note_message_change(ctx, 0, h.flags, id);

    {
        auto st = ctx.conn.cached(
            "INSERT INTO address (message_id, role, name, addr) VALUES (?1, ?2, ?3, ?4)");
        if (!st) return pass(st);
        const auto insert = [&](std::int64_t role, const MessageAddress& a) -> Expected<void> {
            (*st)->reset();
            (*st)->bind(1, id).bind(2, role).bind(3, a.name).bind(4, a.addr);
            if (auto r = (*st)->run(); !r) return pass(r);
            return {};
        };
        if (h.from) {
            if (auto r = insert(0, *h.from); !r) return pass(r);
        }
        const std::pair<std::int64_t, const std::vector<MessageAddress>*> lists[] = {
            {1, &h.to}, {2, &h.cc}, {3, &h.bcc}, {4, &h.reply_to}};
        for (const auto& [role, list] : lists) {
            for (const MessageAddress& a : *list) {
                if (auto r = insert(role, a); !r) return pass(r);
            }
        }
    }
    if (ctx.caches.reminder_rows > 0) {
        if (auto r = clear_thread_reminders(ctx, id, *thread, from_addr, h.date); !r) return pass(r);
    }
    MessageMeta meta;
    meta.id = id;
    meta.thread_id = *thread;
    meta.date = h.date;
    meta.flags = h.flags;
    meta.mailbox_count = 0;
    meta.account_id = account_id;
    meta.received = h.received > 0 ? h.received : h.date;
    return meta;
}

}  // namespace ops

}  // namespace fm::store
