// The start gate of the core's mail work: account sync starts at once while
// the host has not started the encryption coordinator, and otherwise waits
// (at most 3 s) for the coordinator's first decision about the data key.
#pragma once

#include <asio/awaitable.hpp>

#include <chrono>
#include <memory>

#include "ffi/core_state.h"
#include "sync/registry.h"

namespace fm::ffi::encryption {

inline constexpr std::chrono::seconds kStartGateWait{3};

// Waits as above, then starts every stored account (the fetch timers live in
// the account tasks themselves).
asio::awaitable<void> wait_for_start(std::shared_ptr<EncryptionState> encryption,
                                     std::shared_ptr<sync::SyncEngineHandle> engine);

}  // namespace fm::ffi::encryption
