// The sidebar's snapshot: accounts, folders with their counts (Drafts
// corrected by the local drafts), the unified inbox's counts and the
// counters of the virtual lists. Read on pooled readers, one read after the
// other; the first failure fails the whole snapshot.
#pragma once

#include "base/error.h"
#include "ffi/view_records.h"
#include "store/store.h"

namespace fm::ffi::mail {

// Every field but the VIPs.
Expected<FfiSidebar> sidebar_data(const store::Store& store);

}  // namespace fm::ffi::mail
