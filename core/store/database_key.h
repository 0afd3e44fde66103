// The SQLCipher key of "mail.sqlite": derived from the data key, never stored,
// handed to every connection in SQLCipher's raw-key text form x'<64 hex>'.
// Also the probe that tells whether the file on disk needs a key at all.
//
// DatabaseKey is immutable and shared by reference between the store, the
// reader pool and connection openers; its text is wiped when it goes.
#pragma once

#include <array>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>

#include "base/error.h"
#include "store/data_key.h"
#include "store/sqlite.h"
#include "store/store_files.h"

namespace fm::store {

class DatabaseKey {
  public:
    static constexpr std::size_t kTextSize = 67;

    DatabaseKey(std::string text, const std::array<std::uint8_t, DataKey::kKeyIdSize>& key_id)
        : text_(std::move(text)), key_id_(key_id) {}
    ~DatabaseKey();
    DatabaseKey(const DatabaseKey&) = delete;
    DatabaseKey& operator=(const DatabaseKey&) = delete;

    const std::string& text() const { return text_; }
    const std::array<std::uint8_t, DataKey::kKeyIdSize>& key_id() const { return key_id_; }
    // Two keys are the same key exactly when their key ids are equal.
    bool same_key(const DatabaseKey& other) const { return key_id_ == other.key_id_; }

  private:
    std::string text_;
    std::array<std::uint8_t, DataKey::kKeyIdSize> key_id_;
};

// The BLAKE3 derive-key context of the database key. Fixed for ever: every
// encrypted file in existence depends on it.
inline constexpr std::string_view kDatabaseKeyContext = "Feldmirran 2026-01-15 database key";

std::shared_ptr<const DatabaseKey> derive_database_key(const DataKey& data_key);

// Keys a freshly opened connection and proves the key with a first read.
// Code 1001 when the key does not fit the file.
Expected<void> apply_database_key(Connection& conn, std::string_view key_text);

}  // namespace fm::store
