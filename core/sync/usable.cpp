#include "sync/usable.h"

namespace fm::sync {

Expected<void> account_usable_in(const SyncState* state) {
    if (state == nullptr) return {};
    if (std::holds_alternative<SyncState::Offline>(state->state))
        return std::unexpected(CoreError(ErrorCode::NetworkUnreachable, "account offline"));
    if (auto* e = std::get_if<SyncState::Error>(&state->state); e && e->retry_at_unix == 0)
        return std::unexpected(
            CoreError(static_cast<ErrorCode>(e->code), "account stopped on an error"));
    return {};
}

Expected<void> account_usable(const SyncRegistry& registry, std::int64_t account_id) {
    auto states = registry.sync_states.borrow();
    auto it = states->find(account_id);
    return account_usable_in(it == states->end() ? nullptr : &it->second);
}

}  // namespace fm::sync
