#include "sync/gates.h"

namespace fm::sync {

void GateUse::end() {
    if (!handle_) return;
    if (handle_->uses.fetch_sub(1) == 1) handle_->all_ended.notify_waiters();
    handle_.reset();
}

namespace lifecycle {

AccountGateEntry& gate_entry(AccountGates& gates, std::int64_t account_id) {
    return gates.entries[account_id];
}

namespace {
GateUse use_of(AccountGateEntry& e) {
    e.gate->uses.fetch_add(1);
    return GateUse(e.gate);
}
}  // namespace

GateUse enter_gate(AccountGates& gates, std::int64_t account_id) {
    std::lock_guard lock(gates.mutex);
    return use_of(gate_entry(gates, account_id));
}

std::optional<GateUse> try_enter_gate(AccountGates& gates, std::int64_t account_id) {
    std::lock_guard lock(gates.mutex);
    AccountGateEntry& e = gate_entry(gates, account_id);
    if (e.state != kGateOpen) return std::nullopt;
    return use_of(e);
}

Expected<GateUse> enter_gate_checked(AccountGates& gates, std::int64_t account_id) {
    std::lock_guard lock(gates.mutex);
    AccountGateEntry& e = gate_entry(gates, account_id);
    if (e.state == kGateOpen) return use_of(e);
    if (e.state == kGateHeld) return std::unexpected(account_paused_error());
    return std::unexpected(CoreError(ErrorCode::NotFound, "account removed"));
}

bool gate_open(AccountGates& gates, std::int64_t account_id) {
    std::lock_guard lock(gates.mutex);
    auto it = gates.entries.find(account_id);
    return it == gates.entries.end() || it->second.state == kGateOpen;
}

bool take_hold(AccountGates& gates, std::int64_t account_id) {
    std::lock_guard lock(gates.mutex);
    AccountGateEntry& e = gate_entry(gates, account_id);
    if (e.state == kGateOpen) {
        e.state = kGateHeld;
        e.holds = 1;
        return true;
    }
    if (e.state == kGateHeld) {
        ++e.holds;
        return true;
    }
    return false;
}

CoreError account_paused_error() { return CoreError(ErrorCode::Cancelled, "account paused"); }

}  // namespace lifecycle
}  // namespace fm::sync
