#include "sync/lifecycle.h"

#include "sync/accounts.h"

#include <utility>

namespace fm::sync::lifecycle {
namespace {

template <typename Map>
void publish_if_changed(WatchSender<Map>& channel, std::int64_t account_id,
                        typename Map::mapped_type value) {
    channel.send_if_modified([&](Map& map) {
        auto it = map.find(account_id);
        if (it != map.end()) {
            if (it->second == value) return false;
            it->second = std::move(value);
        } else {
            map.emplace(account_id, std::move(value));
        }
        return true;
    });
}

}  // namespace

std::shared_ptr<SyncEngineHandle> new_sync_engine(store::Store store, TaskRuntime runtime,
                                                  std::shared_ptr<CredentialSource> credentials) {
    auto registry =
        std::make_shared<SyncRegistry>(std::move(store), std::move(runtime), std::move(credentials));
    // The body-request hook joins with the body-request task.
    std::weak_ptr<SyncRegistry> weak = registry;
    registry->hooks.set_operations_queued([weak] { on_operations_queued(weak); });
    return std::make_shared<SyncEngineHandle>(std::move(registry));
}

std::shared_ptr<SyncEngineHandle> set_extra_root_certificates(
    std::shared_ptr<SyncEngineHandle> engine, std::vector<std::vector<std::uint8_t>> roots) {
    auto& registry = engine->registry();
    {
        std::unique_lock lock(registry.roots_mutex);
        std::swap(registry.extra_roots, roots);
    }
    // The old list goes here, outside the lock.
    return engine;
}

void set_fetch_interval(SyncRegistry& registry, FetchInterval interval) {
    registry.fetch_interval.send_if_modified([&](FetchInterval& current) {
        if (current == interval) return false;
        current = interval;
        return true;
    });
}

WatchReceiver<SyncStateMap> subscribe_sync_states(const SyncRegistry& registry) {
    return registry.sync_states.subscribe();
}

WatchReceiver<FetchInterval> subscribe_fetch_interval(const SyncRegistry& registry) {
    return registry.fetch_interval.subscribe();
}

WatchReceiver<StateSyncStatusMap> subscribe_state_sync_status(const SyncRegistry& registry) {
    return registry.state_sync_status.subscribe();
}

BroadcastReceiver<NewMail> subscribe_new_mail(const SyncRegistry& registry) {
    return registry.new_mail.subscribe();
}

StateSyncStatusMap state_sync_status_snapshot(const SyncRegistry& registry) {
    return *registry.state_sync_status.borrow();
}

void record_account_state(SyncRegistry& registry, std::int64_t account_id, SyncState state) {
    publish_if_changed(registry.sync_states, account_id, std::move(state));
}

void record_state_sync_status(SyncRegistry& registry, std::int64_t account_id,
                              StateSyncStatus status) {
    publish_if_changed(registry.state_sync_status, account_id, std::move(status));
}

bool add_waiter(SyncRegistry& registry, std::int64_t message_id, BodyWaiter waiter) {
    std::lock_guard lock(registry.waiters_mutex);
    auto [it, inserted] = registry.waiters.try_emplace(message_id);
    it->second.push_back(std::move(waiter));
    return inserted;
}

void complete_waiters(SyncRegistry& registry, std::int64_t message_id, const BodyOutcome& outcome) {
    std::vector<BodyWaiter> waiting;
    {
        std::lock_guard lock(registry.waiters_mutex);
        auto it = registry.waiters.find(message_id);
        if (it == registry.waiters.end()) return;
        waiting = std::move(it->second);
        registry.waiters.erase(it);
    }
    // Sent outside the mutex, so a slow receiver never holds up registrations.
    for (auto& waiter : waiting) (void)waiter.send(outcome);
}

CoreError account_removed_error() {
    return CoreError(ErrorCode::NotFound, "account removed");
}

}  // namespace fm::sync::lifecycle
