// Error values of an account's body-serving work.
#pragma once

#include <cstdint>
#include <vector>

#include "base/error.h"
#include "sync/registry.h"

namespace fm::sync::account {

// Code 4 "body download ended": a body download loop stopped before it
// served a request.
CoreError body_download_ended_error();

// Takes the whole in-flight list of a body-serving run (leaving it empty)
// and answers the waiters of every id in it, in list order, with
// body_download_ended_error().
void fail_pending_bodies(std::vector<std::int64_t>& in_flight, SyncRegistry& registry);

}  // namespace fm::sync::account
