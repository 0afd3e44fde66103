#include "store/views/registry.h"

#include <algorithm>
#include <chrono>
#include <limits>
#include <mutex>
#include <random>
#include <unordered_set>

#include "store/query_ops.h"
#include "store/row_read.h"
#include "store/store.h"

namespace fm::store::views {
namespace {

std::string id_text(std::span<const std::int64_t> ids) { return join_ids(ids); }

bool is_mailbox_kind(std::uint8_t kind) {
    return kind == kMailboxView || kind == kUnifiedInbox || kind == kRoleView;
}

bool is_invoice_kind(std::uint8_t kind) {
    return kind == kInvoiceReviewView || kind == kInvoicesView;
}

bool listed(const ViewState& state, std::int64_t mailbox) {
    return std::binary_search(state.mailboxes.begin(), state.mailboxes.end(), mailbox);
}

bool has_kind(std::span<const MailEvent> events, std::uint32_t kind) {
    return std::any_of(events.begin(), events.end(), [kind](const MailEvent& e) { return e.kind == kind; });
}

// Shown or hidden in one of the view's mailboxes.
bool touches_mailboxes(const ViewState& state, std::span<const MailEvent> events) {
    for (const MailEvent& e : events) {
        if (e.kind == MailEvent::MessageShown && listed(state, e.words[0])) return true;
        if (e.kind == MailEvent::MessageHidden && listed(state, e.words[2])) return true;
    }
    return false;
}

std::int64_t now_seconds() {
    const auto s = std::chrono::duration_cast<std::chrono::seconds>(
                       std::chrono::system_clock::now().time_since_epoch())
                       .count();
    return s < 0 ? 0 : static_cast<std::int64_t>(s);
}

void send(MailEventSender& channel, std::uint64_t id, const ViewState& state, std::vector<RowDiff> diffs) {
    if (diffs.empty()) return;
    // With no receiver the event is dropped.
    (void)channel.send(ViewRowsChangedEvent{static_cast<std::int64_t>(id), state.generation, std::move(diffs)});
}

}  // namespace

bool shows_sort_key_as_date(std::uint8_t kind) {
    return kind == kMailboxView || kind == kUnifiedInbox || kind == kSpamReviewView ||
           kind == kRoleView || kind == kFlaggedView;
}

std::optional<std::int64_t> review_cutoff(std::uint32_t days, std::int64_t now) {
    if (days == 0) return std::nullopt;
    const std::int64_t span = static_cast<std::int64_t>(days) * 86'400;
    if (now < std::numeric_limits<std::int64_t>::min() + span) return std::numeric_limits<std::int64_t>::min();
    return now - span;
}

Expected<std::unordered_map<std::int64_t, ChangedDate>> ViewSources::read_thread_dates(
    Connection& conn, std::span<const std::int64_t> threads, std::span<const std::int64_t> mailboxes,
    bool unread_only) {
    std::unordered_map<std::int64_t, ChangedDate> out;
    if (threads.empty() || mailboxes.empty()) return out;
    // The unary "+" keeps SQLite off an index on mailbox_id, so the thread
    // ids drive the lookup. Integers only are written into the text.
    std::string sql = unread_only
                          ? "SELECT thread_id, MAX(last_date), SUM(unread_count) > 0 FROM thread_mailbox"
                          : "SELECT thread_id, MAX(last_date) FROM thread_mailbox";
    sql += "\n         WHERE thread_id IN (" + id_text(threads) + ") AND +mailbox_id IN (" +
           id_text(mailboxes) + ") GROUP BY thread_id";
    auto stmt = conn.prepare(sql);
    if (!stmt) return fail(std::move(stmt.error()));
    while (true) {
        auto more = stmt->step();
        if (!more) return fail(std::move(more.error()));
        if (!*more) break;
        auto thread = row::integer(*stmt, 0);
        if (!thread) return fail(std::move(thread.error()));
        auto date = row::integer(*stmt, 1);
        if (!date) return fail(std::move(date.error()));
        ChangedDate facts{*date, false};
        if (unread_only) {
            auto unread = row::integer(*stmt, 2);
            if (!unread) return fail(std::move(unread.error()));
            facts.unread = *unread != 0;
        }
        out[*thread] = facts;
    }
    return out;
}

std::size_t LiveViewRegistry::IdHash::operator()(std::uint64_t v) const noexcept {
    // splitmix64 over the keyed value.
    std::uint64_t z = v ^ seed;
    z += 0x9e3779b97f4a7c15ULL;
    z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9ULL;
    z = (z ^ (z >> 27)) * 0x94d049bb133111ebULL;
    return static_cast<std::size_t>(z ^ (z >> 31));
}

LiveViewRegistry::LiveViewRegistry(std::shared_ptr<ReaderPool> readers,
                                   std::shared_ptr<StoreSignals> signals, ViewSources sources)
    : readers_(std::move(readers)),
      signals_(std::move(signals)),
      sources_(std::move(sources)),
      views_(16, IdHash{std::random_device{}() * 0x100000001ULL ^ std::random_device{}()}) {}

std::uint64_t LiveViewRegistry::register_view(std::shared_ptr<LiveView> view) {
    const std::uint64_t id = next_id_.fetch_add(1);
    std::unique_lock lock(map_mutex_);
    views_[id] = std::move(view);
    return id;
}

std::size_t LiveViewRegistry::view_count() const {
    std::shared_lock lock(map_mutex_);
    return views_.size();
}

std::optional<std::int64_t> LiveViewRegistry::cutoff() const {
    return review_cutoff(signals_ ? signals_->day_count.load() : 0, now_seconds());
}

void LiveViewRegistry::install(const ViewKey& key, ViewState& state, ComputedView computed) const {
    state.rows = std::move(computed.rows);
    // The sources promise ascending rows; a wrong order would break every
    // bisection below, so it is checked rather than trusted.
    if (!std::is_sorted(state.rows.begin(), state.rows.end())) sort_view_rows(state.rows);
    state.mailboxes = std::move(computed.mailboxes);
    std::sort(state.mailboxes.begin(), state.mailboxes.end());
    state.members = std::move(computed.members);
    state.draft_rows = std::move(computed.draft_rows);
    state.hidden_copies = std::move(computed.hidden_copies);
    state.keyed = state.grouped || state.unread_only || key.kind == kFlaggedView;
    state.row_keys.clear();
    if (state.keyed) {
        state.row_keys.reserve(state.rows.size());
        for (const ViewRow& r : state.rows) state.row_keys[r.second] = r.first;
    }
}

Expected<OpenedView> LiveViewRegistry::open_view(const ViewKey& key, bool grouped, bool unread_only) {
    if (!sources_.special_views) {
        (void)next_id_.fetch_add(1);
        return fail(ErrorCode::Internal, "view members unavailable");
    }
    bool drafts = false;
    if (key.kind == kMailboxView || key.kind == kRoleView) {
        auto reader = readers_->acquire();
        if (!reader) {
            (void)next_id_.fetch_add(1);
            return fail(std::move(reader.error()));
        }
        if (sources_.drafts_mailboxes) {
            auto boxes = sources_.drafts_mailboxes(reader->conn(), key);
            if (!boxes) {
                (void)next_id_.fetch_add(1);
                return fail(std::move(boxes.error()));
            }
            drafts = boxes->has_value();
        }
    }
    auto view = std::make_shared<LiveView>(key);
    view->state.grouped = grouped && is_mailbox_kind(key.kind) && !drafts;
    view->state.unread_only =
        unread_only && (is_mailbox_kind(key.kind) || key.kind == kFlaggedView) && !drafts;
    view->state.drafts = drafts;
    view->state.keyed = view->state.grouped || view->state.unread_only || key.kind == kFlaggedView;
    view->state.pending.emplace();
    const std::uint64_t id = register_view(view);

    auto failed = [&](CoreError error) -> Expected<OpenedView> {
        remove_view(id);
        return std::unexpected(std::move(error));
    };
    while (true) {
        auto reader = readers_->acquire();
        if (!reader) return failed(std::move(reader.error()));
        bool is_grouped = false;
        bool is_unread = false;
        std::unordered_map<std::int64_t, std::int64_t> kept;
        {
            std::shared_lock lock(view->lock);
            is_grouped = view->state.grouped;
            is_unread = view->state.unread_only;
        }
        auto computed = sources_.special_views(reader->conn(), key, is_grouped, is_unread ? &kept : nullptr,
                                               key.kind == kInvoiceReviewView ? cutoff() : std::nullopt);
        if (!computed) return failed(std::move(computed.error()));

        std::unique_lock lock(view->lock);
        ViewState& state = view->state;
        install(key, state, std::move(*computed));
        std::vector<MailEvent> events = std::move(*state.pending);
        state.pending.reset();
        if (view_affected(state, key.kind, events)) {
            state.pending.emplace();
            lock.unlock();
            continue;
        }
        if (state.drafts) {
            const bool redo = has_kind(events, MailEvent::Everything) ||
                              (!state.mailboxes.empty() && touches_mailboxes(state, events));
            if (redo) {
                state.pending.emplace();
                lock.unlock();
                continue;
            }
        } else if (!events.empty()) {
            // Nobody has seen the view yet: the diffs are dropped.
            Expected<std::vector<RowDiff>> applied = std::vector<RowDiff>{};
            if (state.grouped) {
                applied = refresh_thread_rows(state, events, [&](auto ids, auto boxes, bool unread) {
                    return sources_.thread_dates(reader->conn(), ids, boxes, unread);
                });
            } else if (key.kind == kFlaggedView || state.unread_only) {
                if (!sources_.rows_by_id) return failed(CoreError(ErrorCode::Internal, "view reads unavailable"));
                applied = refresh_changed_rows(state, key.kind, events, [&](auto ids, auto boxes, bool flagged) {
                    return sources_.rows_by_id(reader->conn(), ids, boxes, flagged);
                });
            } else {
                applied = apply_view_events(state, key, events);
            }
            if (!applied) {
                lock.unlock();
                return failed(std::move(applied.error()));
            }
        }
        state.generation = 0;
        return OpenedView{id, state.rows.size(), state.generation, state.grouped, state.unread_only};
    }
}

OpenedView LiveViewRegistry::open_row_view(const ViewKey& key, std::vector<ViewRow> rows) {
    auto view = std::make_shared<LiveView>(key);
    sort_view_rows(rows);
    view->state.rows = std::move(rows);
    const std::uint64_t total = view->state.rows.size();
    const std::uint64_t id = register_view(std::move(view));
    return OpenedView{id, total, 0, false, false};
}

Expected<void> LiveViewRegistry::replace_rows(std::uint64_t id, std::vector<ViewRow> rows,
                                              MailEventSender& channel) {
    auto view = lookup_view(id);
    if (!view) return fail(std::move(view.error()));
    sort_view_rows(rows);
    std::unique_lock lock((*view)->lock);
    send(channel, id, (*view)->state, sync_rows((*view)->state, std::move(rows)));
    return {};
}

Expected<std::shared_ptr<LiveView>> LiveViewRegistry::lookup_view(std::uint64_t id) const {
    std::shared_lock lock(map_mutex_);
    auto it = views_.find(id);
    if (it == views_.end()) return fail(ErrorCode::NotFound, "view " + std::to_string(id));
    return it->second;
}

Expected<WindowEntries> LiveViewRegistry::view_window(std::uint64_t id, std::uint64_t start,
                                                      std::uint64_t count) const {
    auto view = lookup_view(id);
    if (!view) return fail(std::move(view.error()));
    std::shared_lock lock((*view)->lock);
    const ViewState& state = (*view)->state;
    WindowEntries out;
    out.entries = window_rows(state, start, count);
    out.key = (*view)->key;
    out.grouped = state.grouped;
    if (state.grouped) out.mailboxes = state.mailboxes;
    out.generation = state.generation;
    out.start = start;
    out.total = state.rows.size();
    return out;
}

void LiveViewRegistry::reload_view(const ViewKey& key, ViewState& state) {
    auto fail_empty = [&] {
        state.rows.clear();
        if (!state.unread_only) state.row_keys.clear();
        state.stale = true;
        ++state.generation;
    };
    if (!sources_.special_views) return fail_empty();
    auto reader = readers_->acquire();
    if (!reader) return fail_empty();
    auto computed = sources_.special_views(reader->conn(), key, state.grouped,
                                           state.unread_only ? &state.row_keys : nullptr,
                                           key.kind == kInvoiceReviewView ? cutoff() : std::nullopt);
    if (!computed) return fail_empty();
    install(key, state, std::move(*computed));
    state.stale = false;
    ++state.generation;
}

void LiveViewRegistry::remove_view(std::uint64_t id) {
    std::shared_ptr<LiveView> gone;  // released outside the lock
    std::unique_lock lock(map_mutex_);
    auto it = views_.find(id);
    if (it == views_.end()) return;
    gone = std::move(it->second);
    views_.erase(it);
}

std::optional<std::uint64_t> LiveViewRegistry::row_count(std::int64_t view_id) {
    if (view_id <= 0) return std::nullopt;
    auto view = lookup_view(static_cast<std::uint64_t>(view_id));
    if (!view) return std::nullopt;
    std::shared_lock lock((*view)->lock);
    return (*view)->state.rows.size();
}

std::vector<RowDiff> LiveViewRegistry::rebuild_with_reset(LiveView& view) {
    reload_view(view.key, view.state);
    return {RowDiff::reset(view.state.rows.size())};
}

Expected<std::vector<RowDiff>> LiveViewRegistry::refresh_drafts(LiveView& view,
                                                                std::span<const MailEvent> events) {
    ViewState& state = view.state;
    std::vector<ViewRow> changed;
    for (const MailEvent& e : events) {
        if (e.kind == MailEvent::RowTouched) changed.emplace_back(e.words[0], e.words[1]);
    }
    const bool store_wide = has_kind(events, MailEvent::Everything);
    std::vector<RowDiff> diffs;
    if (touches_mailboxes(state, events)) {
        if (!sources_.drafts_members) return fail(ErrorCode::Internal, "drafts reads unavailable");
        auto reader = readers_->acquire();
        if (!reader) return fail(std::move(reader.error()));
        auto fresh = sources_.drafts_members(reader->conn(), state.mailboxes);
        if (!fresh) return fail(std::move(fresh.error()));
        std::vector<ViewRow> rows = std::move(fresh->first);
        sort_view_rows(rows);
        diffs = sync_rows(state, std::move(rows));
        state.draft_rows = std::move(fresh->second.local);
        state.hidden_copies = std::move(fresh->second.shadowed);
    } else if (store_wide) {
        if (!sources_.drafts_view) return fail(ErrorCode::Internal, "drafts reads unavailable");
        auto reader = readers_->acquire();
        if (!reader) return fail(std::move(reader.error()));
        auto fresh = sources_.drafts_view(reader->conn(), state.mailboxes);
        if (!fresh) return fail(std::move(fresh.error()));
        const std::vector<ViewRow>& old_local = state.draft_rows;
        std::vector<ViewRow> removed;
        std::vector<ViewRow> added;
        for (const ViewRow& r : old_local) {
            if (!std::binary_search(fresh->local.begin(), fresh->local.end(), r)) removed.push_back(r);
        }
        if (!fresh->shadowed.isEmpty()) {
            for (const ViewRow& r : state.rows) {
                if (id_set_contains(fresh->shadowed, r.second) && !id_set_contains(state.hidden_copies, r.second))
                    removed.push_back(r);
            }
        }
        for (const ViewRow& r : fresh->local) {
            if (!std::binary_search(old_local.begin(), old_local.end(), r)) added.push_back(r);
        }
        for (std::uint64_t raw : state.hidden_copies) {
            const auto id = static_cast<std::int64_t>(raw);
            if (id_set_contains(fresh->shadowed, id)) continue;
            for (std::int64_t mailbox : state.mailboxes) {
                auto stmt = (*reader)->cached(
                    "SELECT date FROM message_mailbox WHERE message_id = ?1 AND mailbox_id = ?2 AND hidden = 0");
                if (!stmt) return fail(std::move(stmt.error()));
                (*stmt)->bind(1, id).bind(2, mailbox);
                auto more = (*stmt)->step();
                if (!more) return fail(std::move(more.error()));
                if (!*more) continue;
                auto date = row::integer(**stmt, 0);
                if (!date) return fail(std::move(date.error()));
                added.emplace_back(*date, id);
            }
        }
        sort_view_rows(added);
        std::vector<std::size_t> positions;
        for (const ViewRow& r : removed) {
            auto it = std::lower_bound(state.rows.begin(), state.rows.end(), r);
            if (it != state.rows.end() && *it == r) positions.push_back(static_cast<std::size_t>(it - state.rows.begin()));
        }
        // Rows added that are shown already stay as they are.
        std::erase_if(added, [&](const ViewRow& r) {
            auto it = std::lower_bound(state.rows.begin(), state.rows.end(), r);
            const bool shown = it != state.rows.end() && *it == r;
            const bool leaving = shown && std::find(positions.begin(), positions.end(),
                                                    static_cast<std::size_t>(it - state.rows.begin())) != positions.end();
            return shown && !leaving;
        });
        diffs = apply_row_edits(state, std::move(positions), std::move(added));
        if (!diffs.empty()) ++state.generation;
        state.draft_rows = std::move(fresh->local);
        state.hidden_copies = std::move(fresh->shadowed);
    }
    if (store_wide) changed.insert(changed.end(), state.draft_rows.begin(), state.draft_rows.end());
    const bool reset = std::any_of(diffs.begin(), diffs.end(), [](const RowDiff& d) { return d.kind == RowDiff::Reset; });
    if (reset) return diffs;
    sort_view_rows(changed);
    std::unordered_set<std::int64_t> inserted;
    for (const RowDiff& d : diffs) {
        if (d.kind == RowDiff::Insert) inserted.insert(d.id);
    }
    const bool had_diffs = !diffs.empty();
    bool updated = false;
    for (const ViewRow& pair : changed) {
        if (inserted.contains(pair.second)) continue;
        auto it = std::lower_bound(state.rows.begin(), state.rows.end(), pair);
        if (it == state.rows.end() || *it != pair) continue;
        const auto p = static_cast<std::size_t>(it - state.rows.begin());
        diffs.push_back(RowDiff::update(state.rows.size() - 1 - p, pair.second));
        updated = true;
    }
    if (!had_diffs && updated) ++state.generation;
    return diffs;
}

void LiveViewRegistry::announce_view_changes(std::span<const MailEvent> events, MailEventSender& channel) {
    if (events.empty()) return;
    std::vector<std::pair<std::uint64_t, std::shared_ptr<LiveView>>> snapshot;
    {
        std::shared_lock lock(map_mutex_);
        snapshot.reserve(views_.size());
        for (const auto& [id, view] : views_) snapshot.emplace_back(id, view);
    }
    const bool folders_changed = has_kind(events, MailEvent::FolderModelReload);
    for (auto& [id, view] : snapshot) {
        std::unique_lock lock(view->lock);
        ViewState& state = view->state;
        const ViewKey& key = view->key;
        if (state.pending) {
            state.pending->insert(state.pending->end(), events.begin(), events.end());
            continue;
        }
        if (is_invoice_kind(key.kind)) {
            send(channel, id, state, apply_view_events(state, key, events));
            // A list whose last recomputation failed is recomputed on the
            // next commit, as stale views are.
            if (!state.stale && !member_set_touched(state, events)) continue;
            Expected<ComputedView> computed = fail(ErrorCode::Internal, "view members unavailable");
            if (sources_.special_views) {
                auto reader = readers_->acquire();
                if (!reader) {
                    computed = fail(std::move(reader.error()));
                } else {
                    computed = sources_.special_views(reader->conn(), key, false, nullptr,
                                                      key.kind == kInvoiceReviewView ? cutoff() : std::nullopt);
                }
            }
            if (!computed) {
                state.rows.clear();
                state.stale = true;
                ++state.generation;
                send(channel, id, state, {RowDiff::reset(0)});
                continue;
            }
            std::vector<ViewRow> rows = std::move(computed->rows);
            sort_view_rows(rows);
            state.members = std::move(computed->members);
            state.stale = false;
            send(channel, id, state, sync_rows(state, std::move(rows)));
            continue;
        }
        if (is_mailbox_kind(key.kind) && !state.grouped && folders_changed && sources_.drafts_mailboxes) {
            if (auto reader = readers_->acquire()) {
                auto boxes = sources_.drafts_mailboxes(reader->conn(), key);
                if (boxes && boxes->has_value() != state.drafts) {
                    state.drafts = boxes->has_value();
                    state.stale = true;
                    if (state.drafts) state.unread_only = false;
                }
            }
        }
        if (state.stale || view_affected(state, key.kind, events)) {
            send(channel, id, state, rebuild_with_reset(*view));
            continue;
        }
        Expected<std::vector<RowDiff>> diffs = std::vector<RowDiff>{};
        if (state.drafts) {
            diffs = refresh_drafts(*view, events);
        } else if (state.grouped) {
            auto reader = readers_->acquire();
            if (!reader) {
                diffs = fail(std::move(reader.error()));
            } else {
                diffs = refresh_thread_rows(state, events, [&](auto ids, auto boxes, bool unread) {
                    return sources_.thread_dates(reader->conn(), ids, boxes, unread);
                });
            }
        } else if (key.kind == kFlaggedView || state.unread_only) {
            auto reader = readers_->acquire();
            if (!reader) {
                diffs = fail(std::move(reader.error()));
            } else if (!sources_.rows_by_id) {
                diffs = fail(ErrorCode::Internal, "view reads unavailable");
            } else {
                diffs = refresh_changed_rows(state, key.kind, events, [&](auto ids, auto boxes, bool flagged) {
                    return sources_.rows_by_id(reader->conn(), ids, boxes, flagged);
                });
            }
        } else {
            diffs = apply_view_events(state, key, events);
        }
        // A failed incremental step never leaves the app with wrong indexes:
        // the view is rebuilt and reset instead.
        if (!diffs) diffs = rebuild_with_reset(*view);
        send(channel, id, state, std::move(*diffs));
    }
}

// ---- store-level entries ----

std::shared_ptr<LiveViewRegistry> registry_of(const Store& store) {
    return std::dynamic_pointer_cast<LiveViewRegistry>(store.views().get());
}

std::shared_ptr<LiveViewRegistry> install_registry(const Store& store, ViewSources sources) {
    auto registry = std::make_shared<LiveViewRegistry>(store.reader_pool(), store.signals_shared(), std::move(sources));
    store.views().install(registry);
    return registry;
}

namespace {
Expected<std::shared_ptr<LiveViewRegistry>> registry_or_fail(const Store& store, std::uint64_t view_id) {
    auto registry = registry_of(store);
    if (!registry) return fail(ErrorCode::NotFound, "view " + std::to_string(view_id));
    return registry;
}
}  // namespace

Expected<std::vector<std::uint64_t>> date_positions(const Store& store, std::uint64_t view_id,
                                                    std::span<const std::int64_t> dates) {
    auto view = lookup_view(store, view_id);
    if (!view) return fail(std::move(view.error()));
    std::shared_lock lock((*view)->lock);
    return date_positions((*view)->state, dates);
}

Expected<void> replace_rows(const Store& store, std::uint64_t view_id, std::vector<ViewRow> rows) {
    auto registry = registry_of(store);
    if (!registry) return fail(ErrorCode::NotFound, "view " + std::to_string(view_id));
    return registry->replace_rows(view_id, std::move(rows), store.mail_event_sender());
}

Expected<OpenedView> open_row_view(const Store& store, const ViewKey& key, std::vector<ViewRow> rows) {
    auto registry = registry_of(store);
    if (!registry) return fail(ErrorCode::Internal, "view registry unavailable");
    return registry->open_row_view(key, std::move(rows));
}

}  // namespace fm::store::views

