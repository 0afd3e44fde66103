#include "store/ops/fetched.h"

#include <vector>

#include "store/ops/domains.h"
#include "store/ops/flags.h"
#include "store/ops/threading.h"

namespace fm::store {

namespace {

template <typename T>
std::unexpected<CoreError> pass(Expected<T>& r) {
    return std::unexpected(std::move(r.error()));
}

std::optional<std::int64_t> as_i64(std::optional<std::uint64_t> v) {
    return v ? std::optional<std::int64_t>(static_cast<std::int64_t>(*v)) : std::nullopt;
}

Expected<void> labels_of(WriteCtx& ctx, MessageMeta& m, const FetchTarget& target,
                         std::int64_t mailbox_id, const FetchedHeader& h) {
    if (!h.labels) return {};
    return ops::apply_gmail_labels(ctx, m, target.account_id, mailbox_id, *h.labels);
}

// Adopts a stored message for the header.
Expected<std::int64_t> adopt(WriteCtx& ctx, std::int64_t mailbox_id, const FetchTarget& target,
                             const FetchedHeader& h, std::int64_t id) {
    auto meta = load_message_meta(ctx.conn, id);
    if (!meta) return pass(meta);
    if (!*meta) return fail(message_vanished_error());
    MessageMeta m = **meta;
    if (auto r = ops::apply_server_flags(ctx, m, h.flags); !r) return pass(r);
    if (auto r = ops::upsert_membership(ctx, m, mailbox_id, h.uid, as_i64(h.modseq),
                                        membership_state::kSettled, true);
        !r) {
        return pass(r);
    }
    if (auto r = labels_of(ctx, m, target, mailbox_id, h); !r) return pass(r);
    return m.id;
}

// Step 1: a copy sent from this device; none when the header is not claimed.
Expected<std::optional<std::int64_t>> sent_from_here(WriteCtx& ctx, std::int64_t mailbox_id,
                                                     const FetchTarget& target,
                                                     const FetchedHeader& h,
                                                     const std::string& message_id) {
    bool sent_folder = target.role == mailbox_role::kSent || target.role == mailbox_role::kAll;
    if (!sent_folder && h.labels) {
        for (const std::int64_t label : *h.labels) {
            if (cached_role(ctx, label) == mailbox_role::kSent &&
                ctx.caches.mailboxes.contains(label)) {
                sent_folder = true;
                break;
            }
        }
    }
    if (!sent_folder) return std::optional<std::int64_t>();
    std::int64_t id = 0;
    {
        auto st = ctx.conn.cached(
            "SELECT message_id FROM sent_local WHERE account_id = ?1 AND message_id_hdr = ?2 ORDER "
            "BY message_id LIMIT 1");
        if (!st) return pass(st);
        (*st)->bind(1, target.account_id).bind(2, message_id);
        auto row = (*st)->step();
        if (!row) return pass(row);
        if (!*row) return std::optional<std::int64_t>();
        id = (*st)->int64(0);
    }
    auto meta = load_message_meta(ctx.conn, id);
    if (!meta) return pass(meta);
    if (!*meta) return std::optional<std::int64_t>();
    MessageMeta m = **meta;
    auto membership = ops::mailbox_membership(ctx.conn, mailbox_id, m.id);
    if (!membership) return pass(membership);
    bool taken = false;
    if (h.gm_msgid) {
        auto st = ctx.conn.cached(
            "SELECT EXISTS(SELECT 1 FROM message WHERE account_id = ?1 AND gm_msgid = ?2)");
        if (!st) return pass(st);
        (*st)->bind(1, target.account_id).bind(2, static_cast<std::int64_t>(*h.gm_msgid));
        auto row = (*st)->step();
        if (!row) return pass(row);
        taken = *row && (*st)->int64(0) != 0;
    }
    {
        auto st = ctx.conn.cached("DELETE FROM sent_local WHERE message_id = ?1");
        if (!st) return pass(st);
        (*st)->bind(1, m.id);
        if (auto r = (*st)->run(); !r) return pass(r);
        ctx.caches.sent_local_rows = std::max<std::int64_t>(0, ctx.caches.sent_local_rows - 1);
    }
    if ((*membership && (*membership)->uid) || taken) return std::optional<std::int64_t>();
    if (h.gm_msgid) {
        auto st = ctx.conn.cached("UPDATE message SET gm_msgid = ?2 WHERE id = ?1");
        if (!st) return pass(st);
        (*st)->bind(1, m.id).bind(2, static_cast<std::int64_t>(*h.gm_msgid));
        if (auto r = (*st)->run(); !r) return pass(r);
    }
    if (auto r = ops::apply_server_flags(ctx, m, h.flags | message_flag::kSeen); !r) return pass(r);
    if (auto r = ops::upsert_membership(ctx, m, mailbox_id, h.uid, as_i64(h.modseq),
                                        membership_state::kSettled, true);
        !r) {
        return pass(r);
    }
    if (auto r = labels_of(ctx, m, target, mailbox_id, h); !r) return pass(r);
    return std::optional<std::int64_t>(m.id);
}

}  // namespace

CoreError message_vanished_error() { return CoreError::internal("message vanished"); }

namespace ops {

Expected<std::optional<MessageMeta>> message_by_uid(Connection& conn, std::int64_t mailbox_id,
                                                    std::uint32_t uid) {
    auto st = conn.cached(
        "SELECT m.id, m.thread_id, m.date, m.flags, m.mailbox_count, m.account_id, "
        "m.snoozed_until, m.received FROM message_mailbox mm JOIN message m ON m.id = "
        "mm.message_id WHERE mm.mailbox_id = ?1 AND mm.uid = ?2");
    if (!st) return pass(st);
    (*st)->bind(1, mailbox_id).bind(2, static_cast<std::int64_t>(uid));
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

Expected<void> add_uid_guess(Connection& conn, WriterCaches& caches, std::int64_t mailbox_id,
                             std::int64_t message_id) {
    auto st = conn.cached("INSERT OR IGNORE INTO uid_guess (mailbox_id, message_id) VALUES (?1, ?2)");
    if (!st) return pass(st);
    (*st)->bind(1, mailbox_id).bind(2, message_id);
    auto added = (*st)->run();
    if (!added) return pass(added);
    caches.uid_guess_rows += *added;
    return {};
}

Expected<void> set_modseq_by_uid(Connection& conn, std::int64_t mailbox_id, std::uint32_t uid,
                                 std::int64_t modseq) {
    auto st = conn.cached("UPDATE message_mailbox SET modseq = ?3 WHERE mailbox_id = ?1 AND uid = ?2");
    if (!st) return pass(st);
    (*st)->bind(1, mailbox_id).bind(2, static_cast<std::int64_t>(uid)).bind(3, modseq);
    if (auto r = (*st)->run(); !r) return pass(r);
    return {};
}

Expected<std::int64_t> apply_fetched_header(WriteCtx& ctx, std::int64_t mailbox_id,
                                            const FetchTarget& target, const FetchedHeader& h) {
    // 0. Known UID.
    {
        auto known = message_by_uid(ctx.conn, mailbox_id, h.uid);
        if (!known) return pass(known);
        if (*known) {
            MessageMeta m = **known;
            if (auto r = apply_server_flags(ctx, m, h.flags); !r) return pass(r);
            if (h.modseq) {
                if (auto r = set_modseq_by_uid(ctx.conn, mailbox_id, h.uid, *as_i64(h.modseq)); !r)
                    return pass(r);
            }
            if (auto r = labels_of(ctx, m, target, mailbox_id, h); !r) return pass(r);
            return m.id;
        }
    }
    const std::optional<std::string> message_id = normalize_optional_message_id(
        h.message_id ? std::optional<std::string_view>(*h.message_id) : std::nullopt);
    // 1. Sent from this device.
    if (ctx.caches.sent_local_rows > 0 && message_id) {
        auto sent = sent_from_here(ctx, mailbox_id, target, h, *message_id);
        if (!sent) return pass(sent);
        if (*sent) return **sent;
    }
    // 2. Arriving local copy.
    if (!h.gm_msgid && message_id) {
        auto st = ctx.conn.cached(
            "SELECT mm.message_id, mm.state FROM message_mailbox mm INDEXED BY mm_arriving JOIN "
            "message m ON m.id = mm.message_id WHERE mm.mailbox_id = ?1 AND mm.state != 0 AND "
            "mm.uid IS NULL AND m.message_id_hdr = ?2 AND m.date = ?3 AND m.size = ?4 LIMIT 1");
        if (!st) return pass(st);
        (*st)->bind(1, mailbox_id).bind(2, *message_id).bind(3, h.date);
        (*st)->bind(4, static_cast<std::int64_t>(h.size));
        auto row = (*st)->step();
        if (!row) return pass(row);
        if (*row) {
            const std::int64_t y = (*st)->int64(0);
            const std::int64_t state = (*st)->int64(1);
            (*st)->reset();
            if (state == membership_state::kLeaving) {
                if (auto r = add_uid_guess(ctx.conn, ctx.caches, mailbox_id, y); !r) return pass(r);
            }
            return adopt(ctx, mailbox_id, target, h, y);
        }
    }
    // 3. Guessed UIDs.
    if (ctx.caches.uid_guess_rows > 0 && !h.gm_msgid && message_id) {
        std::vector<std::int64_t> guesses;
        {
            auto st = ctx.conn.cached(
                "SELECT g.message_id FROM uid_guess g JOIN message m ON m.id = g.message_id WHERE "
                "g.mailbox_id = ?1 AND m.message_id_hdr = ?2 AND m.date = ?3 AND m.size = ?4");
            if (!st) return pass(st);
            (*st)->bind(1, mailbox_id).bind(2, *message_id).bind(3, h.date);
            (*st)->bind(4, static_cast<std::int64_t>(h.size));
            while (true) {
                auto row = (*st)->step();
                if (!row) return pass(row);
                if (!*row) break;
                guesses.push_back((*st)->int64(0));
            }
        }
        for (const std::int64_t z : guesses) {
            auto membership = mailbox_membership(ctx.conn, mailbox_id, z);
            if (!membership) return pass(membership);
            if (*membership && (*membership)->uid && (*membership)->state == membership_state::kLeaving) {
                auto meta = load_message_meta(ctx.conn, z);
                if (!meta) return pass(meta);
                if (*meta) {
                    auto r = set_membership_state(ctx, **meta, mailbox_id, membership_state::kSettled, false);
                    if (!r) return pass(r);
                }
            }
            auto st = ctx.conn.cached("DELETE FROM uid_guess WHERE mailbox_id = ?1 AND message_id = ?2");
            if (!st) return pass(st);
            (*st)->bind(1, mailbox_id).bind(2, z);
            auto gone = (*st)->run();
            if (!gone) return pass(gone);
            ctx.caches.uid_guess_rows = std::max<std::int64_t>(0, ctx.caches.uid_guess_rows - *gone);
        }
    }
    // 4. Gmail message id.
    if (h.gm_msgid) {
        auto st = ctx.conn.cached("SELECT id FROM message WHERE account_id = ?1 AND gm_msgid = ?2");
        if (!st) return pass(st);
        (*st)->bind(1, target.account_id).bind(2, static_cast<std::int64_t>(*h.gm_msgid));
        auto row = (*st)->step();
        if (!row) return pass(row);
        if (*row) {
            const std::int64_t x = (*st)->int64(0);
            (*st)->reset();
            return adopt(ctx, mailbox_id, target, h, x);
        }
    } else if (message_id) {
        // 5. Orphan.
        auto st = ctx.conn.cached(
            "SELECT id FROM message WHERE account_id = ?1 AND message_id_hdr = ?2 AND mailbox_count "
            "= 0 AND +date = ?3 AND +size = ?4 LIMIT 1");
        if (!st) return pass(st);
        (*st)->bind(1, target.account_id).bind(2, *message_id).bind(3, h.date);
        (*st)->bind(4, static_cast<std::int64_t>(h.size));
        auto row = (*st)->step();
        if (!row) return pass(row);
        if (*row) {
            const std::int64_t x = (*st)->int64(0);
            (*st)->reset();
            return adopt(ctx, mailbox_id, target, h, x);
        }
    }
    // 6. New message.
    auto created = insert_message(ctx, target.account_id, h);
    if (!created) return pass(created);
    MessageMeta m = *created;
    if (h.from) {
        if (auto r = note_received_contact(ctx, target.role, h.from->name, h.from->addr, h.date); !r)
            return pass(r);
    }
    if (auto r = upsert_membership(ctx, m, mailbox_id, h.uid, as_i64(h.modseq),
                                   membership_state::kSettled, true);
        !r) {
        return pass(r);
    }
    if (auto r = labels_of(ctx, m, target, mailbox_id, h); !r) return pass(r);
    return m.id;
}

}  // namespace ops

}  // namespace fm::store
