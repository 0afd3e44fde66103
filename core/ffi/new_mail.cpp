#include "ffi/new_mail.h"

#include <asio/steady_timer.hpp>
#include <asio/this_coro.hpp>
#include <asio/use_awaitable.hpp>

#include "store/correspondent_reads.h"
#include "store/message_reads.h"
#include "store/sidebar_reads.h"

namespace fm::ffi::views {

Expected<std::vector<std::int64_t>> new_mail_candidates(const store::Store& store, std::int64_t account_id,
                                                        std::span<const std::int64_t> ids) {
    auto boxes = store::read::mailboxes(store, account_id);
    if (!boxes) return std::unexpected(std::move(boxes.error()));
    for (const auto& box : *boxes) {
        if (box.role != static_cast<std::uint8_t>(FfiMailboxRole::Inbox)) continue;
        return store::read::unseen_inbox_candidates(store, box.id, ids);
    }
    return std::vector<std::int64_t>{};
}

Expected<std::vector<FfiNewMail>> new_mail_notices(const store::Store& store, std::span<const std::int64_t> ids) {
    auto rows = store::read::message_summaries(store, ids);
    if (!rows) return std::unexpected(std::move(rows.error()));
    std::vector<FfiNewMail> out;
    out.reserve(rows->size());
    for (auto& row : *rows) {
        if (row.id <= 0) continue;  // local drafts are no new mail
        out.push_back({row.id, row.account_id, std::move(row.from_name), std::move(row.from_addr),
                       std::move(row.subject), std::move(row.snippet), row.date, row.thread_id});
    }
    return out;
}

Expected<std::vector<std::int64_t>> filter_by_notify_mode(const store::Store& store, FfiNotifyMode mode,
                                                          std::span<const std::int64_t> ids) {
    std::vector<std::int64_t> out;
    if (mode == FfiNotifyMode::None || ids.empty()) return out;
    auto rows = store::read::message_summaries(store, ids);
    if (!rows) return std::unexpected(std::move(rows.error()));
    for (const auto& row : *rows) {
        auto own = store::read::is_own_address(store, row.from_addr);
        if (!own) return std::unexpected(std::move(own.error()));
        if (*own) continue;
        if (mode == FfiNotifyMode::Contacts) {
            auto known = store::read::is_known_correspondent(store, row.from_addr);
            if (!known) return std::unexpected(std::move(known.error()));
            if (!*known) continue;
        }
        out.push_back(row.id);
    }
    return out;
}

Expected<FfiNotifyMode> stored_notify_mode(const store::Store& store) {
    auto mode = store::read::notify_mode(store);
    if (!mode) return std::unexpected(std::move(mode.error()));
    return *mode == 1 ? FfiNotifyMode::Contacts : *mode == 2 ? FfiNotifyMode::None : FfiNotifyMode::All;
}

bool bodies_ready(const store::Store& store, std::span<const std::int64_t> ids) {
    for (std::int64_t id : ids) {
        auto blob = store::read::message_blob(store, id);
        if (!blob || !*blob) return false;
    }
    return true;
}

asio::awaitable<void> new_mail_loop(store::Store store, std::shared_ptr<Runtimes> runtimes,
                                    BroadcastReceiver<sync::NewMail> announcements,
                                    std::shared_ptr<CoreObserver> observer, NewMailTiming timing) {
    auto executor = co_await asio::this_coro::executor;
    const auto sleep = [&](std::chrono::milliseconds d) -> asio::awaitable<void> {
        asio::steady_timer timer(executor, d);
        co_await timer.async_wait(asio::use_awaitable);
    };
    const RuntimeKind here = RuntimeKind::Utility;
    for (;;) {
        auto next = co_await announcements.async_receive(asio::use_awaitable);
        if (!next) {
            if (next.error().kind() == ChannelErrorKind::Lagged) continue;
            co_return;
        }
        sync::NewMail mail = std::move(*next);

        auto select = [store, ids = mail.message_ids]() -> Expected<std::vector<std::int64_t>> {
            auto mode = stored_notify_mode(store);
            if (!mode) return std::unexpected(std::move(mode.error()));
            return filter_by_notify_mode(store, *mode, ids);
        };
        auto candidates = co_await runtimes->await_blocking<std::vector<std::int64_t>>(here, std::move(select));
        if (!candidates || candidates->empty()) continue;

        const auto deadline = std::chrono::steady_clock::now() + timing.body_wait;
        for (;;) {
            auto check = [store, ids = *candidates]() -> Expected<bool> { return bodies_ready(store, ids); };
            auto ready = co_await runtimes->await_blocking<bool>(here, std::move(check));
            if (!ready || *ready || std::chrono::steady_clock::now() >= deadline) break;
            co_await sleep(timing.body_poll);
        }
        co_await sleep(timing.settle);

        auto build = [store, account = mail.account_id,
                      ids = std::move(*candidates)]() -> Expected<std::vector<FfiNewMail>> {
            auto kept = new_mail_candidates(store, account, ids);
            if (!kept) return std::unexpected(std::move(kept.error()));
            return new_mail_notices(store, *kept);
        };
        auto entries = co_await runtimes->await_blocking<std::vector<FfiNewMail>>(here, std::move(build));
        if (entries && !entries->empty()) observer->on_new_mail(std::move(*entries));
    }
}

}  // namespace fm::ffi::views
