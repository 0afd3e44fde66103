// Free functions of the core API that need no core object. Synchronous; any
// thread.
#pragma once

#include <string>
#include <vector>

#include "ffi/ffi_error.h"
#include "ffi/message_records.h"

namespace fm::ffi {

// Local parts of addresses that belong to a function or a machine rather
// than a person ("noreply", "info", "rechnung", ...), in their fixed order.
std::vector<std::string> generic_local_parts();

// The document type declaration that makes a quoted document render in
// `mode`: empty for Quirks, XHTML 1.0 Transitional for LimitedQuirks,
// "<!DOCTYPE html>" for NoQuirks. A value outside the enumeration fails
// naming "mode".
Result<std::string> doctype_for_mode(FfiDocumentMode mode);

}  // namespace fm::ffi
