#include "sync/round.h"

#include <algorithm>

#include "imap/mailbox_commands.h"
#include "store/folder_jobs.h"
#include "store/folder_list.h"
#include "store/folder_sweeps.h"
#include "store/state_folder_reads.h"
#include "store/sync_reads.h"
#include "store/views/account_reads.h"
#include "sync/folder_pass.h"
#include "sync/lifecycle.h"
#include "sync/mailbox_map.h"
#include "sync/namespace_query.h"
#include "sync/state_report.h"

namespace fm::sync::account {
namespace {

store::ListedFolder listed(const map::MailboxCandidate& c) {
    store::ListedFolder f;
    f.path = c.path;
    if (c.delimiter) f.delimiter = static_cast<unsigned char>(*c.delimiter);
    f.is_subscribed = c.is_subscribed;
    if (c.role != kRoleNone) f.role = c.role;
    f.server_name = c.server_name;
    return f;
}

template <typename T>
bool agrees(const std::optional<T>& reported, const std::optional<T>& stored) {
    return reported.has_value() == stored.has_value() && (!reported || *reported == *stored);
}

}  // namespace

asio::awaitable<RunResult<void>> refresh_folders(AccountContext& ctx) {
    const auto& store = ctx.registry->store;
    // 1. The personal namespace, once per context.
    auto ns = co_await query_namespace(ctx.session, ctx.namespace_queried);
    if (!ns) co_return std::unexpected(RunError(std::move(ns.error())));
    if (*ns) {
        auto set = co_await await_reply(
            store::submit_set_namespace_prefix(store, ctx.account_id, std::move(**ns)));
        if (!set) co_return std::unexpected(RunError(std::move(set.error())));
    }
    // 2. Every folder, with special-use attributes where offered.
    auto entries = co_await imap::session::list(ctx.session, "", "*");
    if (!entries) co_return std::unexpected(RunError(std::move(entries.error())));
    // 3. Settings-sync folders the store knows are never mail folders.
    auto known = store::read::state_folder_paths(store, ctx.account_id);
    if (!known) co_return std::unexpected(RunError(std::move(known.error())));
    // 6. Candidates with roles.
    const auto candidates = map::mailboxes_from_list(*ctx.profile, *entries, *known);
    // 7-8. Apply and drop vanished folders, only when the server listed an
    // inbox: a listing without one is taken as broken, not as a wish to
    // delete everything.
    const bool has_inbox = std::any_of(candidates.begin(), candidates.end(),
                                       [](const auto& c) { return c.role == kRoleInbox; });
    if (has_inbox) {
        std::vector<store::ListedFolder> folders;
        folders.reserve(candidates.size());
        for (const auto& c : candidates) folders.push_back(listed(c));
        auto ids = co_await await_reply(
            store::record_folder_list(store, ctx.account_id, std::move(folders)));
        if (!ids) co_return std::unexpected(RunError(std::move(ids.error())));
        std::unordered_set<std::int64_t> kept(ids->begin(), ids->end());
        auto stored = store::read::mailboxes(store, ctx.account_id);
        if (!stored) co_return std::unexpected(RunError(std::move(stored.error())));
        for (const auto& m : *stored) {
            if (kept.count(m.id) != 0) continue;
            auto dropped = co_await await_reply(store::submit_drop_vanished_mailbox(store, m.id));
            if (!dropped) co_return std::unexpected(RunError(std::move(dropped.error())));
        }
    }
    // 9. The folder list every later step works from.
    auto reloaded = store::read::mailboxes(store, ctx.account_id);
    if (!reloaded) co_return std::unexpected(RunError(std::move(reloaded.error())));
    ctx.mailboxes = std::move(*reloaded);
    // 10. Label mode: the Gmail extension and an All Mail folder.
    const bool all_mail = std::any_of(ctx.mailboxes.begin(), ctx.mailboxes.end(),
                                      [](const MailboxRecord& m) { return m.role == kRoleAll; });
    if (ctx.label_capable && all_mail)
        ctx.labels = build_label_maps(*entries, ctx.mailboxes);
    else
        ctx.labels.reset();
    // 11. The folder model follows.
    auto accounts = store::read::accounts(store);
    if (!accounts) co_return std::unexpected(RunError(std::move(accounts.error())));
    for (const auto& a : *accounts) {
        if (a.id != ctx.account_id) continue;
        const bool label_model = ctx.labels.has_value();
        if (a.all_mail_model != label_model) {
            auto set = co_await await_reply(
                store::submit_folder_model(store, ctx.account_id, label_model ? 1 : 0));
            if (!set) co_return std::unexpected(RunError(std::move(set.error())));
        }
    }
    co_return RunResult<void>{};
}

std::vector<MailboxRecord> round_mailboxes(const AccountContext& ctx) {
    auto order = map::order_mailboxes_for_sync(ctx.mailboxes, ctx.label_capable);
    std::erase_if(order, [](const MailboxRecord& m) { return m.server_pending || m.deleting; });
    return order;
}

asio::awaitable<RunResult<std::unordered_set<std::int64_t>>> check_statuses(
    AccountContext& ctx, const std::vector<MailboxRecord>& folders) {
    std::unordered_set<std::int64_t> unchanged;
    std::vector<const MailboxRecord*> eligible;
    for (const auto& m : folders)
        if (m.uidnext && m.highestmodseq) eligible.push_back(&m);
    // The session's selected mailbox never counts as unchanged: a server
    // answers STATUS of it from the open view, which can be a folder deleted
    // and made again meanwhile. Its pass opens it afresh.
    const Selection* open = current_selection(ctx.session, ctx.selection);
    const std::int64_t open_id = open ? open->mailbox_id : 0;
    if (eligible.empty()) co_return unchanged;
    std::vector<std::string> names;
    names.reserve(eligible.size());
    for (const auto* m : eligible) names.push_back(m->server_name.empty() ? m->path : m->server_name);
    auto statuses = co_await imap::session::status_many(ctx.session, std::move(names));
    if (!statuses) co_return std::unexpected(RunError(std::move(statuses.error())));
    for (std::size_t i = 0; i < eligible.size() && i < statuses->size(); ++i) {
        const auto& result = (*statuses)[i];
        if (!result) continue;
        const MailboxRecord& m = *eligible[i];
        if (m.id == open_id) continue;
        const std::optional<std::uint64_t> stored_modseq =
            m.highestmodseq ? std::optional<std::uint64_t>(std::uint64_t(*m.highestmodseq))
                            : std::nullopt;
        if (!result->uidvalidity || !result->uidnext || !result->messages ||
            !result->highestmodseq)
            continue;
        if (!agrees(result->uidvalidity, m.uidvalidity) || !agrees(result->uidnext, m.uidnext) ||
            !agrees(result->highestmodseq, stored_modseq))
            continue;
        auto count = store::read::mailbox_known_uid_count(ctx.registry->store, m.id);
        if (!count) co_return std::unexpected(RunError(std::move(count.error())));
        if (*count == *result->messages) unchanged.insert(m.id);
    }
    co_return unchanged;
}

Expected<bool> all_folders_synced(AccountContext& ctx, const std::vector<MailboxRecord>& folders) {
    if (!ctx.round_clean) return false;
    auto now = store::read::mailboxes(ctx.registry->store, ctx.account_id);
    if (!now) return std::unexpected(std::move(now.error()));
    for (const auto& f : folders) {
        auto it = std::find_if(now->begin(), now->end(),
                               [&](const MailboxRecord& m) { return m.id == f.id; });
        if (it == now->end() || !it->uidnext) return false;
    }
    return true;
}

asio::awaitable<RunResult<void>> sync_all_folders(AccountContext& ctx,
                                                  std::vector<std::int64_t> orphans) {
    report_state(ctx, syncing(SyncPhase{SyncPhase::Folders{}}));
    if (auto r = co_await refresh_folders(ctx); !r) co_return r;
    report_state(ctx, syncing(SyncPhase{SyncPhase::Changes{}}));
    report_state(ctx, syncing(SyncPhase{SyncPhase::Checking{}}));
    const auto folders = round_mailboxes(ctx);
    auto unchanged = co_await check_statuses(ctx, folders);
    if (!unchanged) co_return std::unexpected(std::move(unchanged.error()));
    // 6. A pass for every folder whose STATUS shows a change.
    for (const auto& folder : folders) {
        if (unchanged->count(folder.id) != 0) continue;
        report_state(ctx, syncing(SyncPhase{SyncPhase::Checking{}}));
        if (auto r = co_await sync_mailbox(ctx, folder, false); !r) co_return r;
    }
    report_state(ctx, syncing(SyncPhase{SyncPhase::Checking{}}));
    auto synced = all_folders_synced(ctx, folders);
    if (!synced) co_return std::unexpected(RunError(std::move(synced.error())));
    if (*synced && !orphans.empty()) {
        auto purged = co_await await_reply(
            store::folders::delete_orphan_messages(ctx.registry->store, ctx.account_id,
                                                   std::move(orphans)));
        if (!purged) co_return std::unexpected(RunError(std::move(purged.error())));
    }
    report_state(ctx, syncing(SyncPhase{SyncPhase::Changes{}}));
    ctx.last_round = MonoClock::now();
    lifecycle::record_account_state(*ctx.registry, ctx.account_id, idle_now());
    co_return RunResult<void>{};
}

}  // namespace fm::sync::account
