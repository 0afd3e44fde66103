// SHA-256 over OpenSSL 3 EVP, one-shot and streaming.
//
// The functions fail (Internal) only when OpenSSL cannot provide the digest,
// which a working installation never does. A Sha256 object is used by one
// thread at a time.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <span>
#include <string_view>

#include "base/error.h"

namespace fm::crypto {

using Sha256Digest = std::array<std::uint8_t, 32>;

Expected<Sha256Digest> sha256(std::span<const std::uint8_t> data);
Expected<Sha256Digest> sha256(std::string_view data);

class Sha256 {
  public:
    static Expected<Sha256> create();

    Sha256(Sha256&&) noexcept;
    Sha256& operator=(Sha256&&) noexcept;
    ~Sha256();

    void update(std::span<const std::uint8_t> data);
    void update(std::string_view data);
    // Ends the hash; the object starts over afterwards (empty input).
    Expected<Sha256Digest> finalize();

  private:
    struct Context;
    explicit Sha256(std::unique_ptr<Context> ctx);
    std::unique_ptr<Context> ctx_;
};

}  // namespace fm::crypto
