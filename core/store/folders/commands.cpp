#include "store/folders/commands.h"

#include <unicode/utf8.h>

#include "base/utf8.h"
#include "store/accounts.h"
#include "store/actions/queue.h"
#include "store/folders/model.h"
#include "store/op_payload.h"
#include "store/ops/mailbox_removal.h"
#include "store/rule_json.h"
#include "store/store.h"
#include "store/text_fold.h"

namespace fm::store {

namespace {

template <typename T>
std::unexpected<CoreError> pass(Expected<T>& r) {
    return std::unexpected(std::move(r.error()));
}

CoreError folder_error(ErrorCode code, std::string reason) {
    return CoreError(code, reason).with_param("reason", reason);
}

std::string utf8_of(char32_t c) {
    std::string out;
    text::append_utf8(out, c);
    return out;
}

bool is_inbox_name(std::string_view path) {
    constexpr std::string_view kInbox = "inbox";
    if (path.size() != kInbox.size()) return false;
    for (std::size_t i = 0; i < path.size(); ++i) {
        char c = path[i];
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
        if (c != kInbox[i]) return false;
    }
    return true;
}

folders::MailboxRecord record_of(const Statement& st) {
    folders::MailboxRecord out;
    out.id = st.int64(0);
    out.account_id = st.int64(1);
    out.path = st.text(2);
    if (!st.is_null(3)) out.delimiter = read::first_character(st.text_view(3));
    out.role = st.is_null(4) ? kNoRole : role_code(st.text_view(4));
    out.server_state = st.int64(5);
    return out;
}

// "prefix" of a subtree statement: the path and its delimiter, or "".
std::string subtree_prefix(std::string_view path, std::optional<char32_t> delimiter) {
    if (!delimiter) return {};
    return std::string(path) + utf8_of(*delimiter);
}

}  // namespace

namespace folders {

Expected<std::string> validate_mailbox_name(std::string_view name,
                                            std::optional<char32_t> delimiter) {
    const std::string_view trimmed = unicode_trim(name);
    if (trimmed.empty()) return std::unexpected(folder_error(ErrorCode::FolderNameInvalid, "empty"));
    if (delimiter) {
        const std::string d = utf8_of(*delimiter);
        if (trimmed.find(d) != std::string_view::npos) {
            return std::unexpected(folder_error(ErrorCode::FolderNameInvalid, "delimiter")
                                       .with_param("delimiter", d));
        }
    }
    const auto* bytes = reinterpret_cast<const std::uint8_t*>(trimmed.data());
    const auto len = static_cast<std::int32_t>(trimmed.size());
    for (std::int32_t i = 0; i < len;) {
        UChar32 c;
        U8_NEXT(bytes, i, len, c);
        // Bytes that are not UTF-8 cannot name a folder either.
        if (c < 0 || c < 0x20 || (c >= 0x7f && c <= 0x9f) || c == '%' || c == '*')
            return std::unexpected(folder_error(ErrorCode::FolderNameInvalid, "invalid_char"));
    }
    if (trimmed.size() > 200)
        return std::unexpected(folder_error(ErrorCode::FolderNameInvalid, "too_long"));
    return std::string(trimmed);
}

Expected<std::string> child_path(Connection& conn, std::int64_t account_id,
                                 const std::optional<MailboxRecord>& parent,
                                 std::optional<char32_t> delimiter, std::string_view name) {
    if (parent) {
        if (!delimiter) return std::unexpected(folder_error(ErrorCode::FolderProtected, "flat"));
        return parent->path + utf8_of(*delimiter) + std::string(name);
    }
    auto prefix = namespace_prefix(conn, account_id);
    if (!prefix) return pass(prefix);
    return *prefix + std::string(name);
}

bool path_has_prefix(std::string_view path, std::string_view parent,
                     std::optional<char32_t> delimiter) {
    if (path == parent) return true;
    if (!delimiter || path.size() < parent.size()) return false;
    if (path.substr(0, parent.size()) != parent) return false;
    return path.substr(parent.size()).starts_with(utf8_of(*delimiter));
}

Expected<std::optional<MailboxRecord>> check_parent(Connection& conn, std::int64_t account_id,
                                                    std::optional<std::int64_t> parent_id) {
    if (!parent_id) return std::optional<MailboxRecord>{};
    auto parent = require_mailbox(conn, *parent_id);
    if (!parent) return pass(parent);
    if (parent->account_id != account_id) {
        return std::unexpected(CoreError(ErrorCode::InvalidArgument, "parent in another account")
                                   .with_param("reason", std::string("other_account")));
    }
    if (parent->role == 0 || is_inbox_name(parent->path)) return std::optional<MailboxRecord>{};
    if (parent->server_state == 2 || parent->server_state == 3)
        return std::unexpected(CoreError(ErrorCode::FolderBusy, "parent has a change queued"));
    return std::optional<MailboxRecord>(std::move(*parent));
}

Expected<bool> name_taken(Connection& conn, std::int64_t account_id, std::string_view path,
                          std::optional<std::int64_t> excluded) {
    auto st = conn.cached(
        "SELECT EXISTS(SELECT 1 FROM mailbox WHERE account_id = ?1\n"
        "                         AND (lower(path) = lower(?2) OR lower(server_path) = lower(?2))\n"
        "                         AND id IS NOT ?3)");
    if (!st) return pass(st);
    (*st)->bind(1, account_id).bind(2, path);
    if (excluded) (*st)->bind(3, *excluded);
    else (*st)->bind_null(3);
    auto row = (*st)->step();
    if (!row) return pass(row);
    const bool taken = *row && (*st)->int64(0) != 0;
    (*st)->reset();
    return taken;
}

Expected<std::vector<MailboxRecord>> account_mailboxes(Connection& conn, std::int64_t account_id) {
    auto st = conn.cached(
        "SELECT id, account_id, path, delimiter, role, server_state FROM mailbox\n"
        "             WHERE account_id = ?1 ORDER BY path");
    if (!st) return pass(st);
    (*st)->bind(1, account_id);
    std::vector<MailboxRecord> out;
    while (true) {
        auto row = (*st)->step();
        if (!row) return pass(row);
        if (!*row) break;
        out.push_back(record_of(**st));
    }
    return out;
}

Expected<std::vector<MailboxRecord>> subtree(Connection& conn, const MailboxRecord& folder) {
    auto all = account_mailboxes(conn, folder.account_id);
    if (!all) return pass(all);
    std::vector<MailboxRecord> out;
    for (auto& box : *all) {
        if (path_has_prefix(box.path, folder.path, folder.delimiter)) out.push_back(std::move(box));
    }
    return out;
}

Expected<std::vector<std::int64_t>> unsynced_members(Connection& conn, std::int64_t mailbox_id) {
    auto st = conn.cached(
        "SELECT message_id FROM message_mailbox WHERE mailbox_id = ?1 AND state != 1");
    if (!st) return pass(st);
    (*st)->bind(1, mailbox_id);
    std::vector<std::int64_t> out;
    while (true) {
        auto row = (*st)->step();
        if (!row) return pass(row);
        if (!*row) break;
        out.push_back((*st)->int64(0));
    }
    return out;
}

std::string leaf_name(std::string_view path, std::optional<char32_t> delimiter) {
    if (!delimiter) return std::string(path);
    const std::string d = utf8_of(*delimiter);
    const auto at = path.rfind(d);
    if (at == std::string_view::npos) return std::string(path);
    return std::string(path.substr(at + d.size()));
}

std::string join_path(std::string_view parent, std::optional<char32_t> delimiter,
                      std::string_view name) {
    if (!delimiter) return std::string(name);
    return std::string(parent) + utf8_of(*delimiter) + std::string(name);
}

Expected<void> rewrite_folder_paths(WriteCtx& ctx, std::int64_t account_id,
                                    std::string_view old_path, std::string_view new_path,
                                    std::optional<char32_t> delimiter) {
    if (auto r = rules::rename_rule_targets(ctx, account_id, old_path, new_path,
                                            delimiter.value_or(U'\0'));
        !r) {
        return r;
    }
    std::vector<std::pair<std::string, std::string>> moved;  // role, new path
    {
        auto st = ctx.conn.cached(
            "SELECT role, path FROM role_override WHERE account_id = ?1 AND path IS NOT NULL");
        if (!st) return pass(st);
        (*st)->bind(1, account_id);
        while (true) {
            auto row = (*st)->step();
            if (!row) return pass(row);
            if (!*row) break;
            const std::string_view path = (*st)->text_view(1);
            if (!path_has_prefix(path, old_path, delimiter)) continue;
            moved.emplace_back((*st)->text(0),
                               std::string(new_path) + std::string(path.substr(old_path.size())));
        }
    }
    if (moved.empty()) return {};
    auto st = ctx.conn.cached(
        "UPDATE role_override SET path = ?3 WHERE account_id = ?1 AND role = ?2");
    if (!st) return pass(st);
    for (const auto& [role, path] : moved) {
        (*st)->reset();
        (*st)->bind(1, account_id).bind(2, role).bind(3, path);
        if (auto r = (*st)->run(); !r) return pass(r);
    }
    return {};
}

Expected<void> rename_subtree(WriteCtx& ctx, const MailboxRecord& folder,
                              std::string_view new_path) {
    auto is_local = lookup_account_kind(ctx.caches.account_is_local, folder.account_id);
    if (!is_local) return pass(is_local);
    const std::optional<char32_t> delimiter =
        *is_local ? std::optional<char32_t>(U'/') : folder.delimiter;
    auto taken = name_taken(ctx.conn, folder.account_id, new_path, folder.id);
    if (!taken) return pass(taken);
    if (*taken) return std::unexpected(CoreError(ErrorCode::FolderExists, "folder exists"));

    bool server_form = false;
    if (!*is_local) {
        auto all = account_mailboxes(ctx.conn, folder.account_id);
        if (!all) return pass(all);
        bool all_settled = true, all_created_here = true;
        std::vector<MailboxRecord> rows;
        for (auto& box : *all) {
            if (!path_has_prefix(box.path, folder.path, delimiter)) continue;
            all_settled = all_settled && box.server_state == 0;
            all_created_here = all_created_here && box.server_state == 1;
            rows.push_back(std::move(box));
        }
        if (all_settled) {
            server_form = true;
        } else if (!all_created_here || any_creation_not_withdrawable(ctx.conn, rows)) {
            return std::unexpected(CoreError(ErrorCode::FolderBusy, "folder has a change queued"));
        }
    }

    const std::string old_path = folder.path;
    const std::string prefix = subtree_prefix(old_path, delimiter);
    {
        auto st = ctx.conn.cached(
            server_form
                ? "UPDATE mailbox SET server_state = 2, server_path = path,\n"
                  "                path = ?3 || substr(path, length(?2) + 1)\n"
                  "         WHERE account_id = ?1 AND (path = ?2 OR (?4 != '' AND substr(path, 1, "
                  "length(?4)) = ?4))"
                : "UPDATE mailbox SET path = ?3 || substr(path, length(?2) + 1)\n"
                  "         WHERE account_id = ?1 AND (path = ?2 OR (?4 != '' AND substr(path, 1, "
                  "length(?4)) = ?4))");
        if (!st) return pass(st);
        (*st)->bind(1, folder.account_id).bind(2, old_path).bind(3, new_path).bind(4, prefix);
        if (auto r = (*st)->run(); !r) return pass(r);
    }
    if (auto r = rewrite_folder_paths(ctx, folder.account_id, old_path, new_path, delimiter); !r)
        return r;
    if (server_form) {
        wire_op::RenameMailbox op{folder.id, old_path, std::string(new_path)};
        auto queued = actions::create_pending_op(ctx, std::nullopt, folder.account_id, WireOp(op),
                                                 ctx.clock, std::nullopt);
        if (!queued) return pass(queued);
    }
    note_account_folders_changed(ctx, folder.account_id);
    return {};
}

bool any_creation_not_withdrawable(Connection& conn, std::span<const MailboxRecord> folders) {
    for (const auto& box : folders) {
        auto started = create_started(conn, box.account_id, box.id);
        if (!started || *started) return true;
    }
    return false;
}

Expected<void> settle_rename(WriteCtx& ctx, std::int64_t mailbox_id, std::string_view new_path) {
    auto box = load_mailbox(ctx.conn, mailbox_id);
    if (!box) return pass(box);
    if (!*box) return {};
    const std::string prefix = subtree_prefix(new_path, (*box)->delimiter);
    auto st = ctx.conn.cached(
        "UPDATE mailbox SET server_state = 0, server_path = NULL\n"
        "             WHERE account_id = ?1 AND server_state = 2\n"
        "               AND (path = ?2 OR (?3 != '' AND substr(path, 1, length(?3)) = ?3))");
    if (!st) return pass(st);
    (*st)->bind(1, (*box)->account_id).bind(2, new_path).bind(3, prefix);
    if (auto r = (*st)->run(); !r) return pass(r);
    note_account_folders_changed(ctx, (*box)->account_id);
    return {};
}

Expected<void> settle_delete(WriteCtx& ctx, std::int64_t mailbox_id) {
    if (!ctx.caches.mailboxes.contains(mailbox_id)) return {};
    return ops::delete_mailbox(ctx, mailbox_id);
}

}  // namespace folders

namespace rules {

std::optional<std::string> remap_folder_path(std::string_view path, std::string_view old_path,
                                             std::string_view new_path, char32_t delimiter) {
    if (path == old_path) return std::string(new_path);
    if (delimiter == U'\0' || path.size() <= old_path.size()) return std::nullopt;
    if (path.substr(0, old_path.size()) != old_path) return std::nullopt;
    if (!path.substr(old_path.size()).starts_with(utf8_of(delimiter))) return std::nullopt;
    return std::string(new_path) + std::string(path.substr(old_path.size()));
}

Expected<void> rename_rule_targets(WriteCtx& ctx, std::int64_t account_id,
                                   std::string_view old_path, std::string_view new_path,
                                   char32_t delimiter) {
    struct Changed {
        std::int64_t id;
        std::vector<RuleAction> actions;
    };
    std::vector<Changed> changed;
    {
        auto st = ctx.conn.cached("SELECT id, actions_json FROM rule");
        if (!st) return pass(st);
        while (true) {
            auto row = (*st)->step();
            if (!row) return pass(row);
            if (!*row) break;
            auto actions = decode_actions((*st)->text_view(1));
            if (!actions) continue;  // unreadable actions stay as they are
            bool touched = false;
            for (RuleAction& a : *actions) {
                if (!a.target || a.target->account != account_id) continue;
                if (auto moved = remap_folder_path(a.target->path, old_path, new_path, delimiter)) {
                    touched = touched || *moved != a.target->path;
                    a.target->path = std::move(*moved);
                }
            }
            if (touched) changed.push_back({(*st)->int64(0), std::move(*actions)});
        }
    }
    for (const Changed& c : changed) {
        if (auto r = set_rule_actions(ctx, c.id, c.actions); !r) return r;
    }
    if (!changed.empty()) ctx.set_wake(Wake::Rules);
    return {};
}

}  // namespace rules

}  // namespace fm::store
