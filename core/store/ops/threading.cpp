#include "store/ops/threading.h"

#include <algorithm>
#include <limits>

#include "mime/threading.h"
#include "store/ops/membership.h"
#include "store/text_fold.h"

namespace fm::store {

namespace {

template <typename T>
std::unexpected<CoreError> pass(Expected<T>& r) {
    return std::unexpected(std::move(r.error()));
}

std::int64_t saturating_add(std::int64_t a, std::int64_t b) {
    if (b > 0 && a > std::numeric_limits<std::int64_t>::max() - b)
        return std::numeric_limits<std::int64_t>::max();
    if (b < 0 && a < std::numeric_limits<std::int64_t>::min() - b)
        return std::numeric_limits<std::int64_t>::min();
    return a + b;
}

}  // namespace

std::string normalize_message_id(std::string_view text) {
    std::string_view t = unicode_trim(text);
    while (!t.empty() && t.front() == '<') t.remove_prefix(1);
    while (!t.empty() && t.back() == '>') t.remove_suffix(1);
    return std::string(t);
}

std::optional<std::string> normalize_optional_message_id(std::optional<std::string_view> text) {
    if (!text) return std::nullopt;
    return normalize_message_id(*text);
}

void push_thread_key(std::vector<std::string>& keys, std::string_view text) {
    std::string key = normalize_message_id(text);
    if (key.empty()) return;
    if (std::find(keys.begin(), keys.end(), key) != keys.end()) return;
    keys.push_back(std::move(key));
}

std::vector<std::string> thread_keys(const ThreadInputs& in) {
    std::vector<std::string> keys;
    keys.reserve(kMaxThreadKeys);
    if (in.message_id) push_thread_key(keys, *in.message_id);
    if (in.in_reply_to) push_thread_key(keys, *in.in_reply_to);
    const std::size_t n = in.references.size();
    const std::size_t first = n > kMaxReferences ? n - kMaxReferences : 0;
    for (std::size_t i = n; i > first; --i) push_thread_key(keys, in.references[i - 1]);
    return keys;
}

namespace ops {

Expected<std::int64_t> resolve_thread(WriteCtx& ctx, std::int64_t account_id,
                                      const ThreadInputs& in) {
    const mime::threading::SubjectKey subject = mime::threading::subject_key_and_reply(in.subject);
    Connection& conn = ctx.conn;
    if (in.gm_thrid) {
        const auto gm = static_cast<std::int64_t>(*in.gm_thrid);
        auto st = conn.cached("SELECT id FROM thread WHERE account_id = ?1 AND gm_thrid = ?2");
        if (!st) return pass(st);
        (*st)->bind(1, account_id).bind(2, gm);
        auto row = (*st)->step();
        if (!row) return pass(row);
        if (*row) return (*st)->int64(0);
        return insert_thread(conn, account_id, gm, subject.key);
    }
    const std::vector<std::string> keys = thread_keys(in);
    // Keys another message already claimed keep their claim; only the others
    // are claimed below.
    std::vector<bool> claimed(keys.size(), false);
    std::vector<std::int64_t> found;
    {
        auto st = conn.cached(
            "SELECT thread_id FROM thread_ref WHERE account_id = ?1 AND message_id_hdr = ?2");
        if (!st) return pass(st);
        for (std::size_t k = 0; k < keys.size(); ++k) {
            (*st)->reset();
            (*st)->bind(1, account_id).bind(2, keys[k]);
            auto row = (*st)->step();
            if (!row) return pass(row);
            if (!*row) continue;
            claimed[k] = true;
            const std::int64_t t = (*st)->int64(0);
            if (std::find(found.begin(), found.end(), t) == found.end()) found.push_back(t);
        }
    }
    if (found.empty() && subject.reply && !subject.key.empty()) {
        // "subject_key != ''" lets the partial index thread_subject serve the
        // lookup; without it every conversation of the store is scanned.
        auto st = conn.cached(
            "SELECT id FROM thread WHERE account_id = ?1 AND subject_key = ?2 AND subject_key != "
            "'' AND last_date BETWEEN ?3 AND ?4 AND gm_thrid IS NULL ORDER BY last_date DESC "
            "LIMIT 1");
        if (!st) return pass(st);
        (*st)->bind(1, account_id).bind(2, subject.key);
        (*st)->bind(3, saturating_add(in.date, -kSubjectWindow));
        (*st)->bind(4, saturating_add(in.date, kSubjectWindow));
        auto row = (*st)->step();
        if (!row) return pass(row);
        if (*row) found.push_back((*st)->int64(0));
    }
    std::int64_t chosen = 0;
    if (found.empty()) {
        auto t = insert_thread(conn, account_id, std::nullopt, subject.key);
        if (!t) return t;
        chosen = *t;
    } else {
        std::sort(found.begin(), found.end());
        chosen = found.front();
        for (std::size_t i = 1; i < found.size(); ++i) {
            if (auto r = merge_thread(ctx, chosen, found[i]); !r) return pass(r);
        }
    }
    auto claim = conn.cached(
        "INSERT INTO thread_ref (account_id, message_id_hdr, thread_id) VALUES (?1, ?2, ?3) ON "
        "CONFLICT DO NOTHING");
    if (!claim) return pass(claim);
    for (std::size_t k = 0; k < keys.size(); ++k) {
        if (claimed[k]) continue;
        (*claim)->reset();
        (*claim)->bind(1, account_id).bind(2, keys[k]).bind(3, chosen);
        if (auto r = (*claim)->run(); !r) return pass(r);
    }
    return chosen;
}

Expected<void> merge_thread(WriteCtx& ctx, std::int64_t into, std::int64_t from) {
    Connection& conn = ctx.conn;
    {
        auto st = conn.cached(
            "SELECT mm.message_id, mm.date FROM message_mailbox mm JOIN message m ON m.id = "
            "mm.message_id WHERE m.thread_id = ?1 AND mm.hidden = 0 "
            "UNION SELECT m.id, m.date FROM message m WHERE m.thread_id = ?1 AND EXISTS (SELECT 1 "
            "FROM message_mailbox mm WHERE mm.message_id = m.id AND mm.hidden = 0) "
            "UNION SELECT m.id, CASE WHEN m.snoozed_until = -9223372036854775808 THEN m.snoozed_until "
            "ELSE -m.snoozed_until END FROM message m WHERE m.thread_id = ?1 AND "
            "m.snoozed_until IS NOT NULL");
        if (!st) return pass(st);
        (*st)->bind(1, from);
        while (true) {
            auto row = (*st)->step();
            if (!row) return pass(row);
            if (!*row) break;
            ctx.mail_events.push_back(MailEvent::row_touched((*st)->int64(1), (*st)->int64(0)));
        }
    }
    ctx.mail_events.push_back(MailEvent::thread_touched(std::nullopt, from));
    ctx.mail_events.push_back(MailEvent::thread_touched(std::nullopt, into));
    static constexpr const char* kSteps[] = {
        "UPDATE message SET thread_id = ?1 WHERE thread_id = ?2",
        "UPDATE thread_ref SET thread_id = ?1 WHERE thread_id = ?2",
        "INSERT INTO thread_mailbox (thread_id, mailbox_id, last_date, message_count, "
        "unread_count) SELECT ?1, mailbox_id, last_date, message_count, unread_count FROM "
        "thread_mailbox WHERE thread_id = ?2 AND true ON CONFLICT (thread_id, mailbox_id) DO "
        "UPDATE SET last_date = MAX(last_date, excluded.last_date), message_count = "
        "message_count + excluded.message_count, unread_count = unread_count + "
        "excluded.unread_count",
        "DELETE FROM thread_mailbox WHERE thread_id = ?2",
        "UPDATE thread SET message_count = message_count + (SELECT message_count FROM thread "
        "WHERE id = ?2), last_date = MAX(last_date, (SELECT last_date FROM thread WHERE id = ?2)) "
        "WHERE id = ?1",
        "DELETE FROM thread WHERE id = ?2",
    };
    for (const char* sql : kSteps) {
        auto st = conn.cached(sql);
        if (!st) return pass(st);
        (*st)->bind(1, into).bind(2, from);
        if (auto r = (*st)->run(); !r) return pass(r);
    }
    return {};
}

}  // namespace ops

}  // namespace fm::store
