#include "store/message_reads.h"

#include <algorithm>
#include <unordered_set>

#include "store/blob.h"
#include "store/blob_front.h"
#include "store/change_set.h"
#include "store/ops/sender.h"
#include "store/pack_reader.h"
#include "store/read_frame.h"
#include "store/row_read.h"
#include "store/text_fold.h"

namespace fm::store {

namespace {

template <typename T>
std::unexpected<CoreError> pass(Expected<T>& r) {
    return std::unexpected(std::move(r.error()));
}

// A stored UID column: the low 32 bits of a present value.
Expected<std::optional<std::uint32_t>> uid_column(const Statement& s, int column) {
    auto v = row::optional_integer(s, column);
    if (!v) return pass(v);
    if (!*v) return std::optional<std::uint32_t>();
    return std::optional<std::uint32_t>(row::low32(**v));
}

// Steps a statement expected to give at most one row; false for none.
Expected<bool> one_row(Statement& s) {
    auto more = s.step();
    if (!more) return pass(more);
    return *more;
}

}  // namespace

Expected<std::optional<std::vector<std::uint8_t>>> blob_bytes(const Store& store, Connection& conn,
                                                              std::int64_t blob_id) {
    return read_blob(store.pack_reader(), conn, blob_id);
}

Expected<std::optional<UnsubscribeIdentity>> unsubscribe_identity(Connection& conn,
                                                                  std::int64_t message_id) {
    // The hash lives in whichever blob table holds the row.
    auto st = conn.cached(
        "SELECT m.account_id, m.message_id_hdr, m.blob_id,\n"
        "COALESCE((SELECT hash FROM blob_small WHERE id = m.blob_id),\n"
        "(SELECT hash FROM blob_pack WHERE id = m.blob_id))\n"
        "FROM message m WHERE m.id = ?1");
    if (!st) return pass(st);
    (*st)->bind(1, message_id);
    auto has = one_row(**st);
    if (!has) return pass(has);
    if (!*has) return std::optional<UnsubscribeIdentity>();
    auto account = row::integer(**st, 0);
    if (!account) return pass(account);
    auto hdr = row::optional_text(**st, 1);
    if (!hdr) return pass(hdr);
    auto blob = row::optional_integer(**st, 2);
    if (!blob) return pass(blob);
    auto hash = row::optional_blob(**st, 3);
    if (!hash) return pass(hash);
    if (!*blob || !*hash) return std::optional<UnsubscribeIdentity>();
    return std::optional<UnsubscribeIdentity>(
        UnsubscribeIdentity{*account, std::move(*hdr), **blob, std::move(**hash)});
}

namespace {

// Steps a per-message statement: reset, bind, at most one row, then `map`.
template <typename Bind, typename Map>
Expected<std::vector<ServerLocation>> locate_each(Statement& st, std::span<const std::int64_t> ids,
                                                  Bind&& bind, Map&& map) {
    std::vector<ServerLocation> out;
    out.reserve(ids.size());
    for (std::int64_t id : ids) {
        st.reset();
        bind(st, id);
        auto has = one_row(st);
        if (!has) return pass(has);
        auto location = map(st, *has, id);
        if (!location) return pass(location);
        out.push_back(*location);
    }
    return out;
}

ServerLocation on_server(std::int64_t id, std::uint32_t uid,
                         std::optional<std::int64_t> mailbox = std::nullopt) {
    return ServerLocation{id, LocationState::OnServer, uid, mailbox};
}
ServerLocation without_uid(std::int64_t id, bool waiting) {
    return ServerLocation{id, waiting ? LocationState::AwaitingUid : LocationState::NotOnServer, 0,
                          std::nullopt};
}

}  // namespace

Expected<std::vector<ServerLocation>> best_server_locations(Connection& conn,
                                                            std::span<const std::int64_t> ids) {
    if (ids.empty()) return std::vector<ServerLocation>();
    auto st = conn.cached(
        "SELECT mailbox_id, uid, state FROM message_mailbox WHERE message_id = ?1\n"
        "ORDER BY uid IS NULL, CASE state WHEN 0 THEN 0 WHEN 2 THEN 1 ELSE 2 END, mailbox_id\n"
        "LIMIT 1");
    if (!st) return pass(st);
    return locate_each(
        **st, ids, [](Statement& s, std::int64_t id) { s.bind(1, id); },
        [&](Statement& s, bool has, std::int64_t id) -> Expected<ServerLocation> {
            if (has) {
                auto mailbox = row::integer(s, 0);
                if (!mailbox) return pass(mailbox);
                auto uid = uid_column(s, 1);
                if (!uid) return pass(uid);
                if (*uid) return on_server(id, **uid, *mailbox);
            }
            auto waiting = conn.cached(
                "SELECT EXISTS(SELECT 1 FROM message_mailbox\n"
                "WHERE message_id = ?1 AND state = 2 AND uid IS NULL)");
            if (!waiting) return pass(waiting);
            (*waiting)->bind(1, id);
            auto row = one_row(**waiting);
            if (!row) return pass(row);
            auto flag = row::boolean(**waiting, 0);
            if (!flag) return pass(flag);
            return without_uid(id, *flag);
        });
}

Expected<std::vector<ServerLocation>> server_locations_in(Connection& conn, std::int64_t mailbox_id,
                                                          std::span<const std::int64_t> ids) {
    if (ids.empty()) return std::vector<ServerLocation>();
    auto st = conn.cached(
        "SELECT uid, state FROM message_mailbox WHERE mailbox_id = ?1 AND message_id = ?2");
    if (!st) return pass(st);
    return locate_each(
        **st, ids, [&](Statement& s, std::int64_t id) { s.bind(1, mailbox_id).bind(2, id); },
        [](Statement& s, bool has, std::int64_t id) -> Expected<ServerLocation> {
            if (!has) return without_uid(id, false);
            auto uid = uid_column(s, 0);
            if (!uid) return pass(uid);
            if (*uid) return on_server(id, **uid);
            auto state = row::integer(s, 1);
            if (!state) return pass(state);
            return without_uid(id, *state == 1 || *state == 2);
        });
}

Expected<std::vector<ServerLocation>> leaving_locations_in(Connection& conn,
                                                           std::int64_t mailbox_id,
                                                           std::span<const std::int64_t> ids) {
    if (ids.empty()) return std::vector<ServerLocation>();
    auto st = conn.cached(
        "SELECT uid FROM message_mailbox\n"
        "WHERE mailbox_id = ?1 AND message_id = ?2 AND state = 1");
    if (!st) return pass(st);
    return locate_each(
        **st, ids, [&](Statement& s, std::int64_t id) { s.bind(1, mailbox_id).bind(2, id); },
        [](Statement& s, bool has, std::int64_t id) -> Expected<ServerLocation> {
            if (!has) return without_uid(id, false);
            auto uid = uid_column(s, 0);
            if (!uid) return pass(uid);
            if (*uid) return on_server(id, **uid);
            return without_uid(id, true);
        });
}

namespace folders {

namespace {
bool is_inbox_path(std::string_view path) {
    constexpr std::string_view kInbox = "inbox";
    if (path.size() != kInbox.size()) return false;
    for (std::size_t i = 0; i < path.size(); ++i) {
        char c = path[i];
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
        if (c != kInbox[i]) return false;
    }
    return true;
}
}  // namespace

Expected<std::string> namespace_prefix(Connection& conn, std::int64_t account_id) {
    {
        auto st = conn.cached("SELECT ns_prefix FROM account WHERE id = ?1");
        if (!st) return pass(st);
        (*st)->bind(1, account_id);
        auto has = one_row(**st);
        if (!has) return pass(has);
        if (*has) {
            auto stored = row::optional_text(**st, 0);
            if (!stored) return pass(stored);
            if (*stored) return std::move(**stored);
        }
    }
    auto st = conn.cached(
        "SELECT id, path, delimiter, role FROM mailbox WHERE account_id = ?1 ORDER BY path");
    if (!st) return pass(st);
    (*st)->bind(1, account_id);
    struct Folder {
        std::int64_t id;
        std::string path;
        std::optional<std::string> delimiter;
        std::optional<std::string> role;
    };
    auto rows = row::collect_rows(**st, [](const Statement& s) -> Expected<Folder> {
        auto id = row::integer(s, 0);
        if (!id) return pass(id);
        auto path = row::text(s, 1);
        if (!path) return pass(path);
        auto delimiter = row::optional_text(s, 2);
        if (!delimiter) return pass(delimiter);
        auto role = row::optional_text(s, 3);
        if (!role) return pass(role);
        return Folder{*id, std::move(*path), std::move(*delimiter), std::move(*role)};
    });
    if (!rows) return pass(rows);
    const Folder* inbox = nullptr;
    for (const auto& f : *rows) {
        if ((f.role && role_code(*f.role) == 0) || is_inbox_path(f.path)) {
            inbox = &f;
            break;
        }
    }
    if (!inbox) return std::string();
    const auto delimiter = inbox->delimiter ? read::first_character(*inbox->delimiter) : std::nullopt;
    if (!delimiter) return std::string();
    // The delimiter's own bytes, as stored (its first character only).
    const std::string candidate =
        inbox->path + inbox->delimiter->substr(0, static_cast<std::size_t>(
                                                      *delimiter < 0x80 ? 1 : *delimiter < 0x800 ? 2
                                                      : *delimiter < 0x10000 ? 3 : 4));
    bool others = false;
    for (const auto& f : *rows) {
        if (f.id == inbox->id) continue;
        others = true;
        if (!f.path.starts_with(candidate)) return std::string();
    }
    return others ? candidate : std::string();
}

}  // namespace folders

}  // namespace fm::store

