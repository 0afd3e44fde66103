#include "store/local_folders.h"
#include "store/once_job_internal.h"

#include <unicode/utf8.h>

#include <memory>

#include "store/accounts.h"
#include "store/folders/commands.h"
#include "store/ops/mailbox_removal.h"
#include "store/ops/mailboxes.h"
#include "store/ops/membership.h"
#include "store/rule_json.h"
#include "store/text_fold.h"

namespace fm::store {

namespace {

template <typename T>
std::unexpected<CoreError> pass(Expected<T>& r) {
    return std::unexpected(std::move(r.error()));
}

CoreError name_refused(std::string reason) {
    return CoreError(ErrorCode::FolderNameInvalid, reason).with_param("reason", reason);
}

bool is_control(UChar32 c) {
    return c < 0x20 || (c >= 0x7f && c <= 0x9f);
}

}  // namespace

namespace local {

Expected<std::string> check_mailbox_name(std::string_view name) {
    const std::string_view trimmed = unicode_trim(name);
    if (trimmed.empty()) {
        return std::unexpected(invalid_argument_with_reason("empty mailbox name", "empty"));
    }
    if (trimmed.find(kLocalDelimiter) != std::string_view::npos) {
        return std::unexpected(
            invalid_argument_with_reason("mailbox name contains the delimiter", "delimiter"));
    }
    const auto* bytes = reinterpret_cast<const std::uint8_t*>(trimmed.data());
    const auto len = static_cast<std::int32_t>(trimmed.size());
    for (std::int32_t i = 0; i < len;) {
        UChar32 c;
        U8_NEXT(bytes, i, len, c);
        if (c < 0 || is_control(c)) return std::unexpected(name_refused("invalid_char"));
    }
    if (trimmed.size() > kMaxLocalFolderNameBytes) return std::unexpected(name_refused("too_long"));
    return std::string(trimmed);
}

Expected<std::pair<std::int64_t, std::string>> local_mailbox_path(Connection& conn,
                                                                  const WriterCaches& caches,
                                                                  std::int64_t mailbox_id) {
    auto box = lookup_mailbox(caches.mailboxes, mailbox_id);
    if (!box) return pass(box);
    if (!box->account_is_local) {
        return std::unexpected(invalid_argument_with_reason("not a local mailbox", "not_local"));
    }
    auto st = conn.cached("SELECT path FROM mailbox WHERE id = ?1");
    if (!st) return pass(st);
    (*st)->bind(1, mailbox_id);
    auto row = (*st)->step();
    if (!row) return pass(row);
    if (!*row) return std::unexpected(sqlite_error("Query returned no rows"));
    return std::pair<std::int64_t, std::string>{box->account_id, (*st)->text(0)};
}

Expected<std::vector<std::int64_t>> mailbox_subtree(Connection& conn, std::int64_t account_id,
                                                    std::string_view path) {
    auto st = conn.cached(
        "SELECT id FROM mailbox WHERE account_id = ?1\n"
        "             AND (path = ?2 OR substr(path, 1, length(?2) + 1) = ?2 || '/')\n"
        "             ORDER BY length(path) DESC");
    if (!st) return pass(st);
    (*st)->bind(1, account_id).bind(2, path);
    std::vector<std::int64_t> ids;
    while (true) {
        auto row = (*st)->step();
        if (!row) return pass(row);
        if (!*row) break;
        ids.push_back((*st)->int64(0));
    }
    return ids;
}

Expected<std::int64_t> create_local_mailbox(WriteCtx& ctx, std::optional<std::int64_t> parent,
                                            std::string_view name) {
    auto checked = check_mailbox_name(name);
    if (!checked) return pass(checked);
    auto account = ensure_local_account(ctx);
    if (!account) return pass(account);
    std::string path = *checked;
    if (parent) {
        auto box = lookup_mailbox(ctx.caches.mailboxes, *parent);
        if (!box) return pass(box);
        if (!box->account_is_local || box->account_id != *account) {
            return std::unexpected(
                invalid_argument_with_reason("parent in another account", "not_local"));
        }
        auto parent_path = local_mailbox_path(ctx.conn, ctx.caches, *parent);
        if (!parent_path) return pass(parent_path);
        path = parent_path->second + kLocalDelimiter + *checked;
    }
    {
        auto st = ctx.conn.cached("SELECT id FROM mailbox WHERE account_id = ?1 AND path = ?2");
        if (!st) return pass(st);
        (*st)->bind(1, *account).bind(2, path);
        auto row = (*st)->step();
        if (!row) return pass(row);
        if (*row) return (*st)->int64(0);
    }
    MailboxSpec spec;
    spec.path = path;
    spec.delimiter = U'/';
    spec.is_subscribed = true;
    auto id = ops::upsert_mailbox(ctx, *account, spec, true);
    if (!id) return pass(id);
    note_account_folders_changed(ctx, *account);
    return *id;
}

Expected<void> rename_local_mailbox(WriteCtx& ctx, std::int64_t mailbox_id, std::string_view name) {
    auto checked = check_mailbox_name(name);
    if (!checked) return pass(checked);
    auto where = local_mailbox_path(ctx.conn, ctx.caches, mailbox_id);
    if (!where) return pass(where);
    const auto& [account, old_path] = *where;
    const auto slash = old_path.rfind(kLocalDelimiter);
    const std::string new_path =
        slash == std::string::npos ? *checked : old_path.substr(0, slash + 1) + *checked;
    if (new_path == old_path) return {};
    auto taken = mailbox_subtree(ctx.conn, account, new_path);
    if (!taken) return pass(taken);
    if (!taken->empty())
        return std::unexpected(invalid_argument_with_reason("mailbox exists", "exists"));
    auto moved = mailbox_subtree(ctx.conn, account, old_path);
    if (!moved) return pass(moved);
    {
        auto st = ctx.conn.cached(
            "UPDATE mailbox SET path = ?3 || substr(path, length(?2) + 1)\n"
            "             WHERE account_id = ?1\n"
            "             AND (path = ?2 OR substr(path, 1, length(?2) + 1) = ?2 || '/')");
        if (!st) return pass(st);
        (*st)->bind(1, account).bind(2, old_path).bind(3, new_path);
        if (auto r = (*st)->run(); !r) return pass(r);
    }
    if (auto r = rules::rename_rule_targets(ctx, account, old_path, new_path, U'/'); !r)
        return r;
    // Role overrides name folders by path too; local folders rarely carry
    // one, but a stale path would re-assign the role on the next pass.
    {
        auto st = ctx.conn.cached(
            "UPDATE role_override SET path = (SELECT path FROM mailbox WHERE id = ?1) WHERE "
            "mailbox_id = ?1");
        if (!st) return pass(st);
        for (std::int64_t id : *moved) {
            (*st)->reset();
            (*st)->bind(1, id);
            if (auto r = (*st)->run(); !r) return pass(r);
        }
    }
    note_account_folders_changed(ctx, account);
    return {};
}

Expected<void> delete_local_mailbox(WriteCtx& ctx, std::int64_t mailbox_id) {
    auto where = local_mailbox_path(ctx.conn, ctx.caches, mailbox_id);
    if (!where) return pass(where);
    const std::int64_t account = where->first;
    auto folders = mailbox_subtree(ctx.conn, account, where->second);
    if (!folders) return pass(folders);
    for (std::int64_t folder : *folders) {
        std::vector<std::int64_t> messages;
        {
            auto st =
                ctx.conn.cached("SELECT message_id FROM message_mailbox WHERE mailbox_id = ?1");
            if (!st) return pass(st);
            (*st)->bind(1, folder);
            while (true) {
                auto row = (*st)->step();
                if (!row) return pass(row);
                if (!*row) break;
                messages.push_back((*st)->int64(0));
            }
        }
        if (auto r = ops::delete_mailbox(ctx, folder); !r) return r;
        for (std::int64_t message : messages) {
            auto meta = load_message_meta(ctx.conn, message);
            if (!meta) return pass(meta);
            if (!*meta || (*meta)->mailbox_count != 0) continue;
            // A message a queued operation still carries (an upload to a
            // server folder) or a sent-copy record needs is kept.
            if (auto r = ops::delete_orphan_message(ctx, (*meta)->account_id, message); !r)
                return pass(r);
        }
    }
    note_account_folders_changed(ctx, account);
    return {};
}

}  // namespace local

ReplyReceiver<std::int64_t> create_local_folder(const Store& store,
                                                std::optional<std::int64_t> parent,
                                                std::string name) {
    return submit_durable<std::int64_t>(
        store,
        internal::once_job<std::int64_t>(std::move(name), [parent](WriteCtx& ctx, std::string n) {
            return local::create_local_mailbox(ctx, parent, n);
        }));
}

ReplyReceiver<std::monostate> rename_local_folder(const Store& store, std::int64_t mailbox_id,
                                                  std::string name) {
    return submit_durable<std::monostate>(
        store, internal::once_job<std::monostate>(
                   std::move(name),
                   [mailbox_id](WriteCtx& ctx, std::string n) -> Expected<std::monostate> {
                       auto r = local::rename_local_mailbox(ctx, mailbox_id, n);
                       if (!r) return pass(r);
                       return std::monostate{};
                   }));
}

ReplyReceiver<std::monostate> delete_local_folder(const Store& store, std::int64_t mailbox_id) {
    return submit_durable<std::monostate>(
        store, internal::once_job<std::monostate>(
                   mailbox_id, [](WriteCtx& ctx, std::int64_t id) -> Expected<std::monostate> {
                       auto r = local::delete_local_mailbox(ctx, id);
                       if (!r) return pass(r);
                       return std::monostate{};
                   }));
}

}  // namespace fm::store
