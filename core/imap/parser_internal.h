// The general IMAP response parser (RFC 3501/9051 with the extensions the
// client meets: CONDSTORE/QRESYNC, ESEARCH, ID, LIST-EXTENDED, Gmail's
// X-GM-*, OBJECTID). It reads one complete frame from the receive buffer
// without copying and builds the own model, copying only the values it keeps.
// Octets after a parsed response are ignored; anything it cannot read is a
// rejection (none), which hands the frame to the fallback readers.
#pragma once

#include <optional>
#include <string_view>

#include "imap/response.h"

namespace fm::imap::wire::general {

std::optional<Response> parse(std::string_view frame);

}  // namespace fm::imap::wire::general