namespace fm::store::read {

namespace {

using store::pass;
using store::uid_column;
using store::one_row;

}  // namespace

// ---- sources and facts ----

Expected<std::optional<std::int64_t>> message_blob(const Store& store, std::int64_t message_id) {
    return with_reader(store, [&](Connection& c) { return message_blob_id(c, message_id); });
}

Expected<std::optional<std::vector<std::uint8_t>>> message_source(const Store& store,
                                                                  std::int64_t message_id) {
    using Out = std::optional<std::vector<std::uint8_t>>;
    return with_reader(store, [&](Connection& c) -> Expected<Out> {
        auto blob = message_blob_id(c, message_id);
        if (!blob) return pass(blob);
        if (!*blob) return Out();
        return blob_bytes(store, c, **blob);
    });
}

Expected<std::optional<std::vector<std::uint8_t>>> message_blob_bytes(const Store& store,
                                                                      std::int64_t message_id) {
    return message_source(store, message_id);
}

Expected<std::optional<MessageFacts>> message_facts(const Store& store, std::int64_t message_id) {
    return with_reader(store, [&](Connection& c) -> Expected<std::optional<MessageFacts>> {
        auto st = c.cached(
            "SELECT account_id, flags, date, size, message_id_hdr, blob_id,\n"
            "EXISTS(SELECT 1 FROM sent_local s WHERE s.message_id = message.id)\n"
            "FROM message WHERE id = ?1");
        if (!st) return pass(st);
        (*st)->bind(1, message_id);
        auto has = one_row(**st);
        if (!has) return pass(has);
        if (!*has) return std::optional<MessageFacts>();
        MessageFacts f;
        auto account = row::integer(**st, 0);
        if (!account) return pass(account);
        auto flags = row::integer(**st, 1);
        if (!flags) return pass(flags);
        auto date = row::integer(**st, 2);
        if (!date) return pass(date);
        auto size = row::integer(**st, 3);
        if (!size) return pass(size);
        auto hdr = row::optional_text(**st, 4);
        if (!hdr) return pass(hdr);
        auto blob = row::optional_integer(**st, 5);
        if (!blob) return pass(blob);
        auto sent = row::boolean(**st, 6);
        if (!sent) return pass(sent);
        f.account_id = *account;
        f.flags = *flags;
        f.date = *date;
        f.size = *size;
        f.message_id_hdr = std::move(*hdr);
        f.blob_id = *blob;
        f.sent_locally = *sent;
        return std::optional<MessageFacts>(std::move(f));
    });
}

namespace {

// The first `limit` bytes of a blob known to be longer than the limit.
Expected<std::optional<std::vector<std::uint8_t>>> cut_blob(PackReader& reader, Connection& conn,
                                                            std::int64_t blob_id,
                                                            std::size_t limit) {
    using Out = std::optional<std::vector<std::uint8_t>>;
    for (int attempt = 0; attempt < 2; ++attempt) {
        auto row = load_blob(conn, blob_id);
        if (!row) return pass(row);
        if (!*row) return Out();
        Expected<std::vector<std::uint8_t>> bytes = std::vector<std::uint8_t>();
        if (auto* small = std::get_if<SmallBlobRow>(&**row)) {
            StoredBlob stored;
            stored.hash = small->hash;
            stored.sealed = small->enc;
            auto frame = open_sealed_blob(reader, stored, std::move(small->data));
            if (!frame) return pass(frame);
            bytes = blob::prefix_up_to_from_bytes(*frame, limit);
        } else if (const auto& packed = std::get<PackedBlobRow>(**row); !packed.enc) {
            // A plain record is decoded straight from the shared pack handle.
            bool gone = false;
            auto handle = reader.open_pack_file(false, packed.pack, &gone);
            if (!handle) {
                if (attempt == 0 && gone) {
                    reader.forget_pack_file(false, packed.pack);
                    continue;
                }
                return pass(handle);
            }
            const std::uint64_t end =
                packed.offset + std::min(packed.length, UINT64_MAX - packed.offset);
            bytes = blob::prefix_up_to_from_pack(**handle, packed.offset, end, limit);
        } else {
            // A sealed record opens only whole.
            auto stored = load_stored_blob(reader, conn, blob_id);
            if (!stored) return pass(stored);
            if (!*stored) return Out();
            auto frame = open_sealed_blob(reader, **stored, std::move((*stored)->bytes));
            if (!frame) return pass(frame);
            bytes = blob::prefix_up_to_from_bytes(*frame, limit);
        }
        if (!bytes) return pass(bytes);
        return Out(std::move(*bytes));
    }
    return fail(io_error("pack file missing"));
}

std::uint64_t raw_length_of(const BlobRow& row) {
    return std::visit([](const auto& r) { return r.raw_len; }, row);
}

}  // namespace

Expected<std::optional<RawSourcePrefix>> raw_source(const Store& store, std::int64_t message_id,
                                                    std::uint64_t limit) {
    using Out = std::optional<RawSourcePrefix>;
    return with_reader(store, [&](Connection& c) -> Expected<Out> {
        auto blob = message_blob_id(c, message_id);
        if (!blob) return pass(blob);
        if (!*blob) return Out();
        auto row = load_blob(c, **blob);
        if (!row) return pass(row);
        if (!*row) return Out();
        const std::uint64_t total = raw_length_of(**row);
        if (total <= limit) {
            auto whole = blob_bytes(store, c, **blob);
            if (!whole) return pass(whole);
            if (!*whole) return Out();
            const auto length = static_cast<std::uint64_t>((*whole)->size());
            return Out(RawSourcePrefix{std::move(**whole), length});
        }
        // A damaged raw length must not let a huge limit inflate a frame
        // past what any stored blob may hold.
        const auto bounded = static_cast<std::size_t>(std::min(limit, kMaxBlobRawLength));
        auto cut = cut_blob(store.pack_reader(), c, **blob, bounded);
        if (!cut) return pass(cut);
        if (!*cut) return Out();
        return Out(RawSourcePrefix{std::move(**cut), total});
    });
}

Expected<std::optional<UnsubscribeSource>> unsubscribe_source(const Store& store,
                                                              std::int64_t message_id) {
    using Out = std::optional<UnsubscribeSource>;
    return with_reader(store, [&](Connection& c) -> Expected<Out> {
        auto identity = unsubscribe_identity(c, message_id);
        if (!identity) return pass(identity);
        if (!*identity) return Out();
        auto bytes = blob_bytes(store, c, (*identity)->blob_id);
        if (!bytes) return pass(bytes);
        if (!*bytes) return Out();
        return Out(UnsubscribeSource{(*identity)->account_id, std::move((*identity)->message_id_hdr),
                                     std::move((*identity)->blob_hash), std::move(**bytes)});
    });
}

// ---- placement ----

Expected<std::vector<ServerLocation>> best_server_locations(const Store& store,
                                                            std::span<const std::int64_t> ids) {
    return with_reader(store, [&](Connection& c) { return store::best_server_locations(c, ids); });
}

Expected<std::vector<ServerLocation>> server_locations_in(const Store& store,
                                                          std::int64_t mailbox_id,
                                                          std::span<const std::int64_t> ids) {
    return with_reader(store,
                       [&](Connection& c) { return store::server_locations_in(c, mailbox_id, ids); });
}

Expected<std::vector<ServerLocation>> leaving_locations_in(const Store& store,
                                                           std::int64_t mailbox_id,
                                                           std::span<const std::int64_t> ids) {
    return with_reader(
        store, [&](Connection& c) { return store::leaving_locations_in(c, mailbox_id, ids); });
}

Expected<std::optional<Placement>> message_placement(const Store& store, std::int64_t message_id) {
    return with_reader(store, [&](Connection& c) -> Expected<std::optional<Placement>> {
        auto st = c.cached(
            "SELECT mailbox_id, uid, state FROM message_mailbox WHERE message_id = ?1\n"
            "ORDER BY uid IS NULL, CASE state WHEN 0 THEN 0 WHEN 2 THEN 1 ELSE 2 END, mailbox_id\n"
            "LIMIT 1");
        if (!st) return pass(st);
        (*st)->bind(1, message_id);
        auto has = one_row(**st);
        if (!has) return pass(has);
        if (!*has) return std::optional<Placement>();
        auto mailbox = row::integer(**st, 0);
        if (!mailbox) return pass(mailbox);
        auto uid = uid_column(**st, 1);
        if (!uid) return pass(uid);
        auto state = row::integer(**st, 2);
        if (!state) return pass(state);
        return std::optional<Placement>(Placement{*mailbox, *uid, *state});
    });
}

Expected<std::optional<MembershipState>> membership(const Store& store, std::int64_t mailbox_id,
                                                    std::int64_t message_id) {
    return with_reader(store, [&](Connection& c) -> Expected<std::optional<MembershipState>> {
        auto st = c.cached(
            "SELECT uid, state FROM message_mailbox WHERE mailbox_id = ?1 AND message_id = ?2");
        if (!st) return pass(st);
        (*st)->bind(1, mailbox_id).bind(2, message_id);
        auto has = one_row(**st);
        if (!has) return pass(has);
        if (!*has) return std::optional<MembershipState>();
        auto uid = uid_column(**st, 0);
        if (!uid) return pass(uid);
        auto state = row::integer(**st, 1);
        if (!state) return pass(state);
        return std::optional<MembershipState>(MembershipState{*uid, *state});
    });
}

Expected<std::vector<std::uint32_t>> mailbox_uids(const Store& store, std::int64_t mailbox_id) {
    return with_reader(store, [&](Connection& c) -> Expected<std::vector<std::uint32_t>> {
        auto st = c.cached(
            "SELECT uid FROM message_mailbox WHERE mailbox_id = ?1 AND uid IS NOT NULL\n"
            "UNION SELECT uid FROM mailbox_ignored_uid WHERE mailbox_id = ?1\n"
            "ORDER BY uid");
        if (!st) return pass(st);
        (*st)->bind(1, mailbox_id);
        auto uids = row::collect_rows(**st, [](const Statement& s) -> Expected<std::uint32_t> {
            auto v = row::integer(s, 0);
            if (!v) return pass(v);
            return row::low32(*v);
        });
        if (!uids) return pass(uids);
        // Stored values beyond 32 bits could collide once narrowed.
        std::sort(uids->begin(), uids->end());
        uids->erase(std::unique(uids->begin(), uids->end()), uids->end());
        return std::move(*uids);
    });
}

Expected<std::optional<std::int64_t>> home_mailbox(const Store& store, std::int64_t message_id) {
    return with_reader(store, [&](Connection& c) -> Expected<std::optional<std::int64_t>> {
        auto st = c.cached(
            "SELECT mm.mailbox_id FROM message_mailbox mm JOIN mailbox b ON b.id = mm.mailbox_id\n"
            "WHERE mm.message_id = ?1 AND mm.hidden = 0\n"
            "ORDER BY COALESCE(b.role, '') = 'inbox' DESC,\n"
            "COALESCE(b.role, '') IN ('trash', 'junk', 'all'), mm.mailbox_id LIMIT 1");
        if (!st) return pass(st);
        (*st)->bind(1, message_id);
        auto has = one_row(**st);
        if (!has) return pass(has);
        if (!*has) return std::optional<std::int64_t>();
        auto id = row::integer(**st, 0);
        if (!id) return pass(id);
        return std::optional<std::int64_t>(*id);
    });
}

Expected<std::optional<MailboxRow>> mailbox(const Store& store, std::int64_t mailbox_id) {
    auto all = mailboxes(store, std::nullopt);
    if (!all) return pass(all);
    for (auto& row : *all)
        if (row.id == mailbox_id) return std::optional<MailboxRow>(std::move(row));
    return std::optional<MailboxRow>();
}

Expected<std::vector<MessageUidRow>> message_uids(const Store& store, std::int64_t message_id) {
    return with_reader(store, [&](Connection& c) -> Expected<std::vector<MessageUidRow>> {
        auto st = c.cached(
            "SELECT mailbox_id, uid FROM message_mailbox\n"
            "WHERE message_id = ?1 AND uid IS NOT NULL ORDER BY mailbox_id");
        if (!st) return pass(st);
        (*st)->bind(1, message_id);
        return row::collect_rows(**st, map_message_uid_row);
    });
}

Expected<std::vector<IndexFeedRow>> index_pending(const Store& store, std::int64_t limit) {
    return with_reader(store, [&](Connection& c) -> Expected<std::vector<IndexFeedRow>> {
        auto st = c.cached(
            "SELECT id, account_id, date, has_attachments FROM message\n"
            "INDEXED BY message_index_pending WHERE index_state = 0 LIMIT ?1");
        if (!st) return pass(st);
        (*st)->bind(1, limit);
        return row::collect_rows(**st, map_index_feed_row);
    });
}

// ---- queued operations, settings, saved views, snoozes ----

Expected<std::vector<PendingOpRecord>> pending_ops(const Store& store, std::int64_t account_id) {
    return with_reader(store, [&](Connection& c) -> Expected<std::vector<PendingOpRecord>> {
        auto st = c.cached(
            "SELECT id, account_id, kind, payload_json, created_at, not_before, attempts,\n"
            "last_error_code FROM pending_op WHERE account_id = ?1 ORDER BY id");
        if (!st) return pass(st);
        (*st)->bind(1, account_id);
        return row::collect_rows(**st, [](const Statement& s) -> Expected<PendingOpRecord> {
            PendingOpRecord r;
            std::int64_t* ints[] = {&r.id, &r.account_id, &r.kind};
            for (int i = 0; i < 3; ++i) {
                auto v = row::integer(s, i);
                if (!v) return pass(v);
                *ints[i] = *v;
            }
            auto payload = row::text(s, 3);
            if (!payload) return pass(payload);
            r.payload = std::move(*payload);
            std::int64_t* more[] = {&r.created_at, &r.not_before, &r.attempts};
            for (int i = 0; i < 3; ++i) {
                auto v = row::integer(s, 4 + i);
                if (!v) return pass(v);
                *more[i] = *v;
            }
            auto code = row::optional_integer(s, 7);
            if (!code) return pass(code);
            r.last_error_code = *code;
            return r;
        });
    });
}

namespace {
// The account's queued operations that may run, whatever their time: the
// blocker gone, and an Expunge held back while an older FetchBody shares
// one of its messages. Shared by the runnable list and the next due time.
constexpr const char* kRunnableOps =
    "WHERE p.account_id = ?1 AND p.state = 0\n"
    "AND (p.blocked_by IS NULL OR NOT EXISTS (SELECT 1 FROM pending_op b WHERE b.id = "
    "p.blocked_by))\n"
    "AND NOT (p.kind = 4 AND EXISTS (SELECT 1 FROM pending_op_message a\n"
    "JOIN pending_op_message o ON o.message_id = a.message_id AND o.op_id < a.op_id\n"
    "JOIN pending_op q ON q.id = o.op_id AND q.kind = 6\n"
    "WHERE a.op_id = p.id))";
}  // namespace

Expected<std::vector<RunnablePendingOp>> runnable_pending_ops(const Store& store,
                                                              std::int64_t account_id,
                                                              std::int64_t now) {
    return with_reader(store, [&](Connection& c) -> Expected<std::vector<RunnablePendingOp>> {
        auto st = c.cached(
            std::string("SELECT id, payload_json, attempts, created_at, group_id FROM pending_op p\n") +
            kRunnableOps + "\nAND p.not_before <= ?2 ORDER BY p.id");
        if (!st) return pass(st);
        (*st)->bind(1, account_id).bind(2, now);
        std::vector<RunnablePendingOp> out;
        while (true) {
            auto row = (*st)->step();
            if (!row) return pass(row);
            if (!*row) break;
            auto op = actions::decode_op_payload((*st)->text_view(1));
            if (!op) continue;  // stays queued; the push never sees it
            RunnablePendingOp entry;
            entry.op_id = (*st)->int64(0);
            entry.op = std::move(*op);
            entry.account_id = account_id;
            entry.attempts = static_cast<std::uint32_t>((*st)->int64(2));
            entry.created_at = (*st)->int64(3);
            if (!(*st)->is_null(4)) entry.group_id = (*st)->int64(4);
            out.push_back(std::move(entry));
        }
        return out;
    });
}

Expected<std::optional<std::int64_t>> next_pending_due(const Store& store, std::int64_t account_id) {
    return with_reader(store, [&](Connection& c) -> Expected<std::optional<std::int64_t>> {
        auto st = c.cached(std::string("SELECT MIN(not_before) FROM pending_op p\n") +
                           kRunnableOps);
        if (!st) return pass(st);
        (*st)->bind(1, account_id);
        auto has = one_row(**st);
        if (!has) return pass(has);
        if (!*has) return std::optional<std::int64_t>();
        return row::optional_integer(**st, 0);
    });
}

Expected<std::uint8_t> notify_mode(const Store& store) {
    return with_reader(store, [&](Connection& c) -> Expected<std::uint8_t> {
        auto st = c.cached("SELECT mode FROM notify_setting WHERE id = 1");
        if (!st) return pass(st);
        auto has = one_row(**st);
        if (!has) return pass(has);
        if (!*has) return std::uint8_t{0};
        // Any stored value other than 1 or 2, of any type, reads as 0.
        auto v = row::integer(**st, 0);
        if (!v) return std::uint8_t{0};
        return row::coded<std::uint8_t>(*v, {1, 2}, 0);
    });
}

Expected<std::vector<SavedViewRow>> saved_views(const Store& store) {
    return with_reader(store, [&](Connection& c) -> Expected<std::vector<SavedViewRow>> {
        auto st = c.cached("SELECT id, name, query, position FROM saved_view ORDER BY position, id");
        if (!st) return pass(st);
        return row::collect_rows(**st, [](const Statement& s) -> Expected<SavedViewRow> {
            auto id = row::integer(s, 0);
            if (!id) return pass(id);
            auto name = row::text(s, 1);
            if (!name) return pass(name);
            auto query = row::text(s, 2);
            if (!query) return pass(query);
            auto position = row::integer(s, 3);
            if (!position) return pass(position);
            return SavedViewRow{*id, std::move(*name), std::move(*query), *position};
        });
    });
}

Expected<IdSet> snoozed_ids(const Store& store) {
    return with_reader(store, [&](Connection& c) -> Expected<IdSet> {
        auto st = c.cached("SELECT id FROM message WHERE snoozed_until IS NOT NULL");
        if (!st) return pass(st);
        auto ids = row::collect_rows(**st, row::integer_row);
        if (!ids) return pass(ids);
        return id_set_from_ids(std::move(*ids));
    });
}

Expected<std::string> namespace_prefix(const Store& store, std::int64_t account_id) {
    return with_reader(store,
                       [&](Connection& c) { return folders::namespace_prefix(c, account_id); });
}

// ---- small reads of the API and workers ----

Expected<std::int64_t> correspondent_domain_watermark(const Store& store) {
    return with_reader(store, [&](Connection& c) {
        return row::single_integer(c, "SELECT COALESCE(MAX(id), 0) FROM correspondent_domain");
    });
}

Expected<std::int64_t> mailbox_member_count(const Store& store, std::int64_t mailbox_id) {
    return with_reader(store, [&](Connection& c) -> Expected<std::int64_t> {
        auto st = c.cached("SELECT count(*) FROM message_mailbox WHERE mailbox_id = ?1");
        if (!st) return pass(st);
        (*st)->bind(1, mailbox_id);
        auto has = one_row(**st);
        if (!has) return pass(has);
        return row::integer(**st, 0);
    });
}

Expected<std::optional<std::vector<std::uint8_t>>> message_source_head(const Store& store,
                                                                       std::int64_t message_id) {
    using Out = std::optional<std::vector<std::uint8_t>>;
    return with_reader(store, [&](Connection& c) -> Expected<Out> {
        auto blob = message_blob_id(c, message_id);
        if (!blob) return pass(blob);
        if (!*blob) return Out();
        return read_message_header_bytes(store.pack_reader(), c, **blob);
    });
}

Expected<std::vector<std::int64_t>> orphan_messages(const Store& store, std::int64_t account_id) {
    return with_reader(store, [&](Connection& c) -> Expected<std::vector<std::int64_t>> {
        auto st = c.cached("SELECT id FROM message WHERE account_id = ?1 AND mailbox_count = 0");
        if (!st) return pass(st);
        (*st)->bind(1, account_id);
        return row::collect_rows(**st, row::integer_row);
    });
}

Expected<std::optional<std::vector<std::uint8_t>>> blob_bytes(const Store& store,
                                                              std::int64_t blob_id) {
    return with_reader(store, [&](Connection& c) { return store::blob_bytes(store, c, blob_id); });
}

Expected<std::vector<std::string>> correspondent_domains(const Store& store) {
    return with_reader(store, [&](Connection& c) -> Expected<std::vector<std::string>> {
        auto st = c.cached("SELECT domain FROM correspondent_domain ORDER BY domain");
        if (!st) return pass(st);
        return row::collect_rows(**st, row::text_row);
    });
}

Expected<std::optional<std::int64_t>> next_attachment_retry(const Store& store, std::int64_t after) {
    return with_reader(store, [&](Connection& c) -> Expected<std::optional<std::int64_t>> {
        auto st = c.cached(
            "SELECT MIN(retry_at) FROM attachment\n"
            "WHERE text_state = 0 AND retry_at IS NOT NULL AND retry_at > ?1");
        if (!st) return pass(st);
        (*st)->bind(1, after);
        auto has = one_row(**st);
        if (!has) return pass(has);
        if (!*has) return std::optional<std::int64_t>();
        return row::optional_integer(**st, 0);
    });
}

}  // namespace fm::store::read

