// The registry of open live views: every message list the app shows is a
// LiveView with a numeric id. Opening a view computes its members on a
// pooled reader and catches up with commits made meanwhile; after every
// commit the writer hands the batch's list events to the registry, which
// brings each open view up to date and publishes its row diffs.
//
// Locks: the registry map behind a read-write lock, each view's state behind
// its own. Open and window never touch the database while they hold a view
// lock; the refresh (writer thread) and rebuilds do. The refresh works on a
// copy of the map, so opening and closing never wait for it.
//
// The member computation and the view reads it rests on come in through
// ViewSources, so the registry runs on whatever computes them.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <shared_mutex>
#include <span>
#include <unordered_map>
#include <vector>

#include "base/error.h"
#include "store/announce.h"
#include "store/reader_pool.h"
#include "store/views/live_rows.h"
#include "store/views/threads.h"

namespace fm::store {
class Store;
}

namespace fm::store::views {

// The computed members of a view, as the member computation answers them.
struct ComputedView {
    std::vector<ViewRow> rows;            // ascending
    std::vector<std::int64_t> mailboxes;  // ascending
    std::unordered_map<std::int64_t, std::int64_t> row_keys;
    IdSet members;
    std::vector<ViewRow> draft_rows;
    IdSet hidden_copies;
};

// A drafts view's local drafts (as (updated, -draft id) rows) and the server
// copies they stand for.
struct DraftsData {
    std::vector<ViewRow> local;  // ascending
    IdSet shadowed;
};

struct ViewSources {
    // The members of `key`; `kept` holds the rows an unread-only view shows
    // now and must keep; `cutoff` limits the invoice review list.
    std::function<Expected<ComputedView>(Connection&, const ViewKey&, bool grouped,
                                         const std::unordered_map<std::int64_t, std::int64_t>* kept,
                                         std::optional<std::int64_t> cutoff)>
        special_views;
    // The drafts mailboxes a view shows, none when it is no drafts view.
    std::function<Expected<std::optional<std::vector<std::int64_t>>>(Connection&, const ViewKey&)>
        drafts_mailboxes;
    // Latest visible date and unread state of messages in mailboxes.
    std::function<Expected<std::unordered_map<std::int64_t, ChangedDate>>(
        Connection&, std::span<const std::int64_t> ids, std::span<const std::int64_t> mailboxes,
        bool flagged_only)>
        rows_by_id;
    // Latest date (and unread state) of conversations in mailboxes.
    std::function<Expected<std::unordered_map<std::int64_t, ChangedDate>>(
        Connection&, std::span<const std::int64_t> threads, std::span<const std::int64_t> mailboxes,
        bool unread_only)>
        thread_dates = read_thread_dates;
    // The drafts data of drafts mailboxes.
    std::function<Expected<DraftsData>(Connection&, std::span<const std::int64_t> mailboxes)> drafts_view;
    // A drafts view's complete rows together with its drafts data.
    std::function<Expected<std::pair<std::vector<ViewRow>, DraftsData>>(
        Connection&, std::span<const std::int64_t> mailboxes)>
        drafts_members;

    // The conversation aggregates of `threads` in `mailboxes` from
    // thread_mailbox, one statement built from integers only.
    static Expected<std::unordered_map<std::int64_t, ChangedDate>> read_thread_dates(
        Connection& conn, std::span<const std::int64_t> threads,
        std::span<const std::int64_t> mailboxes, bool unread_only);
};

struct LiveView {
    explicit LiveView(ViewKey k) : key(k) {}
    const ViewKey key;
    mutable std::shared_mutex lock;
    ViewState state;  // guarded by lock
};

struct OpenedView {
    std::uint64_t id = 0;
    std::uint64_t total = 0;
    std::uint64_t generation = 0;
    bool grouped = false;
    bool unread_only = false;
};

// What a window read copies out of a view under its lock.
struct WindowEntries {
    std::vector<ViewRow> entries;  // newest first
    std::vector<std::int64_t> mailboxes;  // grouped views only
    ViewKey key;
    bool grouped = false;
    std::uint64_t generation = 0;
    std::uint64_t start = 0;
    std::uint64_t total = 0;
};

// Whether rows of this kind show the view's sort key as their date.
bool shows_sort_key_as_date(std::uint8_t kind);

// The cutoff of the invoice review list: now minus `days` days, saturating;
// none for 0 days.
std::optional<std::int64_t> review_cutoff(std::uint32_t days, std::int64_t now);

class LiveViewRegistry final : public ViewRegistry {
  public:
    LiveViewRegistry(std::shared_ptr<ReaderPool> readers, std::shared_ptr<StoreSignals> signals,
                     ViewSources sources);

    Expected<OpenedView> open_view(const ViewKey& key, bool grouped, bool unread_only);
    // A view whose rows the caller computed (saved views, VIP lists).
    OpenedView open_row_view(const ViewKey& key, std::vector<ViewRow> rows);
    // Replaces the rows of such a view and publishes the row diffs on
    // `channel`; not_found "view {id}" when the view is gone.
    Expected<void> replace_rows(std::uint64_t id, std::vector<ViewRow> rows, MailEventSender& channel);
    Expected<std::shared_ptr<LiveView>> lookup_view(std::uint64_t id) const;
    Expected<WindowEntries> view_window(std::uint64_t id, std::uint64_t start, std::uint64_t count) const;
    // Rebuilds the view; the caller holds its write lock. Never fails: a
    // failure leaves an empty, stale view.
    void reload_view(const ViewKey& key, ViewState& state);
    void remove_view(std::uint64_t id);
    std::size_t view_count() const;

