// Checks of an account's server settings before they are stored, and whether
// new settings name another IMAP login than the stored ones. Pure.
#pragma once

#include "base/error.h"
#include "store/ops/flags.h"

namespace fm::store {

using ServerSettings = AccountServers;

// Code 2 with the parameter "reason" naming the first bad field.
Expected<void> validate_server_settings(const ServerSettings& settings);
// Another IMAP host (trimmed, ASCII case folded) or user name (trimmed, exact).
bool address_differs(const ServerSettings& old_settings, const ServerSettings& new_settings);

}  // namespace fm::store
