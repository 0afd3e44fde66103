// The TLS client configuration shared by every outgoing connection of the core
// (IMAP, SMTP, account discovery): the system's trusted roots plus the extra
// root certificates the user configured.
//
// A built context is shared read-only by the connections made from it; build
// it once per set of extra roots, from any thread.
#pragma once

#include <asio/ssl/context.hpp>

#include <cstdint>
#include <memory>
#include <span>
#include <vector>

#include "base/error.h"

namespace fm::tls {

// Verifies peers against /etc/ssl/certs and copies of `extra_roots` (each one
// certificate, DER or PEM), TLS 1.2 at least. Host names are checked per
// connection by its caller. A configuration that cannot be built, an
// unreadable extra certificate included, is an I/O failure.
Expected<std::shared_ptr<asio::ssl::context>> client_config(
    std::span<const std::vector<std::uint8_t>> extra_roots);

}  // namespace fm::tls
