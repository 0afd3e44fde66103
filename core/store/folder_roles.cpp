#include "store/folder_roles.h"

#include <vector>

#include "base/utf8.h"
#include "store/store.h"

#include "store/ops/domains.h"
#include "store/ops/mailbox_removal.h"
#include "store/ops/mailboxes.h"
#include "store/ops/membership.h"

namespace fm::store {

namespace {

template <typename T>
std::unexpected<CoreError> pass(Expected<T>& r) {
    return std::unexpected(std::move(r.error()));
}

bool sent_or_drafts(std::uint8_t role) {
    return role == mailbox_role::kSent || role == mailbox_role::kDrafts;
}

}  // namespace

Expected<RoleOverrides> role_overrides(Connection& conn, std::int64_t account_id) {
    auto st = conn.cached("SELECT role, path FROM role_override WHERE account_id = ?1");
    if (!st) return pass(st);
    (*st)->bind(1, account_id);
    RoleOverrides out;
    while (true) {
        auto row = (*st)->step();
        if (!row) return pass(row);
        if (!*row) break;
        if ((*st)->is_null(0)) continue;
        const std::uint8_t code = role_code((*st)->text_view(0));
        if (code == kNoRole) continue;
        std::optional<std::string> path;
        if (!(*st)->is_null(1)) path = (*st)->text(1);
        out[code] = std::move(path);
    }
    return out;
}

Expected<bool> has_role_override(Connection& conn, std::int64_t account_id, std::uint8_t role) {
    auto overrides = role_overrides(conn, account_id);
    if (!overrides) return pass(overrides);
    return overrides->contains(role);
}

namespace folders {

Expected<std::optional<FolderRecord>> load_mailbox(Connection& conn, std::int64_t mailbox_id) {
    auto st = conn.cached(
        "SELECT id, account_id, path, delimiter, role, server_state FROM mailbox WHERE id = ?1");
    if (!st) return pass(st);
    (*st)->bind(1, mailbox_id);
    auto row = (*st)->step();
    if (!row) return pass(row);
    if (!*row) return std::optional<FolderRecord>();
    FolderRecord f;
    f.id = (*st)->int64(0);
    f.account_id = (*st)->int64(1);
    f.path = (*st)->text(2);
    if (!(*st)->is_null(3)) f.delimiter = read::first_character((*st)->text_view(3));
    f.role = (*st)->is_null(4) ? kNoRole : role_code((*st)->text_view(4));
    f.server_state = (*st)->int64(5);
    (*st)->reset();
    return std::optional<FolderRecord>(std::move(f));
}

Expected<FolderRecord> load_mailbox_required(Connection& conn, std::int64_t mailbox_id) {
    auto f = load_mailbox(conn, mailbox_id);
    if (!f) return pass(f);
    if (!*f) return fail(ErrorCode::NotFound, "mailbox " + std::to_string(mailbox_id));
    return std::move(**f);
}

std::optional<std::string_view> parent_path(std::string_view path, std::optional<char32_t> delimiter) {
    if (!delimiter) return std::nullopt;
    std::string d;
    fm::text::append_utf8(d, *delimiter);
    const auto at = path.rfind(d);
    if (at == std::string_view::npos) return std::nullopt;
    const std::string_view parent = path.substr(0, at);
    if (parent.size() == 5) {
        bool inbox = true;
        for (std::size_t i = 0; i < 5; ++i)
            inbox = inbox && (parent[i] | 0x20) == "inbox"[i];
        if (inbox) return std::nullopt;
    }
    return parent;
}

Expected<void> set_mailbox_role(WriteCtx& ctx, std::int64_t mailbox_id, std::uint8_t role) {
    const auto cached = ctx.caches.mailboxes.find(mailbox_id);
    const std::uint8_t old_role = cached == ctx.caches.mailboxes.end() ? kNoRole : cached->second.role;
    {
        auto st = ctx.conn.cached("UPDATE mailbox SET role = ?2 WHERE id = ?1");
        if (!st) return pass(st);
        (*st)->bind(1, mailbox_id);
        const std::string_view text = role_text(role);
        if (text.empty()) {
            (*st)->bind_null(2);
        } else {
            (*st)->bind(2, text);
        }
        if (auto r = (*st)->run(); !r) return pass(r);
    }
    const std::uint8_t new_role = role_text(role).empty() ? kNoRole : role;
    if (cached != ctx.caches.mailboxes.end()) {
        cached->second.role = new_role;
        const bool was_inbox = cached->second.role_is_inbox;
        cached->second.role_is_inbox = new_role == mailbox_role::kInbox;
        if (was_inbox != cached->second.role_is_inbox)
            ctx.mail_events.push_back(MailEvent::bare(MailEvent::StructureChanged));
        ctx.changed_mailboxes.insert(mailbox_id);
    }
    if (sent_or_drafts(old_role) != sent_or_drafts(new_role)) {
        if (auto r = ops::redate_mailbox(ctx, mailbox_id, new_role); !r) return pass(r);
    }
    if (new_role == mailbox_role::kSent && old_role != mailbox_role::kSent) {
        if (auto r = record_correspondent_domains(ctx, std::nullopt, mailbox_id); !r) return pass(r);
        if (auto r = add_sent_contacts(ctx, std::nullopt, mailbox_id, 0); !r) return pass(r);
    }
    return {};
}

Expected<void> apply_role_overrides(WriteCtx& ctx, std::int64_t account_id) {
    auto overrides = role_overrides(ctx.conn, account_id);
    if (!overrides) return pass(overrides);
    const auto sent_before = first_mailbox_with_role(ctx.caches, account_id, mailbox_role::kSent);
    struct Folder {
        std::int64_t id;
        std::string path;
        std::uint8_t role;
    };
    std::vector<Folder> folders;
    {
        auto st = ctx.conn.cached("SELECT id, path, role FROM mailbox WHERE account_id = ?1 ORDER BY path");
        if (!st) return pass(st);
        (*st)->bind(1, account_id);
        while (true) {
            auto row = (*st)->step();
            if (!row) return pass(row);
            if (!*row) break;
            folders.push_back({(*st)->int64(0), (*st)->text(1),
                               (*st)->is_null(2) ? kNoRole : role_code((*st)->text_view(2))});
        }
    }
    for (const auto& [role, path] : *overrides) {
        for (Folder& f : folders) {
            const bool named = path && *path == f.path;
            std::optional<std::uint8_t> next;
            if (named && f.role != role) next = role;
            if (!named && f.role == role) next = kNoRole;
            if (!next) continue;
            if (auto r = set_mailbox_role(ctx, f.id, *next); !r) return r;
            f.role = *next;
        }
    }
    const auto sent_after = first_mailbox_with_role(ctx.caches, account_id, mailbox_role::kSent);
    const bool same = sent_before && sent_after && *sent_before == *sent_after;
    return actions::replan_sent_local(ctx, account_id, !same);
}

Expected<std::optional<std::int64_t>> trash_mailbox(Connection& conn, std::int64_t account_id) {
    auto st = conn.cached(
        "SELECT id FROM mailbox WHERE account_id = ?1 AND role = 'trash' AND server_state != 3\n"
        "         ORDER BY id LIMIT 1");
    if (!st) return pass(st);
    (*st)->bind(1, account_id);
    auto row = (*st)->step();
    if (!row) return pass(row);
    if (!*row) return std::optional<std::int64_t>();
    const std::int64_t id = (*st)->int64(0);
    (*st)->reset();
    return std::optional<std::int64_t>(id);
}

}  // namespace folders

}  // namespace fm::store
