// The maximum protection switch: the user's choice between the encrypted
// database (under a key derived from the data key) and the plaintext one. The
// choice is recorded in the seal state before anything is converted, the
// file is converted when its form differs, the search index key follows the
// new form, and the encryption status shows `converting` for exactly the
// time of the conversion.
//
// The work runs as one task on "utility"; its store work runs on the
// "utility" blocking pool (the conversion itself on the store's writer).
#pragma once

#include "ffi/call_handle.h"
#include "ffi/ffi_error.h"
#include "store/conversion.h"

namespace fm::ffi {
class Core;
}

namespace fm::ffi::protection {

// The body of Core::set_maximum_protection. `observer` sees the conversion's
// steps (tests stop the process there).
CallHandle set_maximum_protection(const Core& core, bool on, Completion<void> done,
                                  store::ConversionObserver observer = {});

}  // namespace fm::ffi::protection