namespace fm::store {

ReplyReceiver<std::monostate> record_unsubscription(const Store& store, UnsubscriptionRecord record) {
    return submit_durable<std::monostate>(
        store, [record = std::move(record)](WriteCtx& ctx,
                                            std::uint64_t) -> Expected<JobStep<std::monostate>> {
            auto st = ctx.conn.cached(
                "INSERT INTO unsubscription (account_id, list_key, method, target, message_id, "
                "created_at)\n"
                "VALUES (?1, ?2, ?3, ?4, ?5, ?6)\n"
                "ON CONFLICT (account_id, list_key) DO UPDATE SET method = excluded.method,\n"
                "target = excluded.target, message_id = excluded.message_id, "
                "created_at = excluded.created_at");
            if (!st) return pass(st);
            (*st)->bind(1, record.account_id)
                .bind(2, std::string_view(record.list_key))
                .bind(3, record.method)
                .bind(4, std::string_view(record.target))
                .bind(5, record.message_id)
                .bind(6, record.created_at);
            if (auto r = (*st)->step(); !r) return pass(r);
            return JobStep<std::monostate>::done({});
        });
}

ReplyReceiver<std::monostate> submit_set_notify_mode(const Store& store, std::uint8_t mode) {
    return submit_durable<std::monostate>(
        store, [mode](WriteCtx& ctx, std::uint64_t) -> Expected<JobStep<std::monostate>> {
            auto st = ctx.conn.cached(
                "INSERT INTO notify_setting (id, mode) VALUES (1, ?1)\n"
                "ON CONFLICT (id) DO UPDATE SET mode = excluded.mode");
            if (!st) return pass(st);
            (*st)->bind(1, static_cast<std::int64_t>(mode));
            if (auto r = (*st)->step(); !r) return pass(r);
            return JobStep<std::monostate>::done({});
        });
}

}  // namespace fm::store
