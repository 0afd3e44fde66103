// HKDF with SHA-256 (RFC 5869) over OpenSSL 3's EVP_KDF.
//
// Output length: 1 to 8160 (255 x 32) bytes; anything else is
// InvalidArgument. A pseudorandom key for expand must be at least 32 bytes.
// Values only; any thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

#include "base/error.h"
#include "crypto/secure.h"

namespace fm::crypto {

inline constexpr std::size_t kHkdfSha256MaxLength = 255 * 32;

// Extract and expand in one.
Expected<SecretBytes> hkdf_sha256(std::span<const std::uint8_t> input_key_material,
                                  std::span<const std::uint8_t> salt,
                                  std::span<const std::uint8_t> info, std::size_t length);

// The pseudorandom key PRK = HMAC-SHA256(salt, IKM); an empty salt stands for
// 32 zero bytes.
Expected<SecretKey> hkdf_sha256_extract(std::span<const std::uint8_t> salt,
                                        std::span<const std::uint8_t> input_key_material);

Expected<SecretBytes> hkdf_sha256_expand(std::span<const std::uint8_t> pseudorandom_key,
                                         std::span<const std::uint8_t> info, std::size_t length);

}  // namespace fm::crypto
