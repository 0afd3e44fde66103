// The message action jobs and their submissions.
#include "store/actions/action_jobs.h"

#include <algorithm>
#include <set>
#include <unordered_set>

#include "store/once_job_internal.h"
#include "store/row_read.h"
#include "store/row_records.h"
#include "store/views/account_reads.h"
#include "store/views/members.h"

namespace fm::store {

namespace {

template <typename T>
std::unexpected<CoreError> pass(Expected<T>& r) {
    return std::unexpected(std::move(r.error()));
}

template <typename T, typename Input, typename Body>
ReplyReceiver<T> submit_full(const Store& store, Input input, Body body) {
    return submit_durable<T>(store, internal::once_job<T>(std::move(input), std::move(body)));
}

}  // namespace

Expected<std::vector<std::int64_t>> view_trash_or_junk_mailboxes(Connection& conn,
                                                                 const views::ViewKey& view) {
    if (view.kind == views::kMailboxView) return mailboxes_to_empty(conn, EmptyMailbox{view.argument});
    if (view.kind == views::kRoleView) return mailboxes_to_empty(conn, EmptyRole{view.role});
    return fail(ErrorCode::InvalidArgument, "only Trash and Junk can be emptied");
}

namespace actions {

Expected<std::pair<std::int64_t, std::uint32_t>> apply_action(WriteCtx& ctx, const LocalAction& action) {
    return with_undo_group(ctx, action);
}

Expected<std::pair<std::int64_t, std::uint32_t>> apply_action_by_role(WriteCtx& ctx,
                                                                      const LocalAction& action,
                                                                      std::uint32_t role) {
    if (role > 0xff) return fail(CoreError::invalid_argument("unknown mailbox role"));
    return apply_by_role(ctx, action, static_cast<std::uint8_t>(role));
}

Expected<std::pair<std::int64_t, std::uint64_t>> empty_view(WriteCtx& ctx, const views::ViewKey& view,
                                                            std::span<const EmptyPreviewEntry> entries) {
    const std::set<EmptyPreviewEntry> listed(entries.begin(), entries.end());
    auto boxes = view_trash_or_junk_mailboxes(ctx.conn, view);
    if (!boxes) return pass(boxes);
    auto group = new_undo_group(ctx.conn, ctx.clock);
    if (!group) return pass(group);
    UndoRecord record;
    std::uint64_t deleted = 0;
    for (const std::int64_t box : *boxes) {
        LocalAction action{box, {}, LocalActionKind::DeleteForever, 0, 0};
        {
            auto st = ctx.conn.cached(
                "SELECT mm.message_id, mm.uid, m.date, m.size FROM message_mailbox mm\n"
                "         JOIN message m ON m.id = mm.message_id\n"
                "         WHERE mm.mailbox_id = ?1 AND mm.state != ?2");
            if (!st) return pass(st);
            (*st)->bind(1, box);
            (*st)->bind(2, std::int64_t{membership_state::kLeaving});
            auto rows = row::collect_rows(**st, map_mailbox_message_row);
            if (!rows) return pass(rows);
            for (const MailboxMessageRow& r : *rows) {
                if (listed.contains(EmptyPreviewEntry{r.message_id, box, r.uid, r.date, r.size})) {
                    action.messages.push_back(r.message_id);
                }
            }
        }
        if (action.messages.empty()) continue;
        auto done = apply_local_action(ctx, *group, action, record, std::nullopt);
        if (!done) return pass(done);
        deleted += done->changed;
    }
    if (auto r = write_undo_record(ctx.conn, *group, record); !r) return pass(r);
    return std::pair{*group, deleted};
}

namespace {

Expected<void> unread_visible_members(Connection& conn, std::int64_t mailbox, std::vector<std::int64_t>& out) {
    auto st = conn.cached(
        "SELECT mm.message_id FROM message_mailbox mm INDEXED BY mm_view\n"
        "         JOIN message m ON m.id = mm.message_id\n"
        "         WHERE mm.mailbox_id = ?1 AND mm.hidden = 0 AND m.flags & 1 = 0");
    if (!st) return pass(st);
    (*st)->bind(1, mailbox);
    while (true) {
        auto row = (*st)->step();
        if (!row) return pass(row);
        if (!*row) return {};
        out.push_back((*st)->int64(0));
    }
}

Expected<bool> is_unread(Connection& conn, std::int64_t message) {
    auto st = conn.cached("SELECT flags & 1 = 0 FROM message WHERE id = ?1");
    if (!st) return pass(st);
    (*st)->bind(1, message);
    auto row = (*st)->step();
    if (!row) return pass(row);
    return *row && (*st)->int64(0) != 0;
}

Expected<void> view_candidates(Connection& conn, const views::ViewKey& view, std::vector<std::int64_t>& out) {
    auto boxes = views::view_mailboxes(conn, view);
    if (!boxes) return pass(boxes);
    if (*boxes) {
        for (const std::int64_t box : **boxes) {
            if (auto r = unread_visible_members(conn, box, out); !r) return r;
        }
        return {};
    }
    auto members = views::special_views(conn, view, false, std::nullopt, std::nullopt);
    if (!members) return pass(members);
    for (const auto& row : members->rows) {
        if (row.second <= 0) continue;  // local drafts are no messages
        auto unread = is_unread(conn, row.second);
        if (!unread) return pass(unread);
        if (*unread) out.push_back(row.second);
    }
    return {};
}

}  // namespace

Expected<MarkedRead> mark_view_read(WriteCtx& ctx, const MarkReadRequest& request) {
    std::vector<std::int64_t> ids;
    if (const auto* list = std::get_if<std::vector<std::int64_t>>(&request)) {
        for (const std::int64_t id : *list) {
            auto unread = is_unread(ctx.conn, id);
            if (!unread) return pass(unread);
            if (*unread) ids.push_back(id);
        }
    } else {
        for (const views::ViewKey& view : std::get<std::vector<views::ViewKey>>(request)) {
            if (auto r = view_candidates(ctx.conn, view, ids); !r) return pass(r);
        }
    }
    std::sort(ids.begin(), ids.end());
    ids.erase(std::unique(ids.begin(), ids.end()), ids.end());
    if (ids.empty()) return MarkedRead{};
    LocalAction action{std::nullopt, ids, LocalActionKind::SetFlags, 1, 0};
    auto done = with_undo_group(ctx, action);
    if (!done) return pass(done);
    return MarkedRead{done->first, std::move(ids)};
}

}  // namespace actions

ReplyReceiver<actions::GuardedResult> submit_undoable_action(const Store& store, LocalAction action,
                                                             AgentGuard scope) {
    return submit_full<actions::GuardedResult>(
        store, std::pair{std::move(action), std::move(scope)},
        [](WriteCtx& ctx, std::pair<LocalAction, AgentGuard> args) {
            return actions::apply_actions_undoable(ctx, std::span(&args.first, 1), std::move(args.second));
        });
}

ReplyReceiver<std::pair<std::int64_t, std::uint32_t>> submit_undo_group_job(const Store& store,
                                                                            LocalAction action) {
    return submit_full<std::pair<std::int64_t, std::uint32_t>>(
        store, std::move(action), [](WriteCtx& ctx, LocalAction a) { return actions::apply_action(ctx, a); });
}

ReplyReceiver<std::pair<std::int64_t, std::uint32_t>> submit_message_action(const Store& store,
                                                                            LocalAction action,
                                                                            std::uint8_t role) {
    return submit_full<std::pair<std::int64_t, std::uint32_t>>(
        store, std::move(action),
        [role](WriteCtx& ctx, LocalAction a) { return actions::apply_action_by_role(ctx, a, role); });
}

ReplyReceiver<std::pair<std::int64_t, std::uint64_t>> submit_empty_view(const Store& store,
                                                                        views::ViewKey view,
                                                                        std::vector<EmptyPreviewEntry> entries) {
    return submit_full<std::pair<std::int64_t, std::uint64_t>>(
        store, std::move(entries),
        [view](WriteCtx& ctx, std::vector<EmptyPreviewEntry> e) { return actions::empty_view(ctx, view, e); });
}

ReplyReceiver<MarkedRead> submit_mark_views_read(const Store& store, MarkReadRequest request) {
    return submit_full<MarkedRead>(store, std::move(request), [](WriteCtx& ctx, MarkReadRequest r) {
        return actions::mark_view_read(ctx, r);
    });
}

ReplyReceiver<std::monostate> submit_forget_ignored_uid(const Store& store, std::int64_t mailbox_id,
                                                        std::span<const std::uint32_t> uids) {
    std::unordered_set<std::uint32_t> once(uids.begin(), uids.end());
    std::vector<std::uint32_t> list(once.begin(), once.end());
    return submit_full<std::monostate>(
        store, std::move(list), [mailbox_id](WriteCtx& ctx, std::vector<std::uint32_t> l) -> Expected<std::monostate> {
            auto st = ctx.conn.cached("DELETE FROM mailbox_ignored_uid WHERE mailbox_id = ?1 AND uid = ?2");
            if (!st) return pass(st);
            for (const std::uint32_t uid : l) {
                (*st)->reset();
                (*st)->bind(1, mailbox_id);
                (*st)->bind(2, std::int64_t{uid});
                if (auto r = (*st)->run(); !r) return pass(r);
            }
            return std::monostate{};
        });
}

ReplyReceiver<std::vector<std::int64_t>> submit_import_batch(const Store& store, std::int64_t mailbox_id,
                                                             std::vector<ImportSource> sources) {
    std::vector<PreparedImport> prepared;
    prepared.reserve(sources.size());
    for (ImportSource& s : sources) {
        auto blob = hash_and_compress(s.raw);
        if (!blob) return ready_reply<std::vector<std::int64_t>>(pass(blob));
        prepared.push_back(PreparedImport{std::move(s.header), std::move(*blob), s.count_contacts_sent});
        s.raw = {};
    }
    return folders::import_local_messages(store, mailbox_id, std::move(prepared));
}

}  // namespace fm::store
