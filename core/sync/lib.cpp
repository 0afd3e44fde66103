#include "sync/lib.h"

#include <shared_mutex>

namespace fm::sync::lib {

SyncSettings settings_snapshot(const SyncRegistry& registry) {
    std::shared_lock lock(registry.settings_mutex);
    return registry.settings;
}

std::vector<std::vector<std::uint8_t>> extra_roots(const SyncRegistry& registry) {
    std::shared_lock lock(registry.roots_mutex);
    return registry.extra_roots;
}

}  // namespace fm::sync::lib
