#include "store/folder_jobs.h"

#include <algorithm>
#include <utility>

#include "store/folder_roles.h"
#include "store/folders/model.h"
#include "store/ops/mailbox_removal.h"
#include "store/ops/mailboxes.h"
#include "store/ops/membership.h"
#include "store/read_frame.h"

namespace fm::store {

namespace {

template <typename T>
std::unexpected<CoreError> pass(Expected<T>& r) {
    return std::unexpected(std::move(r.error()));
}

// A single-run job around `body` (Expected<T>(WriteCtx&)); a second run
// finds its arguments taken and answers "store writer stopped".
template <typename T, typename Body>
ReplyReceiver<T> submit_once(const Store& store, Durability durability, Body body) {
    return submit_job<T>(store, durability, false,
                         [body = std::move(body), taken = false](
                             WriteCtx& ctx, std::uint64_t) mutable -> Expected<JobStep<T>> {
                             if (taken) return fail(writer_stopped_error());
                             taken = true;
                             auto r = body(ctx);
                             if (!r) return pass(r);
                             return JobStep<T>::done(std::move(*r));
                         });
}

template <typename Body>
ReplyReceiver<std::monostate> submit_once_void(const Store& store, Durability durability, Body body) {
    return submit_once<std::monostate>(
        store, durability, [body = std::move(body)](WriteCtx& ctx) mutable -> Expected<std::monostate> {
            auto r = body(ctx);
            if (!r) return pass(r);
            return std::monostate{};
        });
}

CoreError refusal(std::string message, std::string_view reason) {
    return CoreError(ErrorCode::InvalidArgument, std::move(message))
        .with_param("reason", std::string(reason));
}

Expected<void> run_statement(Connection& conn, const char* sql, std::int64_t a) {
    auto st = conn.cached(sql);
    if (!st) return pass(st);
    (*st)->bind(1, a);
    if (auto r = (*st)->run(); !r) return pass(r);
    return {};
}

// ---- role override ----

Expected<void> set_role_override(WriteCtx& ctx, std::int64_t account_id, std::uint8_t role,
                                 std::optional<std::int64_t> mailbox_id) {
    auto local = lookup_account_kind(ctx.caches.account_is_local, account_id);
    if (!local) return pass(local);
    if (*local) return fail(refusal("not an IMAP account", "not_imap"));
    if (role < mailbox_role::kSent || role > mailbox_role::kArchive)
        return fail(refusal("role cannot be assigned", "role"));
    auto labels = account_folder_model(ctx.conn, account_id);
    if (!labels) return pass(labels);
    if (*labels) return fail(refusal("label accounts keep their system folders", "labels"));
    std::optional<std::string> path;
    if (!mailbox_id) {
        if (role != mailbox_role::kJunk && role != mailbox_role::kArchive)
            return fail(refusal("role needs a mailbox", "required"));
    } else {
        auto folder = folders::load_mailbox_required(ctx.conn, *mailbox_id);
        if (!folder) return pass(folder);
        if (folder->account_id != account_id || folder->role == mailbox_role::kInbox ||
            folder->server_state == 3) {
            return fail(refusal("mailbox cannot take the role", "mailbox"));
        }
        path = std::move(folder->path);
    }
    {
        auto st = ctx.conn.cached(
            "INSERT INTO role_override (account_id, role, mailbox_id, path) VALUES (?1, ?2, ?3, ?4)\n"
            "             ON CONFLICT (account_id, role) DO UPDATE SET\n"
            "                mailbox_id = excluded.mailbox_id, path = excluded.path");
        if (!st) return pass(st);
        (*st)->bind(1, account_id).bind(2, role_text(role)).bind(3, mailbox_id);
        if (path) {
            (*st)->bind(4, std::string_view(*path));
        } else {
            (*st)->bind_null(4);
        }
        if (auto r = (*st)->run(); !r) return pass(r);
    }
    return folders::apply_role_overrides(ctx, account_id);
}

// ---- folder order ----

Expected<void> set_mailbox_order(WriteCtx& ctx, std::int64_t mailbox_id,
                                 std::optional<std::int64_t> before) {
    auto folder = folders::load_mailbox_required(ctx.conn, mailbox_id);
    if (!folder) return pass(folder);
    auto local = lookup_account_kind(ctx.caches.account_is_local, folder->account_id);
    const std::optional<char32_t> delimiter =
        local && *local ? std::optional<char32_t>(U'/') : folder->delimiter;
    const auto parent = folders::parent_path(folder->path, delimiter);
    struct Sibling {
        std::int64_t id;
        std::string path;
        std::optional<std::int64_t> order;
    };
    std::vector<Sibling> siblings;
    {
        auto st = ctx.conn.cached(
            "SELECT id, path, sort_order FROM mailbox WHERE account_id = ?1 AND role IS NULL AND "
            "server_state != 3");
        if (!st) return pass(st);
        (*st)->bind(1, folder->account_id);
        while (true) {
            auto row = (*st)->step();
            if (!row) return pass(row);
            if (!*row) break;
            std::string path = (*st)->text(1);
            if (folders::parent_path(path, delimiter) != parent) continue;
            std::optional<std::int64_t> order;
            if (!(*st)->is_null(2)) order = (*st)->int64(2);
            siblings.push_back({(*st)->int64(0), std::move(path), order});
        }
    }
    const auto self = std::find_if(siblings.begin(), siblings.end(),
                                   [&](const Sibling& s) { return s.id == mailbox_id; });
    if (self == siblings.end())
        return fail(CoreError(ErrorCode::FolderProtected, "role").with_param("reason", std::string("role")));
    std::sort(siblings.begin(), siblings.end(), [](const Sibling& a, const Sibling& b) {
        if (a.order.has_value() != b.order.has_value()) return a.order.has_value();
        if (a.order != b.order) return *a.order < *b.order;
        if (a.path != b.path) return a.path < b.path;
        return a.id < b.id;
    });
    std::vector<std::int64_t> ids;
    for (const Sibling& s : siblings) {
        if (s.id != mailbox_id) ids.push_back(s.id);
    }
    auto at = before ? std::find(ids.begin(), ids.end(), *before) : ids.end();
    ids.insert(at, mailbox_id);
    auto st = ctx.conn.cached("UPDATE mailbox SET sort_order = ?2 WHERE id = ?1");
    if (!st) return pass(st);
    for (std::size_t i = 0; i < ids.size(); ++i) {
        (*st)->reset();
        (*st)->bind(1, ids[i]).bind(2, static_cast<std::int64_t>(i));
        if (auto r = (*st)->run(); !r) return pass(r);
    }
    ctx.changed_mailboxes.insert(mailbox_id);
    return {};
}

// ---- UIDVALIDITY ----

Expected<void> drop_placeholders(WriteCtx& ctx, std::int64_t mailbox_id) {
    bool without_uid = false;
    bool with_uid = false;
    {
        auto st = ctx.conn.cached(
            "SELECT EXISTS(SELECT 1 FROM message_mailbox WHERE mailbox_id = ?1 AND uid IS NULL), "
            "EXISTS(SELECT 1 FROM message_mailbox WHERE mailbox_id = ?1 AND uid IS NOT NULL)");
        if (!st) return pass(st);
        (*st)->bind(1, mailbox_id);
        auto row = (*st)->step();
        if (!row) return pass(row);
        if (*row) {
            without_uid = (*st)->int64(0) != 0;
            with_uid = (*st)->int64(1) != 0;
        }
        (*st)->reset();
    }
    if (!without_uid) return {};
    if (!with_uid) {
        auto cleared = ops::clear_mailbox(ctx, mailbox_id);
        if (!cleared) return pass(cleared);
        return {};
    }
    std::vector<std::int64_t> messages;
    {
        auto st = ctx.conn.cached("SELECT message_id FROM message_mailbox WHERE mailbox_id = ?1 AND uid IS NULL");
        if (!st) return pass(st);
        (*st)->bind(1, mailbox_id);
        while (true) {
            auto row = (*st)->step();
            if (!row) return pass(row);
            if (!*row) break;
            messages.push_back((*st)->int64(0));
        }
    }
    for (const std::int64_t id : messages) {
        auto meta = load_message_meta(ctx.conn, id);
        if (!meta) return pass(meta);
        if (!*meta) continue;
        if (auto r = ops::unlink_message_mailbox(ctx, **meta, mailbox_id); !r) return pass(r);
    }
    return {};
}

Expected<void> renew(WriteCtx& ctx, std::int64_t mailbox_id, std::uint32_t uidvalidity) {
    auto folder = lookup_mailbox(ctx.caches.mailboxes, mailbox_id);
    if (!folder) return pass(folder);
    const std::int64_t account_id = folder->account_id;
    if (auto r = ops::reset_uidvalidity(ctx, mailbox_id, uidvalidity); !r) return r;
    std::vector<std::int64_t> others;
    for (const auto& [id, m] : ctx.caches.mailboxes) {
        if (m.account_id == account_id && id != mailbox_id) others.push_back(id);
    }
    std::sort(others.begin(), others.end());
    for (const std::int64_t id : others) {
        if (auto r = drop_placeholders(ctx, id); !r) return r;
    }
    return {};
}

// ---- stale arrivals ----

Expected<std::uint64_t> drop_arrivals(WriteCtx& ctx, std::int64_t mailbox_id) {
    std::vector<std::int64_t> messages;
    {
        auto st = ctx.conn.cached(
            "SELECT mm.message_id FROM message_mailbox mm INDEXED BY mm_arriving WHERE "
            "mm.mailbox_id = ?1 AND mm.state != 0 AND mm.uid IS NULL AND mm.state = 2 AND NOT "
            "EXISTS (SELECT 1 FROM pending_op_message p WHERE p.message_id = mm.message_id) AND "
            "NOT EXISTS (SELECT 1 FROM sent_local s WHERE s.message_id = mm.message_id)");
        if (!st) return pass(st);
        (*st)->bind(1, mailbox_id);
        while (true) {
            auto row = (*st)->step();
            if (!row) return pass(row);
            if (!*row) break;
            messages.push_back((*st)->int64(0));
        }
    }
    std::uint64_t removed = 0;
    for (const std::int64_t id : messages) {
        auto meta = load_message_meta(ctx.conn, id);
        if (!meta) return pass(meta);
        if (!*meta) continue;
        auto r = ops::unlink_message_mailbox(ctx, **meta, mailbox_id);
        if (!r) return pass(r);
        if (*r) ++removed;
    }
    if (auto r = run_statement(ctx.conn,
                               "DELETE FROM uid_guess WHERE mailbox_id = ?1 AND NOT EXISTS ( SELECT 1 "
                               "FROM message_mailbox mm WHERE mm.mailbox_id = uid_guess.mailbox_id AND "
                               "mm.message_id = uid_guess.message_id AND mm.state = 1)",
                               mailbox_id);
        !r) {
        return pass(r);
    }
    auto left = ctx.conn.query_int("SELECT count(*) FROM uid_guess");
    if (!left) return pass(left);
    ctx.caches.uid_guess_rows = *left;
    return removed;
}

}  // namespace

ReplyReceiver<std::monostate> submit_folder_model(const Store& store, std::int64_t account_id,
                                                  std::uint8_t folder_model) {
    return submit_once_void(store, Durability::normal(), [=](WriteCtx& ctx) -> Expected<void> {
        if (auto known = lookup_account_kind(ctx.caches.account_is_local, account_id); !known)
            return pass(known);
        auto st = ctx.conn.cached("UPDATE account SET folder_model = ?2 WHERE id = ?1 AND folder_model != ?2");
        if (!st) return pass(st);
        (*st)->bind(1, account_id).bind(2, static_cast<std::int64_t>(folder_model));
        auto changed = (*st)->run();
        if (!changed) return pass(changed);
        if (*changed > 0) ctx.mail_events.push_back(MailEvent::bare(MailEvent::FolderModelReload));
        return {};
    });
}

ReplyReceiver<std::monostate> submit_set_namespace_prefix(const Store& store,
                                                          std::int64_t account_id,
                                                          std::string prefix) {
    return submit_once_void(store, Durability::normal(),
                            [account_id, prefix = std::move(prefix)](WriteCtx& ctx) -> Expected<void> {
                                auto st = ctx.conn.cached("UPDATE account SET ns_prefix = ?2 WHERE id = ?1");
                                if (!st) return pass(st);
                                (*st)->bind(1, account_id).bind(2, std::string_view(prefix));
                                if (auto r = (*st)->run(); !r) return pass(r);
                                return {};
                            });
}

ReplyReceiver<std::monostate> submit_drop_vanished_mailbox(const Store& store,
                                                           std::int64_t mailbox_id) {
    return submit_once_void(store, Durability::for_mailbox(mailbox_id), [=](WriteCtx& ctx) -> Expected<void> {
        auto st = ctx.conn.cached("SELECT server_state FROM mailbox WHERE id = ?1");
        if (!st) return pass(st);
        (*st)->bind(1, mailbox_id);
        auto row = (*st)->step();
        if (!row) return pass(row);
        const std::int64_t state = *row ? (*st)->int64(0) : 0;
        (*st)->reset();
        // A queued creation, rename or deletion settles the row itself.
        if (state >= 1 && state <= 3) return {};
        return ops::delete_mailbox(ctx, mailbox_id);
    });
}

ReplyReceiver<std::monostate> submit_role_override(const Store& store, std::int64_t account_id,
                                                   std::uint8_t role,
                                                   std::optional<std::int64_t> mailbox_id) {
    return submit_once_void(store, Durability::full(), [=](WriteCtx& ctx) {
        return set_role_override(ctx, account_id, role, mailbox_id);
    });
}

ReplyReceiver<std::monostate> submit_mailbox_order(const Store& store, std::int64_t mailbox_id,
                                                   std::optional<std::int64_t> before) {
    return submit_once_void(store, Durability::normal(),
                            [=](WriteCtx& ctx) { return set_mailbox_order(ctx, mailbox_id, before); });
}

namespace read {

Expected<std::vector<RoleAssignmentRow>> role_assignments(const Store& store,
                                                          std::int64_t account_id) {
    return with_reader(store, [&](Connection& c) -> Expected<std::vector<RoleAssignmentRow>> {
        auto overrides = role_overrides(c, account_id);
        if (!overrides) return pass(overrides);
        std::vector<std::pair<std::int64_t, std::uint8_t>> holders;
        {
            auto st = c.cached("SELECT id, role FROM mailbox WHERE account_id = ?1 AND server_state != 3");
            if (!st) return pass(st);
            (*st)->bind(1, account_id);
            while (true) {
                auto row = (*st)->step();
                if (!row) return pass(row);
                if (!*row) break;
                if ((*st)->is_null(1)) continue;
                holders.emplace_back((*st)->int64(0), role_code((*st)->text_view(1)));
            }
        }
        std::vector<RoleAssignmentRow> out;
        for (const std::uint8_t role : {mailbox_role::kDrafts, mailbox_role::kSent, mailbox_role::kJunk,
                                        mailbox_role::kTrash, mailbox_role::kArchive}) {
            RoleAssignmentRow r;
            r.role = role;
            for (const auto& [id, held] : holders) {
                if (held == role && (!r.mailbox_id || id < *r.mailbox_id)) r.mailbox_id = id;
            }
            r.user_set = overrides->contains(role);
            out.push_back(r);
        }
        return out;
    });
}

}  // namespace read

namespace folders {

ReplyReceiver<std::monostate> renew_uidvalidity(const Store& store, std::int64_t mailbox_id,
                                                std::uint32_t uidvalidity) {
    return submit_once_void(store, Durability::for_mailbox(mailbox_id),
                            [=](WriteCtx& ctx) { return renew(ctx, mailbox_id, uidvalidity); });
}

ReplyReceiver<std::monostate> ignore_uids(const Store& store, std::int64_t mailbox_id,
                                          std::vector<std::uint32_t> uids,
                                          std::optional<MailboxSyncState> sync_state) {
    return submit_once_void(
        store, Durability::for_mailbox(mailbox_id),
        [mailbox_id, uids = std::move(uids), sync_state](WriteCtx& ctx) -> Expected<void> {
            if (auto r = ops::ignore_uids(ctx.conn, mailbox_id, uids); !r) return r;
            if (sync_state) return ops::set_mailbox_sync_state(ctx.conn, mailbox_id, *sync_state);
            return {};
        });
}

}  // namespace folders

ReplyReceiver<std::monostate> submit_reset_uidvalidity(const Store& store, std::int64_t mailbox_id,
                                                       std::uint32_t uidvalidity) {
    return submit_once_void(store, Durability::for_mailbox(mailbox_id), [=](WriteCtx& ctx) {
        return ops::reset_uidvalidity(ctx, mailbox_id, uidvalidity);
    });
}

ReplyReceiver<std::monostate> submit_mailbox_sync_state(const Store& store, std::int64_t mailbox_id,
                                                        MailboxSyncState sync_state) {
    return submit_once_void(store, Durability::for_mailbox(mailbox_id), [=](WriteCtx& ctx) {
        return ops::set_mailbox_sync_state(ctx.conn, mailbox_id, sync_state);
    });
}

namespace actions {

ReplyReceiver<std::uint64_t> drop_stale_arrivals(const Store& store, std::int64_t mailbox_id) {
    return submit_once<std::uint64_t>(store, Durability::normal(),
                                      [=](WriteCtx& ctx) { return drop_arrivals(ctx, mailbox_id); });
}

}  // namespace actions

}  // namespace fm::store
