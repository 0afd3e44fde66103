// The server's personal namespace, asked once per account context: the
// prefix of the folder names the settings-sync folder is looked for under.
//
// Runs on the task that owns the connection.
#pragma once

#include <asio/awaitable.hpp>

#include <optional>
#include <string>

#include "imap/connection.h"

namespace fm::sync::account {

// When `queried` is down and the server announces NAMESPACE: raises it first
// (so the command is never sent twice on one context, whatever happens) and
// runs NAMESPACE. Answers the personal prefix decoded from modified UTF-7
// (the last NAMESPACE answer wins; an undecodable prefix is kept as sent), or
// none. Only connection failures are errors; a NO, BAD or any other refusal
// answers none. Untagged data that is not NAMESPACE goes to the unsolicited
// queue.
asio::awaitable<imap::Result<std::optional<std::string>>> query_namespace(
    imap::session::Connection& c, bool& queried);

}  // namespace fm::sync::account
