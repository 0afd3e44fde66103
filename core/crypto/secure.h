// Key material handling: zeroing that the compiler cannot drop, owned secret
// buffers that are cleansed when they go away, and the system's CSPRNG.
//
// SecretBytes and SecretKey are plain values (one thread at a time per
// object). Their copies are explicit (clone()) so secrets are not duplicated
// by accident; moving leaves the source empty (SecretBytes) or zeroed
// (SecretKey).
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "base/error.h"

namespace fm::crypto {

// Overwrites `size` bytes at `data` with zeros (OPENSSL_cleanse).
void secure_zero(void* data, std::size_t size);
inline void secure_zero(std::span<std::uint8_t> bytes) {
    secure_zero(bytes.data(), bytes.size());
}

// Fills `out` from OpenSSL's CSPRNG. Fails (Internal) only when the generator
// cannot be seeded; the buffer is zeroed then, never left half random.
Expected<void> random_bytes(std::span<std::uint8_t> out);
Expected<std::vector<std::uint8_t>> random_bytes(std::size_t count);

// A heap buffer of secret bytes of fixed length, cleansed on destruction and
// before its memory is released.
class SecretBytes {
  public:
    SecretBytes() = default;
    explicit SecretBytes(std::size_t size) : bytes_(size) {}
    explicit SecretBytes(std::span<const std::uint8_t> bytes)
        : bytes_(bytes.begin(), bytes.end()) {}
    SecretBytes(SecretBytes&& other) noexcept : bytes_(std::move(other.bytes_)) {
        other.bytes_.clear();
    }
    SecretBytes& operator=(SecretBytes&& other) noexcept;
    SecretBytes(const SecretBytes&) = delete;
    SecretBytes& operator=(const SecretBytes&) = delete;
    ~SecretBytes() { wipe(); }

    SecretBytes clone() const { return SecretBytes(span()); }

    std::size_t size() const { return bytes_.size(); }
    bool empty() const { return bytes_.empty(); }
    std::uint8_t* data() { return bytes_.data(); }
    const std::uint8_t* data() const { return bytes_.data(); }
    std::span<std::uint8_t> span() { return bytes_; }
    std::span<const std::uint8_t> span() const { return bytes_; }

    // Zeroes the bytes and leaves the buffer empty.
    void clear() {
        wipe();
        bytes_.clear();
    }

    // Constant-time comparison of content (sizes are not secret).
    friend bool operator==(const SecretBytes& a, const SecretBytes& b);

  private:
    void wipe() { secure_zero(bytes_.data(), bytes_.size()); }
    std::vector<std::uint8_t> bytes_;
};

// A 32-byte key held inline, cleansed on destruction.
class SecretKey {
  public:
    static constexpr std::size_t kSize = 32;

    SecretKey() { bytes_.fill(0); }
    explicit SecretKey(std::span<const std::uint8_t, kSize> bytes);
    // Fails with InvalidArgument unless `bytes` holds exactly 32 bytes.
    static Expected<SecretKey> from_bytes(std::span<const std::uint8_t> bytes);
    // A fresh random key.
    static Expected<SecretKey> generate();

    SecretKey(SecretKey&& other) noexcept;
    SecretKey& operator=(SecretKey&& other) noexcept;
    SecretKey(const SecretKey&) = delete;
    SecretKey& operator=(const SecretKey&) = delete;
    ~SecretKey() { secure_zero(bytes_.data(), bytes_.size()); }

    SecretKey clone() const { return SecretKey(std::span<const std::uint8_t, kSize>(bytes_)); }

    std::uint8_t* data() { return bytes_.data(); }
    const std::uint8_t* data() const { return bytes_.data(); }
    std::span<std::uint8_t, kSize> span() { return bytes_; }
    std::span<const std::uint8_t, kSize> span() const { return bytes_; }
    const std::array<std::uint8_t, kSize>& array() const { return bytes_; }

    friend bool operator==(const SecretKey& a, const SecretKey& b);

  private:
    std::array<std::uint8_t, kSize> bytes_;
};

// Constant-time equality of two byte strings of the same length (false when
// the lengths differ), for comparing tags and digests.
bool constant_time_equal(std::span<const std::uint8_t> a, std::span<const std::uint8_t> b);

}  // namespace fm::crypto
