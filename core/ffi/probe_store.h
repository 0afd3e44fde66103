// The store probe: called by the interface layer before it builds the core,
// to learn whether the store in a data directory is sealed and needs its data
// key first. It reads only the first 16 bytes of "mail.sqlite" and the
// protection record beside it; it never opens or locks the store.
//
// Synchronous, on the calling thread; any thread.
#pragma once

#include <optional>
#include <string>

#include "ffi/ffi_error.h"

namespace fm::ffi {

// A sealed store: the id of the data key it expects and whether a recovery
// key is stored for it.
struct FfiDatabaseLock {
    std::string key_id;  // 32 lowercase hexadecimal digits
    bool has_recovery = false;
    friend bool operator==(const FfiDatabaseLock&, const FfiDatabaseLock&) = default;
};

// None when "mail.sqlite" is missing, shorter than 16 bytes or a plain SQLite
// file. An encrypted file answers its lock from "protection.json"; without a
// record, or with a key id that is not 32 hexadecimal digits, it fails with
// data_unreadable "an encrypted database without its protection record".
// File errors are io "io: ..."; a record that does not parse is internal
// "protection.json: ...".
Result<std::optional<FfiDatabaseLock>> probe_store(std::string data_dir);

}  // namespace fm::ffi
