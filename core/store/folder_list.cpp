#include "store/folder_list.h"

#include <set>
#include <string>

#include "store/folder_roles.h"
#include "store/ops/mailbox_removal.h"
#include "store/ops/membership.h"

namespace fm::store {

namespace {

template <typename T>
std::unexpected<CoreError> pass(Expected<T>& r) {
    return std::unexpected(std::move(r.error()));
}

std::uint8_t listed_role(const ListedFolder& f) {
    return f.role && *f.role <= mailbox_role::kFlagged ? *f.role : kNoRole;
}

// The role a listed folder is recorded with once the user's assignments
// are applied.
std::uint8_t effective_role(const ListedFolder& f, const RoleOverrides& overrides) {
    const std::uint8_t listed = listed_role(f);
    if (listed == mailbox_role::kInbox) return listed;
    std::uint8_t role = listed;
    if (role != kNoRole) {
        const auto it = overrides.find(role);
        if (it != overrides.end() && it->second != f.path) role = kNoRole;
    }
    // Several roles may name one path; the lowest code wins.
    for (const auto& [code, path] : overrides) {
        if (path == f.path) return code;
    }
    return role;
}

Expected<std::set<std::string>> queued_rename_sources(Connection& conn, std::int64_t account_id) {
    auto st = conn.cached(
        "SELECT server_path FROM mailbox\n"
        "WHERE account_id = ?1 AND server_state = 2 AND server_path IS NOT NULL");
    if (!st) return pass(st);
    (*st)->bind(1, account_id);
    std::set<std::string> out;
    while (true) {
        auto row = (*st)->step();
        if (!row) return pass(row);
        if (!*row) break;
        out.insert((*st)->text(0));
    }
    return out;
}

Expected<void> mark_trash_seen(Connection& conn, std::int64_t account_id, const std::string& path) {
    auto st = conn.cached(
        "INSERT INTO mailbox_trash_seen (mailbox_id)\n"
        "    SELECT id FROM mailbox\n"
        "    WHERE account_id = ?1 AND (path = ?2 OR server_path = ?2)\n"
        "      AND NOT EXISTS (SELECT 1 FROM mailbox_trash_seen WHERE mailbox_id = mailbox.id)");
    if (!st) return pass(st);
    (*st)->bind(1, account_id).bind(2, path);
    if (auto r = (*st)->run(); !r) return pass(r);
    return {};
}

Expected<std::vector<std::int64_t>> record(WriteCtx& ctx, std::int64_t account_id,
                                           std::vector<ListedFolder>& folders) {
    auto local = lookup_account_kind(ctx.caches.account_is_local, account_id);
    if (!local) return pass(local);
    const auto sent_before = first_mailbox_with_role(ctx.caches, account_id, mailbox_role::kSent);
    std::vector<const std::string*> trash_paths;
    for (const ListedFolder& f : folders) {
        if (listed_role(f) == mailbox_role::kTrash) trash_paths.push_back(&f.path);
    }
    RoleOverrides overrides;
    if (!*local) {
        auto read = role_overrides(ctx.conn, account_id);
        if (!read) return pass(read);
        overrides = std::move(*read);
    }
    auto renamed = queued_rename_sources(ctx.conn, account_id);
    if (!renamed) return pass(renamed);

    std::vector<std::int64_t> ids;
    ids.reserve(folders.size());
    for (const ListedFolder& listed : folders) {
        if (renamed->contains(listed.path)) continue;
        ListedFolder spec = listed;
        const std::uint8_t role = overrides.empty() ? listed_role(listed) : effective_role(listed, overrides);
        spec.role = role == kNoRole ? std::nullopt : std::optional<std::uint8_t>(role);
        auto id = ops::upsert_mailbox(ctx, account_id, spec, false);
        if (!id) return pass(id);
        ids.push_back(*id);
    }
    for (const std::string* path : trash_paths) {
        if (auto r = mark_trash_seen(ctx.conn, account_id, *path); !r) return pass(r);
    }
    if (!*local) {
        const auto sent_after = first_mailbox_with_role(ctx.caches, account_id, mailbox_role::kSent);
        if (auto r = actions::replan_sent_local(ctx, account_id, sent_before != sent_after); !r)
            return pass(r);
    }
    return ids;
}

}  // namespace

ReplyReceiver<std::vector<std::int64_t>> record_folder_list(const Store& store,
                                                            std::int64_t account_id,
                                                            std::vector<ListedFolder> folders) {
    using Ids = std::vector<std::int64_t>;
    return submit_job<Ids>(
        store, Durability::normal(), false,
        [account_id, input = OnceInput<std::vector<ListedFolder>>(std::move(folders))](
            WriteCtx& ctx, std::uint64_t) mutable -> Expected<JobStep<Ids>> {
            auto listed = input.take();
            if (!listed) return pass(listed);
            auto ids = record(ctx, account_id, *listed);
            if (!ids) return pass(ids);
            return JobStep<Ids>::done(std::move(*ids));
        });
}

}  // namespace fm::store
