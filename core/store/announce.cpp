#include "store/announce.h"

#include <pthread.h>

#include <algorithm>
#include <cstdio>
#include <system_error>

namespace fm::store {

// ---- StoreSignals ----

StoreSignals::StoreSignals() : sender_logos_(watch<bool>(false).first) {
    senders_.reserve(kSignalCount);
    for (std::size_t i = 0; i < kSignalCount; ++i)
        senders_.push_back(watch<std::uint64_t>(0).first);
}

void StoreSignals::bump(Signal n) {
    std::lock_guard lock(mutex_);
    senders_[n - 1].send_modify([](std::uint64_t& v) { ++v; });
}

WatchReceiver<std::uint64_t> StoreSignals::subscribe(Signal n) const {
    std::lock_guard lock(mutex_);
    return senders_[n - 1].subscribe();
}

std::uint64_t StoreSignals::version(Signal n) const {
    std::lock_guard lock(mutex_);
    return *senders_[n - 1].borrow();
}

bool StoreSignals::sender_logos() const {
    std::lock_guard lock(mutex_);
    return *sender_logos_.borrow();
}

void StoreSignals::set_sender_logos(bool enabled) {
    std::lock_guard lock(mutex_);
    sender_logos_.send(enabled);
}

WatchReceiver<bool> StoreSignals::subscribe_sender_logos() const {
    std::lock_guard lock(mutex_);
    return sender_logos_.subscribe();
}

// ---- BackgroundWorker ----

BackgroundWorker::~BackgroundWorker() {
    request_stop();
    join();
}

bool BackgroundWorker::start(std::string name,
                             std::move_only_function<void(const std::atomic<bool>& stop)> body) {
    std::lock_guard lock(mutex_);
    if (running_.load()) return false;
    // A body that returned leaves its thread to be joined before the next.
    if (thread_.joinable()) thread_.join();
    running_.store(true);
    try {
        thread_ = std::thread([this, name = std::move(name), body = std::move(body)]() mutable {
            set_thread_name(name);
            try {
                body(stop_);
            } catch (const std::exception& e) {
                std::fprintf(stderr, "veravode: %s failed: %s\n", name.c_str(), e.what());
            } catch (...) {
                std::fprintf(stderr, "veravode: %s failed\n", name.c_str());
            }
            running_.store(false);
        });
    } catch (const std::system_error&) {
        running_.store(false);
        return false;
    }
    return true;
}

void BackgroundWorker::join() {
    std::lock_guard lock(mutex_);
    if (thread_.joinable()) thread_.join();
}

// ---- Announcer ----

void Announcer::add_pre_commit_events(WriteCtx& ctx) const {
    const bool flag_gone = std::any_of(ctx.flag_updates.begin(), ctx.flag_updates.end(),
                                       [](const FlagUpdate& u) { return u.kind != 0; });
    if (ctx.caches.reminder_rows > 0 && flag_gone) {
        ctx.mail_events.push_back(MailEvent::bare(MailEvent::RemindersReload));
    }
    if (!ctx.changed_mailboxes.empty()) {
        ctx.mail_events.push_back(MailEvent::bare(MailEvent::FolderModelReload));
    }
}

Expected<std::vector<MailboxCount>> Announcer::read_counts(WriteCtx& ctx) const {
    std::vector<MailboxCount> counts;
    if (ctx.counted_mailboxes.empty()) return counts;
    auto stmt = ctx.conn.cached("SELECT total_count, unread_count FROM mailbox WHERE id = ?1");
    if (!stmt) return fail(std::move(stmt.error()));
    auto clamp = [](std::int64_t v) {
        return static_cast<std::uint32_t>(std::clamp<std::int64_t>(v, 0, UINT32_MAX));
    };
    for (std::int64_t id : ctx.counted_mailboxes) {
        (*stmt)->reset();
        (*stmt)->bind(1, id);
        auto row = (*stmt)->step();
        if (!row || !*row) continue;  // a gone or unreadable mailbox is left out
        counts.push_back({id, clamp((*stmt)->int64(0)), clamp((*stmt)->int64(1))});
    }
    return counts;
}

void Announcer::publish(WriteCtx& ctx, std::vector<MailboxCount> counts) const {
    if (auto registry = views->get()) registry->apply_mail_events(ctx.mail_events, *mail_events);

    bool counts_due = !counts.empty();
    bool lists_changed =
        !ctx.changed_mailboxes.empty() || !ctx.flag_updates.empty() || ctx.woken(Wake::HiddenSet);
    for (const MailEvent& e : ctx.mail_events) {
        if (e.kind == kMailEventCountsChanged || e.kind == kMailEventFoldersChanged ||
            e.kind == kMailEventInvoicesChanged) {
            counts_due = true;
        }
        if (e.kind != 4 && e.kind != kMailEventDraftsChanged) lists_changed = true;
    }
    // Sends never block; with no subscriber the value is dropped.
    if (counts_due) (void)mail_events->send(CountsEvent{std::move(counts)});
    for (std::int64_t id : ctx.changed_mailboxes) (void)mail_events->send(MailboxChangedEvent{id});
    for (const ErrorEvent& e : ctx.error_events) (void)error_events->send(e);
    for (const StoreChange& c : ctx.store_changes) (void)changes->send(c);

    if (ctx.woken(Wake::Index)) signals->bump(StoreSignals::IndexWork);
    if (ctx.woken(Wake::Generation1)) {
        // The commit is visible now: a load that starts from here on reads it.
        if (known_addresses) known_addresses->reset();
        signals->add_generation(1);
    }
    if (ctx.woken(Wake::Extraction)) signals->bump(StoreSignals::ExtractionWork);
    if (ctx.woken(Wake::Invoices)) signals->bump(StoreSignals::InvoiceWork);
    if (ctx.woken(Wake::Saves)) signals->bump(StoreSignals::SaveWork);
    if (ctx.woken(Wake::CellWake)) cell_waiter->notify_one();
    if (ctx.woken(Wake::Rules) || !ctx.changed_mailboxes.empty()) signals->add_generation(3);
    if (ctx.woken(Wake::SettingsSync)) signals->bump(StoreSignals::SettingsSync);
    if (ctx.woken(Wake::Spam)) signals->bump(StoreSignals::SpamWork);
    if (ctx.woken(Wake::AccountTasks)) signals->bump(StoreSignals::AccountTasks);

    if (!ctx.flag_updates.empty()) flag_collector->apply(ctx.flag_updates);

    if (!ctx.flag_updates.empty() || ctx.woken(Wake::HiddenSet)) signals->add_generation(2);
    if (lists_changed) signals->bump(StoreSignals::ListsChanged);
}

void set_thread_name(std::string_view name) {
    // The kernel keeps 15 bytes of a thread's name; logs use the full name.
    char buf[16] = {};
    name.copy(buf, std::min<std::size_t>(name.size(), 15));
    pthread_setname_np(pthread_self(), buf);
}

}  // namespace fm::store
