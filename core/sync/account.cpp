#include "sync/account.h"

#include <utility>

#include "sync/lifecycle.h"

namespace fm::sync::account {

CoreError body_download_ended_error() {
    return CoreError::cancelled("body download ended");
}

void fail_pending_bodies(std::vector<std::int64_t>& in_flight, SyncRegistry& registry) {
    const std::vector<std::int64_t> ids = std::exchange(in_flight, {});
    const BodyOutcome ended = std::unexpected(body_download_ended_error());
    for (std::int64_t id : ids) lifecycle::complete_waiters(registry, id, ended);
}

}  // namespace fm::sync::account
