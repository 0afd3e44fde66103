#include "store/folders/jobs.h"

#include <algorithm>
#include <utility>
#include <vector>

#include "store/accounts.h"
#include "store/actions/message_actions.h"
#include "store/actions/queue.h"
#include "store/folder_roles.h"
#include "store/folders/commands.h"
#include "store/folders/model.h"
#include "store/local_folders.h"
#include "store/once_job_internal.h"
#include "store/op_payload.h"
#include "store/ops/mailbox_removal.h"
#include "store/ops/mailboxes.h"

namespace fm::store {

namespace {

template <typename T>
std::unexpected<CoreError> pass(Expected<T>& r) {
    return std::unexpected(std::move(r.error()));
}

// Code and message with the message also as the reason.
std::unexpected<CoreError> refuse(ErrorCode code, std::string reason) {
    return std::unexpected(CoreError(code, reason).with_param("reason", reason));
}

constexpr std::int64_t kDeleteHold = 5;  // seconds before a queued deletion is due

bool is_inbox(const folders::MailboxRecord& box) {
    if (box.role == mailbox_role::kInbox) return true;
    if (box.path.size() != 5) return false;
    std::string lower = box.path;
    for (char& c : lower) {
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    return lower == "inbox";
}

// The checks every structural change of a server folder starts with.
Expected<void> server_folder_checks(WriteCtx& ctx, const folders::MailboxRecord& box) {
    if (box.role != kNoRole || is_inbox(box)) return refuse(ErrorCode::FolderProtected, "role");
    auto labels = account_folder_model(ctx.conn, box.account_id);
    if (!labels) return pass(labels);
    if (*labels) return refuse(ErrorCode::FolderProtected, "labels");
    return {};
}

void folders_changed(WriteCtx& ctx, std::int64_t account) {
    note_account_folders_changed(ctx, account);
    ctx.set_wake(Wake::Rules);
}

// The delimiter a new folder takes: its parent's, else the inbox's, else
// the first one among the account's folders in path order.
std::optional<char32_t> new_folder_delimiter(const std::optional<folders::MailboxRecord>& parent,
                                             const std::vector<folders::MailboxRecord>& all) {
    if (parent && parent->delimiter) return parent->delimiter;
    for (const auto& box : all) {
        if (box.role == mailbox_role::kInbox && box.delimiter) return box.delimiter;
    }
    for (const auto& box : all) {
        if (box.delimiter) return box.delimiter;
    }
    return std::nullopt;
}

template <typename T, typename Input, typename Body>
ReplyReceiver<T> submit_full(const Store& store, Input input, Body body) {
    return submit_durable<T>(store, internal::once_job<T>(std::move(input), std::move(body)));
}

template <typename Input, typename Body>
ReplyReceiver<std::monostate> submit_full_void(const Store& store, Input input, Body body) {
    return submit_full<std::monostate>(store, std::move(input),
                                       [body = std::move(body)](WriteCtx& ctx, Input args) -> Expected<std::monostate> {
                                           auto r = body(ctx, std::move(args));
                                           if (!r) return pass(r);
                                           return std::monostate{};
                                       });
}

}  // namespace

Expected<std::int64_t> create_mailbox(WriteCtx& ctx, std::int64_t account_id,
                                      std::optional<std::int64_t> parent_id, std::string_view name) {
    auto is_local = lookup_account_kind(ctx.caches.account_is_local, account_id);
    if (!is_local) return pass(is_local);
    if (*is_local) return local::create_local_mailbox(ctx, parent_id, name);
    auto labels = account_folder_model(ctx.conn, account_id);
    if (!labels) return pass(labels);
    if (*labels) return refuse(ErrorCode::FolderProtected, "labels");
    auto all = folders::account_mailboxes(ctx.conn, account_id);
    if (!all) return pass(all);
    auto parent = folders::check_parent(ctx.conn, account_id, parent_id);
    if (!parent) return pass(parent);
    const auto delimiter = new_folder_delimiter(*parent, *all);
    auto leaf = folders::validate_mailbox_name(name, delimiter);
    if (!leaf) return pass(leaf);
    auto path = folders::child_path(ctx.conn, account_id, *parent, delimiter, *leaf);
    if (!path) return pass(path);
    auto taken = folders::name_taken(ctx.conn, account_id, *path, std::nullopt);
    if (!taken) return pass(taken);
    if (*taken) return fail(ErrorCode::FolderExists, "folder exists");

    MailboxSpec spec;
    spec.path = *path;
    spec.delimiter = delimiter;
    spec.is_subscribed = true;
    auto id = ops::upsert_mailbox(ctx, account_id, spec, false);
    if (!id) return pass(id);
    {
        auto st = ctx.conn.cached("UPDATE mailbox SET server_state = 1 WHERE id = ?1");
        if (!st) return pass(st);
        (*st)->bind(1, *id);
        if (auto r = (*st)->run(); !r) return pass(r);
    }
    auto op = actions::create_pending_op(ctx, std::nullopt, account_id, WireOp(wire_op::CreateMailbox{*id}),
                                         ctx.clock, std::nullopt);
    if (!op) return pass(op);
    folders_changed(ctx, account_id);
    return *id;
}

ReplyReceiver<std::int64_t> create_mailbox(const Store& store, std::int64_t account_id,
                                           std::optional<std::int64_t> parent, std::string name) {
    return submit_full<std::int64_t>(store, std::move(name), [account_id, parent](WriteCtx& ctx, std::string n) {
        return create_mailbox(ctx, account_id, parent, n);
    });
}

namespace folders {

Expected<void> move_mailbox(WriteCtx& ctx, std::int64_t mailbox_id, std::optional<std::int64_t> parent_id) {
    auto box = require_mailbox(ctx.conn, mailbox_id);
    if (!box) return pass(box);
    auto is_local = lookup_account_kind(ctx.caches.account_is_local, box->account_id);
    if (!is_local) return pass(is_local);
    std::string new_path;
    if (*is_local) {
        const std::optional<char32_t> slash = U'/';
        const std::string leaf = leaf_name(box->path, slash);
        if (parent_id) {
            auto parent = require_mailbox(ctx.conn, *parent_id);
            if (!parent) return pass(parent);
            if (parent->account_id != box->account_id) {
                return std::unexpected(CoreError(ErrorCode::InvalidArgument, "parent in another account")
                                           .with_param("reason", std::string("other_account")));
            }
            if (path_has_prefix(parent->path, box->path, slash)) {
                return refuse(ErrorCode::FolderProtected, "into_itself");
            }
            new_path = join_path(parent->path, slash, leaf);
        } else {
            new_path = leaf;
        }
    } else {
        if (auto r = server_folder_checks(ctx, *box); !r) return r;
        auto parent = check_parent(ctx.conn, box->account_id, parent_id);
        if (!parent) return pass(parent);
        if (*parent && path_has_prefix((*parent)->path, box->path, box->delimiter)) {
            return refuse(ErrorCode::FolderProtected, "into_itself");
        }
        auto path = child_path(ctx.conn, box->account_id, *parent, box->delimiter,
                               leaf_name(box->path, box->delimiter));
        if (!path) return pass(path);
        new_path = std::move(*path);
    }
    if (new_path == box->path) return {};
    return rename_subtree(ctx, *box, new_path);
}

Expected<void> rename_mailbox(WriteCtx& ctx, std::int64_t mailbox_id, std::string_view name) {
    auto box = require_mailbox(ctx.conn, mailbox_id);
    if (!box) return pass(box);
    auto is_local = lookup_account_kind(ctx.caches.account_is_local, box->account_id);
    if (!is_local) return pass(is_local);
    if (*is_local) return local::rename_local_mailbox(ctx, mailbox_id, name);
    if (auto r = server_folder_checks(ctx, *box); !r) return r;
    auto leaf = validate_mailbox_name(name, box->delimiter);
    if (!leaf) return pass(leaf);
    std::string new_path = *leaf;
    if (box->delimiter) {
        const std::string current_leaf = leaf_name(box->path, box->delimiter);
        if (current_leaf.size() != box->path.size()) {
            // The path minus its last level and the delimiter before it.
            const std::string delimiter = join_path("", box->delimiter, "");
            const std::string parent =
                box->path.substr(0, box->path.size() - current_leaf.size() - delimiter.size());
            new_path = join_path(parent, box->delimiter, *leaf);
        }
    }
    // Keeping the path changes nothing on the server either.
    if (new_path == box->path) return {};
    return rename_subtree(ctx, *box, new_path);
}

Expected<void> delete_mailbox(WriteCtx& ctx, std::int64_t mailbox_id) {
    auto box = require_mailbox(ctx.conn, mailbox_id);
    if (!box) return pass(box);
    auto is_local = lookup_account_kind(ctx.caches.account_is_local, box->account_id);
    if (!is_local) return pass(is_local);
    if (*is_local) return local::delete_local_mailbox(ctx, mailbox_id);
    if (auto r = server_folder_checks(ctx, *box); !r) return r;
    auto tree = subtree(ctx.conn, *box);
    if (!tree) return pass(tree);
    for (const auto& f : *tree) {
        if (f.role != kNoRole) return refuse(ErrorCode::FolderProtected, "contains_role");
    }
    std::vector<std::pair<std::int64_t, std::vector<std::int64_t>>> held;
    for (const auto& f : *tree) {
        auto members = unsynced_members(ctx.conn, f.id);
        if (!members) return pass(members);
        if (!members->empty()) held.emplace_back(f.id, std::move(*members));
    }
    const bool all_synced =
        std::all_of(tree->begin(), tree->end(), [](const MailboxRecord& f) { return f.server_state == 0; });
    if (all_synced) {
        if (!held.empty()) {
            const auto trash = actions::role_mailbox(ctx.caches.mailboxes, box->account_id, mailbox_role::kTrash);
            if (!trash) return fail(ErrorCode::FolderNoTrash, "no trash");
            if (auto r = actions::move_messages_to_trash(ctx, held, *trash); !r) return r;
        }
        auto mark = ctx.conn.cached("UPDATE mailbox SET server_state = 3 WHERE id = ?1");
        if (!mark) return pass(mark);
        for (const auto& f : *tree) {
            (*mark)->reset();
            (*mark)->bind(1, f.id);
            if (auto r = (*mark)->run(); !r) return pass(r);
        }
        std::vector<MailboxRecord> order = *tree;
        std::sort(order.begin(), order.end(), [](const MailboxRecord& a, const MailboxRecord& b) {
            if (a.path.size() != b.path.size()) return a.path.size() > b.path.size();
            return a.path > b.path;
        });
        std::optional<std::int64_t> previous;
        for (const auto& f : order) {
            auto op = actions::create_pending_op(ctx, std::nullopt, f.account_id,
                                                 WireOp(wire_op::DeleteMailbox{f.id, f.path}),
                                                 ctx.clock + kDeleteHold, previous);
            if (!op) return pass(op);
            previous = *op;
        }
        folders_changed(ctx, box->account_id);
        return {};
    }
    const bool all_created =
        std::all_of(tree->begin(), tree->end(), [](const MailboxRecord& f) { return f.server_state == 1; });
    if (!all_created || !held.empty() || any_creation_not_withdrawable(ctx.conn, *tree)) {
        return fail(ErrorCode::FolderBusy, "folder has a change queued");
    }
    for (const auto& f : *tree) {
        auto create = queued_create_op(ctx.conn, f.account_id, f.id);
        if (!create) return pass(create);
        if (*create) {
            if (auto r = actions::delete_pending_op(ctx.conn, ctx.caches.pending_flags, **create); !r) return r;
        }
        if (auto r = ops::delete_mailbox(ctx, f.id); !r) return r;
    }
    folders_changed(ctx, box->account_id);
    return {};
}

ReplyReceiver<std::monostate> move_mailbox(const Store& store, std::int64_t mailbox_id,
                                           std::optional<std::int64_t> parent) {
    return submit_full_void(store, std::pair{mailbox_id, parent}, [](WriteCtx& ctx, auto args) {
        return move_mailbox(ctx, args.first, args.second);
    });
}

ReplyReceiver<std::monostate> rename_mailbox(const Store& store, std::int64_t mailbox_id, std::string name) {
    return submit_full_void(store, std::move(name),
                            [mailbox_id](WriteCtx& ctx, std::string n) { return rename_mailbox(ctx, mailbox_id, n); });
}

ReplyReceiver<std::monostate> delete_mailbox(const Store& store, std::int64_t mailbox_id) {
    return submit_full_void(store, mailbox_id, [](WriteCtx& ctx, std::int64_t id) { return delete_mailbox(ctx, id); });
}

}  // namespace folders

}  // namespace fm::store
