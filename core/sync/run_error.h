// The error of one connection run of an account: a core error (store,
// credentials, missing settings) or the IMAP session's own error. The runner
// takes the numeric code of either and decides between retrying and ending.
//
// Values only; any thread.
#pragma once

#include <cstdint>
#include <expected>
#include <variant>

#include "base/error.h"
#include "imap/error.h"

namespace fm::sync {

using RunError = std::variant<CoreError, imap::Error>;

template <typename T>
using RunResult = std::expected<T, RunError>;

// The core error code: the CoreError's own, or the IMAP error's mapping.
std::uint32_t run_error_code(const RunError& error);
// The same error as a CoreError (IMAP errors converted once).
CoreError to_core_error(const RunError& error);
// Network, timeout, connection closed, protocol error or untagged responses
// over budget: the connection is gone or cannot be trusted any more.
bool is_connection_error(const imap::Error& error);
bool is_connection_error(const RunError& error);

}  // namespace fm::sync
