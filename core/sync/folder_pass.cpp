#include "sync/folder_pass.h"

#include <algorithm>
#include <unordered_set>

#include "imap/builders.h"
#include "imap/flags.h"
#include "imap/message_commands.h"
#include "safety/domain.h"
#include "store/folder_jobs.h"
#include "store/message_reads.h"
#include "store/ops/fetched_batch.h"
#include "store/sync_reads.h"
#include "sync/label_maps.h"
#include "sync/list_ops.h"
#include "sync/selection.h"
#include "sync/state_report.h"

namespace fm::sync::account {
namespace {

constexpr std::uint32_t kMaxUid = 4294967295u;

template <typename T>
std::unexpected<RunError> store_failure(Expected<T>& r) {
    return std::unexpected(RunError(std::move(r.error())));
}

std::optional<std::vector<std::int64_t>> record_labels(const AccountContext& ctx,
                                                       const MailboxRecord& mailbox,
                                                       const imap::wire::FetchRecord& record) {
    // Without the item nothing is known about the labels: none, so the
    // stored memberships stay as they are.
    if (!is_label_all_mail(ctx, mailbox) || !record.gm_labels) return std::nullopt;
    return labels_to_mailboxes(ctx.labels->by_label, *record.gm_labels);
}

// Sorted, without repeats.
std::vector<std::uint32_t> sorted_unique(std::vector<std::uint32_t> uids) {
    std::sort(uids.begin(), uids.end());
    uids.erase(std::unique(uids.begin(), uids.end()), uids.end());
    return uids;
}

asio::awaitable<RunResult<std::vector<std::uint32_t>>> search_uids(AccountContext& ctx,
                                                                   imap::search::SearchKey key) {
    auto r = co_await imap::session::uid_search(ctx.session, std::move(key));
    if (!r) co_return std::unexpected(RunError(std::move(r.error())));
    co_return sorted_unique(std::move(*r));
}

asio::awaitable<RunResult<void>> write_state(AccountContext& ctx, const MailboxRecord& mailbox,
                                             FolderState state) {
    auto r = co_await await_reply(
        store::submit_mailbox_sync_state(ctx.registry->store, mailbox.id, state));
    if (!r) co_return std::unexpected(RunError(std::move(r.error())));
    co_return RunResult<void>{};
}

// Flag refreshes over `uids` in single first:last ranges of `piece` UIDs.
asio::awaitable<RunResult<void>> refresh_flags(AccountContext& ctx, const MailboxRecord& mailbox,
                                               std::span<const std::uint32_t> uids,
                                               std::size_t piece) {
    for (auto& set : fetch::uid_range_chunks(uids, std::max<std::size_t>(piece, 1))) {
        auto updates = co_await fetch_flag_changes(ctx, mailbox, std::move(set), std::nullopt);
        if (!updates) co_return std::unexpected(std::move(updates.error()));
        if (auto r = co_await apply_flag_updates(ctx, mailbox, std::move(*updates)); !r)
            co_return r;
    }
    co_return RunResult<void>{};
}

// A server may answer one UID more than once (a flag change pushed while
// the fetch runs): the first answer counts, so a later partial one never
// overwrites what the full one gave.
asio::awaitable<RunResult<void>> read_into_batch(AccountContext& ctx, const MailboxRecord& mailbox,
                                                 imap::session::FetchStream& stream,
                                                 HeaderBatch& out,
                                                 std::unordered_set<std::uint32_t>& seen) {
    while (true) {
        auto item = co_await imap::session::uid_fetch_items(stream);
        if (!item) co_return std::unexpected(RunError(std::move(item.error())));
        if (!*item) break;
        const auto& record = **item;
        if (record.uid && !seen.insert(*record.uid).second) continue;
        if (map::is_settings_sync_message(record)) {
            if (record.uid) out.ignored.push_back(*record.uid);
            continue;
        }
        auto row = map::message_from_fetch(record, record_labels(ctx, mailbox, record));
        if (row) out.rows.push_back(std::move(*row));
    }
    co_return RunResult<void>{};
}

}  // namespace

bool is_label_all_mail(const AccountContext& ctx, const MailboxRecord& mailbox) {
    return ctx.labels.has_value() && mailbox.role == kRoleAll;
}

std::uint32_t next_uid(std::optional<std::uint32_t> reported,
                       std::optional<std::uint32_t> highest, std::uint32_t fallback) {
    if (reported) return *reported;
    if (highest) return *highest == kMaxUid ? kMaxUid : *highest + 1;
    return fallback;
}

FlagUpdates flag_updates_from_fetch(
    const AccountContext& ctx, const MailboxRecord& mailbox,
    std::span<const std::unique_ptr<imap::wire::FetchRecord>> records) {
    FlagUpdates out;
    const bool labels = is_label_all_mail(ctx, mailbox);
    for (const auto& r : records) {
        if (!r || !r->uid) continue;
        if (auto flags = imap::wire::fetch_flags(*r)) {
            store::UidFlagChange c;
            c.uid = *r->uid;
            c.flags = flags->bits;
            if (r->modseq) c.modseq = static_cast<std::int64_t>(std::min<std::uint64_t>(
                *r->modseq, static_cast<std::uint64_t>(INT64_MAX)));
            out.flags.push_back(c);
        }
        if (labels && r->gm_labels) {
            out.labels.push_back(
                {*r->uid, labels_to_mailboxes(ctx.labels->by_label, *r->gm_labels)});
        }
    }
    return out;
}

asio::awaitable<RunResult<HeaderBatch>> fetch_header_batch(AccountContext& ctx,
                                                           const MailboxRecord& mailbox,
                                                           imap::UidSet uids, bool incremental) {
    HeaderBatch out;
    const bool gmail = imap::session::has_gmail_ext(ctx.session.session.capabilities);
    bool spam_headers = false;
    if (incremental) {
        spam_headers = mailbox.role == kRoleInbox ||
                       (is_label_all_mail(ctx, mailbox) &&
                        std::any_of(ctx.mailboxes.begin(), ctx.mailboxes.end(),
                                    [](const MailboxRecord& m) { return m.role == kRoleInbox; }));
    }
    auto spec = imap::command::headers_fetch_spec(gmail, spam_headers);
    std::vector<std::uint32_t> retry;
    std::unordered_set<std::uint32_t> seen;
    for (int attempt = 0; attempt < 3; ++attempt) {
        if (attempt == 1) spec.body_structure = false;
        if (attempt == 2) {
            imap::command::FetchSpec plain;
            plain.flags = plain.modseq = plain.internal_date = plain.size = true;
            plain.gmail_ids = plain.gmail_labels = gmail;
            spec = plain;
        }
        imap::UidSet set = attempt == 0 ? std::move(uids) : imap::uidset::from_uids(retry);
        auto stream = co_await imap::session::uid_fetch(ctx.session, std::move(set), spec,
                                                        std::nullopt, false);
        if (!stream) co_return std::unexpected(RunError(std::move(stream.error())));
        if (auto r = co_await read_into_batch(ctx, mailbox, *stream, out, seen); !r)
            co_return std::unexpected(std::move(r.error()));
        retry = stream->unparsable_uids();
        if (retry.empty()) break;
    }
    co_return out;
}

asio::awaitable<RunResult<FlagUpdates>> fetch_flag_changes(
    AccountContext& ctx, const MailboxRecord& mailbox, imap::UidSet uids,
    std::optional<std::uint64_t> changed_since) {
    imap::command::FetchSpec spec;
    spec.flags = spec.modseq = true;
    if (changed_since)
        spec.gmail_labels = imap::session::has_gmail_ext(ctx.session.session.capabilities);
    else
        spec.gmail_labels = is_label_all_mail(ctx, mailbox);
    auto stream =
        co_await imap::session::uid_fetch(ctx.session, std::move(uids), spec, changed_since, false);
    if (!stream) co_return std::unexpected(RunError(std::move(stream.error())));
    auto all = co_await imap::session::uid_fetch_all(*stream);
    if (!all) co_return std::unexpected(RunError(std::move(all.error())));
    co_return flag_updates_from_fetch(ctx, mailbox, *all);
}

asio::awaitable<RunResult<void>> apply_flag_updates(AccountContext& ctx,
                                                    const MailboxRecord& mailbox,
                                                    FlagUpdates updates) {
    if (updates.flags.empty() && updates.labels.empty()) co_return RunResult<void>{};
    auto r = co_await await_reply(store::apply_uid_changes(
        ctx.registry->store, mailbox.id, std::move(updates.flags), std::move(updates.labels)));
    if (!r) co_return std::unexpected(RunError(std::move(r.error())));
    co_return RunResult<void>{};
}

asio::awaitable<RunResult<void>> apply_fetched(AccountContext& ctx, const MailboxRecord& mailbox,
                                               HeaderBatch batch,
                                               std::optional<FolderState> state) {
    const auto& store = ctx.registry->store;
    if (batch.rows.empty()) {
        if (!batch.ignored.empty()) {
            auto r = co_await await_reply(store::folders::ignore_uids(
                store, mailbox.id, std::move(batch.ignored), state));
            if (!r) co_return std::unexpected(RunError(std::move(r.error())));
        } else if (state) {
            co_return co_await write_state(ctx, mailbox, *state);
        }
        co_return RunResult<void>{};
    }
    store::FetchedBatch job;
    job.folder_id = mailbox.id;
    for (std::size_t i = 0; i < batch.rows.size(); ++i) {
        const auto& from = batch.rows[i].from;
        if (!from) continue;
        std::string_view addr = from->addr;
        auto at = addr.rfind('@');
        if (at == std::string_view::npos) continue;
        if (auto d = safety::domain::registrable_domain(addr.substr(at + 1)))
            job.domains.push_back({i, std::move(*d)});
    }
    job.messages = std::move(batch.rows);
    job.ignore_uids = std::move(batch.ignored);
    job.sync_state = state;
    auto r = co_await await_reply(store::ops::store_fetched_batch(store, std::move(job)));
    if (!r) co_return std::unexpected(RunError(std::move(r.error())));
    co_return RunResult<void>{};
}

asio::awaitable<RunResult<bool>> fetch_new_in_chunks(AccountContext& ctx,
                                                     const MailboxRecord& mailbox,
                                                     std::vector<std::uint32_t> uids,
                                                     std::uint32_t expected_uidvalidity,
                                                     FolderState state, bool skip_checks,
                                                     bool arrival) {
    if (uids.empty()) {
        if (auto r = co_await write_state(ctx, mailbox, state); !r)
            co_return std::unexpected(std::move(r.error()));
        co_return true;
    }
    const std::size_t c = std::max<std::uint32_t>(ctx.header_batch, 1);
    const std::uint64_t total = uids.size();
    std::uint64_t stored = 0;
    for (std::size_t start = 0; start < uids.size(); start += c) {
        const std::size_t end = std::min(start + c, uids.size());
        if (start > 0 && !skip_checks) {
            // The folder must still be the one whose UIDs these are.
            ctx.selection.reset();
            auto v = co_await ensure_examined(ctx.session, ctx.selection, mailbox);
            if (!v) co_return std::unexpected(RunError(std::move(v.error())));
            if (*v != expected_uidvalidity) co_return false;
        }
        report_state(ctx, syncing(SyncPhase{SyncPhase::Headers{mailbox.id, stored, total}}));
        std::span<const std::uint32_t> chunk(uids.data() + start, end - start);
        auto batch = co_await fetch_header_batch(ctx, mailbox, imap::uidset::from_slice(chunk),
                                                 arrival);
        if (!batch) co_return std::unexpected(std::move(batch.error()));
        FolderState chunk_state;
        if (end == uids.size())
            chunk_state = state;
        else
            chunk_state.uidvalidity = expected_uidvalidity;
        if (auto r = co_await apply_fetched(ctx, mailbox, std::move(*batch), chunk_state); !r)
            co_return std::unexpected(std::move(r.error()));
        stored += end - start;
    }
    report_state(ctx, syncing(SyncPhase{SyncPhase::Headers{mailbox.id, total, total}}));
    co_return true;
}

asio::awaitable<RunResult<void>> apply_vanished(AccountContext& ctx, const MailboxRecord& mailbox,
                                                std::vector<std::uint32_t> uids) {
    if (uids.empty()) co_return RunResult<void>{};
    auto r = co_await await_reply(
        store::apply_vanished_uids(ctx.registry->store, mailbox.id, std::move(uids), std::nullopt));
    if (!r) co_return std::unexpected(RunError(std::move(r.error())));
    co_return RunResult<void>{};
}

asio::awaitable<RunResult<void>> mailbox_pass(AccountContext& ctx, const MailboxRecord& mailbox,
                                              bool primary) {
    const auto& store = ctx.registry->store;
    // 1. The stored state.
    auto row = store::read::mailbox(store, mailbox.id);
    if (!row) co_return store_failure(row);
    FolderState stored;
    if (*row) {
        stored.uidvalidity = (*row)->uidvalidity;
        stored.uidnext = (*row)->uidnext;
        if ((*row)->highestmodseq && *(*row)->highestmodseq >= 0)
            stored.highestmodseq = static_cast<std::uint64_t>(*(*row)->highestmodseq);
    }
    // 2-3. Open the folder read-only, with QRESYNC data when possible.
    std::optional<imap::session::QresyncState> qresync;
    if (imap::session::has_qresync_enabled(ctx.session) && stored.uidvalidity && stored.uidnext &&
        stored.highestmodseq) {
        qresync = imap::session::QresyncState{*stored.uidvalidity, *stored.highestmodseq, {}, {}};
    }
    ctx.selection.reset();
    auto sel = co_await select_mailbox(ctx.session, ctx.selection, mailbox, qresync, true);
    if (!sel) {
        if (sel.error().kind() == imap::Error::Kind::No) {
            ctx.selection.reset();
            co_return RunResult<void>{};
        }
        co_return std::unexpected(RunError(std::move(sel.error())));
    }
    const std::uint32_t uidvalidity = sel->uidvalidity;
    // 4. Due checks.
    const bool full_due = mailbox_check_due(ctx, mailbox.id);
    const bool condstore = imap::session::has_condstore(ctx.session.session.capabilities);
    // 5. The way.
    bool full = !stored.uidvalidity || !stored.uidnext;
    if (stored.uidvalidity && *stored.uidvalidity != uidvalidity) {
        auto reset = co_await await_reply(
            store::folders::renew_uidvalidity(store, mailbox.id, uidvalidity));
        if (!reset) co_return std::unexpected(RunError(std::move(reset.error())));
        full = true;
    }
    const std::uint32_t batch_size = std::max<std::uint32_t>(ctx.header_batch, 1);
    if (full) {
        // 6. Full comparison.
        auto known = store::read::mailbox_uids(store, mailbox.id);
        if (!known) co_return store_failure(known);
        auto ignored = store::read::ignored_uids(store, mailbox.id);
        if (!ignored) co_return store_failure(ignored);
        ctx.folder_checks[mailbox.id] = MonoClock::now();
        if (known->empty() && sel->exists <= batch_size) {
            FolderState state;
            state.uidvalidity = uidvalidity;
            state.highestmodseq = sel->highest_mod_seq;
            if (sel->exists == 0) {
                state.uidnext = next_uid(sel->uidnext, std::nullopt, 1);
                co_return co_await write_state(ctx, mailbox, state);
            }
            auto batch = co_await fetch_header_batch(ctx, mailbox, imap::uidset::all(), false);
            if (!batch) co_return std::unexpected(std::move(batch.error()));
            std::optional<std::uint32_t> highest;
            for (const auto& r : batch->rows) highest = std::max(highest.value_or(0), r.uid);
            for (auto u : batch->ignored) highest = std::max(highest.value_or(0), u);
            state.uidnext = next_uid(sel->uidnext, highest, 1);
            co_return co_await apply_fetched(ctx, mailbox, std::move(*batch), state);
        }
        std::vector<std::uint32_t> server;
        if (sel->exists > 0) {
            auto found = co_await search_uids(
                ctx, imap::search::SearchKey::simple(imap::search::SearchKey::Kind::All));
            if (!found) co_return std::unexpected(std::move(found.error()));
            server = std::move(*found);
        }
        auto vanished = map::uids_not_in(*known, server);
        auto kept = map::uids_not_in(*known, vanished);
        auto refresh = map::uids_not_in(kept, *ignored);
        if (auto r = co_await apply_vanished(ctx, mailbox, vanished); !r) co_return r;
        if (auto r = co_await refresh_flags(ctx, mailbox, refresh, kFullFlagPiece); !r) co_return r;
        auto fresh = map::uids_not_in(server, *known);
        std::reverse(fresh.begin(), fresh.end());
        FolderState state;
        state.uidvalidity = uidvalidity;
        state.uidnext = next_uid(
            sel->uidnext, server.empty() ? std::nullopt : std::optional(server.back()), 1);
        state.highestmodseq = sel->highest_mod_seq;
        auto done = co_await fetch_new_in_chunks(ctx, mailbox, std::move(fresh), uidvalidity, state,
                                                 primary, false);
            if (!done) co_return std::unexpected(std::move(done.error()));
        if (!*done) ctx.round_clean = false;
        co_return RunResult<void>{};
    }
    // 7. Incremental pass.
    auto known = store::read::mailbox_uids(store, mailbox.id);
    if (!known) co_return store_failure(known);
    std::uint64_t count = known->size();
    const std::uint32_t base = stored.uidnext.value_or(1);
    enum class Mode { Qresync, ChangedSince, Window } mode = Mode::Window;
    if (qresync && !sel->no_mod_seq)
        mode = Mode::Qresync;
    else if (condstore && !sel->no_mod_seq && sel->highest_mod_seq && stored.highestmodseq)
        mode = Mode::ChangedSince;
    if (mode == Mode::Qresync) {
        std::vector<std::uint32_t> gone =
            fetch::uids_in_set(*known, sel->vanished);
        count -= gone.size();
        if (auto r = co_await apply_vanished(ctx, mailbox, std::move(gone)); !r) co_return r;
        auto updates = flag_updates_from_fetch(ctx, mailbox, sel->changed);
        if (auto r = co_await apply_flag_updates(ctx, mailbox, std::move(updates)); !r) co_return r;
    } else if (mode == Mode::ChangedSince) {
        if (*sel->highest_mod_seq != *stored.highestmodseq) {
            auto updates = co_await fetch_flag_changes(ctx, mailbox, imap::uidset::all(),
                                                       stored.highestmodseq);
            if (!updates) co_return std::unexpected(std::move(updates.error()));
            if (auto r = co_await apply_flag_updates(ctx, mailbox, std::move(*updates)); !r)
                co_return r;
        }
    } else {
        auto ignored = store::read::ignored_uids(store, mailbox.id);
        if (!ignored) co_return store_failure(ignored);
        auto refresh = map::uids_not_in(*known, *ignored);
        if (!refresh.empty()) {
            if (full_due) {
                if (auto r = co_await refresh_flags(ctx, mailbox, refresh, kFlagChunk); !r)
                    co_return r;
                ctx.folder_checks[mailbox.id] = MonoClock::now();
            } else {
                const std::size_t from =
                    refresh.size() > kFlagWindow ? refresh.size() - kFlagWindow : 0;
                std::span<const std::uint32_t> window(refresh.data() + from, refresh.size() - from);
                if (auto r = co_await refresh_flags(ctx, mailbox, window, window.size()); !r)
                    co_return r;
            }
        }
    }
    std::vector<std::uint32_t> fresh;
    if (sel->exists > 0 && !(sel->uidnext && *sel->uidnext <= base)) {
        const std::uint32_t last = sel->uidnext ? *sel->uidnext - 1 : kMaxUid;
        auto found = co_await search_uids(
            ctx, imap::search::SearchKey::uid(imap::uidset::from_range(base, last)));
        if (!found) co_return std::unexpected(std::move(found.error()));
        // A server answers "n:*" with its last UID even when it is below n.
        std::erase_if(*found, [&](std::uint32_t u) { return u < base; });
        fresh = map::uids_not_in(*found, *known);
        std::reverse(fresh.begin(), fresh.end());
    }
    FolderState state;
    state.uidvalidity = uidvalidity;
    state.uidnext = next_uid(sel->uidnext,
                             fresh.empty() ? std::nullopt : std::optional(fresh.front()), base);
    if (mode != Mode::Window) state.highestmodseq = sel->highest_mod_seq;
    FolderState chunk_state;
    chunk_state.uidvalidity = uidvalidity;
    const std::size_t new_count = fresh.size();
    auto done = co_await fetch_new_in_chunks(ctx, mailbox, std::move(fresh), uidvalidity,
                                             chunk_state, primary, true);
    if (!done) co_return std::unexpected(std::move(done.error()));
    if (!*done) {
        ctx.round_clean = false;
        co_return RunResult<void>{};
    }
    count += new_count;
    if (count != sel->exists) {
        std::vector<std::uint32_t> server;
        if (sel->exists > 0) {
            auto found = co_await search_uids(
                ctx, imap::search::SearchKey::simple(imap::search::SearchKey::Kind::All));
            if (!found) co_return std::unexpected(std::move(found.error()));
            server = std::move(*found);
        }
        auto again = store::read::mailbox_uids(store, mailbox.id);
        if (!again) co_return store_failure(again);
        if (auto r = co_await apply_vanished(ctx, mailbox, map::uids_not_in(*again, server)); !r)
            co_return r;
    }
    co_return co_await write_state(ctx, mailbox, state);
}

// Connection failures, a latched session error and store failures end the
// round; anything else concerns this folder only.
static bool keeps_pass_error(const AccountContext& ctx, const RunError& error) {
    if (const auto* e = std::get_if<imap::Error>(&error)) {
        if (is_connection_error(*e)) return true;
        const auto& s = ctx.session.session;
        return s.first_fatal_error.has_value() || !s.stream_open;
    }
    const ErrorCode code = std::get<CoreError>(error).code();
    return code != ErrorCode::NotFound && code != ErrorCode::DataLocked;
}

asio::awaitable<RunResult<void>> sync_mailbox(AccountContext& ctx, const MailboxRecord& mailbox,
                                              bool primary) {
    auto r = co_await mailbox_pass(ctx, mailbox, primary);
    if (r || keeps_pass_error(ctx, r.error())) co_return r;
    // A refusal about this folder only: the round goes on without it.
    ctx.selection.reset();
    ctx.round_clean = false;
    co_return RunResult<void>{};
}

}  // namespace fm::sync::account