namespace fm::store {

Expected<std::shared_ptr<views::LiveView>> lookup_view(const Store& store, std::uint64_t view_id) {
    auto registry = views::registry_or_fail(store, view_id);
    if (!registry) return fail(std::move(registry.error()));
    return (*registry)->lookup_view(view_id);
}

Expected<views::OpenedView> open_view(const Store& store, const views::ViewKey& key, bool grouped,
                                      bool unread_only) {
    auto registry = views::registry_of(store);
    if (!registry) return fail(ErrorCode::Internal, "view registry unavailable");
    return registry->open_view(key, grouped, unread_only);
}

namespace read {

Expected<views::Position> view_position(const Store& store, std::uint64_t view_id, std::int64_t id) {
    auto view = lookup_view(store, view_id);
    if (!view) return fail(std::move(view.error()));
    std::shared_lock lock((*view)->lock);
    return views::view_position((*view)->state, id);
}

Expected<ViewPositions> view_positions(const Store& store, std::uint64_t view_id,
                                       std::span<const std::int64_t> ids) {
    std::vector<std::int64_t> copy(ids.begin(), ids.end());
    auto view = lookup_view(store, view_id);
    if (!view) return fail(std::move(view.error()));
    std::shared_lock lock((*view)->lock);
    return ViewPositions{(*view)->state.generation, views::view_positions((*view)->state, copy)};
}

}  // namespace read

}  // namespace fm::store
