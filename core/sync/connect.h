// Opening a logged-in IMAP session for one account: the connection settings
// every account connection uses, the login names to try in order, and the
// connect-and-login attempt per name with the account's secret.
//
// The secret is a copy held for the call only; it is overwritten with zeros
// before the call returns, whichever way it returns.
#pragma once

#include <asio/any_io_executor.hpp>
#include <asio/awaitable.hpp>

#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

#include "imap/connection.h"
#include "store/ops/flags.h"
#include "sync/run_error.h"

namespace fm::sync::connect {

// The connection settings of every account connection.
inline constexpr std::chrono::seconds kConnectTimeout{15};
inline constexpr std::chrono::seconds kIdleTimeout{540};
inline constexpr std::uint64_t kFrameCap = 67108864;         // 64 MiB
inline constexpr std::uint64_t kResponseBudget = 1073741824;  // 1 GiB

// Stored auth method 0 signs in with a password, any other with OAuth.
bool uses_oauth(const store::AccountServers& servers);

// OAuth: the stored user name. Password: at a provider with login domains
// (iCloud), a user name at one of them is tried as its local part first and
// then whole; any other user name once, whole. Empty for an empty name.
std::vector<std::string> login_names(const store::AccountServers& servers);

// Host, `extra_roots`, 15 s connect timeout, `io_timeout` (the sync
// settings' connection timeout), 540 s IDLE, 64 MiB frames, 1 GiB responses,
// port and security.
imap::session::ServerConfig imap_settings(const store::AccountServers& servers,
                                          std::vector<std::vector<std::uint8_t>> extra_roots,
                                          std::chrono::nanoseconds io_timeout);

// Tries each login name in order with `secret` until one is accepted. An
// authentication refusal moves on to the next name; any other error ends at
// once. All names refused: the last refusal. No name: invalid_argument "no
// user name". `secret` is wiped on every path.
asio::awaitable<RunResult<imap::session::Connection>> connect_with_secret(
    asio::any_io_executor executor, store::AccountServers servers,
    imap::session::ServerConfig config, std::string secret);

}  // namespace fm::sync::connect
