// Keyed hashing for hash tables whose keys come from outside (message markup,
// header values, addresses): SipHash-2-4 under a secret 128-bit key, so that
// a sender cannot choose keys that all land in one bucket.
//
// The process key is drawn once from OpenSSL's random generator on first use
// (thread-safe) and never changes; `fresh_hash_key` draws a new one for a table
// that must not share hash values with any other. Pure functions otherwise;
// any thread may call them.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace fm {

struct HashKey {
    std::uint64_t k0 = 0;
    std::uint64_t k1 = 0;
};

// SipHash-2-4 of `data` under `key`, as in the reference implementation.
std::uint64_t siphash24(const HashKey& key, std::string_view data) noexcept;
// The same over the eight little-endian bytes of `value`.
std::uint64_t siphash24(const HashKey& key, std::uint64_t value) noexcept;

// The key shared by every keyed table of this process.
const HashKey& process_hash_key() noexcept;
// A new random key.
HashKey fresh_hash_key() noexcept;

// Hash functor for unordered containers: strings (heterogeneous lookup by
// string_view) and integers, under the process key unless given another.
class KeyedHash {
  public:
    using is_transparent = void;

    KeyedHash() noexcept : key_(process_hash_key()) {}
    explicit KeyedHash(const HashKey& key) noexcept : key_(key) {}

    std::size_t operator()(std::string_view s) const noexcept {
        return static_cast<std::size_t>(siphash24(key_, s));
    }
    std::size_t operator()(const std::string& s) const noexcept {
        return (*this)(std::string_view(s));
    }
    std::size_t operator()(const char* s) const noexcept { return (*this)(std::string_view(s)); }
    std::size_t operator()(std::uint64_t v) const noexcept {
        return static_cast<std::size_t>(siphash24(key_, v));
    }
    std::size_t operator()(std::uint32_t v) const noexcept {
        return (*this)(static_cast<std::uint64_t>(v));
    }

    const HashKey& key() const noexcept { return key_; }

  private:
    HashKey key_;
};

}  // namespace fm
