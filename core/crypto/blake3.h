// BLAKE3 over the official C implementation: one-shot hashing in the three
// modes (plain, keyed, key derivation) and an incremental hasher with
// extendable output.
//
// Values only: any thread may call the free functions; one Blake3 object is
// used by one thread at a time (copies are independent). A keyed or derived
// hasher carries key material in its state, which is cleansed on destruction.
#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <string_view>

#include <blake3.h>

namespace fm::crypto {

using Digest32 = std::array<std::uint8_t, 32>;
using Key32 = std::array<std::uint8_t, 32>;

Digest32 blake3_hash(std::string_view data);
Digest32 blake3_hash(std::span<const std::uint8_t> data);
Digest32 blake3_keyed_hash(const Key32& key, std::string_view data);
Digest32 blake3_keyed_hash(const Key32& key, std::span<const std::uint8_t> data);
// The context is a hard-coded, globally unique text naming the purpose of the
// derived key; the key material is the secret input.
Digest32 blake3_derive_key(std::string_view context, std::span<const std::uint8_t> key_material);

class Blake3 {
  public:
    static Blake3 hasher();
    static Blake3 keyed(const Key32& key);
    static Blake3 derive_key(std::string_view context);

    Blake3(const Blake3&) = default;
    Blake3& operator=(const Blake3&) = default;
    ~Blake3();

    void update(std::span<const std::uint8_t> data);
    void update(std::string_view data);

    // The first 32 output bytes. The hasher is left as it was: more input may
    // follow and a later finalize covers all of it.
    Digest32 finalize() const;
    // Fills `out` with the first out.size() bytes of the extendable output;
    // its first 32 bytes equal finalize().
    void finalize(std::span<std::uint8_t> out) const;

  private:
    Blake3() = default;
    blake3_hasher state_;
};

}  // namespace fm::crypto