    // After each commit, on the writer thread.
    void announce_view_changes(std::span<const MailEvent> events, MailEventSender& channel);

    // ViewRegistry
    void apply_mail_events(std::span<const MailEvent> events, MailEventSender& channel) override {
        announce_view_changes(events, channel);
    }
    std::optional<std::uint64_t> row_count(std::int64_t view_id) override;

  private:
    struct IdHash {
        std::uint64_t seed;
        std::size_t operator()(std::uint64_t v) const noexcept;
    };

    std::uint64_t register_view(std::shared_ptr<LiveView> view);
    std::optional<std::int64_t> cutoff() const;
    void install(const ViewKey& key, ViewState& state, ComputedView computed) const;
    Expected<std::vector<RowDiff>> refresh_drafts(LiveView& view, std::span<const MailEvent> events);
    std::vector<RowDiff> rebuild_with_reset(LiveView& view);

    std::shared_ptr<ReaderPool> readers_;
    std::shared_ptr<StoreSignals> signals_;
    ViewSources sources_;
    mutable std::shared_mutex map_mutex_;
    std::unordered_map<std::uint64_t, std::shared_ptr<LiveView>, IdHash> views_;  // guarded
    std::atomic<std::uint64_t> next_id_{1};
};

// A window with its rows built: the registry's entries turned into list rows
// by `load` (the message summary read over a list of message ids, one read
// transaction), conversations through their totals. A Row has the fields id,
// thread_id and date, and those that threads::thread_rows fills.
template <typename Row>
struct WindowRows {
    std::vector<Row> rows;
    std::uint64_t generation = 0;
    std::uint64_t start = 0;
    std::uint64_t total = 0;
};

template <typename Row, typename Load>
Expected<WindowRows<Row>> build_window(const LiveViewRegistry& registry, ReaderPool& readers,
                                       std::uint64_t view_id, std::uint64_t start, std::uint64_t count,
                                       bool related, Load&& load) {
    auto window = registry.view_window(view_id, start, count);
    if (!window) return std::unexpected(std::move(window.error()));
    WindowRows<Row> out{{}, window->generation, window->start, window->total};
    if (window->entries.empty()) return out;
    std::vector<std::int64_t> ids;
    ids.reserve(window->entries.size());
    for (const ViewRow& e : window->entries) ids.push_back(e.second);
    auto reader = readers.acquire();
    if (!reader) return std::unexpected(std::move(reader.error()));
    Expected<std::vector<Row>> rows =
        window->grouped
            ? threads::thread_rows<Row>(reader->conn(), threads::InMailboxes{window->mailboxes}, ids, related, load)
            : load(reader->conn(), std::span<const std::int64_t>(ids));
    if (!rows) return std::unexpected(std::move(rows.error()));
    if (shows_sort_key_as_date(window->key.kind)) {
        std::unordered_map<std::int64_t, std::int64_t> keys;
        keys.reserve(window->entries.size());
        for (const ViewRow& e : window->entries) keys.emplace(e.second, e.first);
        for (Row& row : *rows) {
            if (row.id < 0) continue;
            auto it = keys.find(window->grouped ? row.thread_id : row.id);
            if (it != keys.end() && it->second > 0) row.date = it->second;
        }
    }
    out.rows = std::move(*rows);
    return out;
}

// ---- store-level entries (the registry installed in Store::views()) ----

// The store's registry, or none before one is installed.
std::shared_ptr<LiveViewRegistry> registry_of(const Store& store);
// Creates a registry over the store's readers and signals and installs it.
std::shared_ptr<LiveViewRegistry> install_registry(const Store& store, ViewSources sources);

Expected<std::vector<std::uint64_t>> date_positions(const Store& store, std::uint64_t view_id,
                                                    std::span<const std::int64_t> dates);
Expected<OpenedView> open_row_view(const Store& store, const ViewKey& key, std::vector<ViewRow> rows);
// Replaces the rows of an explicit-rows view; its row changes reach the mail
// event channel as the writer's do.
Expected<void> replace_rows(const Store& store, std::uint64_t view_id, std::vector<ViewRow> rows);

}  // namespace fm::store::views

namespace fm::store {

Expected<std::shared_ptr<views::LiveView>> lookup_view(const Store& store, std::uint64_t view_id);
Expected<views::OpenedView> open_view(const Store& store, const views::ViewKey& key, bool grouped,
                                      bool unread_only);

namespace read {
Expected<views::Position> view_position(const Store& store, std::uint64_t view_id, std::int64_t id);
struct ViewPositions {
    std::uint64_t generation = 0;
    std::vector<std::optional<std::uint64_t>> positions;
};
Expected<ViewPositions> view_positions(const Store& store, std::uint64_t view_id,
                                       std::span<const std::int64_t> ids);
}  // namespace read

}  // namespace fm::store
