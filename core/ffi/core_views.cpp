// The core's mail-view operations: live lists, the sidebar, conversations,
// the reader's risk and raw texts, VIPs, the notification mode, contacts and
// the observer's forwarding tasks.
#include <asio/co_spawn.hpp>

#include <chrono>
#include <mutex>

#include "ffi/call.h"
#include "ffi/core.h"
#include "ffi/core_services.h"
#include "ffi/new_mail.h"
#include "ffi/observer_forwarding.h"
#include "ffi/raw_text.h"
#include "ffi/sidebar.h"
#include "ffi/store_views.h"
#include "ffi/views_state.h"
#include "store/correspondent_reads.h"
#include "store/live_reads.h"
#include "store/message_reads.h"
#include "store/read_frame.h"
#include "store/sidebar_reads.h"
#include "store/views/registry.h"
#include "store/views/view_reads.h"

namespace fm::ffi {
namespace {

CoreError no_store_error() {
    return CoreError::internal("no store is open");
}

// Waits on a blocking-pool thread for a writer reply.
template <typename T>
Expected<void> written(store::ReplyReceiver<T> reply) {
    auto r = store::wait_reply_blocking<T>(std::move(reply));
    if (!r) return std::unexpected(std::move(r.error()));
    return {};
}

std::mutex& views_creation_mutex() {
    static std::mutex m;
    return m;
}

}  // namespace

std::shared_ptr<ViewContext> Core::views_context() const {
    if (!services_->store) return nullptr;
    std::lock_guard guard(views_creation_mutex());
    if (auto views = view_context_.get()) return views;
    auto views = std::make_shared<ViewContext>(*services_->store, runtimes_);
    views->set_observer(observer_.get());
    const_cast<SharedSlot<ViewContext>&>(view_context_).replace(views);
    return views;
}

void Core::ensure_view_refresh() {
    if (auto views = views_context()) views::ensure_refresh(views);
}

void Core::set_observer(std::shared_ptr<CoreObserver> observer) {
    if (!observer) return;
    std::optional<WatchReceiver<sync::SyncStateMap>> states;
    if (services_->sync) states.emplace(services_->sync->registry().sync_states.subscribe());
    observer_.replace(observer);
    const RuntimeHandle& utility = runtimes_->handle(RuntimeKind::Utility);
    const auto& store = services_->store;
    if (store) utility.spawn(forward_background_errors(store->subscribe_error_events(), observer));
    if (auto views = views_context()) views->set_observer(observer);
    if (store && services_->sync) {
        utility.spawn(views::new_mail_loop(*store, runtimes_, services_->sync->registry().new_mail.subscribe(),
                                           observer));
    }
    if (store) utility.spawn(forward_mail_events(store::subscribe_events(*store), observer));
    if (states) utility.spawn(forward_sync_status(std::move(*states), observer));
}

CallHandle Core::sidebar(Completion<FfiSidebar> done) {
    auto step = [store = services_->store, views = views_context()]() -> Expected<FfiSidebar> {
        if (!store || !views) return std::unexpected(no_store_error());
        auto out = mail::sidebar_data(*store);
        if (!out) return out;
        auto vips = views::vip_counts(*views);
        if (!vips) return std::unexpected(std::move(vips.error()));
        out->vips = std::move(*vips);
        return out;
    };
    return call_blocking<FfiSidebar>(runtimes_, RuntimeKind::User, std::move(step), std::move(done));
}

CallHandle Core::open_view(FfiViewKey key, bool grouped, bool unread_only,
                           Completion<std::shared_ptr<MessageView>> done) {
    auto views = views_context();
    if (views) views::ensure_refresh(views);
    auto step = [store = services_->store, runtimes = runtimes_, views, key = std::move(key), grouped,
                 unread_only]() -> Expected<std::shared_ptr<MessageView>> {
        if (!store || !views) return std::unexpected(no_store_error());
        if (const auto* saved = std::get_if<FfiViewKey::SavedView>(&key.key)) {
            auto rows = store::read::saved_views(*store);
            if (!rows) return std::unexpected(std::move(rows.error()));
            for (const auto& row : *rows)
                if (row.id == saved->id) return fail(ErrorCode::Internal, "saved views need the search index");
            return fail(ErrorCode::NotFound, "saved view " + std::to_string(saved->id));
        }
        const bool all_vips = std::holds_alternative<FfiViewKey::Vips>(key.key);
        if (const auto* vip = std::get_if<FfiViewKey::Vip>(&key.key); vip || all_vips) {
            std::optional<std::string> address;
            if (vip) address = vip->address;
            auto id = views::open_vip_list(*views, std::move(address));
            if (!id) return std::unexpected(std::move(id.error()));
            return store_message_view(*store, runtimes, *id, false, false);
        }
        auto mapped = store_view_key(key);
        if (!mapped) return std::unexpected(std::move(mapped.error()));
        if (std::holds_alternative<FfiViewKey::Outbox>(key.key)) {
            auto opened = store::views::open_row_view(*store, *mapped, {});
            if (!opened) return std::unexpected(std::move(opened.error()));
            return store_message_view(*store, runtimes, opened->id, false, false);
        }
        if (const auto* box = std::get_if<FfiViewKey::Mailbox>(&key.key)) {
            auto row = store::read::mailbox(*store, box->id);
            if (!row) return std::unexpected(std::move(row.error()));
            if (!*row) return fail(ErrorCode::NotFound, "mailbox " + std::to_string(box->id));
        }
        auto opened = store::open_view(*store, *mapped, grouped, unread_only);
        if (!opened) return std::unexpected(std::move(opened.error()));
        return store_message_view(*store, runtimes, opened->id, opened->grouped, opened->unread_only);
    };
    return call_blocking<std::shared_ptr<MessageView>>(runtimes_, RuntimeKind::User, std::move(step),
                                                       std::move(done));
}

CallHandle Core::thread_messages(std::int64_t thread_id, FfiViewKey view, bool related,
                                 Completion<std::vector<FfiRow>> done) {
    auto step = [store = services_->store, thread_id, view = std::move(view),
                 related]() -> Expected<std::vector<FfiRow>> {
        auto key = store_view_key(view);
        if (!key) return std::unexpected(std::move(key.error()));
        if (!store) return std::unexpected(no_store_error());
        auto exists = store::read::thread_exists(*store, thread_id);
        if (!exists) return std::unexpected(std::move(exists.error()));
        if (!*exists) return fail(ErrorCode::NotFound, "thread " + std::to_string(thread_id));
        auto rows = store::read::thread_member_rows(*store, thread_id, *key, related);
        if (!rows) return std::unexpected(std::move(rows.error()));
        std::vector<FfiRow> out;
        out.reserve(rows->size());
        for (auto& row : *rows) out.push_back(row_from_store(std::move(row)));
        return out;
    };
    return call_blocking<std::vector<FfiRow>>(runtimes_, RuntimeKind::User, std::move(step), std::move(done));
}

CallHandle Core::thread_ids(std::int64_t message_id, Completion<std::vector<std::int64_t>> done) {
    auto step = [store = services_->store, message_id]() -> Expected<std::vector<std::int64_t>> {
        if (!store) return std::unexpected(no_store_error());
        const std::int64_t ids[] = {message_id};
        auto pairs = store::read::message_thread_ids(*store, ids);
        if (!pairs) return std::unexpected(std::move(pairs.error()));
        std::vector<std::int64_t> out;
        if (!pairs->empty()) out.push_back(pairs->front().second);
        return out;
    };
    return call_blocking<std::vector<std::int64_t>>(runtimes_, RuntimeKind::User, std::move(step),
                                                    std::move(done));
}

CallHandle Core::message_risk(std::int64_t message_id, Completion<std::optional<FfiStoredRisk>> done) {
    auto step = [store = services_->store, message_id]() -> Expected<std::optional<FfiStoredRisk>> {
        if (!store) return std::unexpected(no_store_error());
        auto risk = store::read::message_risk(*store, message_id);
        if (!risk) return std::unexpected(std::move(risk.error()));
        if (!*risk) return std::optional<FfiStoredRisk>();
        return std::optional<FfiStoredRisk>(FfiStoredRisk{(*risk)->level, (*risk)->reasons});
    };
    return call_blocking<std::optional<FfiStoredRisk>>(runtimes_, RuntimeKind::User, std::move(step),
                                                       std::move(done));
}

CallHandle Core::raw_headers(std::int64_t message_id, Completion<std::optional<FfiRawHeaders>> done) {
    auto step = [store = services_->store, message_id]() -> Expected<std::optional<FfiRawHeaders>> {
        if (!store) return std::unexpected(no_store_error());
        return headers::raw_headers(*store, message_id);
    };
    return call_blocking<std::optional<FfiRawHeaders>>(runtimes_, RuntimeKind::User, std::move(step),
                                                       std::move(done));
}

CallHandle Core::raw_source(std::int64_t message_id, Completion<std::optional<FfiRawSource>> done) {
    auto step = [store = services_->store, message_id]() -> Expected<std::optional<FfiRawSource>> {
        if (!store) return std::unexpected(no_store_error());
        return source::raw_source(*store, message_id);
    };
    return call_blocking<std::optional<FfiRawSource>>(runtimes_, RuntimeKind::User, std::move(step),
                                                      std::move(done));
}

CallHandle Core::vips(Completion<std::vector<FfiVipCount>> done) {
    auto step = [views = views_context()]() -> Expected<std::vector<FfiVipCount>> {
        if (!views) return std::unexpected(no_store_error());
        return views::vip_counts(*views);
    };
    return call_blocking<std::vector<FfiVipCount>>(runtimes_, RuntimeKind::User, std::move(step),
                                                   std::move(done));
}

CallHandle Core::set_vip(std::string address, bool vip, Completion<void> done) {
    auto step = [views = views_context(), address = std::move(address), vip]() -> Expected<void> {
        if (!views) return std::unexpected(no_store_error());
        if (auto r = written(store::set_vip(views->store(), address, vip)); !r) return r;
        views->refresh_signal.notify_one();
        views->call_change_callback();
        return {};
    };
    return call_blocking<void>(runtimes_, RuntimeKind::User, std::move(step), std::move(done));
}

CallHandle Core::notify_mode(Completion<FfiNotifyMode> done) {
    auto step = [store = services_->store]() -> Expected<FfiNotifyMode> {
        if (!store) return std::unexpected(no_store_error());
        return views::stored_notify_mode(*store);
    };
    return call_blocking<FfiNotifyMode>(runtimes_, RuntimeKind::User, std::move(step), std::move(done));
}

CallHandle Core::set_notify_mode(FfiNotifyMode mode, Completion<void> done) {
    if (static_cast<std::size_t>(mode) >= kFfiNotifyModeCount) {
        if (done) done(std::unexpected(argument_error("mode", "Invalid FfiNotifyMode enum value: " +
                                                                  std::to_string(static_cast<int>(mode) + 1))));
        return {};
    }
    auto step = [store = services_->store, mode]() -> Expected<void> {
        if (!store) return std::unexpected(no_store_error());
        return written(store::submit_set_notify_mode(*store, static_cast<std::uint8_t>(mode)));
    };
    return call_blocking<void>(runtimes_, RuntimeKind::User, std::move(step), std::move(done));
}

CallHandle Core::set_contact_addresses(std::vector<std::string> addresses, Completion<void> done) {
    auto step = [store = services_->store, addresses = std::move(addresses)]() -> Expected<void> {
        if (!store) return std::unexpected(no_store_error());
        return written(store::set_contact_addresses(*store, addresses));
    };
    return call_blocking<void>(runtimes_, RuntimeKind::User, std::move(step), std::move(done));
}

CallHandle Core::set_contact_cards(std::vector<FfiContactCard> cards, Completion<void> done) {
    auto step = [store = services_->store, cards = std::move(cards)]() mutable -> Expected<void> {
        if (!store) return std::unexpected(no_store_error());
        std::vector<store::ContactCard> held;
        held.reserve(cards.size());
        for (auto& card : cards) held.push_back({std::move(card.name), std::move(card.addresses)});
        return written(store::submit_contact_addresses(*store, std::move(held)));
    };
    return call_blocking<void>(runtimes_, RuntimeKind::User, std::move(step), std::move(done));
}

}  // namespace fm::ffi
