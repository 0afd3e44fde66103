// Reads of the seal state for the protection and encryption operations: which
// key the store's sealed data belongs to, whether that key is loaded, whether
// sealed data exists, and the wrapped recovery data. Nothing is written.
//
// Blocking reads on a pooled connection; any thread that may block. Beside
// them the one write of the user's choice of form, as a writer job.
#pragma once

#include <cstdint>
#include <optional>
#include <vector>

#include "base/error.h"
#include "store/seal_state.h"
#include "store/writer_job.h"

namespace fm::store {

class Store;

struct SealStatus {
    // When the recovery data was made; absent without a row, without a time
    // or without recovery data.
    std::optional<std::int64_t> recovery_at;
    // The recorded key id, else the one found in a sealed item, else none.
    std::optional<KeyId> sealed_key_id;
    // The row holds a key id of exactly 16 bytes.
    bool key_id_recorded = false;
    // The store's data key slot holds a key at the moment of the read.
    bool key_loaded = false;
    bool has_sealed_data = false;
    friend bool operator==(const SealStatus&, const SealStatus&) = default;
};

namespace read {

Expected<SealStatus> seal_state(const Store& store);

// The "recovery" column of the seal state row; none without a row or for NULL.
Expected<std::optional<std::vector<std::uint8_t>>> recovery_blob(const Store& store);

}  // namespace read

namespace seal {

// The writer job that records whether the user chose the plaintext form
// ("plaintext_chosen" of the seal state row; no row, nothing changes).
// Submit with full durability.
StepFn<std::monostate> record_plaintext_choice(bool plaintext);

}  // namespace seal

}  // namespace fm::store
