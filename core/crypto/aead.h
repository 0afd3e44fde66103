// Authenticated encryption over OpenSSL 3 EVP: AES-256-GCM and
// ChaCha20-Poly1305, both with 32-byte keys, 12-byte nonces and 16-byte tags.
//
// Sealed format: the ciphertext (as long as the plaintext) followed by the
// 16-byte tag; nothing else is added. The nonce is the caller's to choose,
// store and never reuse under one key; associated data is authenticated, not
// encrypted, and must be passed again to open.
//
// Errors: a key or nonce of the wrong size, or an output buffer that is too
// small, is InvalidArgument; a sealed input shorter than the tag, a wrong key,
// nonce, associated data or any altered byte is DataUnreadable (open never
// returns unauthenticated plaintext: on failure the output buffer is zeroed).
//
// An Aead object keeps its keyed OpenSSL contexts for repeated use; one thread
// uses it at a time. The free functions build a fresh one per call.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <vector>

#include "base/error.h"

namespace fm::crypto {

enum class AeadAlgorithm { Aes256Gcm, ChaCha20Poly1305 };

inline constexpr std::size_t kAeadKeySize = 32;
inline constexpr std::size_t kAeadNonceSize = 12;
inline constexpr std::size_t kAeadTagSize = 16;

class Aead {
  public:
    static Expected<Aead> create(AeadAlgorithm algorithm, std::span<const std::uint8_t> key);

    Aead(Aead&&) noexcept;
    Aead& operator=(Aead&&) noexcept;
    ~Aead();

    AeadAlgorithm algorithm() const { return algorithm_; }

    // Writes plaintext.size() + 16 bytes to `out` and answers that count.
    Expected<std::size_t> seal_into(std::span<const std::uint8_t> nonce,
                                    std::span<const std::uint8_t> plaintext,
                                    std::span<const std::uint8_t> associated_data,
                                    std::span<std::uint8_t> out);
    // Writes sealed.size() - 16 bytes to `out` and answers that count.
    Expected<std::size_t> open_into(std::span<const std::uint8_t> nonce,
                                    std::span<const std::uint8_t> sealed,
                                    std::span<const std::uint8_t> associated_data,
                                    std::span<std::uint8_t> out);

    Expected<std::vector<std::uint8_t>> seal(std::span<const std::uint8_t> nonce,
                                             std::span<const std::uint8_t> plaintext,
                                             std::span<const std::uint8_t> associated_data = {});
    Expected<std::vector<std::uint8_t>> open(std::span<const std::uint8_t> nonce,
                                             std::span<const std::uint8_t> sealed,
                                             std::span<const std::uint8_t> associated_data = {});

  private:
    struct Contexts;
    Aead(AeadAlgorithm algorithm, std::unique_ptr<Contexts> contexts);

    AeadAlgorithm algorithm_;
    std::unique_ptr<Contexts> contexts_;
};

Expected<std::vector<std::uint8_t>> aes256gcm_seal(
    std::span<const std::uint8_t> key, std::span<const std::uint8_t> nonce,
    std::span<const std::uint8_t> plaintext, std::span<const std::uint8_t> associated_data = {});
Expected<std::vector<std::uint8_t>> aes256gcm_open(
    std::span<const std::uint8_t> key, std::span<const std::uint8_t> nonce,
    std::span<const std::uint8_t> sealed, std::span<const std::uint8_t> associated_data = {});
Expected<std::vector<std::uint8_t>> chacha20poly1305_seal(
    std::span<const std::uint8_t> key, std::span<const std::uint8_t> nonce,
    std::span<const std::uint8_t> plaintext, std::span<const std::uint8_t> associated_data = {});
Expected<std::vector<std::uint8_t>> chacha20poly1305_open(
    std::span<const std::uint8_t> key, std::span<const std::uint8_t> nonce,
    std::span<const std::uint8_t> sealed, std::span<const std::uint8_t> associated_data = {});

}  // namespace fm::crypto
