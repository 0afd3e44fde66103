#include "sync/accounts.h"

#include "store/views/account_reads.h"
#include "sync/lifecycle.h"
#include "sync/runner.h"

namespace fm::sync {

SyncEngineHandle::~SyncEngineHandle() {
    {
        std::lock_guard lock(holds_mutex);
        // A released hold could start the account again: these are dropped.
        for (auto& [id, guard] : holds) guard.forget();
        holds.clear();
    }
    lifecycle::abort_all_accounts(*this);
}

GateGuard& GateGuard::operator=(GateGuard&& other) noexcept {
    if (this != &other) {
        release();
        registry_ = std::move(other.registry_);
        account_id_ = other.account_id_;
        restart_ = other.restart_;
    }
    return *this;
}

void GateGuard::release() {
    if (!registry_) return;
    auto registry = std::move(registry_);
    registry_.reset();
    lifecycle::release_hold(registry->gates, account_id_, [&](AccountGateEntry&) {
        {
            std::lock_guard cache(registry->safety_contexts.mutex);
            ++registry->safety_contexts.generation;
        }
        if (restart_) lifecycle::start_account_task(registry, account_id_);
    });
}

namespace lifecycle {

GateUse enter_account_gate(SyncRegistry& registry, std::int64_t account_id) {
    return enter_gate(registry.gates, account_id);
}

std::optional<GateUse> try_enter_account_gate(SyncRegistry& registry, std::int64_t account_id) {
    return try_enter_gate(registry.gates, account_id);
}

Expected<GateUse> enter_account_gate_checked(SyncRegistry& registry, std::int64_t account_id) {
    return enter_gate_checked(registry.gates, account_id);
}

bool account_gate_open(SyncRegistry& registry, std::int64_t account_id) {
    return gate_open(registry.gates, account_id);
}

bool start_account_task(const std::shared_ptr<SyncRegistry>& registry, std::int64_t account_id) {
    AccountGateEntry& e = gate_entry(registry->gates, account_id);
    if (e.state != kGateOpen || e.task_live()) return false;
    record_account_state(*registry, account_id, SyncState{SyncState::Connecting{}});
    auto [tx, rx] = command_channel();
    auto handle = std::make_shared<AccountHandle>();
    e.gate->uses.fetch_add(1);
    GateUse use(e.gate);
    TaskHandle join = spawn_task(registry->runtime.executor,
                                 account::run_account(registry, handle, std::move(rx), account_id,
                                                      std::move(use)));
    e.task = AccountTask{std::move(join), std::move(tx), std::move(handle)};
    return true;
}

void start_account(const std::shared_ptr<SyncRegistry>& registry, std::int64_t account_id) {
    {
        std::lock_guard lock(registry->gates.mutex);
        start_account_task(registry, account_id);
    }
    registry->gates.changed.notify_one();
}

void restart_finished_accounts(const std::shared_ptr<SyncRegistry>& registry) {
    std::lock_guard lock(registry->gates.mutex);
    std::vector<std::int64_t> ended;
    for (auto& [id, e] : registry->gates.entries)
        if (e.task && e.task->join.finished()) ended.push_back(id);
    for (auto id : ended) start_account_task(registry, id);
}

std::vector<std::shared_ptr<AccountHandle>> running_account_handles(
    SyncRegistry& registry, std::optional<std::int64_t> skip) {
    std::vector<std::shared_ptr<AccountHandle>> out;
    std::lock_guard lock(registry.gates.mutex);
    for (auto& [id, e] : registry.gates.entries)
        if (e.task && (!skip || id != *skip)) out.push_back(e.task->handle);
    return out;
}

std::shared_ptr<AccountHandle> running_account_handle(SyncRegistry& registry,
                                                      std::int64_t account_id) {
    std::lock_guard lock(registry.gates.mutex);
    auto it = registry.gates.entries.find(account_id);
    if (it == registry.gates.entries.end() || !it->second.task) return nullptr;
    return it->second.task->handle;
}

std::vector<std::pair<std::int64_t, std::shared_ptr<AccountHandle>>> running_accounts(
    SyncRegistry& registry) {
    std::vector<std::pair<std::int64_t, std::shared_ptr<AccountHandle>>> out;
    std::lock_guard lock(registry.gates.mutex);
    for (auto& [id, e] : registry.gates.entries)
        if (e.task) out.emplace_back(id, e.task->handle);
    return out;
}

bool companion_task_running(SyncRegistry& registry, std::int64_t account_id) {
    std::lock_guard lock(registry.gates.mutex);
    auto it = registry.gates.entries.find(account_id);
    return it != registry.gates.entries.end() && it->second.companion &&
           !it->second.companion->finished();
}

void wake_account(SyncRegistry& registry, std::int64_t account_id) {
    std::shared_ptr<AccountHandle> handle;
    {
        std::lock_guard lock(registry.gates.mutex);
        auto it = registry.gates.entries.find(account_id);
        if (it != registry.gates.entries.end() && it->second.task_live())
            handle = it->second.task->handle;
    }
    if (handle) handle->set_and_wake(AccountHandle::kOperationsPending);
}

void resync_all_accounts(const std::shared_ptr<SyncRegistry>& registry) {
    restart_finished_accounts(registry);
    for (auto& h : running_account_handles(*registry)) h->set_and_wake(AccountHandle::kNews);
}

void request_settings_publish(SyncRegistry& registry) {
    for (auto& h : running_account_handles(registry)) h->set_and_wake(AccountHandle::kSettingsPublish);
}

void on_operations_queued(const std::weak_ptr<SyncRegistry>& weak) {
    auto registry = weak.lock();
    if (!registry) return;
    for (auto& h : running_account_handles(*registry))
        h->set_and_wake(AccountHandle::kOperationsPending);
}

void reconcile_accounts(SyncEngineHandle& engine) {
    const auto& registry = engine.shared_registry();
    auto accounts = store::read::accounts(registry->store);
    if (!accounts) return;
    for (const auto& a : *accounts) {
        if (a.is_local) continue;
        if (a.enabled) {
            start_account(registry, a.id);
            continue;
        }
        std::lock_guard holds(engine.holds_mutex);
        if (engine.holds.count(a.id) != 0) continue;
        if (!take_hold(registry->gates, a.id)) continue;
        engine.holds.insert_or_assign(a.id, GateGuard(registry, a.id, true));
    }
}

bool engine_holds_account(SyncEngineHandle& engine, std::int64_t account_id) {
    std::lock_guard holds(engine.holds_mutex);
    return engine.holds.count(account_id) != 0;
}

void abort_all_accounts(SyncEngineHandle& engine) {
    auto& registry = engine.registry();
    std::lock_guard lock(registry.gates.mutex);
    for (auto& [id, e] : registry.gates.entries) {
        if (e.task) e.task->join.abort();
        if (e.companion) e.companion->abort();
        e.task.reset();
        e.companion.reset();
    }
}

}  // namespace lifecycle
}  // namespace fm::sync
