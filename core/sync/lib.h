// Copies of the engine's settings and extra root certificates, taken by each
// task when it builds a connection (so no lock is held while it connects).
#pragma once

#include <cstdint>
#include <vector>

#include "sync/registry.h"

namespace fm::sync::lib {

SyncSettings settings_snapshot(const SyncRegistry& registry);
std::vector<std::vector<std::uint8_t>> extra_roots(const SyncRegistry& registry);

}  // namespace fm::sync::lib
