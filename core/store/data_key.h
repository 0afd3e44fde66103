// The core's data key as the store sees it: the 32-byte secret the host keeps
// in its keychain and the 16-byte key id that the seal state records. The
// store only reads the two fields; building and validating a key (and its
// cipher state) belongs to the key code that hands it to the store.
//
// Immutable once built and shared by reference between threads; the secret is
// overwritten with zeros when the last reference goes.
#pragma once

#include <array>
#include <cstdint>
#include <span>

namespace fm::store {

class DataKey {
  public:
    static constexpr std::size_t kSecretSize = 32;
    static constexpr std::size_t kKeyIdSize = 16;

    DataKey(const std::array<std::uint8_t, kSecretSize>& secret,
            const std::array<std::uint8_t, kKeyIdSize>& key_id)
        : secret_(secret), key_id_(key_id) {}
    ~DataKey();
    DataKey(const DataKey&) = delete;
    DataKey& operator=(const DataKey&) = delete;

    std::span<const std::uint8_t, kSecretSize> secret() const { return secret_; }
    const std::array<std::uint8_t, kKeyIdSize>& key_id() const { return key_id_; }

  private:
    std::array<std::uint8_t, kSecretSize> secret_;
    std::array<std::uint8_t, kKeyIdSize> key_id_;
};

}  // namespace fm::store
