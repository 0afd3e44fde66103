// Making data keys and what is derived from them: the 16-byte key id that
// names a data key without revealing it, and the 32-byte key of the search
// index. Also the two small questions about the store's protection state that
// go with them (is the database file keyed, did the user choose plain form).
//
// The derivation contexts below are part of stored data (seal state rows and
// sealed items record key ids; the search index is encrypted under the index
// key) and must never change.
//
// Pure functions apart from the store reads; any thread.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string_view>

#include "base/error.h"
#include "store/data_key.h"

namespace fm::store {

class Store;

inline constexpr std::string_view kDataKeyIdContext = "Feldmirran 2026-01-15 data key id";
inline constexpr std::string_view kIndexKeyContext = "Feldmirran 2026-01-15 search index key";

using IndexKeyBytes = std::array<std::uint8_t, 32>;

namespace crypto {

// The 16-byte id of a data key: the first half of a BLAKE3 derive-key over
// the secret with kDataKeyIdContext.
std::array<std::uint8_t, DataKey::kKeyIdSize> data_key_id(
    std::span<const std::uint8_t, DataKey::kSecretSize> secret);

// Builds the data key; `secret` is overwritten with zeros whatever the
// outcome. Code 1 "AES-256-GCM key setup failed" when the cipher refuses it.
Expected<std::shared_ptr<const DataKey>> data_key_from_bytes(
    std::array<std::uint8_t, DataKey::kSecretSize>& secret);
// Code 2 "data key of {n} bytes" for any length but 32, before the bytes
// reach the cipher.
Expected<std::shared_ptr<const DataKey>> data_key_from_slice(std::span<const std::uint8_t> bytes);
// A new random key; code 1 "system random number generator failed".
Expected<std::shared_ptr<const DataKey>> generate_data_key();

// The index key of a data key (BLAKE3 derive-key, kIndexKeyContext).
IndexKeyBytes derive_index_key(const DataKey& key);

}  // namespace crypto

// The key of the search index: present only while the database file is keyed
// and a data key is installed. The caller wipes its copy after use.
std::optional<IndexKeyBytes> index_key(const Store& store);

// Whether the database file is keyed (the database key slot holds a key).
bool key_slot_is_set(const Store& store);

namespace read {

// "plaintext_chosen" of the seal state row; a missing row is a "sqlite: "
// error, not false.
Expected<bool> plaintext_chosen(const Store& store);

}  // namespace read

}  // namespace fm::store
