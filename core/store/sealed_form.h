// The sealed form of single values stored under the data key: blob bytes and
// attachment text. A sealed value names the key that sealed it and is bound
// to the value's identity (a blob's content hash, an attachment's id), so
// sealed bytes moved to another blob or attachment fail to open.
//
//   0   4  magic "FMS1"
//   4  16  key id of the data key
//  20  12  nonce, fresh for every sealing
//  32   n  AES-256-GCM ciphertext
//  32+n 16 tag
//
// Associated data: bytes 0..19, the 4-byte purpose tag, then the binding.
// Pure functions; any thread.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "base/error.h"
#include "crypto/blake3.h"
#include "store/data_key.h"

namespace fm::store::crypto {

inline constexpr std::size_t kSealOverhead = 48;
inline constexpr std::size_t kSealHeaderSize = 32;

// What a sealed value is bound to.
struct SealBinding {
    enum class Purpose : std::uint8_t { Blob, AttachmentText };
    Purpose purpose = Purpose::Blob;
    fm::crypto::Digest32 content_hash{};  // Blob
    std::int64_t attachment_id = 0;       // AttachmentText

    static SealBinding blob(const fm::crypto::Digest32& hash) { return {Purpose::Blob, hash, 0}; }
    static SealBinding attachment_text(std::int64_t id) {
        return {Purpose::AttachmentText, {}, id};
    }
};

// Code 1 "system random number generator failed" or "AES-256-GCM seal failed".
Expected<std::vector<std::uint8_t>> seal(const DataKey& key, const SealBinding& binding,
                                         std::span<const std::uint8_t> plain);

// Takes the sealed bytes over and answers the plaintext in the same buffer.
// Code 1001 "not in the sealed format", "sealed under key <hex>" or
// "authentication failed".
Expected<std::vector<std::uint8_t>> open(const DataKey& key, const SealBinding& binding,
                                         std::vector<std::uint8_t> sealed);

// 32 lowercase hex digits.
std::string key_id_hex(std::span<const std::uint8_t> key_id);

}  // namespace fm::store::crypto
