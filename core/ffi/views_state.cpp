#include "ffi/views_state.h"

#include <asio/steady_timer.hpp>
#include <asio/this_coro.hpp>
#include <asio/use_awaitable.hpp>

#include "store/correspondent_reads.h"
#include "store/read_frame.h"
#include "store/views/registry.h"

namespace fm::ffi {

void ViewContext::set_change_callback(std::function<void()> callback) {
    std::lock_guard guard(callback_mutex_);
    change_callback_ = std::move(callback);
}

void ViewContext::call_change_callback() {
    std::function<void()> callback;
    {
        std::lock_guard guard(callback_mutex_);
        callback = change_callback_;
    }
    if (callback) callback();
}

namespace views {
namespace {

std::optional<std::string> folded(std::optional<std::string> address) {
    if (address) address = store::fold_address(*address);
    return address;
}

}  // namespace

Expected<std::shared_ptr<const VipIndex>> vip_index(ViewContext& views) {
    const store::Store& store = views.store();
    const std::uint64_t generation = store::third_signal_value(store);
    auto vips = store::read::vips(store);
    if (!vips) return std::unexpected(std::move(vips.error()));
    {
        std::lock_guard guard(views.lock);
        if (views.vip_cache && views.vip_cache->generation == generation && views.vip_cache->vips == *vips)
            return views.vip_cache;
    }
    std::vector<std::string> addresses;
    addresses.reserve(vips->size());
    for (const auto& vip : *vips) addresses.push_back(vip.first);
    auto entries = store::read::with_reader(store, [&](store::Connection& conn)
                                                       -> Expected<std::vector<store::VipMembers>> {
        auto mailboxes = store::everyday_mailboxes(conn);
        if (!mailboxes) return std::unexpected(std::move(mailboxes.error()));
        return store::vip_members(conn, addresses, *mailboxes);
    });
    if (!entries) return std::unexpected(std::move(entries.error()));
    auto index = std::make_shared<const VipIndex>(VipIndex{std::move(*vips), std::move(*entries), generation});
    std::lock_guard guard(views.lock);
    views.vip_cache = index;
    return index;
}

std::vector<store::views::ViewRow> vip_entries(const VipIndex& index, const std::optional<std::string>& address) {
    std::vector<store::views::ViewRow> out;
    const std::size_t n = std::min(index.vips.size(), index.entries.size());
    for (std::size_t i = 0; i < n; ++i) {
        if (address && index.vips[i].first != *address) continue;
        const auto& messages = index.entries[i].messages;
        out.insert(out.end(), messages.begin(), messages.end());
    }
    return out;
}

Expected<std::vector<FfiVipCount>> vip_counts(ViewContext& views) {
    auto index = vip_index(views);
    if (!index) return std::unexpected(std::move(index.error()));
    std::vector<FfiVipCount> out;
    const std::size_t n = std::min((*index)->vips.size(), (*index)->entries.size());
    out.reserve(n);
    for (std::size_t i = 0; i < n; ++i) {
        const auto& [addr, name] = (*index)->vips[i];
        out.push_back({addr, name, (*index)->entries[i].unread, (*index)->entries[i].total});
    }
    return out;
}

Expected<std::vector<std::int64_t>> vip_message_ids(ViewContext& views, std::optional<std::string> address) {
    address = folded(std::move(address));
    auto index = vip_index(views);
    if (!index) return std::unexpected(std::move(index.error()));
    std::vector<std::int64_t> out;
    for (const auto& row : vip_entries(**index, address)) out.push_back(row.second);
    return out;
}

Expected<std::uint64_t> open_vip_list(ViewContext& views, std::optional<std::string> address) {
    address = folded(std::move(address));
    const store::Store& store = views.store();
    const std::uint64_t before = store::third_signal_value(store);
    auto index = vip_index(views);
    if (!index) return std::unexpected(std::move(index.error()));
    store::views::ViewKey key;
    key.kind = store::views::kVipView;
    auto opened = store::views::open_row_view(store, key, vip_entries(**index, address));
    if (!opened) return std::unexpected(std::move(opened.error()));
    {
        std::lock_guard guard(views.lock);
        views.vip_lists.emplace_back(opened->id, address);
    }
    // A change between building the rows and registering the list would be
    // missed without one more refresh.
    if (store::third_signal_value(store) != before) {
        views.refresh_signal.notify_one();
        return opened->id;
    }
    auto again = store::read::vips(store);
    if (!again) return std::unexpected(std::move(again.error()));
    if (*again != (*index)->vips) views.refresh_signal.notify_one();
    return opened->id;
}

Expected<void> refresh_saved_and_vip(ViewContext& views) {
    bool changed = false;
    if (auto index = vip_index(views)) {
        std::vector<VipCountEntry> counts;
        const std::size_t n = std::min((*index)->vips.size(), (*index)->entries.size());
        counts.reserve(n);
        for (std::size_t i = 0; i < n; ++i)
            counts.push_back({(*index)->vips[i].first, (*index)->entries[i].unread, (*index)->entries[i].total});
        std::vector<std::pair<std::uint64_t, std::optional<std::string>>> lists;
        {
            std::lock_guard guard(views.lock);
            // The first computation is never a change.
            if (views.vip_snapshot && *views.vip_snapshot != counts) changed = true;
            views.vip_snapshot = std::move(counts);
            lists = views.vip_lists;
        }
        for (const auto& [list_id, address] : lists) {
            if (store::views::replace_rows(views.store(), list_id, vip_entries(**index, address))) continue;
            std::lock_guard guard(views.lock);
            std::erase_if(views.vip_lists, [id = list_id](const auto& e) { return e.first == id; });
        }
    }
    // Saved views join this step with the search that evaluates them.
    if (changed) {
        if (auto observer = views.observer()) observer->on_counts_changed();
    }
    return {};
}

namespace {

// Wakes the refresh task whenever the store committed changes to what
// lists show; ends when the store goes.
asio::awaitable<void> forward_list_changes(std::shared_ptr<ViewContext> views) {
    auto changes = store::subscribe_third_signal(views->store());
    for (;;) {
        auto changed = co_await changes.async_changed(asio::use_awaitable);
        if (!changed) co_return;
        views->refresh_signal.notify_one();
    }
}

asio::awaitable<void> refresh_loop(std::shared_ptr<ViewContext> views) {
    auto executor = co_await asio::this_coro::executor;
    for (;;) {
        auto woken = co_await views->refresh_signal.async_wait(asio::use_awaitable);
        if (!woken) co_return;
        asio::steady_timer settle(executor, kRefreshSettle);
        co_await settle.async_wait(asio::use_awaitable);
        // Changes that arrived meanwhile are part of this refresh.
        (void)views->refresh_signal.try_acquire();
        auto step = [views] { return refresh_saved_and_vip(*views); };
        (void)co_await views->runtimes()->await_blocking<void>(RuntimeKind::Background, std::move(step));
        views->refresh_count.fetch_add(1);
    }
}

}  // namespace

void ensure_refresh(const std::shared_ptr<ViewContext>& views) {
    if (views->refresh_started.exchange(true)) return;
    const RuntimeHandle& background = views->runtimes()->handle(RuntimeKind::Background);
    background.spawn(forward_list_changes(views));
    background.spawn(refresh_loop(views));
}

}  // namespace views

}  // namespace fm::ffi
