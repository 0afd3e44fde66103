// X25519 Diffie-Hellman (RFC 7748) over OpenSSL 3 EVP.
//
// Private keys are 32 raw bytes as RFC 7748 writes them (clamping is applied
// by the function, not stored); public keys are 32-byte u-coordinates.
// Values only; any thread.
#pragma once

#include <array>
#include <cstdint>
#include <span>

#include "base/error.h"
#include "crypto/secure.h"

namespace fm::crypto {

inline constexpr std::size_t kX25519KeySize = 32;
using X25519PublicKey = std::array<std::uint8_t, kX25519KeySize>;

struct X25519KeyPair {
    SecretKey private_key;
    X25519PublicKey public_key;
};

Expected<X25519KeyPair> x25519_generate();

// InvalidArgument unless the private key is 32 bytes.
Expected<X25519PublicKey> x25519_public_from_private(std::span<const std::uint8_t> private_key);

// The shared secret of our private key and the peer's public key.
// InvalidArgument for keys that are not 32 bytes, and for a peer key of small
// order, which would give the all-zero secret (RFC 7748 section 6.1): such a
// key comes only from a broken or hostile peer.
Expected<SecretKey> x25519_shared_secret(std::span<const std::uint8_t> private_key,
                                         std::span<const std::uint8_t> peer_public_key);

}  // namespace fm::crypto
